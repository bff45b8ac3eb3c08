// Delimited text: rows of cells read with Papa Parse (delimiter guessed, quoted fields holding
// delimiters and line breaks), and written back so that every row nobody changed keeps its exact
// bytes, and a changed row keeps the file's delimiter, quoting and line ending.
import Papa from 'papaparse';

export type Newline = '\r\n' | '\n' | '\r';

export interface Dialect {
  delimiter: string;
  newline: Newline;
  /** Every field of the file was quoted, so new fields are quoted too. */
  quoteAll: boolean;
  /** The last row ends with a line break. */
  finalNewline: boolean;
}

export interface CsvFile {
  rows: string[][];
  dialect: Dialect;
  /** The file's text, for the rows' text as it stands (see rawRows). */
  text: string;
  /** Papa Parse's complaints (an unclosed quote, for one), already counted into the rows. */
  problems: string[];
}

const DELIMITERS = [',', '\t', ';', '|'];

/** How much of the file's start the delimiter, line ending and quoting are guessed from. */
const GUESS_CHARS = 64 * 1024;

export function readCsv(text: string): CsvFile {
  // Papa Parse guesses from rows of a steady width, which a blank line breaks: guess on the
  // first rows without blank lines, then read everything with that delimiter. The guess sees only
  // the file's start (cut at a line break): it splits all it is given once per delimiter tried.
  const start = leadingRows(text);
  const guessed = Papa.parse<string[]>(start, { preview: 50, skipEmptyLines: 'greedy', delimitersToGuess: DELIMITERS });
  const parsed = Papa.parse<string[]>(text, {
    delimiter: DELIMITERS.includes(guessed.meta.delimiter) ? guessed.meta.delimiter : ',',
    // Guessed again over the whole text otherwise; a start without a line break says nothing.
    newline: /[\r\n]/.test(start) ? (guessed.meta.linebreak as Newline) : undefined,
    skipEmptyLines: false,
    header: false,
    dynamicTyping: false,
  });
  const newline = (['\r\n', '\n', '\r'].includes(parsed.meta.linebreak) ? parsed.meta.linebreak : '\n') as Newline;
  // Papa Parse guesses "," for a file of one column; it is then as good as any.
  const delimiter = DELIMITERS.includes(parsed.meta.delimiter) ? parsed.meta.delimiter : ',';
  const finalNewline = text.endsWith(newline);
  const rows = parsed.data;
  // A final line break leaves one empty row behind it, which is not a row of the file.
  if (finalNewline && rows.length > 0 && rows[rows.length - 1].length === 1 && rows[rows.length - 1][0] === '') rows.pop();
  if (text === '') rows.length = 0;
  return {
    rows,
    dialect: { delimiter, newline, quoteAll: quotedAll(start, delimiter, newline), finalNewline },
    text,
    problems: parsed.errors.map((e) => `${e.message} (row ${(e.row ?? 0) + 1})`),
  };
}

/** The file's start, up to its last line break within GUESS_CHARS; all of it when shorter, or when its first row is longer. */
function leadingRows(text: string): string {
  if (text.length <= GUESS_CHARS) return text;
  const cut = Math.max(text.lastIndexOf('\n', GUESS_CHARS), text.lastIndexOf('\r', GUESS_CHARS));
  return cut > 0 ? text.slice(0, cut + 1) : text;
}

// Whether the first rows quote every field: then new fields are quoted too.
function quotedAll(start: string, delimiter: string, newline: Newline): boolean {
  // Most files quote nothing: no need to walk them character by character to find out.
  if (!start.includes('"')) return false;
  const { quoted, unquoted } = scanRows(start, delimiter, newline);
  return quoted > 0 && unquoted === 0;
}

/**
 * Each row's text as it stands in the file, without its line break; null when the scan and the
 * parser disagree (a broken quote), and no row can be kept verbatim. Scanned when a save needs it.
 */
export function rawRows(file: CsvFile): string[] | null {
  const { raw } = scanRows(file.text, file.dialect.delimiter, file.dialect.newline);
  return raw.length === file.rows.length ? raw : null;
}

// Splits the text into the rows' raw text the way the parser does, counting quoted fields.
function scanRows(text: string, delimiter: string, newline: Newline) {
  const raw: string[] = [];
  let quoted = 0;
  let unquoted = 0;
  let rowStart = 0;
  let fieldStart = true;
  let inQuotes = false;
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (inQuotes) {
      if (ch === '"') {
        if (text[i + 1] === '"') i++;
        else inQuotes = false;
      }
      continue;
    }
    if (fieldStart) {
      fieldStart = false;
      if (ch === '"') {
        inQuotes = true;
        quoted++;
        continue;
      }
      unquoted++;
    }
    if (ch === delimiter) {
      fieldStart = true;
    } else if (text.startsWith(newline, i)) {
      raw.push(text.slice(rowStart, i));
      i += newline.length - 1;
      rowStart = i + 1;
      fieldStart = true;
    }
  }
  if (rowStart < text.length) raw.push(text.slice(rowStart));
  return { raw, quoted, unquoted };
}

/** A first row reads as a header when its cells are filled, distinct and none is a number. */
export function guessHeader(rows: string[][]): boolean {
  if (rows.length < 2) return false;
  const first = rows[0].map((c) => c.trim());
  return first.every((c) => c !== '' && !isNumber(c)) && new Set(first).size === first.length;
}

export function isNumber(text: string): boolean {
  return /^[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?$/.test(text.trim());
}

/**
 * The file's text with `rows`: a number stands for that row of the original, kept as it was
 * (quoting, spacing and all); an array is a new or edited row written in the file's dialect.
 */
export function writeCsv(file: CsvFile, rows: (number | string[])[]): string {
  const { delimiter, newline, quoteAll, finalNewline } = file.dialect;
  const needsQuotes = new RegExp(`["\\r\\n${delimiter === '\t' ? '\\t' : escapeRegExp(delimiter)}]`);
  const field = (cell: string) =>
    quoteAll || needsQuotes.test(cell) || /^\s|\s$/.test(cell) ? `"${cell.replace(/"/g, '""')}"` : cell;
  const raw = rawRows(file);
  const lines = rows.map((row) => {
    if (typeof row === 'number') return raw ? raw[row] : file.rows[row].map(field).join(delimiter);
    return row.map(field).join(delimiter);
  });
  const text = lines.join(newline);
  return finalNewline && lines.length > 0 ? text + newline : text;
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}
