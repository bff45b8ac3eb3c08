// Spreadsheets (.xlsx, .xls) as sheets of text cells, read with SheetJS. They are shown and
// compared, never written: the page says so.
import { read, utils, type CellObject, type WorkSheet } from '@e965/xlsx';

export interface Sheet {
  name: string;
  rows: string[][];
}

/** Cells beyond this many are not read: a sheet of 100,000 rows by 50 columns fits. */
export const MAX_CELLS = 10_000_000;

/** The workbook's sheets in their order; throws SheetJS's error for bytes it cannot read. */
export function readWorkbook(bytes: Uint8Array): Sheet[] {
  const book = read(bytes, { type: 'array', cellDates: true, cellFormula: false, cellHTML: false, dense: true });
  return book.SheetNames.map((name) => ({ name, rows: sheetRows(book.Sheets[name]) }));
}

function sheetRows(sheet: WorkSheet): string[][] {
  const ref = sheet['!ref'];
  if (!ref) return [];
  const range = utils.decode_range(ref);
  const width = range.e.c + 1;
  const height = Math.min(range.e.r + 1, Math.floor(MAX_CELLS / Math.max(width, 1)));
  const dense = (sheet as unknown as { '!data'?: (CellObject | undefined)[][] })['!data'] ?? [];
  const rows: string[][] = [];
  for (let r = 0; r < height; r++) {
    const source = dense[r] ?? [];
    const row = new Array<string>(width);
    for (let c = 0; c < width; c++) row[c] = cellText(source[c]);
    rows.push(row);
  }
  // Trailing empty columns and rows are formatting, not data.
  while (rows.length > 0 && rows[rows.length - 1].every((c) => c === '')) rows.pop();
  let used = 0;
  for (const row of rows) for (let c = row.length - 1; c >= used; c--) if (row[c] !== '') used = c + 1;
  return rows.map((row) => row.slice(0, used));
}

// The cell's value as a CSV of the same data would hold it: numbers in full ("0.1", not the
// format's "10%"), dates as ISO dates, TRUE and FALSE, an error's code.
function cellText(cell: CellObject | undefined): string {
  if (!cell || cell.v === undefined || cell.v === null) return '';
  switch (cell.t) {
    case 'n':
      return String(cell.v);
    case 'b':
      return cell.v ? 'TRUE' : 'FALSE';
    case 'd': {
      const date = cell.v as Date;
      const iso = date.toISOString();
      return iso.endsWith('T00:00:00.000Z') ? iso.slice(0, 10) : iso.replace('.000Z', 'Z');
    }
    case 'e':
      return cell.w ?? '#ERROR';
    default:
      return String(cell.v);
  }
}
