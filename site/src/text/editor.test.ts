// @vitest-environment jsdom
// The documents and changes the text compare hands the merge view.
import { Change, Chunk, presentableDiff } from '@codemirror/merge';
import { Text } from '@codemirror/state';
import { describe, expect, test } from 'vitest';
import { computeChanges } from './changes';
import { DEFAULT_OPTIONS, lineStarts } from './diff';
import { chunksOf, docInSteps, startingWith, withStartingChunks } from './editor';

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

describe('the merge view\'s diff, starting from changes computed elsewhere', () => {
  const a = 'one\ntwo\nthree';
  const b = 'one\n2\nthree\nfour';
  const given = computeChanges(a, b, DEFAULT_OPTIONS).changes;
  const edited = (x: string, y: string) => computeChanges(x, y, DEFAULT_OPTIONS).changes;
  const plain = (list: readonly Change[]) => list.map((c) => ({ fromA: c.fromA, toA: c.toA, fromB: c.fromB, toB: c.toB }));

  test('its first diff of the starting documents answers the given changes, later ones diff', () => {
    const calls: string[] = [];
    const diff = startingWith(given, a.length, b.length, (x, y) => (calls.push(`${x}|${y}`), edited(x, y)));
    expect(plain(diff(a, b))).toEqual(given);
    expect(calls).toEqual([]);
    expect(plain(diff('two', 'TWO'))).toEqual(edited('two', 'TWO'));
    expect(plain(diff(a, b))).toEqual(edited(a, b));
    expect(calls).toEqual(['two|TWO', `${a}|${b}`]);
  });

  test('a first diff of other texts diffs them', () => {
    const diff = startingWith(given, a.length, b.length, edited);
    expect(plain(diff('x', 'y'))).toEqual(edited('x', 'y'));
    expect(plain(diff(a, b))).toEqual(edited(a, b));
  });

  // A changed line next to an added last one: one chunk from the second line past both ends.
  test('the merge view groups them into chunks by lines', () => {
    const chunks = Chunk.build(Text.of(a.split('\n')), Text.of(b.split('\n')), { override: startingWith(given, a.length, b.length, () => []) });
    expect(chunks.map((c) => [c.fromA, c.toA, c.fromB, c.toB])).toEqual([[4, a.length + 1, 4, b.length + 1]]);
  });
});

describe('chunks from the texts\' line starts', () => {
  const many = Array.from({ length: 300 }, (_, i) => `line ${i} of many`);
  const edited = many.map((line, i) => (i % 37 === 5 ? line.replace('of', 'OF') : line));
  const shape = (chunks: readonly Chunk[]) =>
    chunks.map((c) => [c.fromA, c.toA, c.fromB, c.toB, c.changes.map((ch) => [ch.fromA, ch.toA, ch.fromB, ch.toB])]);
  test.each([
    ['', 'a'],
    ['a', ''],
    ['a\n', 'a'],
    ['one\ntwo\nthree', 'one\n2\nthree\nfour'],
    ['x\none\ntwo', 'one\ntwo'],
    ['one\ntwo', 'one\ntwo\nthree\n'],
    ['a\nb\nc\nd\ne', 'a\nB\nc\nD\ne'],
    ['\n\n\n', '\nx\n\n'],
    [many.join('\n'), edited.join('\n')],
    [many.join('\n'), [...edited.slice(0, 100), ...edited.slice(140)].join('\n')],
  ])('%j against %j as Chunk.build has them', (a, b) => {
    const changes = computeChanges(a, b, DEFAULT_OPTIONS).changes;
    const config = () => ({ override: startingWith(changes, a.length, b.length, () => []) });
    const expected = Chunk.build(Text.of(a.split('\n')), Text.of(b.split('\n')), config());
    expect(shape(chunksOf(presentableDiff(a, b, config()), lineStarts(a), lineStarts(b), a.length, b.length))).toEqual(shape(expected));
    // And in the merge view's place while it is built, for its starting documents only.
    const texts = { a, b, startsA: lineStarts(a), startsB: lineStarts(b) };
    const built = withStartingChunks(texts, () => Chunk.build(Text.of(a.split('\n')), Text.of(b.split('\n')), config()));
    expect(shape(built)).toEqual(shape(expected));
  });

  test('other documents go to the library\'s own, which is back in place afterwards', () => {
    const build = Chunk.build;
    const texts = { a: 'a', b: 'b', startsA: lineStarts('a'), startsB: lineStarts('b') };
    const other = withStartingChunks(texts, () => Chunk.build(Text.of(['one', 'two']), Text.of(['one', 'TWO']), {}));
    expect(shape(other)).toEqual(shape(Chunk.build(Text.of(['one', 'two']), Text.of(['one', 'TWO']), {})));
    expect(Chunk.build).toBe(build);
  });
});
