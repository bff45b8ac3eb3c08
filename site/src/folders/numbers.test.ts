import { expect, test } from 'vitest';
import { byteSize, number } from '../shared/lang';
import { numbers } from './numbers';

test.each([0, 1, 999, 1000, 1499, 123_456, 9_999_999, 5_000_000_000])('%d is written as the shared pages write it', (n) => {
  for (const lang of ['en', 'zh-CN'] as const) {
    expect(numbers(lang).size(n)).toBe(byteSize(n, lang));
    expect(numbers(lang).count(n)).toBe(number(n, lang));
  }
});
