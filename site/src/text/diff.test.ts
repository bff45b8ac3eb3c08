import { describe, expect, test } from 'vitest';
import { computeChanges } from './changes';
import { DEFAULT_OPTIONS, type DiffOptions, diffIds, diffLines, lineKey, refine } from './diff';

const chunk = (fromA: number, toA: number, fromB: number, toB: number) => ({ fromA, toA, fromB, toB });

describe('the line diff', () => {
  test.each([
    [[], [], []],
    [['a', 'b'], ['a', 'b'], []],
    [['a', 'b', 'c'], ['a', 'x', 'c'], [chunk(1, 2, 1, 2)]],
    [['a', 'c'], ['a', 'b', 'c'], [chunk(1, 1, 1, 2)]],
    [['a', 'b', 'c'], ['a', 'c'], [chunk(1, 2, 1, 1)]],
    [[], ['a', 'b'], [chunk(0, 0, 0, 2)]],
    // A moved line: the longest common run stays.
    [['x', 'a', 'b', 'c'], ['a', 'b', 'c', 'x'], [chunk(0, 1, 0, 0), chunk(4, 4, 3, 4)]],
  ])('%j → %j', (a, b, expected) => {
    expect(diffLines(a, b)).toEqual({ chunks: expected, exact: true });
  });

  test('scattered edits in a long file stay apart: 2,100 lines with 19 edits give 19 one-line runs', () => {
    const a = Array.from({ length: 2_100 }, (_, i) => `line ${i} of the file`);
    const b = a.slice();
    const edited = Array.from({ length: 19 }, (_, k) => 50 + k * 110);
    for (const i of edited) b[i] = `${b[i]} (edited)`;
    const { chunks, exact } = diffLines(a, b);
    expect(exact).toBe(true);
    expect(chunks).toEqual(edited.map((i) => chunk(i, i + 1, i, i + 1)));
  });

  test('a large file with 1 % of lines changed aligns exactly', () => {
    const a = Array.from({ length: 150_000 }, (_, i) => `row ${i}: ${(i * 7919) % 1000}`);
    const b = a.slice();
    for (let i = 0; i < a.length; i += 100) b[i] = `changed ${i}`;
    // A deadline no busy machine meets by accident: this is about the alignment, not speed.
    const { chunks, exact } = diffLines(a, b, DEFAULT_OPTIONS, 120_000);
    expect(exact).toBe(true);
    expect(chunks.length).toBe(1_500);
  }, 180_000);

  test('past the deadline the alignment is approximate but still anchors unique lines', () => {
    // Two sides with no line in common but a few unique anchors: every line differs, so Myers
    // has the most work possible; a zero deadline forces the fallback.
    const a = Array.from({ length: 3_000 }, (_, i) => (i % 1000 === 500 ? `anchor ${i}` : `a${i}`));
    const b = Array.from({ length: 3_000 }, (_, i) => (i % 1000 === 500 ? `anchor ${i}` : `b${i}`));
    const result = diffLines(a, b, DEFAULT_OPTIONS, 0);
    expect(result.exact).toBe(false);
    // The three anchors split the sides into four changed runs.
    expect(result.chunks).toEqual([chunk(0, 500, 0, 500), chunk(501, 1500, 501, 1500), chunk(1501, 2500, 1501, 2500), chunk(2501, 3000, 2501, 3000)]);
  });

  test('identical sides are exact even with no time at all', () => {
    const ids = Int32Array.from({ length: 10 }, (_, i) => i);
    expect(diffIds(ids, ids.slice(), 0)).toEqual({ chunks: [], exact: true });
  });
});

describe('the options', () => {
  const opts = (o: Partial<DiffOptions>): DiffOptions => ({ ...DEFAULT_OPTIONS, ...o });
  test.each([
    ['  a  b ', 'none', false, '  a  b '],
    ['  a  b ', 'ends', false, 'a  b'],
    ['  a  b ', 'all', false, 'ab'],
    ['Hello World', 'none', true, 'hello world'],
    ['\tIf X\t', 'all', true, 'ifx'],
  ] as const)('key of %j with white space %s, ignore case %s', (line, whitespace, ignoreCase, key) => {
    expect(lineKey(line, opts({ whitespace, ignoreCase }))).toBe(key);
  });

  test('lines equal under the options are no change', () => {
    const a = ['if (x) {', '  return 1;', '}'];
    const b = ['if (x)  {', '    return 1;  ', '}'];
    expect(diffLines(a, b, opts({ whitespace: 'all' })).chunks).toEqual([]);
    expect(diffLines(a, b, opts({ whitespace: 'ends' })).chunks).toEqual([chunk(0, 1, 0, 1)]);
    expect(diffLines(['ABC'], ['abc'], opts({ ignoreCase: true })).chunks).toEqual([]);
  });

  test('line endings count only when asked', () => {
    const text = 'a\nb\nc';
    const lf = Uint8Array.from([1, 1, 0]);
    const crlf = Uint8Array.from([2, 1, 0]);
    expect(computeChanges(text, text, opts({ ignoreLineEndings: true }), 5_000, lf, crlf).changes).toEqual([]);
    // The line whose ending differs is marked as a whole.
    expect(computeChanges(text, text, opts({ ignoreLineEndings: false }), 5_000, lf, crlf).changes).toEqual([{ fromA: 0, toA: 1, fromB: 0, toB: 1 }]);
  });
});

describe('the refinement by words', () => {
  test('marks the changed word inside a changed line', () => {
    const a = 'let total = price * count;';
    const b = 'let total = cost * count;';
    expect(refine(a, b)).toEqual([{ fromA: 12, toA: 17, fromB: 12, toB: 16 }]);
  });

  test('white space the options ignore is not marked', () => {
    expect(refine('a  b', 'a b', { ...DEFAULT_OPTIONS, whitespace: 'all' })).toEqual([]);
    expect(refine('a  b', 'a b')).toEqual([{ fromA: 1, toA: 3, fromB: 1, toB: 2 }]);
  });

  test('a run too large to refine is left whole', () => {
    expect(refine('x'.repeat(150_000), 'y'.repeat(150_000))).toBeNull();
  });
});

describe('changes in text positions', () => {
  test('a changed word, an added line, a removed last line', () => {
    const a = 'one\ntwo\nthree';
    const b = 'one\n2\nthree\nfour';
    const { changes } = computeChanges(a, b, DEFAULT_OPTIONS);
    const shown = changes.map((c) => [a.slice(c.fromA, c.toA), b.slice(c.fromB, c.toB)]);
    expect(shown).toEqual([
      ['two', '2'],
      ['', '\nfour'],
    ]);
  });

  test('lines removed in the middle take their line breaks', () => {
    const a = 'a\nb\nc\nd';
    const b = 'a\nd';
    const { changes } = computeChanges(a, b, DEFAULT_OPTIONS);
    expect(changes.map((c) => [a.slice(c.fromA, c.toA), b.slice(c.fromB, c.toB)])).toEqual([['b\nc\n', '']]);
  });

  test('a final line break added is one change at the end', () => {
    const { changes } = computeChanges('a\nb', 'a\nb\n', DEFAULT_OPTIONS);
    expect(changes).toEqual([{ fromA: 3, toA: 3, fromB: 3, toB: 4 }]);
  });
});
