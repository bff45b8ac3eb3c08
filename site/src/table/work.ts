// The table compare's work, done off the page's thread by table.worker.ts: both files decoded and
// parsed, their rows aligned and compared, and the rows in view handed out on request; edits and
// saves go through here too, since the rows live here. The page keeps only what it draws.
import { type CompareOptions, type ColumnPair, type Table, type TableDiff, type Totals, DEFAULT_OPTIONS, compareTables, matchColumns, suggestKey } from './compare';
import { type CsvFile, guessHeader, readCsv, writeCsv } from './csv';
import { type Decoded, type Encoding, decodeBytes, encodeText } from './encoding';
import type { Sheet } from './sheet';

export type SideIndex = 0 | 1;

/** What the page may change; each change aligns the tables again. */
export interface Settings {
  ignoreCase: boolean;
  trim: boolean;
  numbers: boolean;
  columnsBy: CompareOptions['columnsBy'];
  onlyDifferences: boolean;
  hasHeader: boolean;
  /** Index into the matched columns, or null for rows by order; undefined keeps the suggestion. */
  key?: number | null;
  /** The sheet shown for each side (spreadsheets only). */
  sheets: [number, number];
  /** The encoding each CSV side is read in; null leaves it as it is. */
  encodings: [Encoding | null, Encoding | null];
}

export interface SideInfo {
  name: string;
  /** The workbook's sheet names, or null for a CSV. */
  sheets: string[] | null;
  rows: number;
  columns: number;
  encoding: Encoding | null;
  /** The encoding was guessed (no BOM, not UTF-8), and another can be chosen while the side has no edits. */
  guessed: boolean;
  bom: boolean;
  /** The first thing Papa Parse complained about, or null. */
  problem: string | null;
  /** A CSV side with edits not yet saved. */
  dirty: boolean;
}

/**
 * A change to a side's rows: the rows at `drop` (ascending indices before it) go, and each row
 * of `add` lands at its index (ascending, in the rows after it). A cell edit drops a row and
 * adds its edited copy at the same place. Its inverse is a patch too, which is what undo keeps.
 */
export interface Patch {
  drop: number[];
  add: [number, string[]][];
}

/** Everything the page shows but the rows themselves. */
export interface Layout {
  /** Grows with every alignment; rows answered for an older one are dropped by the page. */
  version: number;
  /** Grows whenever rows may have moved on a side (a row added or removed, another header row, sheet or reading): an edit addressed under another one is refused. */
  shape: number;
  /** Edits that undo can take back, and undone edits that redo can make again. */
  undo: number;
  redo: number;
  sides: [SideInfo, SideInfo];
  settings: Settings;
  columns: ColumnPair[];
  /** The suggested key column (unique on both sides), or null. */
  suggested: number | null;
  key: number | null;
  totals: Totals;
  duplicateKeys: number;
  capped: boolean;
  /** Rows shown: every aligned row, or only those that differ. */
  count: number;
  /** Indices of the shown rows that differ, ascending. */
  differences: Int32Array;
}

/** One shown row: the row numbers on each side, the changed columns, and both sides' cells by matched column. */
export interface RowData {
  index: number;
  left: number | null;
  right: number | null;
  changed: readonly number[];
  /** Per matched column: the cell's value, or null where the row or the column is missing. */
  a: (string | null)[];
  b: (string | null)[];
}

/** Shown rows from `from` up to (not including) `to`. */
export interface RowRange {
  from: number;
  to: number;
}

// Requests answered with a layout name the rows in view, which come with it: the page draws the
// totals and the grid together without asking again.
export type TableRequest =
  | { kind: 'open'; id: number; left: { name: string; bytes: Uint8Array }; right: { name: string; bytes: Uint8Array }; settings: Partial<Settings>; view?: RowRange }
  | { kind: 'set'; id: number; settings: Partial<Settings>; view?: RowRange }
  | ({ kind: 'rows'; id: number } & RowRange)
  /** A cell of a CSV side: `row` counts every row of the file, the header included; `shape` is the layout's the row was found in. */
  | { kind: 'edit'; id: number; side: SideIndex; row: number; col: number; value: string; shape?: number; view?: RowRange }
  /**
   * The shown rows `rows` of the layout `version` made equal on side `side` to the other side's:
   * a row only the other side has is added at its aligned place, a row both have takes the
   * other's cells (but its key), a row only this side has is removed.
   */
  | { kind: 'copy'; id: number; side: SideIndex; rows: RowRange; version: number; view?: RowRange }
  /** Takes back the latest edit, copy or removal on either side; redo makes the latest undone one again. */
  | { kind: 'undo' | 'redo'; id: number; view?: RowRange }
  | { kind: 'save'; id: number; side: SideIndex }
  | { kind: 'saved'; id: number; side: SideIndex; view?: RowRange };

