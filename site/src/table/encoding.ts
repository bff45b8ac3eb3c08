// How a delimited text file's bytes become text and back. A file is read in the encoding its
// bytes show (a BOM, valid UTF-8) or, failing that, the likeliest legacy one; saving writes the
// same encoding and BOM, so a file round-trips byte for byte when nothing was edited.

export type Encoding = 'utf-8' | 'utf-16le' | 'utf-16be' | 'gb18030' | 'shift_jis' | 'windows-1252';

export interface Decoded {
  text: string;
  encoding: Encoding;
  bom: boolean;
}

/** The encodings a person can pick when the guess is wrong. */
export const ENCODINGS: readonly Encoding[] = ['utf-8', 'utf-16le', 'utf-16be', 'gb18030', 'shift_jis', 'windows-1252'];

function bomOf(bytes: Uint8Array): Encoding | null {
  if (bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) return 'utf-8';
  if (bytes[0] === 0xff && bytes[1] === 0xfe) return 'utf-16le';
  if (bytes[0] === 0xfe && bytes[1] === 0xff) return 'utf-16be';
  return null;
}

function strictly(encoding: Encoding, bytes: Uint8Array): string | null {
  try {
    return new TextDecoder(encoding, { fatal: true, ignoreBOM: true }).decode(bytes);
  } catch {
    return null;
  }
}

/** Reads bytes in `forced` when given, else in the encoding the bytes show or suggest. */
export function decodeBytes(bytes: Uint8Array, forced?: Encoding): Decoded {
  const bom = bomOf(bytes);
  if (!forced && !bom) {
    // Valid UTF-8 is read once: the check is the reading.
    const text = strictly('utf-8', bytes);
    if (text !== null) return { text, encoding: 'utf-8', bom: false };
  }
  const encoding = forced ?? bom ?? guessLegacy(bytes);
  const hasBom = bom !== null && bom === encoding;
  const body = hasBom ? bytes.subarray(encoding === 'utf-8' ? 3 : 2) : bytes;
  return { text: new TextDecoder(encoding, { ignoreBOM: true }).decode(body), encoding, bom: hasBom };
}

// Valid UTF-8 is taken as UTF-8 (ASCII included). Otherwise GB18030 when it decodes cleanly and
// most of what is not ASCII comes out as CJK ideographs, which Latin-1 text read as GB18030
// rarely does; else Shift_JIS on the same test with kana; else windows-1252, which decodes anything.
function guessLegacy(bytes: Uint8Array): Encoding {
  if (strictly('utf-8', bytes) !== null) return 'utf-8';
  for (const [encoding, letters] of [
    ['gb18030', /[\u4e00-\u9fff]/g],
    ['shift_jis', /[\u3040-\u30ff\u4e00-\u9fff]/g],
  ] as const) {
    const text = strictly(encoding, bytes);
    if (text === null) continue;
    const wide = text.replace(/[\x00-\x7f]/g, '').length;
    const matched = text.match(letters)?.length ?? 0;
    if (wide > 0 && matched / wide >= 0.8) return encoding;
  }
  return 'windows-1252';
}

const reverse = new Map<Encoding, Map<string, number[]>>();

// TextEncoder writes UTF-8 only, so the legacy encodings are written through a table made by
// decoding every one- and two-byte sequence once (about 24,000 for the double-byte ones).
function legacyTable(encoding: Encoding): Map<string, number[]> {
  const known = reverse.get(encoding);
  if (known) return known;
  const table = new Map<string, number[]>();
  const decoder = new TextDecoder(encoding, { fatal: true });
  const add = (seq: number[]) => {
    let ch: string;
    try {
      ch = decoder.decode(Uint8Array.from(seq));
    } catch {
      return;
    }
    if ([...ch].length === 1 && !table.has(ch)) table.set(ch, seq);
  };
  for (let b = 0; b < 256; b++) add([b]);
  if (encoding !== 'windows-1252') {
    for (let lead = 0x81; lead <= 0xfe; lead++) for (let trail = 0x40; trail <= 0xfe; trail++) add([lead, trail]);
  }
  reverse.set(encoding, table);
  return table;
}

/** Bytes of `text` in `encoding`, with the BOM when `bom`; null when a character has no bytes there. */
export function encodeText(text: string, encoding: Encoding, bom: boolean): Uint8Array | null {
  if (encoding === 'utf-8') {
    const body = new TextEncoder().encode(text);
    if (!bom) return body;
    const out = new Uint8Array(body.length + 3);
    out.set([0xef, 0xbb, 0xbf]);
    out.set(body, 3);
    return out;
  }
  if (encoding === 'utf-16le' || encoding === 'utf-16be') {
    const head = bom ? 2 : 0;
    const out = new Uint8Array(head + text.length * 2);
    const view = new DataView(out.buffer);
    const little = encoding === 'utf-16le';
    if (bom) view.setUint16(0, 0xfeff, little);
    for (let i = 0; i < text.length; i++) view.setUint16(head + i * 2, text.charCodeAt(i), little);
    return out;
  }
  const table = legacyTable(encoding);
  const out: number[] = [];
  for (const ch of text) {
    const seq = table.get(ch);
    if (!seq) return null;
    out.push(...seq);
  }
  return Uint8Array.from(out);
}
