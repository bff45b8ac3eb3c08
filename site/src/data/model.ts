// One tree for every data format: JSON objects, YAML maps, plist dicts and XML elements are maps,
// arrays and sequences are lists, everything else a scalar. An XML element is a map of its
// attributes ("@name"), its text ("#text") and one list per child element name.

export type Scalar = string | number | boolean | null;

export type DValue =
  | { k: 'map'; keys: string[]; vals: DValue[] }
  | { k: 'list'; items: DValue[] }
  | { k: 'scalar'; v: Scalar };

export const scalar = (v: Scalar): DValue => ({ k: 'scalar', v });

/** An XML element as written, for the canonical text of two XML files. */
export interface XmlElement {
  name: string;
  attrs: [string, string][];
  children: (XmlElement | string)[];
}

export function get(map: Extract<DValue, { k: 'map' }>, key: string): DValue | undefined {
  const i = map.keys.indexOf(key);
  return i < 0 ? undefined : map.vals[i];
}

const hashes = new WeakMap<DValue, number>();

// A 53-bit structural hash, the same for maps whose keys come in another order. Two FNV-1a lanes
// of 32 bits; a map sums its entries' mixed hashes so that their order drops out.
export function hashOf(value: DValue): number {
  if (value.k === 'scalar') {
    const v = value.v;
    // The type keeps "1" and 1 apart; scalars are cheap enough not to be remembered.
    return hashString(v === null ? 'n' : typeof v === 'string' ? `s${v}` : typeof v === 'number' ? `d${v}` : v ? 'T' : 'F');
  }
  const known = hashes.get(value);
  if (known !== undefined) return known;
  let h: number;
  if (value.k === 'list') {
    let a = 0x811c9dc5;
    let b = 0x01000193;
    for (const item of value.items) {
      const x = hashOf(item);
      a = Math.imul(a ^ (x >>> 0), 0x01000193) >>> 0;
      b = Math.imul(b ^ Math.floor(x / 2 ** 32), 0x5bd1e995) >>> 0;
    }
    h = combine(a ^ 0x4c, b);
  } else {
    let a = 0;
    let b = 0;
    for (let i = 0; i < value.keys.length; i++) {
      const k = hashString(value.keys[i]);
      const v = hashOf(value.vals[i]);
      a = (a + Math.imul((k >>> 0) ^ Math.imul(v >>> 0, 0x9e3779b1), 0x85ebca6b)) >>> 0;
      b = (b + Math.imul(Math.floor(k / 2 ** 32) ^ Math.floor(v / 2 ** 21), 0xc2b2ae35)) >>> 0;
    }
    h = combine(a ^ 0x6d, b);
  }
  hashes.set(value, h);
  return h;
}

function hashString(text: string): number {
  let a = 0x811c9dc5;
  let b = 0xcbf29ce4;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    a = Math.imul(a ^ c, 0x01000193) >>> 0;
    b = Math.imul(b ^ c, 0x5bd1e995) >>> 0;
  }
  return combine(a, b);
}

function combine(a: number, b: number): number {
  return (b & 0x1fffff) * 2 ** 32 + (a >>> 0);
}
