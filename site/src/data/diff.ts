// The structural diff of two data trees. Map keys are matched by name whatever their order;
// list items by an id field when every item has a distinct one, otherwise by equal content
// first (a diff over the items' hashes) and by position between those anchors. A plain
// longest-common-subsequence over big lists costs seconds and gigabytes, so past LIST_CAP items
// left between the equal ends only items equal and unique on both sides anchor (patience
// order), and the rest pair by position: the result says where that happened.
import { diffSequences } from '../shared/diff-sequences';
import { mergeOrder, pairsFromAnchors } from '../shared/merge-order';
import { type DValue, type Hasher, hasher } from './model';

/** One step of a path: a map key, or a list position (0-based) in a list of at most `of` items. */
export type Seg = { key: string } | { index: number; of: number };

export interface Change {
  path: Seg[];
  kind: 'added' | 'removed' | 'changed';
  left?: DValue;
  right?: DValue;
}

export interface DataDiff {
  /** The first `MAX_LISTED` changes in document order. */
  changes: Change[];
  counts: { added: number; removed: number; changed: number };
  total: number;
  /** More changes were counted than listed. */
  truncated: boolean;
  /** Lists aligned past the cap, by anchors and position only. */
  capped: { path: Seg[]; left: number; right: number }[];
  /** The id fields lists were matched by. */
  idFields: string[];
}

export interface DiffOptions {
  /** A field to match list items by, tried before the usual ones; null for those alone. */
  idField: string | null;
}

export const ID_FIELDS = ['id', 'key', 'name', '@id', '@Id', '@key', '@name', '@Name', '@Include'];
export const LIST_CAP = 4_000;
export const MAX_LISTED = 5_000;

type PathLink = { seg: Seg; up: PathLink } | null;

function pathOf(link: PathLink): Seg[] {
  const out: Seg[] = [];
  for (let l = link; l; l = l.up) out.push(l.seg);
  return out.reverse();
}

export function diffData(left: DValue, right: DValue, options: DiffOptions = { idField: null }): DataDiff {
  const result: DataDiff = {
    changes: [],
    counts: { added: 0, removed: 0, changed: 0 },
    total: 0,
    truncated: false,
    capped: [],
    idFields: [],
  };
  const idFields = new Set<string>();
  const hashOf = hasher();
  const candidates = options.idField ? [options.idField, ...ID_FIELDS.filter((f) => f !== options.idField)] : ID_FIELDS;

  const record = (kind: Change['kind'], path: PathLink, l?: DValue, r?: DValue) => {
    result.counts[kind]++;
    result.total++;
    if (result.changes.length < MAX_LISTED) result.changes.push({ path: pathOf(path), kind, left: l, right: r });
    else result.truncated = true;
  };

  // Values are walked side by side; hashes are made only where lists are aligned by content, and
  // then two values whose hashes are known and equal are not walked again.
  const value = (a: DValue, b: DValue, path: PathLink): void => {
    if (a === b) return;
    if (a.k === 'scalar' && b.k === 'scalar') {
      // NaN (YAML's .nan) equals itself here, as it hashes.
      if (a.v !== b.v && !(a.v !== a.v && b.v !== b.v)) record('changed', path, a, b);
      return;
    }
    const ha = hashOf.known(a);
    if (ha !== undefined && ha === hashOf.known(b)) return;
    if (a.k === 'map' && b.k === 'map') return map(a, b, path);
    if (a.k === 'list' && b.k === 'list') return list(a.items, b.items, path);
    record('changed', path, a, b);
  };

  const map = (a: Extract<DValue, { k: 'map' }>, b: Extract<DValue, { k: 'map' }>, path: PathLink) => {
    // Most maps hold a few keys, where a scan beats building an index.
    const small = a.keys.length <= 16 && b.keys.length <= 16;
    const inB = small ? null : new Map(b.keys.map((k, j) => [k, j]));
    const inA = small ? null : new Set(a.keys);
    for (let i = 0; i < a.keys.length; i++) {
      const k = a.keys[i];
      const j = inB ? (inB.get(k) ?? -1) : b.keys[i] === k ? i : b.keys.indexOf(k);
      const at = { seg: { key: k }, up: path };
      if (j < 0) record('removed', at, a.vals[i]);
      else value(a.vals[i], b.vals[j], at);
    }
    for (let j = 0; j < b.keys.length; j++) {
      const k = b.keys[j];
      const there = inA ? inA.has(k) : a.keys[j] === k || a.keys.includes(k);
      if (!there) record('added', { seg: { key: k }, up: path }, undefined, b.vals[j]);
    }
  };

  const list = (a: DValue[], b: DValue[], path: PathLink) => {
    const of = Math.max(a.length, b.length);
    const pairs = byId(a, b, candidates, idFields) ?? byContent(a, b, path, result, hashOf);
    for (const [i, j] of pairs) {
      const at = { seg: { index: j ?? i!, of }, up: path };
      if (i === null) record('added', at, undefined, b[j!]);
      else if (j === null) record('removed', at, a[i]);
      else value(a[i], b[j], at);
    }
  };

  value(left, right, null);
  result.idFields = [...idFields];
  return result;
}

