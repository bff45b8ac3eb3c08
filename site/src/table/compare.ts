// Two tables side by side: columns matched by header name or by position, rows by a key column or
// by their order (equal rows anchor, the rows between anchors pair up in turn), then every cell
// of a matched row and column compared under the chosen options.
import { diffSequences } from '../shared/diff-sequences';
import { mergeOrder, pairsFromAnchors } from '../shared/merge-order';
import { isNumber } from './csv';

export interface Table {
  /** The header row, or null when the first row is data. */
  header: string[] | null;
  rows: string[][];
}

export interface CellOptions {
  ignoreCase: boolean;
  /** Spaces and tabs around a value do not count. */
  trim: boolean;
  /** "1.0" equals "1" and "1e3" equals "1000". */
  numbers: boolean;
}

export interface CompareOptions extends CellOptions {
  columnsBy: 'name' | 'position';
  /** Index into the matched columns of the key column, or null to match rows by order. */
  key: number | null;
}

export interface ColumnPair {
  left: number | null;
  right: number | null;
  /** The header (the right one when both have it), or the column's letter without a header. */
  name: string;
}

export interface RowPair {
  left: number | null;
  right: number | null;
  /** Indices into `columns` of the cells that differ, for rows present on both sides. */
  changed: readonly number[];
}

export interface Totals {
  changedCells: number;
  changedRows: number;
  addedRows: number;
  removedRows: number;
  addedColumns: number;
  removedColumns: number;
}

export interface TableDiff {
  columns: ColumnPair[];
  rows: RowPair[];
  totals: Totals;
  /** Rows whose key occurs more than once on its side; they pair up in order. */
  duplicateKeys: number;
  /** Rows were too different to align by order and were paired by position past the equal ends. */
  capped: boolean;
}

export const DEFAULT_OPTIONS: CompareOptions = {
  ignoreCase: false,
  trim: false,
  numbers: false,
  columnsBy: 'name',
  key: null,
};

/** Past this many rows left between the equal ends on both sides, rows are paired by position. */
export const ORDER_CAP = 50_000;

/** "A", "B", … "Z", "AA": a column's name when the table has no header. */
export function columnLetter(index: number): string {
  let name = '';
  for (let n = index + 1; n > 0; n = Math.floor((n - 1) / 26)) name = String.fromCharCode(65 + ((n - 1) % 26)) + name;
  return name;
}

export function normalizer(options: CellOptions): (cell: string) => string {
  if (!options.trim && !options.numbers && !options.ignoreCase) return (cell) => cell ?? '';
  return (cell) => {
    let value = cell ?? '';
    if (options.trim) value = value.trim();
    if (options.numbers && isNumber(value)) return String(Number(value));
    if (options.ignoreCase) value = value.toLowerCase();
    return value;
  };
}

function width(table: Table): number {
  let w = table.header?.length ?? 0;
  for (const row of table.rows) if (row.length > w) w = row.length;
  return w;
}

export function matchColumns(left: Table, right: Table, options: CompareOptions): ColumnPair[] {
  const lw = width(left);
  const rw = width(right);
  const byName = options.columnsBy === 'name' && left.header !== null && right.header !== null;
  const leftMatch = new Int32Array(lw).fill(-1);
  const rightMatch = new Int32Array(rw).fill(-1);
  if (byName) {
    const name = (h: string) => (options.ignoreCase ? h.trim().toLowerCase() : h.trim());
    const free = new Map<string, number[]>();
    left.header!.forEach((h, i) => {
      const list = free.get(name(h)) ?? [];
      list.push(i);
      free.set(name(h), list);
    });
    right.header!.forEach((h, j) => {
      const i = free.get(name(h))?.shift();
      if (i !== undefined) {
        leftMatch[i] = j;
        rightMatch[j] = i;
      }
    });
  } else {
    for (let i = 0; i < Math.min(lw, rw); i++) {
      leftMatch[i] = i;
      rightMatch[i] = i;
    }
  }
  return mergeOrder(leftMatch, rightMatch).map(([l, r]) => ({
    left: l,
    right: r,
    name:
      (r !== null ? right.header?.[r] : undefined) ?? (l !== null ? left.header?.[l] : undefined) ?? columnLetter(r ?? l ?? 0),
  }));
}

/**
 * The matched column whose values are filled and distinct on both sides, preferring one named
 * like an id; null when there is none. At least half the rows of the shorter side must find
 * their value on the other: a column unique on each side that the two share nowhere (row
 * numbers of two unrelated exports, say) would pair no row at all.
 */
