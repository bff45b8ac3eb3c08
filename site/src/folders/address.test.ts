import { expect, test } from 'vitest';
import { fragmentFor, pairIn, pathLabel } from './address';

const token = 'ab'.repeat(32);

test.each([
  { pair: undefined, hash: `#qb=${token}` },
  { pair: { left: 'a/b%20c.txt', right: 'a/B%20c.txt' }, hash: `#qb=${token}&l=a%2Fb%2520c.txt&r=a%2FB%2520c.txt` },
  { pair: { left: 'only%E9' }, hash: `#qb=${token}&l=only%25E9` },
  { pair: { right: 'x+y' }, hash: `#qb=${token}&r=x%2By` },
])('$hash', ({ pair, hash }) => {
  expect(fragmentFor(token, pair)).toBe(hash);
  expect(pairIn(hash)).toEqual(pair ?? null);
  expect(new URLSearchParams(hash.slice(1)).get('qb')).toBe(token);
});

test.each([
  { path: 'a/b%20c.txt', label: 'a/b c.txt' },
  { path: '%E4%B8%AD/x%2By', label: '中/x+y' },
  { path: 'caf%E9/ok', label: 'caf%E9/ok' },
])('the path $path reads as $label', ({ path, label }) => {
  expect(pathLabel(path)).toBe(label);
});