// Items matched by the first field that every item on both sides has, as a distinct scalar.
function byId(a: DValue[], b: DValue[], fields: string[], used: Set<string>): [number | null, number | null][] | null {
  if (a.length + b.length < 3 || a.length === 0 || b.length === 0) return null;
  for (const field of fields) {
    const ka = ids(a, field);
    const kb = ka && ids(b, field);
    if (!ka || !kb) continue;
    used.add(field);
    const leftMatch = new Int32Array(a.length).fill(-1);
    const rightMatch = new Int32Array(b.length).fill(-1);
    kb.forEach((j, id) => {
      const i = ka.get(id);
      if (i !== undefined) {
        leftMatch[i] = j;
        rightMatch[j] = i;
      }
    });
    return mergeOrder(leftMatch, rightMatch);
  }
  return null;
}

function ids(items: DValue[], field: string): Map<string, number> | null {
  const out = new Map<string, number>();
  for (let i = 0; i < items.length; i++) {
    const item = items[i];
    if (item.k !== 'map') return null;
    const at = item.keys.indexOf(field);
    const v = at < 0 ? undefined : item.vals[at];
    if (!v || v.k !== 'scalar' || v.v === null) return null;
    const id = `${typeof v.v}:${v.v}`;
    if (out.has(id)) return null;
    out.set(id, i);
  }
  return out;
}

function byContent(a: DValue[], b: DValue[], path: PathLink, result: DataDiff, hashOf: Hasher): [number | null, number | null][] {
  const ha = Float64Array.from(a, (v) => hashOf(v));
  const hb = Float64Array.from(b, (v) => hashOf(v));
  let head = 0;
  while (head < a.length && head < b.length && ha[head] === hb[head]) head++;
  let tail = 0;
  while (tail < a.length - head && tail < b.length - head && ha[a.length - 1 - tail] === hb[b.length - 1 - tail]) tail++;
  const midA = a.length - head - tail;
  const midB = b.length - head - tail;

  const anchors: [number, number][] = [];
  for (let i = 0; i < head; i++) anchors.push([i, i]);
  if (midA > 0 && midB > 0) {
    if (midA <= LIST_CAP && midB <= LIST_CAP) {
      diffSequences(
        midA,
        midB,
        (i, j) => ha[head + i] === hb[head + j],
        (n, i, j) => {
          for (let k = 0; k < n; k++) anchors.push([head + i + k, head + j + k]);
        },
      );
    } else {
      result.capped.push({ path: pathOf(path), left: a.length, right: b.length });
      for (const anchor of patience(ha, hb, head, a.length - tail, b.length - tail)) anchors.push(anchor);
    }
  }
  for (let k = tail; k > 0; k--) anchors.push([a.length - k, b.length - k]);

  return pairsFromAnchors(anchors, a.length, b.length);
}

// Items whose hash occurs once on each side, kept in the longest run that is in order on both
// (patience sorting, n log n): linear memory whatever the lists hold.
function patience(ha: Float64Array, hb: Float64Array, from: number, endA: number, endB: number): [number, number][] {
  const count = new Map<number, number>();
  for (let i = from; i < endA; i++) count.set(ha[i], (count.get(ha[i]) ?? 0) + 1);
  const inB = new Map<number, number>();
  const countB = new Map<number, number>();
  for (let j = from; j < endB; j++) {
    countB.set(hb[j], (countB.get(hb[j]) ?? 0) + 1);
    inB.set(hb[j], j);
  }
  const cand: [number, number][] = [];
  for (let i = from; i < endA; i++) {
    if (count.get(ha[i]) === 1 && countB.get(ha[i]) === 1) cand.push([i, inB.get(ha[i])!]);
  }
  const tails: number[] = [];
  const prev = new Int32Array(cand.length).fill(-1);
  for (let c = 0; c < cand.length; c++) {
    let lo = 0;
    let hi = tails.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (cand[tails[mid]][1] < cand[c][1]) lo = mid + 1;
      else hi = mid;
    }
    if (lo > 0) prev[c] = tails[lo - 1];
    tails[lo] = c;
  }
  const out: [number, number][] = [];
  for (let c = tails.length ? tails[tails.length - 1] : -1; c >= 0; c = prev[c]) out.push(cand[c]);
  return out.reverse();
}