export function suggestKey(left: Table, right: Table, columns: ColumnPair[]): number | null {
  const values = (table: Table, c: number) => {
    const seen = new Set<string>();
    for (const row of table.rows) {
      const v = (row[c] ?? '').trim();
      if (v === '' || seen.has(v)) return null;
      seen.add(v);
    }
    return seen.size > 0 ? seen : null;
  };
  const keyFor = (col: ColumnPair) => {
    const l = values(left, col.left!);
    const r = l && values(right, col.right!);
    if (!l || !r) return false;
    let shared = 0;
    for (const v of r) if (l.has(v)) shared++;
    return shared * 2 >= Math.min(l.size, r.size);
  };
  const idLike = (name: string) => /^(id|key|code|no\.?|#|编号|序号)$|[ _-]?id$/i.test(name.trim());
  const order = columns.map((col, i) => ({ col, i })).filter(({ col }) => col.left !== null && col.right !== null);
  // Columns named like an id first; the first one that can serve as a key wins.
  order.sort((x, y) => Number(idLike(y.col.name)) - Number(idLike(x.col.name)));
  for (const { col, i } of order) if (keyFor(col)) return i;
  return null;
}

/** The `changed` of every row without changes: most rows share it. */
const NO_CHANGES: readonly number[] = Object.freeze([]);

/** `columns`, when given, are matchColumns' answer for these tables and options. */
export function compareTables(left: Table, right: Table, options: CompareOptions, columns = matchColumns(left, right, options)): TableDiff {
  const norm = normalizer(options);
  const shared = columns.map((c, i) => ({ ...c, i })).filter((c) => c.left !== null && c.right !== null);
  const sharedLeft = Int32Array.from(shared, (c) => c.left!);
  const sharedRight = Int32Array.from(shared, (c) => c.right!);
  const sharedIndex = Int32Array.from(shared, (c) => c.i);
  let duplicateKeys = 0;
  let capped = false;

  let pairs: [number | null, number | null][];
  const key = options.key !== null ? columns[options.key] : undefined;
  if (key && key.left !== null && key.right !== null) {
    const lk = key.left;
    const rk = key.right;
    const leftMatch = new Int32Array(left.rows.length).fill(-1);
    const rightMatch = new Int32Array(right.rows.length).fill(-1);
    // Each key's first left row waits in `first`; the rows after it with that key, in `later`.
    const first = new Map<string, number>();
    const later = new Map<string, number[]>();
    for (let i = 0; i < left.rows.length; i++) {
      const k = norm(left.rows[i][lk] ?? '');
      if (!first.has(k)) first.set(k, i);
      else {
        duplicateKeys++;
        const list = later.get(k);
        if (list) list.push(i);
        else later.set(k, [i]);
      }
    }
    const seen = new Set<string>();
    for (let j = 0; j < right.rows.length; j++) {
      const k = norm(right.rows[j][rk] ?? '');
      if (seen.has(k)) duplicateKeys++;
      else seen.add(k);
      const i = first.get(k);
      if (i === undefined) continue;
      const next = later.get(k)?.shift();
      if (next === undefined) first.delete(k);
      else first.set(k, next);
      leftMatch[i] = j;
      rightMatch[j] = i;
    }
    pairs = mergeOrder(leftMatch, rightMatch);
  } else {
    ({ pairs, capped } = alignByOrder(left, right, shared, norm));
  }

  const totals: Totals = {
    changedCells: 0,
    changedRows: 0,
    addedRows: 0,
    removedRows: 0,
    addedColumns: columns.filter((c) => c.left === null).length,
    removedColumns: columns.filter((c) => c.right === null).length,
  };
  const rows: RowPair[] = pairs.map(([l, r]) => {
    if (l === null) {
      totals.addedRows++;
      return { left: null, right: r, changed: [] };
    }
    if (r === null) {
      totals.removedRows++;
      return { left: l, right: null, changed: [] };
    }
    const a = left.rows[l];
    const b = right.rows[r];
    let changed: number[] | null = null;
    for (let k = 0; k < sharedIndex.length; k++) {
      const x = a[sharedLeft[k]] ?? '';
      const y = b[sharedRight[k]] ?? '';
      // Equal text is equal under every option: only unequal text is normalised.
      if (x !== y && norm(x) !== norm(y)) (changed ??= []).push(sharedIndex[k]);
    }
    if (!changed) return { left: l, right: r, changed: NO_CHANGES };
    totals.changedRows++;
    totals.changedCells += changed.length;
    return { left: l, right: r, changed };
  });
  return { columns, rows, totals, duplicateKeys, capped };
}

// Rows that are equal over the shared columns anchor the alignment (a line diff over rows);
// between two anchors the rows pair up in turn and the rest are added or removed.
function alignByOrder(
  left: Table,
  right: Table,
  shared: { left: number | null; right: number | null }[],
  norm: (cell: string) => string,
): { pairs: [number | null, number | null][]; capped: boolean } {
  const ids = new Map<string, number>();
  const intern = (row: string[], side: 'left' | 'right') => {
    const text = shared.map((c) => norm(row[c[side]!] ?? '')).join('\u0000');
    let id = ids.get(text);
    if (id === undefined) ids.set(text, (id = ids.size));
    return id;
  };
  const a = Int32Array.from(left.rows, (row) => intern(row, 'left'));
  const b = Int32Array.from(right.rows, (row) => intern(row, 'right'));
  ids.clear();

  let head = 0;
  while (head < a.length && head < b.length && a[head] === b[head]) head++;
  let tail = 0;
  while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail++;

  const anchors: [number, number][] = [];
  for (let i = 0; i < head; i++) anchors.push([i, i]);
  const midA = a.length - head - tail;
  const midB = b.length - head - tail;
  const capped = midA > ORDER_CAP && midB > ORDER_CAP;
  if (!capped && midA > 0 && midB > 0) {
    diffSequences(
      midA,
      midB,
      (i, j) => a[head + i] === b[head + j],
      (n, i, j) => {
        for (let k = 0; k < n; k++) anchors.push([head + i + k, head + j + k]);
      },
    );
  }
  for (let k = tail; k > 0; k--) anchors.push([a.length - k, b.length - k]);

  return { pairs: pairsFromAnchors(anchors, a.length, b.length), capped };
}
