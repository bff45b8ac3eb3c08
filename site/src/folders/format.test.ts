import { expect, test } from 'vitest';
import { fmt } from './format';

test.each([
  { text: 'Copy “%s” to the %s?', values: ['a', 'right'], want: 'Copy “a” to the right?' },
  { text: '%2$s的“%1$s”', values: ['a.txt', '左侧'], want: '左侧的“a.txt”' },
  { text: '%s and %s', values: [1], want: '1 and ' },
])('$text', ({ text, values, want }) => {
  expect(fmt(text, ...values)).toBe(want);
});
