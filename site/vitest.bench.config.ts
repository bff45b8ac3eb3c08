import { defineConfig } from 'vitest/config';

// The text compare's benchmark (bench/text.sh), run on demand only.
export default defineConfig({
  test: {
    include: ['bench/**/*.bench.ts'],
    environment: 'node',
    testTimeout: 30 * 60_000,
    hookTimeout: 120_000,
  },
});
