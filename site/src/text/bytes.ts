// Exact bytes: what a file's bytes are as text (encoding, byte-order mark, line endings, final
// line break), the way back to the same bytes after an edit, and what two files' bytes differ in.

export type Eol = 'LF' | 'CRLF' | 'CR' | 'mixed' | 'none';
export type UnicodeEncoding = 'utf-8' | 'utf-16le' | 'utf-16be';

/** Encodings offered for files that are not Unicode; decoded with TextDecoder, shown read-only. */
export const LEGACY_ENCODINGS = [
  'windows-1252',
  'iso-8859-1',
  'iso-8859-15',
  'windows-1250',
  'windows-1251',
  'koi8-r',
  'gb18030',
  'big5',
  'shift_jis',
  'euc-jp',
  'euc-kr',
] as const;

export interface Decoded {
  /** The text with "\n" between lines, as the editor holds it. */
  text: string;
  encoding: string;
  /** False for an encoding of LEGACY_ENCODINGS: shown, never written back. */
  unicode: boolean;
  bom: boolean;
  eol: Eol;
  /** The ending the file uses most, written for every line on a save ("\n" when it has none). */
  lineBreak: '\n' | '\r\n' | '\r';
  finalNewline: boolean;
  /** One code per line: 0 none (the last line), 1 LF, 2 CRLF, 3 CR. */
  endings: Uint8Array;
}

const BOMS: [UnicodeEncoding, number[]][] = [
  ['utf-8', [0xef, 0xbb, 0xbf]],
  ['utf-16le', [0xff, 0xfe]],
  ['utf-16be', [0xfe, 0xff]],
];

function startsWith(bytes: Uint8Array, prefix: number[]): boolean {
  return bytes.length >= prefix.length && prefix.every((b, i) => bytes[i] === b);
}

/** Whether the bytes look like something other than text: a NUL, or many control bytes. */
export function looksBinary(bytes: Uint8Array): boolean {
  const sample = bytes.subarray(0, 64 << 10);
  let control = 0;
  // Indexed, not for-of: the worker runs this once, before the engine optimises anything, and
  // an iterator costs several times more then.
  for (let i = 0; i < sample.length; i++) {
    const b = sample[i];
    if (b >= 32) continue;
    if (b === 0) return true;
    if (b !== 9 && b !== 10 && b !== 13 && b !== 12 && b !== 27 && b !== 11 && b !== 8) control++;
  }
  return control > sample.length / 10;
}

/**
 * The bytes as text: a byte-order mark picks UTF-8 or UTF-16; without one, valid UTF-8 is
 * UTF-8. Answers null for bytes that are neither (binary, or another encoding: see
 * decodeLegacy).
 */
export function decode(bytes: Uint8Array): Decoded | null {
  for (const [encoding, bom] of BOMS) {
    if (startsWith(bytes, bom)) {
      const text = strictDecode(encoding, bytes.subarray(bom.length));
      return text === null ? null : withLines(text, encoding, true, true);
    }
  }
  if (looksBinary(bytes)) return null;
  const text = strictDecode('utf-8', bytes);
  return text === null ? null : withLines(text, 'utf-8', true, false);
}

/** The bytes in one of LEGACY_ENCODINGS (replacement characters where they do not fit). */
export function decodeLegacy(bytes: Uint8Array, encoding: string): Decoded {
  return withLines(new TextDecoder(encoding).decode(bytes), encoding, false, false);
}

function strictDecode(encoding: UnicodeEncoding, bytes: Uint8Array): string | null {
  if (encoding !== 'utf-8' && bytes.length % 2) return null;
  try {
    return new TextDecoder(encoding, { fatal: true, ignoreBOM: true }).decode(bytes);
  } catch {
    return null;
  }
}

/** Splits off the line endings: the text with "\n" alone, and what each line ended with. */
function withLines(raw: string, encoding: string, unicode: boolean, bom: boolean): Decoded {
  if (!raw.includes('\r')) return withLineFeeds(raw, encoding, unicode, bom);
  const codes: number[] = [];
  const counts = [0, 0, 0, 0];
  let text = '';
  let from = 0;
  const pattern = /\r\n|\r|\n/g;
  const parts: string[] = [];
  for (let m = pattern.exec(raw); m; m = pattern.exec(raw)) {
    parts.push(raw.slice(from, m.index));
    const code = m[0] === '\n' ? 1 : m[0] === '\r\n' ? 2 : 3;
    codes.push(code);
    counts[code]++;
    from = m.index + m[0].length;
  }
  parts.push(raw.slice(from));
  codes.push(0);
  text = parts.join('\n');
  const used = [1, 2, 3].filter((c) => counts[c] > 0);
  const names: Eol[] = ['none', 'LF', 'CRLF', 'CR'];
  const eol: Eol = used.length === 0 ? 'none' : used.length === 1 ? names[used[0]] : 'mixed';
  const most = used.length ? used.reduce((x, y) => (counts[y] > counts[x] ? y : x)) : 1;
  const lineBreak = most === 2 ? '\r\n' : most === 3 ? '\r' : '\n';
  return {
    text,
    encoding,
    unicode,
    bom,
    eol,
    lineBreak,
    finalNewline: raw.length > 0 && (raw.endsWith('\n') || raw.endsWith('\r')),
    endings: Uint8Array.from(codes),
  };
}

