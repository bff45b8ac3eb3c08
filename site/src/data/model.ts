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

/** A value's structural hash, and `known` for a container's hash when it was made already. */
export interface Hasher {
  (value: DValue): number;
  known(value: DValue): number | undefined;
}

/**
 * A 53-bit structural hash, the same for maps whose keys come in another order. Containers'
 * hashes are remembered for the hasher's life: one hasher serves one diff. (A Map, not a
 * WeakMap: hundreds of thousands of weak entries make every garbage collection slow.)
 */
export function hasher(): Hasher {
  const known = new Map<DValue, number>();
  const keyHashes = new Map<string, number>();
  const keyHash = (key: string) => {
    let h = keyHashes.get(key);
    if (h === undefined) keyHashes.set(key, (h = hashString(key)));
    return h;
  };
  // Two FNV-1a lanes of 32 bits; a map sums its entries' mixed hashes so that their order drops out.
  const hashOf = (value: DValue): number => {
    if (value.k === 'scalar') return scalarHash(value.v);
    const cached = known.get(value);
    if (cached !== undefined) return cached;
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
        const k = keyHash(value.keys[i]);
        const v = hashOf(value.vals[i]);
        a = (a + Math.imul((k >>> 0) ^ Math.imul(v >>> 0, 0x9e3779b1), 0x85ebca6b)) >>> 0;
        b = (b + Math.imul(Math.floor(k / 2 ** 32) ^ Math.floor(v / 2 ** 21), 0xc2b2ae35)) >>> 0;
      }
      h = combine(a ^ 0x6d, b);
    }
    known.set(value, h);
    return h;
  };
  return Object.assign(hashOf, { known: (value: DValue) => known.get(value) });
}

// The type keeps "1" and 1 apart; scalars are cheap enough not to be remembered.
function scalarHash(v: Scalar): number {
  if (v === null) return hashString('n');
  if (typeof v === 'string') return hashString(v, 0x73);
  if (typeof v === 'number') return hashString(String(v), 0x64);
  return hashString(v ? 'T' : 'F');
}

/** FNV-1a over `tag` (when given) and then the text's UTF-16 code units. */
function hashString(text: string, tag = -1): number {
  let a = 0x811c9dc5;
  let b = 0xcbf29ce4;
  if (tag >= 0) {
    a = Math.imul(a ^ tag, 0x01000193) >>> 0;
    b = Math.imul(b ^ tag, 0x5bd1e995) >>> 0;
  }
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