export type TableReply =
  | { kind: 'layout'; id: number; layout: Layout; rows: RowData[] }
  | { kind: 'rows'; id: number; version: number; rows: RowData[] }
  /** The file's new bytes, or null when a value has no bytes in its encoding. */
  | { kind: 'save'; id: number; bytes: Uint8Array | null }
  /** A save asked of a side without edits: there is nothing to write. */
  | { kind: 'clean'; id: number }
  | { kind: 'unreadable'; id: number; name: string; message: string }
  | { kind: 'error'; id: number; message: string };

/** The most rows one request hands out: a screen needs a few dozen. */
export const MAX_ROWS_PER_REQUEST = 500;

/** The most edits undo keeps; the oldest go first. */
export const UNDO_DEPTH = 1_000;

/** Refusal of an edit or copy addressed to rows that have moved since the page saw them. */
export const MOVED = 'the rows moved before the edit arrived';

interface SideData {
  name: string;
  /**
   * Every row of the chosen sheet or file, the header included. A row is never changed in
   * place: an edit puts a new one where it was, so a row of `base` still here is unchanged.
   * It is `base` itself until the first edit, which copies it.
   */
  full: string[][];
  /** The rows as read or last written (the CSV's own rows): a side is dirty while `full` differs from them. */
  base: string[][];
  /** The most cells a row of `full` has, kept with it (see measure). */
  width: number;
  csv: CsvFile | null;
  decoded: Decoded | null;
  /** The file's bytes while its encoding is a guess, to be read again in another. */
  bytes: Uint8Array | null;
  sheets: Sheet[] | null;
  sheet: number;
  /** Text handed out by the last save, taken as the file's once the page says it was written. */
  saving: string | null;
  /** The rows that text was written from, in its order. */
  savingRows: string[][] | null;
}

/** Whether a CSV side's rows are no longer those of its file. */
function isDirty(s: SideData): boolean {
  if (!s.csv || s.full === s.base) return false;
  if (s.full.length !== s.base.length) return true;
  for (let i = 0; i < s.full.length; i++) if (s.full[i] !== s.base[i]) return true;
  return false;
}

/** `rows` with `patch` applied (in place when it only replaces rows), and the patch that takes it back. */
export function applyPatch(rows: string[][], patch: Patch): { rows: string[][]; undo: Patch; moved: boolean } {
  const { drop, add } = patch;
  const undo: Patch = { drop: add.map(([i]) => i), add: drop.map((i) => [i, rows[i]]) };
  if (drop.length === add.length && drop.every((i, n) => add[n][0] === i)) {
    for (const [i, row] of add) rows[i] = row;
    return { rows, undo, moved: false };
  }
  const out: string[][] = [];
  let d = 0;
  let a = 0;
  for (let i = 0; i < rows.length; i++) {
    while (a < add.length && add[a][0] === out.length) out.push(add[a++][1]);
    if (d < drop.length && drop[d] === i) d++;
    else out.push(rows[i]);
  }
  while (a < add.length) out.push(add[a++][1]);
  return { rows: out, undo, moved: true };
}

function isSpreadsheet(name: string): boolean {
  return /\.(xlsx|xls)$/i.test(name);
}

/** A file that is no table: its message says why in the reader's words. */
class Unreadable extends Error {
  constructor(
    readonly file: string,
    message: string,
  ) {
    super(message);
  }
}

