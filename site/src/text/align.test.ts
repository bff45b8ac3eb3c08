// @vitest-environment jsdom
// Which chunks a scroll step aligns, and what a pass leaves in place.
import { Chunk } from '@codemirror/merge';
import { EditorState, Text } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { describe, expect, test } from 'vitest';
import { alignSides, chunkWindow, spacers } from './align';

// One-line chunks at these positions on both sides (a line of 10 characters each).
const at = (...lines: number[]) => lines.map((l) => new Chunk([], l * 10, l * 10 + 10, l * 10, l * 10 + 10));

describe('the chunks a scroll step aligns', () => {
  const chunks = at(5, 20, 40, 60, 80);
  test.each([
    ['a viewport between chunks: the one before and the one after', { from: 450, to: 550 }, { from: 450, to: 550 }, { from: 2, to: 4 }],
    ['a viewport over chunks: those and one more each side', { from: 350, to: 650 }, { from: 350, to: 650 }, { from: 1, to: 5 }],
    ['the top', { from: 0, to: 100 }, { from: 0, to: 100 }, { from: 0, to: 2 }],
    ['the end', { from: 700, to: 900 }, { from: 700, to: 900 }, { from: 3, to: 5 }],
    ['sides scrolled apart: both viewports covered', { from: 0, to: 100 }, { from: 700, to: 900 }, { from: 0, to: 5 }],
  ])('%s', (_, vpA, vpB, expected) => {
    expect(chunkWindow(chunks, vpA, vpB)).toEqual(expected);
  });

  test('a window after lines added at the very top starts at the first chunk', () => {
    const top = [new Chunk([], 0, 0, 0, 20), ...at(20, 40, 60)];
    expect(chunkWindow(top, { from: 300, to: 350 }, { from: 300, to: 350 })).toEqual({ from: 0, to: 3 });
  });

  test('no chunks', () => {
    expect(chunkWindow([], { from: 0, to: 10 }, { from: 0, to: 10 })).toEqual({ from: 0, to: 0 });
  });
});

describe('a pass', () => {
  // 200 lines; the right side has two more after line 20 and after line 150.
  const lines = Array.from({ length: 200 }, (_, i) => `line ${i}`);
  const right = lines.flatMap((l, i) => (i === 20 || i === 150 ? [l, 'new', 'new'] : [l]));
  const view = (text: string[]) => new EditorView({ state: EditorState.create({ doc: Text.of(text), extensions: spacers }), parent: document.body });
  const spacersOf = (v: EditorView) => {
    const out: [number, number][] = [];
    for (const it = v.state.field(spacers).iter(); it.value; it.next()) out.push([v.state.doc.lineAt(it.from).number, (it.value.spec.widget as { height: number }).height]);
    return out;
  };

  test('a whole pass puts a spacer as tall as the added lines after each chunk on the other side', () => {
    const a = view(lines);
    const b = view(right);
    const chunks = Chunk.build(a.state.doc, b.state.doc);
    expect(chunks).toHaveLength(2);
    alignSides(a, b, chunks, true);
    const line = a.defaultLineHeight;
    expect(spacersOf(a)).toEqual([
      [22, 2 * line],
      [152, 2 * line],
    ]);
    expect(spacersOf(b)).toEqual([]);
    // Aligned, a pass near the top changes nothing, and keeps the spacer far below.
    alignSides(a, b, chunks, false);
    expect(spacersOf(a)).toEqual([
      [22, 2 * line],
      [152, 2 * line],
    ]);
    a.destroy();
    b.destroy();
  });
});