/** withLines for a text with no carriage return, the usual case: the text is kept as it is. */
function withLineFeeds(raw: string, encoding: string, unicode: boolean, bom: boolean): Decoded {
  let count = 0;
  for (let at = raw.indexOf('\n'); at >= 0; at = raw.indexOf('\n', at + 1)) count++;
  const endings = new Uint8Array(count + 1).fill(1);
  endings[count] = 0;
  return {
    text: raw,
    encoding,
    unicode,
    bom,
    eol: count ? 'LF' : 'none',
    lineBreak: '\n',
    finalNewline: raw.endsWith('\n'),
    endings,
  };
}

const BREAKS = ['', '\n', '\r\n', '\r'];

/**
 * The bytes to write for `text` (lines joined by "\n") in the file's own form: its encoding, its
 * byte-order mark, and its line ending. `exceptions` maps the offset of a "\n" in `text` to the
 * ending code that line had when it differs from the file's most used one (a file of mixed
 * endings keeps each line's own).
 */
export function encode(text: string, form: Pick<Decoded, 'encoding' | 'bom' | 'lineBreak'>, exceptions?: ReadonlyMap<number, number>): Uint8Array {
  let raw: string;
  if (exceptions && exceptions.size) {
    const parts: string[] = [];
    let from = 0;
    for (let at = text.indexOf('\n'); at >= 0; at = text.indexOf('\n', at + 1)) {
      parts.push(text.slice(from, at), BREAKS[exceptions.get(at) ?? 0] || form.lineBreak);
      from = at + 1;
    }
    parts.push(text.slice(from));
    raw = parts.join('');
  } else {
    raw = form.lineBreak === '\n' ? text : text.replace(/\n/g, form.lineBreak);
  }
  if (form.encoding === 'utf-8') {
    const body = new TextEncoder().encode(raw);
    if (!form.bom) return body;
    const out = new Uint8Array(body.length + 3);
    out.set([0xef, 0xbb, 0xbf]);
    out.set(body, 3);
    return out;
  }
  if (form.encoding !== 'utf-16le' && form.encoding !== 'utf-16be') {
    throw new Error(`cannot write ${form.encoding}`);
  }
  const little = form.encoding === 'utf-16le';
  const start = form.bom ? 2 : 0;
  const out = new Uint8Array(start + raw.length * 2);
  const view = new DataView(out.buffer);
  if (form.bom) view.setUint16(0, 0xfeff, little);
  for (let i = 0; i < raw.length; i++) view.setUint16(start + i * 2, raw.charCodeAt(i), little);
  return out;
}

/** Whether two byte arrays are equal. */
export function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

/** The first offset where two byte arrays differ, or -1 when they are equal. */
export function firstDifference(a: Uint8Array, b: Uint8Array): number {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) if (a[i] !== b[i]) return i;
  return a.length === b.length ? -1 : n;
}

/** What two texts' bytes differ in when their lines are the same. */
export type FormDifference = 'lineEndings' | 'bom' | 'finalNewline' | 'encoding';

/**
 * For two decoded files whose bytes differ: the differences of form alone (line endings, BOM,
 * final line break, encoding), or null when their text differs too.
 */
export function formDifferences(a: Decoded, b: Decoded): FormDifference[] | null {
  const bodyA = a.finalNewline ? a.text.slice(0, -1) : a.text;
  const bodyB = b.finalNewline ? b.text.slice(0, -1) : b.text;
  if (bodyA !== bodyB) return null;
  const out: FormDifference[] = [];
  if (a.encoding !== b.encoding) out.push('encoding');
  if (a.bom !== b.bom) out.push('bom');
  if (a.finalNewline !== b.finalNewline) out.push('finalNewline');
  // The endings of the lines both have; the final break is counted above.
  const shared = Math.min(a.endings.length, b.endings.length) - 1;
  for (let i = 0; i < shared; i++) {
    if (a.endings[i] !== b.endings[i]) {
      out.push('lineEndings');
      break;
    }
  }
  return out;
}

/** The lines whose ending is not the file's most used one: offset of their "\n" → ending code. */
export function endingExceptions(d: Pick<Decoded, 'text' | 'endings' | 'lineBreak'>): Map<number, number> {
  const usual = BREAKS.indexOf(d.lineBreak);
  const out = new Map<number, number>();
  let at = 0;
  for (let i = 0; i < d.endings.length; i++) {
    const next = d.text.indexOf('\n', at);
    if (next < 0) break;
    if (d.endings[i] !== usual && d.endings[i] !== 0) out.set(next, d.endings[i]);
    at = next + 1;
  }
  return out;
}
