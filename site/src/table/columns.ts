// Which matched columns the grid draws. Columns have one width, so those in view follow from the
// scroll offset and the grid's width as rows do from theirs; a few more are drawn on each side,
// and the drawn range stays while the view is inside it, so a sideways scroll redraws the rows
// only once every few columns.
import type { RowRange } from './work';

export interface ColumnSizes {
  /** Every matched column's width, in pixels. */
  column: number;
  /** The sticky row-number columns' width together: columns pass under them. */
  gutters: number;
  /** Columns drawn beyond those in view on each side. */
  overscan: number;
}

/** The columns in view: partly shown ones included, within `count`. */
export function columnsInView(count: number, left: number, width: number, sizes: ColumnSizes): RowRange {
  const from = Math.max(0, Math.floor(left / sizes.column));
  const to = Math.min(count, Math.ceil((left + width - sizes.gutters) / sizes.column));
  return { from: Math.min(from, count), to: Math.max(to, Math.min(from, count)) };
}

/** `held` while it still covers the columns in view; otherwise those and `overscan` more each side. */
export function columnWindow(held: RowRange | null, count: number, left: number, width: number, sizes: ColumnSizes): RowRange {
  const view = columnsInView(count, left, width, sizes);
  if (held && held.to <= count && held.from <= view.from && view.to <= held.to) return held;
  return { from: Math.max(0, view.from - sizes.overscan), to: Math.min(count, view.to + sizes.overscan) };
}

/** The scroll offset that brings column `col` into view, moving as little as it must. */
export function scrollToColumn(col: number, left: number, width: number, sizes: ColumnSizes): number {
  const start = col * sizes.column;
  const band = Math.max(sizes.column, width - sizes.gutters);
  if (start < left) return start;
  if (start + sizes.column > left + band) return start + sizes.column - band;
  return left;
}
