import { defineConfig } from 'vitest/config';

// The browser tests: each file drives Chromium against the real helper through the harness.
// They run one file at a time (each starts its own nginx, service and browser) and wait long,
// since a busy machine must never fail them; the plain reporter prints "N passed, N failed".
export default defineConfig({
  test: {
    include: ['tests/browser/**/*.test.ts'],
    environment: 'node',
    testTimeout: 120_000,
    hookTimeout: 120_000,
    // A poll's wait only detects a hang: a loaded machine may take seconds to draw a change.
    expect: { poll: { timeout: 60_000 } },
    fileParallelism: false,
    reporters: ['default', './tests/browser/count-reporter.ts'],
  },
});
