// @vitest-environment jsdom
// The documents and chunks the text compare hands the merge view.
import { Change, Chunk } from '@codemirror/merge';
import { Text } from '@codemirror/state';
import { describe, expect, test } from 'vitest';
import { computeChanges } from './changes';
import { DEFAULT_OPTIONS } from './diff';
import { chunksOf, docInSteps } from './editor';

describe('documents made in steps', () => {
  const long = Array.from({ length: 500 }, (_, i) => `line ${i}${i % 7 ? '' : '\n'}`).join('\n');
  test.each([
    ['empty', '', 4],
    ['one line', 'abc', 4],
    ['a final line break', 'a\n', 1],
    ['only line breaks', '\n\n\n', 1],
    ['a piece ending on a break', 'abcd\nefgh\nij', 4],
    ['many pieces with empty lines', long, 64],
  ])('%s', async (_, text, step) => {
    let pauses = 0;
    const doc = await docInSteps(text, async () => void pauses++, step);
    expect(doc.toString()).toBe(text);
    expect(doc.lines).toBe(text.split('\n').length);
    if (text.length > step * 2) expect(pauses).toBeGreaterThan(0);
  });
});

describe('chunks from changes computed elsewhere', () => {
  // The merge view's own grouping of the same changes is the reference.
  test.each([
    ['a changed word', 'one\ntwo\nthree', 'one\n2\nthree'],
    ['an added last line', 'one\ntwo', 'one\ntwo\nthree'],
    ['a removed first line', 'zero\none\ntwo', 'one\ntwo'],
    ['changes on neighbouring lines share a chunk', 'a\nb\nc\nd\ne', 'a\nB\nC\nd\ne'],
    ['changes a line apart do not', 'a\nb\nc\nd\ne', 'A\nb\nc\nD\ne'],
    ['a final line break added', 'a\nb', 'a\nb\n'],
    ['everything differs', 'x\ny', 'p\nq\nr'],
    ['one side empty', '', 'a\nb\n'],
  ])('%s', (_, a, b) => {
    const { changes } = computeChanges(a, b, DEFAULT_OPTIONS);
    const docA = Text.of(a.split('\n'));
    const docB = Text.of(b.split('\n'));
    const expected = Chunk.build(docA, docB, { override: () => changes.map((c) => new Change(c.fromA, c.toA, c.fromB, c.toB)) });
    const chunks = chunksOf(changes, docA, docB);
    // The same line ranges; inside them, the changes as computed (the merge view would also
    // tidy them for show, joining those close together).
    const range = (c: Chunk) => [c.fromA, c.toA, c.fromB, c.toB];
    expect(chunks.map(range)).toEqual(expected.map(range));
    expect(chunks.flatMap((c) => c.changes.map((x) => ({ fromA: x.fromA + c.fromA, toA: x.toA + c.fromA, fromB: x.fromB + c.fromB, toB: x.toB + c.fromB })))).toEqual(changes);
    expect(expected.length).toBeGreaterThan(0);
  });
});
