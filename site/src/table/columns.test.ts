import { describe, expect, test } from 'vitest';
import { columnWindow, columnsInView, scrollToColumn } from './columns';

// 100-pixel columns behind 40 pixels of row numbers, two more drawn on each side.
const sizes = { column: 100, gutters: 40, overscan: 2 };

describe('the columns the grid draws', () => {
  test.each([
    ['at the start, a grid 440 wide shows 4', 500, 0, 440, { from: 0, to: 4 }],
    ['a column shown in part counts', 500, 0, 441, { from: 0, to: 5 }],
    ['scrolled to the middle of column 250', 500, 25_050, 440, { from: 250, to: 255 }],
    ['scrolled to the end', 500, 49_640, 440, { from: 496, to: 500 }],
    ['fewer columns than room', 3, 0, 2_000, { from: 0, to: 3 }],
    ['no columns', 0, 0, 2_000, { from: 0, to: 0 }],
  ])('%s', (_, count, left, width, expected) => {
    expect(columnsInView(count, left, width, sizes)).toEqual(expected);
  });

  test('the drawn range is kept while the view stays inside it, and moves with overscan once it leaves', () => {
    const first = columnWindow(null, 500, 0, 440, sizes);
    expect(first).toEqual({ from: 0, to: 6 });
    // One column to the right: still inside, the same range (the same object, so rows stay drawn).
    expect(columnWindow(first, 500, 100, 440, sizes)).toBe(first);
    const moved = columnWindow(first, 500, 250, 440, sizes);
    expect(moved).toEqual({ from: 0, to: 9 });
    expect(columnWindow(moved, 500, 2_000, 440, sizes)).toEqual({ from: 18, to: 26 });
    // Fewer columns than the range held (a new layout): drawn again within them.
    expect(columnWindow({ from: 0, to: 9 }, 5, 0, 440, sizes)).toEqual({ from: 0, to: 5 });
  });

  test.each([
    ['a column in view stays where it is', 2, 0, 440, 0],
    ['a column past the right edge comes in at the right', 6, 0, 440, 300],
    ['a column before the left edge comes in at the left', 1, 450, 440, 100],
    ['a grid narrower than a column shows the column’s start', 7, 0, 90, 700],
  ])('%s', (_, col, left, width, expected) => {
    expect(scrollToColumn(col, left, width, sizes)).toBe(expected);
  });
});
