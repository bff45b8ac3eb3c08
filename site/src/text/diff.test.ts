import { describe, expect, test } from 'vitest';
import { computeChanges } from './changes';
import { DEFAULT_OPTIONS, type DiffOptions, type LineChunk, diffIds, diffLines, hashTexts, internLines, internTexts, lineKey, lineStarts, matchable, refine } from './diff';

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
    // Both sides use the same few lines in different orders, so none can be left out and Myers
    // has much work; a zero deadline forces the fallback. Three lines occur once on each side.
    const anchor = (i: number) => i % 1000 === 500;
    const a = Array.from({ length: 3_000 }, (_, i) => (anchor(i) ? `anchor ${i}` : `p${i % 50}`));
    const b = Array.from({ length: 3_000 }, (_, i) => (anchor(i) ? `anchor ${i}` : `p${(i * 7) % 50}`));
    const result = diffLines(a, b, DEFAULT_OPTIONS, 0);
    expect(result.exact).toBe(false);
    // No changed run crosses an anchor: they stay paired, unchanged.
    for (const at of [500, 1500, 2500]) {
      expect(result.chunks.filter((c) => (c.fromA <= at && at < c.toA) || (c.fromB <= at && at < c.toB))).toEqual([]);
    }
    expect(result.chunks.length).toBeGreaterThan(0);
  });

  test.each([
    ['nothing to leave out', [1, 2, 3], [3, 2, 1], null],
    ['lines on one side only', [1, 9, 2, 3], [1, 2, 8, 3, 7], { a: [1, 2, 3], b: [1, 2, 3], mapA: [0, 2, 3], mapB: [0, 1, 3] }],
    ['no line in common', [1, 2], [3], { a: [], b: [], mapA: [], mapB: [] }],
  ])('before aligning, lines the other side lacks are left out: %s', (_, a, b, expected) => {
    const reduced = matchable(Int32Array.from(a), Int32Array.from(b));
    expect(reduced && { a: [...reduced.a], b: [...reduced.b], mapA: [...reduced.mapA], mapB: [...reduced.mapB] }).toEqual(expected);
  });

  test('leaving out unmatched lines keeps the alignment optimal: random pairs against the textbook table', () => {
    // A fixed pseudo-random sequence, so a failure is the same on every run.
    let seed = 12345;
    const random = (n: number) => {
      seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
      return (seed >>> 8) % n;
    };
    const lcs = (a: Int32Array, b: Int32Array) => {
      const row = new Array<number>(b.length + 1).fill(0);
      for (let i = 1; i <= a.length; i++) {
        let diagonal = 0;
        for (let j = 1; j <= b.length; j++) {
          const above = row[j];
          row[j] = a[i - 1] === b[j - 1] ? diagonal + 1 : Math.max(row[j], row[j - 1]);
          diagonal = above;
        }
      }
      return row[b.length];
    };
    for (let round = 0; round < 300; round++) {
      // A small alphabet repeats lines; numbers past it occur once, on one side.
      const side = () => Int32Array.from({ length: random(40) }, () => (random(3) ? random(6) : 100 + random(1000)));
      const a = side();
      const b = side();
      const { chunks, exact } = diffIds(a, b);
      expect(exact).toBe(true);
      // Between the runs the lines are equal, pair by pair, and there are as many as can be.
      let i = 0;
      let j = 0;
      let kept = 0;
      for (const c of [...chunks, { fromA: a.length, toA: a.length, fromB: b.length, toB: b.length } as LineChunk]) {
        expect(c.fromA - i).toBe(c.fromB - j);
        for (; i < c.fromA; i++, j++, kept++) expect(a[i]).toBe(b[j]);
        i = c.toA;
        j = c.toB;
      }
      expect(kept).toBe(lcs(a, b));
    }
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

describe('lines numbered where they stand in the texts', () => {
  test.each([
    ['', ''],
    ['a', 'a'],
    ['a\nb\nc', 'a\nx\nc\n'],
    ['\n\n\n', '\n'],
    // Equal hashes' neighbours: same length, other characters; a prefix of another line.
    ['ab\nba\nab\na', 'ba\nab\nabc\nab'],
    ['é漢\u{1F600}\nx', 'x\né漢\u{1F600}'],
  ])('%j and %j are numbered as line by line', (a, b) => {
    const sa = lineStarts(a);
    const sb = lineStarts(b);
    expect([...sa.slice(0, -1)].map((s, i) => a.slice(s, sa[i + 1] - 1))).toEqual(a.split('\n'));
    const expected = internLines(a.split('\n'), b.split('\n'), DEFAULT_OPTIONS);
    expect(internTexts(a, b, sa, sb, DEFAULT_OPTIONS)).toEqual(expected);
    expect(hashTexts(a, b, sa, sb)).toEqual(expected);
  });

  test('with the options and the endings as internLines has them', () => {
    const a = 'A b\n  a b\nx';
    const b = 'a B \nx\nA b';
    const endingsA = Uint8Array.from([2, 1, 0]);
    const endingsB = Uint8Array.from([1, 1, 0]);
    for (const o of [{ ignoreLineEndings: false }, { whitespace: 'ends' as const }, { ignoreCase: true, whitespace: 'all' as const }]) {
      const options = { ...DEFAULT_OPTIONS, ...o };
      expect(internTexts(a, b, lineStarts(a), lineStarts(b), options, endingsA, endingsB)).toEqual(internLines(a.split('\n'), b.split('\n'), options, endingsA, endingsB));
    }
    expect(hashTexts(a, b, lineStarts(a), lineStarts(b), endingsA, endingsB)).toEqual(
      internLines(a.split('\n'), b.split('\n'), { ...DEFAULT_OPTIONS, ignoreLineEndings: false }, endingsA, endingsB),
    );
    // The first line has CRLF on the left and LF on the right: unequal once endings count.
    const starts = lineStarts('x\ny');
    for (const [ia, ib] of [
      internTexts('x\ny', 'x\ny', starts, starts, { ...DEFAULT_OPTIONS, ignoreLineEndings: false }, Uint8Array.from([2, 0]), Uint8Array.from([1, 0])),
      hashTexts('x\ny', 'x\ny', starts, starts, Uint8Array.from([2, 0]), Uint8Array.from([1, 0])),
    ]) {
      expect(ia[0]).not.toBe(ib[0]);
      expect(ia[1]).toBe(ib[1]);
    }
  });

  test('thousands of distinct lines and repeats keep their numbers', () => {
    const lines = Array.from({ length: 5_000 }, (_, i) => `line ${i % 3_000}`);
    const a = lines.join('\n');
    const b = lines.slice().reverse().join('\n');
    const expected = internLines(lines, lines.slice().reverse(), DEFAULT_OPTIONS);
    expect(internTexts(a, b, lineStarts(a), lineStarts(b), DEFAULT_OPTIONS)).toEqual(expected);
    expect(hashTexts(a, b, lineStarts(a), lineStarts(b))).toEqual(expected);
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
