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

/** Everything the page shows but the rows themselves. */
export interface Layout {
  /** Grows with every alignment; rows answered for an older one are dropped by the page. */
  version: number;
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
  /** A cell of a CSV side: `row` counts every row of the file, the header included. */
  | { kind: 'edit'; id: number; side: SideIndex; row: number; col: number; value: string; view?: RowRange }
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

interface SideData {
  name: string;
  /** Every row of the chosen sheet or file, the header included; edits change them in place. */
  full: string[][];
  /** The most cells a row of `full` has, kept with it (see measure). */
  width: number;
  csv: CsvFile | null;
  decoded: Decoded | null;
  /** The file's bytes while its encoding is a guess, to be read again in another. */
  bytes: Uint8Array | null;
  sheets: Sheet[] | null;
  sheet: number;
  dirtyRows: Set<number>;
  /** Rows edited since the last save was handed out: still unsaved once that save is written. */
  editedSinceSave: Set<number>;
  /** Text handed out by the last save, taken as the file's once the page says it was written. */
  saving: string | null;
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
          const row = s.full[request.row];
          if (!s.csv || !row) throw new Error('no such cell');
          while (row.length <= request.col) row.push('');
          s.width = Math.max(s.width, row.length);
          if (row[request.col] !== request.value) {
            row[request.col] = request.value;
            s.dirtyRows.add(request.row);
            s.editedSinceSave.add(request.row);
            this.compare();
          }
          return this.layout(id, request.view);
        }
        case 'save': {
          // The page cannot know: an edit it sent may not have reached its layout yet.
          if (this.side(request.side).csv && this.side(request.side).dirtyRows.size === 0) return { reply: { kind: 'clean', id }, transfer: [] };
          const bytes = this.save(request.side);
          return { reply: { kind: 'save', id, bytes }, transfer: bytes ? [bytes.buffer] : [] };
        }
        case 'saved': {
          // What was written is now the file as read: rows keep their new text from here on.
          // Rows edited after the save was handed out keep their edits, still unsaved.
          const s = this.side(request.side);
          if (s.saving !== null) {
            const later = s.editedSinceSave;
            const edited = s.full;
            s.csv = readCsv(s.saving);
            s.full = s.csv.rows.slice();
            for (const n of later) if (edited[n]) s.full[n] = edited[n];
            measure(s);
            s.dirtyRows = new Set(later);
            s.editedSinceSave = new Set();
            s.saving = null;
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
      if (!wanted || !s.bytes || !s.decoded || wanted === s.decoded.encoding || s.dirtyRows.size > 0) continue;
      s.decoded = decodeBytes(s.bytes, wanted);
      s.csv = readCsv(s.decoded.text);
      s.full = s.csv.rows;
      measure(s);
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
        s.full = s.sheets[n]?.rows ?? [];
        measure(s);
      }
    }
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
        dirty: s.dirtyRows.size > 0,
      };
    };
    const layout: Layout = {
      version: this.version,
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

  private save(i: SideIndex): Uint8Array | null {
    const s = this.side(i);
    if (!s.csv || !s.decoded) throw new Error('only a CSV side can be saved');
    const csv = s.csv;
    const text = writeCsv(csv, s.full.map((row, n) => (s.dirtyRows.has(n) || n >= csv.rows.length ? row : n)));
    const bytes = encodeText(text, s.decoded.encoding, s.decoded.bom);
    s.saving = bytes ? text : null;
    s.editedSinceSave.clear();
    return bytes;
  }
}

async function read(file: { name: string; bytes: Uint8Array }): Promise<SideData> {
  const data: SideData = { name: file.name, full: [], width: 0, csv: null, decoded: null, bytes: null, sheets: null, sheet: 0, dirtyRows: new Set(), editedSinceSave: new Set(), saving: null };
  if (isSpreadsheet(file.name)) {
    // SheetJS is big: only a spreadsheet loads it.
    const { readWorkbook } = await import('./sheet');
    try {
      data.sheets = readWorkbook(file.bytes);
    } catch (error) {
      throw new Unreadable(file.name, error instanceof Error ? error.message : String(error));
    }
    data.full = data.sheets[0]?.rows ?? [];
  } else {
    data.decoded = decodeBytes(file.bytes);
    // UTF-8 and a BOM are certain; a legacy encoding is the likeliest of several.
    if (!data.decoded.bom && data.decoded.encoding !== 'utf-8') data.bytes = file.bytes;
    data.csv = readCsv(data.decoded.text);
    data.full = data.csv.rows;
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