export class TableWork {
  private sides: [SideData, SideData] | null = null;
  private settings: Settings = { ...DEFAULT_OPTIONS, onlyDifferences: false, hasHeader: true, sheets: [0, 0], encodings: [null, null] };
  private key: number | null = null;
  private keyChosen = false;
  private suggested: number | null = null;
  private diff: TableDiff | null = null;
  /** The aligned rows shown, by shown index; null when every row is. */
  private shown: Int32Array | null = null;
  private version = 0;
  private shape = 0;
  /** What takes back each edit still undoable, the latest last. */
  private history: { side: SideIndex; patch: Patch }[] = [];
  /** What makes each undone edit again, the latest undone last; a new edit clears it. */
  private future: { side: SideIndex; patch: Patch }[] = [];

  async handle(request: TableRequest): Promise<{ reply: TableReply; transfer: Transferable[] }> {
    const id = request.id;
    try {
      switch (request.kind) {
        case 'open': {
          const [l, r] = await Promise.all([read(request.left), read(request.right)]);
          this.sides = [l, r];
          this.settings.hasHeader = guessHeader(l.full) || guessHeader(r.full);
          this.apply(request.settings);
          return this.layout(id, request.view);
        }
        case 'set':
          this.apply(request.settings);
          return this.layout(id, request.view);
        case 'rows':
          return { reply: { kind: 'rows', id, version: this.version, rows: this.rows(request.from, request.to) }, transfer: [] };
        case 'edit': {
          const s = this.side(request.side);
          if (request.shape !== undefined && request.shape !== this.shape) throw new Error(MOVED);
          const row = s.full[request.row];
          if (!s.csv || !row) throw new Error('no such cell');
          if ((row[request.col] ?? '') !== request.value) {
            const edited = row.slice();
            while (edited.length <= request.col) edited.push('');
            edited[request.col] = request.value;
            this.change(request.side, { drop: [request.row], add: [[request.row, edited]] });
          }
          return this.layout(id, request.view);
        }
        case 'copy': {
          // Shown indices are the layout's: any edit since may have moved or refiltered them.
          if (request.version !== this.version) throw new Error(MOVED);
          this.copy(request.side, request.rows);
          return this.layout(id, request.view);
        }
        case 'undo':
        case 'redo': {
          const [from, to] = request.kind === 'undo' ? [this.history, this.future] : [this.future, this.history];
          const last = from.pop();
          if (last) to.push({ side: last.side, patch: this.patch(last.side, last.patch) });
          return this.layout(id, request.view);
        }
        case 'save': {
          // The page cannot know: an edit it sent may not have reached its layout yet.
          if (this.side(request.side).csv && !isDirty(this.side(request.side))) return { reply: { kind: 'clean', id }, transfer: [] };
          const bytes = this.save(request.side);
          return { reply: { kind: 'save', id, bytes }, transfer: bytes ? [bytes.buffer] : [] };
        }
        case 'saved': {
          // What was written is now the file as read: each row written stands for its line of the
          // new file. Rows changed, added or removed after the save was handed out stay so,
          // unsaved; the undo history keeps its places, since no row moves.
          const s = this.side(request.side);
          if (s.saving !== null && s.savingRows) {
            s.csv = readCsv(s.saving);
            const fresh = s.csv.rows;
            const written = s.savingRows;
            if (fresh.length === written.length) {
              const line = new Map<string[], number>();
              written.forEach((row, n) => line.set(row, n));
              s.full = s.full.map((row) => {
                const n = line.get(row);
                return n === undefined ? row : fresh[n];
              });
            }
            s.base = fresh;
            measure(s);
            s.saving = null;
            s.savingRows = null;
            // The file is now in the encoding it was saved in: no longer a guess.
            s.bytes = null;
            this.compare();
          }
          return this.layout(id, request.view);
        }
      }
    } catch (error) {
      if (error instanceof Unreadable) return { reply: { kind: 'unreadable', id, name: error.file, message: error.message }, transfer: [] };
      return { reply: { kind: 'error', id, message: error instanceof Error ? error.message : String(error) }, transfer: [] };
    }
  }

  private side(i: SideIndex): SideData {
    if (!this.sides) throw new Error('nothing to compare');
    return this.sides[i];
  }

