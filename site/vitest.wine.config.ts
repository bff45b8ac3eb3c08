import { defineConfig } from 'vitest/config';

// The browser test against the Windows helper under Wine: CTest of the Windows build runs it
// inside the Wine environment of scripts/wine-env.sh.
export default defineConfig({
  test: {
    include: ['tests/wine/**/*.test.ts'],
    environment: 'node',
    testTimeout: 180_000,
    hookTimeout: 120_000,
    // A poll's wait only detects a hang: a loaded machine may take seconds to draw a change.
    expect: { poll: { timeout: 60_000 } },
    fileParallelism: false,
    reporters: ['default', './tests/browser/count-reporter.ts'],
  },
});
