import { describe, expect, test } from 'vitest';
import { compareStreams, firstDifference } from './bytes';

function stream(chunks: number[][], pulls?: { n: number }, cancelled?: { yes: boolean }): ReadableStream<Uint8Array> {
  let i = 0;
  return new ReadableStream<Uint8Array>({
    pull(ctl) {
      if (pulls) pulls.n++;
      if (i < chunks.length) ctl.enqueue(new Uint8Array(chunks[i++]));
      else ctl.close();
    },
    cancel() { if (cancelled) cancelled.yes = true; },
  }, { highWaterMark: 0 });
}

describe('compareStreams', () => {
  test.each([
    { name: 'same bytes, other chunking', a: [[1, 2, 3], [4, 5]], b: [[1], [2, 3, 4], [5]], want: { same: true } },
    { name: 'empty chunks are skipped', a: [[], [1, 2], []], b: [[1], [], [2]], want: { same: true } },
    { name: 'both empty', a: [], b: [[]], want: { same: true } },
    { name: 'a difference in the second chunk', a: [[1, 2, 3], [4, 5]], b: [[1, 2], [3, 9, 5]], want: { same: false, offset: 3 } },
    { name: 'a difference at the first byte', a: [[7]], b: [[8]], want: { same: false, offset: 0 } },
    { name: 'the left ends first', a: [[1, 2]], b: [[1, 2, 3]], want: { same: false, offset: 2 } },
    { name: 'the right ends first', a: [[1, 2], [3]], b: [[1], [2]], want: { same: false, offset: 2 } },
  ])('$name', async ({ a, b, want }) => {
    expect(await compareStreams(stream(a), stream(b))).toEqual(want);
  });

  test('stops reading at the first difference and cancels both streams', async () => {
    const pulls = { n: 0 };
    const cancelA = { yes: false }, cancelB = { yes: false };
    const many = Array.from({ length: 1000 }, () => [1, 2, 3, 4]);
    const other = [[1, 2, 3, 5], ...many];
    const verdict = await compareStreams(stream(many, pulls, cancelA), stream(other, undefined, cancelB));
    expect(verdict).toEqual({ same: false, offset: 3 });
    expect(pulls.n).toBeLessThan(5);
    expect(cancelA.yes && cancelB.yes).toBe(true);
  });

  test('a side never runs ahead of the other by more than one chunk', async () => {
    const pullsA = { n: 0 }, pullsB = { n: 0 };
    const chunks = Array.from({ length: 200 }, (_, i) => [i & 255]);
    const a = stream(chunks, pullsA);
    // The right delivers the same bytes two chunks at a time.
    const pairs = [] as number[][];
    for (let i = 0; i < chunks.length; i += 2) pairs.push([...chunks[i], ...chunks[i + 1]]);
    const b = stream(pairs, pullsB);
    expect(await compareStreams(a, b)).toEqual({ same: true });
    expect(pullsA.n).toBeGreaterThan(pullsB.n);
  });
});

describe('firstDifference', () => {
  test.each([
    { name: 'aligned, long, differing late', len: 4096, at: 4000, ia: 0, ib: 0 },
    { name: 'aligned, equal', len: 4096, at: -1, ia: 0, ib: 0 },
    { name: 'unaligned starts', len: 100, at: 57, ia: 1, ib: 3 },
    { name: 'difference inside the tail after whole words', len: 35, at: 33, ia: 0, ib: 0 },
  ])('$name', ({ len, at, ia, ib }) => {
    const a = new Uint8Array(len + ia), b = new Uint8Array(len + ib);
    for (let i = 0; i < len; i++) a[ia + i] = b[ib + i] = (i * 7) & 255;
    if (at >= 0) b[ib + at] ^= 1;
    expect(firstDifference(a, ia, b, ib, len)).toBe(at);
  });
});