  private apply(change: Partial<Settings>) {
    const [l, r] = this.sides ?? [];
    if (!l || !r) throw new Error('nothing to compare');
    const { key, encodings, ...rest } = change;
    // Another sheet, header row, encoding or way of matching columns makes the old key meaningless.
    let reshaped =
      (rest.sheets && (rest.sheets[0] !== this.settings.sheets[0] || rest.sheets[1] !== this.settings.sheets[1])) ||
      (rest.hasHeader !== undefined && rest.hasHeader !== this.settings.hasHeader) ||
      (rest.columnsBy !== undefined && rest.columnsBy !== this.settings.columnsBy);
    Object.assign(this.settings, rest);
    for (const [i, s] of [l, r].entries()) {
      const wanted = encodings?.[i];
      // A side with edits keeps its reading: another would drop them.
      if (!wanted || !s.bytes || !s.decoded || wanted === s.decoded.encoding || isDirty(s)) continue;
      s.decoded = decodeBytes(s.bytes, wanted);
      s.csv = readCsv(s.decoded.text);
      s.full = s.base = s.csv.rows;
      measure(s);
      // Undone edits are in nobody's way now, but their places were the old reading's.
      this.history = this.history.filter((h) => h.side !== i);
      this.future = this.future.filter((h) => h.side !== i);
      reshaped = true;
    }
    this.settings.encodings = [l.decoded?.encoding ?? null, r.decoded?.encoding ?? null];
    if (reshaped) this.keyChosen = false;
    for (const [i, s] of [l, r].entries()) {
      if (!s.sheets) continue;
      const n = Math.min(Math.max(0, this.settings.sheets[i] ?? 0), Math.max(0, s.sheets.length - 1));
      this.settings.sheets[i] = n;
      if (s.sheet !== n || s.full.length === 0) {
        s.sheet = n;
        s.full = s.base = s.sheets[n]?.rows ?? [];
        measure(s);
      }
    }
    if (reshaped) this.shape++;
    if (key !== undefined) {
      this.key = key;
      this.keyChosen = true;
    }
    this.compare();
  }

  private tables(): [Table, Table] {
    const table = (s: SideData): Table => (this.settings.hasHeader ? { header: s.full[0] ?? [], rows: s.full.slice(1) } : { header: null, rows: s.full });
    const [l, r] = this.sides!;
    return [table(l), table(r)];
  }

  private options(): CompareOptions {
    const { ignoreCase, trim, numbers, columnsBy } = this.settings;
    return { ignoreCase, trim, numbers, columnsBy, key: this.key };
  }

  private compare() {
    const [l, r] = this.tables();
    const columns = matchColumns(l, r, this.options());
    this.suggested = suggestKey(l, r, columns);
    if (!this.keyChosen) this.key = this.suggested;
    // A key must be a column both sides have; another one (after the columns changed) is dropped.
    const keyColumn = this.key === null ? undefined : columns[this.key];
    if (!keyColumn || keyColumn.left === null || keyColumn.right === null) this.key = null;
    this.diff = compareTables(l, r, this.options(), columns);
    this.version++;
  }

  private layout(id: number, view?: RowRange): { reply: TableReply; transfer: Transferable[] } {
    const d = this.diff!;
    const differs = new Uint8Array(d.rows.length);
    let count = 0;
    for (let i = 0; i < d.rows.length; i++) {
      const row = d.rows[i];
      if (row.left === null || row.right === null || row.changed.length > 0) {
        differs[i] = 1;
        count++;
      }
    }
    // Shown row i is aligned row shown[i]; without the filter, all of them in order.
    const differences = new Int32Array(count);
    let k = 0;
    if (this.settings.onlyDifferences) {
      this.shown = new Int32Array(count);
      for (let i = 0; i < differs.length; i++) {
        if (!differs[i]) continue;
        this.shown[k] = i;
        differences[k] = k;
        k++;
      }
    } else {
      this.shown = null;
      for (let i = 0; i < differs.length; i++) if (differs[i]) differences[k++] = i;
    }
    const info = (s: SideData): SideInfo => {
      return {
        name: s.name,
        sheets: s.sheets ? s.sheets.map((sh) => sh.name) : null,
        rows: Math.max(0, s.full.length - (this.settings.hasHeader ? 1 : 0)),
        columns: s.width,
        encoding: s.decoded?.encoding ?? null,
        guessed: s.bytes !== null,
        bom: s.decoded?.bom ?? false,
        problem: s.csv?.problems[0] ?? null,
        dirty: isDirty(s),
      };
    };
    const layout: Layout = {
      version: this.version,
      shape: this.shape,
      undo: this.history.length,
      redo: this.future.length,
      sides: [info(this.sides![0]), info(this.sides![1])],
      settings: { ...this.settings, key: this.key, sheets: [...this.settings.sheets], encodings: [...this.settings.encodings] },
      columns: d.columns,
      suggested: this.suggested,
      key: this.key,
      totals: d.totals,
      duplicateKeys: d.duplicateKeys,
      capped: d.capped,
      count: this.shown ? this.shown.length : d.rows.length,
      differences,
    };
    const rows = view ? this.rows(view.from, view.to) : [];
    return { reply: { kind: 'layout', id, layout, rows }, transfer: [layout.differences.buffer] };
  }

  private rows(from: number, to: number): RowData[] {
    const d = this.diff;
    if (!d || !this.sides) return [];
    const [l, r] = this.sides;
    const offset = this.settings.hasHeader ? 1 : 0;
    const shown = this.shown;
    const end = Math.min(to, shown ? shown.length : d.rows.length, Math.max(0, from) + MAX_ROWS_PER_REQUEST);
    const out: RowData[] = [];
    for (let index = Math.max(0, from); index < end; index++) {
      const pair = d.rows[shown ? shown[index] : index];
      const left = pair.left === null ? null : l.full[pair.left + offset];
      const right = pair.right === null ? null : r.full[pair.right + offset];
      out.push({
        index,
        left: pair.left,
        right: pair.right,
        changed: pair.changed,
        a: d.columns.map((c) => (left && c.left !== null ? (left[c.left] ?? '') : null)),
        b: d.columns.map((c) => (right && c.right !== null ? (right[c.right] ?? '') : null)),
      });
    }
    return out;
  }

  /** Applies an edit's patch to a CSV side and keeps what takes it back. */
  private change(i: SideIndex, patch: Patch) {
    if (!this.side(i).csv) throw new Error('only a CSV side can be edited');
    this.history.push({ side: i, patch: this.patch(i, patch) });
    if (this.history.length > UNDO_DEPTH) this.history.shift();
    this.future = [];
  }

  /** Applies a patch to a side's rows and compares again; answers the patch that takes it back. */
  private patch(i: SideIndex, patch: Patch): Patch {
    const s = this.side(i);
    // The file's own rows are never patched: the first edit works on a copy.
    if (s.full === s.base) s.full = s.base.slice();
    const { rows, undo, moved } = applyPatch(s.full, patch);
    s.full = rows;
    measure(s);
    if (moved) this.shape++;
    this.compare();
    return undo;
  }

  // Makes the shown rows `range` of side `to` what they are on the other side, in one edit.
  private copy(to: SideIndex, range: RowRange) {
    const d = this.diff!;
    const from: SideIndex = to === 0 ? 1 : 0;
    const source = this.side(from);
    const target = this.side(to);
    if (!target.csv) throw new Error('only a CSV side can be edited');
    const offset = this.settings.hasHeader ? 1 : 0;
    const sideOf = (pair: { left: number | null; right: number | null }, i: SideIndex) => (i === 0 ? pair.left : pair.right);
    const count = this.shown ? this.shown.length : d.rows.length;
    const first = Math.max(0, range.from);
    const end = Math.min(count, range.to);
    if (first >= end) return;
    const aligned = (index: number) => (this.shown ? this.shown[index] : index);
    // The key cell of a row both sides have stays the target's (equal but for the options).
    const key = this.key === null ? null : d.columns[this.key];
    const pairs = d.columns.filter((c) => c.left !== null && c.right !== null && c !== key).map((c) => [sideOf(c, from)!, sideOf(c, to)!] as const);
    const keyCells = key && key.left !== null && key.right !== null ? [[sideOf(key, from)!, sideOf(key, to)!] as const] : [];
    const copied = (row: string[], onto: string[] | null) => {
      const out = onto ? onto.slice() : new Array<string>(target.width).fill('');
      for (const [s, t] of onto ? pairs : [...pairs, ...keyCells]) {
        while (out.length <= t) out.push('');
        out[t] = row[s] ?? '';
      }
      return out;
    };
    // A row only the source has goes after the target row aligned last before it, or first.
    let after = offset - 1;
    const replaced = new Map<number, string[]>();
    const removed = new Set<number>();
    const inserted = new Map<number, string[][]>();
    const firstAligned = aligned(first);
    for (let k = 0; k < firstAligned; k++) {
      const t = sideOf(d.rows[k], to);
      if (t !== null) after = t + offset;
    }
    for (let k = firstAligned, index = first; k < d.rows.length && index < end; k++) {
      const pair = d.rows[k];
      const t = sideOf(pair, to);
      const chosen = aligned(index) === k;
      // A row the compare finds the same stays as it is, its text and all.
      if (chosen && pair.left !== null && pair.right !== null && pair.changed.length === 0) index++;
      else if (chosen) {
        index++;
        const s = sideOf(pair, from);
        if (s === null) removed.add(t! + offset);
        else if (t !== null) replaced.set(t + offset, copied(source.full[s + offset], target.full[t + offset]));
        else {
          const list = inserted.get(after);
          if (list) list.push(copied(source.full[s + offset], null));
          else inserted.set(after, [copied(source.full[s + offset], null)]);
        }
      }
      if (t !== null) after = t + offset;
    }
    const patch: Patch = { drop: [], add: [] };
    let length = 0;
    const insert = (at: number) => {
      for (const row of inserted.get(at) ?? []) patch.add.push([length++, row]);
    };
    insert(-1);
    for (let n = 0; n < target.full.length; n++) {
      const row = replaced.get(n);
      if (removed.has(n) || row) patch.drop.push(n);
      if (row) patch.add.push([length, row]);
      if (!removed.has(n)) length++;
      insert(n);
    }
    if (patch.drop.length + patch.add.length > 0) this.change(to, patch);
  }

  private save(i: SideIndex): Uint8Array | null {
    const s = this.side(i);
    if (!s.csv || !s.decoded) throw new Error('only a CSV side can be saved');
    // A row of the file as read keeps its exact text; any other is written in the file's dialect.
    const line = new Map<string[], number>();
    s.base.forEach((row, n) => line.set(row, n));
    const text = writeCsv(s.csv, s.full.map((row) => line.get(row) ?? row));
    const bytes = encodeText(text, s.decoded.encoding, s.decoded.bom);
    s.saving = bytes ? text : null;
    s.savingRows = bytes ? s.full.slice() : null;
    return bytes;
  }
}

async function read(file: { name: string; bytes: Uint8Array }): Promise<SideData> {
  const data: SideData = { name: file.name, full: [], base: [], width: 0, csv: null, decoded: null, bytes: null, sheets: null, sheet: 0, saving: null, savingRows: null };
  if (isSpreadsheet(file.name)) {
    // SheetJS is big: only a spreadsheet loads it.
    const { readWorkbook } = await import('./sheet');
    try {
      data.sheets = readWorkbook(file.bytes);
    } catch (error) {
      throw new Unreadable(file.name, error instanceof Error ? error.message : String(error));
    }
    data.full = data.base = data.sheets[0]?.rows ?? [];
  } else {
    data.decoded = decodeBytes(file.bytes);
    // UTF-8 and a BOM are certain; a legacy encoding is the likeliest of several.
    if (!data.decoded.bom && data.decoded.encoding !== 'utf-8') data.bytes = file.bytes;
    data.csv = readCsv(data.decoded.text);
    data.full = data.base = data.csv.rows;
  }
  measure(data);
  return data;
}

/** Keeps `width` with `full`, once it holds other rows. */
function measure(s: SideData): void {
  let width = 0;
  for (const row of s.full) if (row.length > width) width = row.length;
  s.width = width;
}

/** Answers a port's requests with `work`, one at a time in the order they came. */
export function serveTableWork(port: { onmessage: ((event: MessageEvent<TableRequest>) => void) | null; postMessage(message: unknown, transfer: Transferable[]): void }, work = new TableWork()): void {
  let queue = Promise.resolve();
  port.onmessage = (event) => {
    const request = event.data;
    queue = queue.then(async () => {
      const { reply, transfer } = await work.handle(request);
      try {
        port.postMessage(reply, transfer);
      } catch (error) {
        // A reply the browser cannot send must still answer, or the page waits for it for ever.
        port.postMessage({ kind: 'error', id: request.id, message: error instanceof Error ? error.message : String(error) }, []);
      }
    });
  };
}
