// The line diff behind the text compare. Lines are interned to numbers under the chosen options
// (whitespace, case, line endings), aligned with Myers' algorithm (diff-sequences), and each
// changed run is then refined by words so the changed characters can be marked inside it. A
// deadline bounds the work: past it the alignment falls back to anchoring on lines that occur
// once on each side, and the result says it is approximate.
import * as diffSequencesModule from 'diff-sequences';
import { DEFAULT_OPTIONS } from './settings';

type DiffSequence = (
  aLength: number,
  bLength: number,
  isCommon: (a: number, b: number) => boolean,
  found: (n: number, a: number, b: number) => void,
) => void;
// The package is CommonJS: the bundler hands over its default export, Node the whole module.
const diffSequence: DiffSequence = (() => {
  const mod = diffSequencesModule as unknown as { default: DiffSequence | { default: DiffSequence } };
  return typeof mod.default === 'function' ? mod.default : mod.default.default;
})();

export type WhitespaceMode = 'none' | 'ends' | 'all';

export interface DiffOptions {
  whitespace: WhitespaceMode;
  ignoreCase: boolean;
  /** When false, a line whose ending differs (LF, CRLF, CR, none) counts as changed. */
  ignoreLineEndings: boolean;
}

export { DEFAULT_OPTIONS };

/** A run of changed lines: lines [fromA, toA) of A stand where lines [fromB, toB) of B do. */
export interface LineChunk {
  fromA: number;
  toA: number;
  fromB: number;
  toB: number;
}

/** A changed character range, in positions of the two texts. */
export interface CharChange {
  fromA: number;
  toA: number;
  fromB: number;
  toB: number;
}

export interface DiffResult {
  chunks: LineChunk[];
  /** False when the deadline passed and the alignment is the approximate one. */
  exact: boolean;
}

class Deadline extends Error {}

/** The comparison key of a line under the options. */
export function lineKey(line: string, options: DiffOptions): string {
  let key = line;
  if (options.whitespace === 'ends') key = key.trim();
  else if (options.whitespace === 'all') key = key.replace(/\s+/g, '');
  if (options.ignoreCase) key = key.toLowerCase();
  return key;
}

/**
 * Interns the lines of both sides: equal keys get equal numbers. `endingsA`/`endingsB`, when
 * given, hold each line's ending code and make lines with different endings unequal.
 */
export function internLines(
  a: readonly string[],
  b: readonly string[],
  options: DiffOptions,
  endingsA?: Uint8Array,
  endingsB?: Uint8Array,
): [Int32Array, Int32Array] {
  const ids = new Map<string, number>();
  const withEndings = !options.ignoreLineEndings && endingsA && endingsB;
  const asIs = options.whitespace === 'none' && !options.ignoreCase;
  const intern = (lines: readonly string[], endings?: Uint8Array) => {
    const out = new Int32Array(lines.length);
    for (let i = 0; i < lines.length; i++) {
      let key = asIs ? lines[i] : lineKey(lines[i], options);
      if (withEndings) key += `\u0000${endings![i] ?? 0}`;
      let id = ids.get(key);
      if (id === undefined) {
        id = ids.size;
        ids.set(key, id);
      }
      out[i] = id;
    }
    return out;
  };
  return [intern(a, endingsA), intern(b, endingsB)];
}

/**
 * Where each line of a text with "\n" between lines starts, then one past the last line's end:
 * line i is [starts[i], starts[i + 1] - 1).
 */
export function lineStarts(text: string): Int32Array {
  let count = 1;
  for (let at = text.indexOf('\n'); at >= 0; at = text.indexOf('\n', at + 1)) count++;
  const starts = new Int32Array(count + 1);
  let i = 1;
  for (let at = text.indexOf('\n'); at >= 0; at = text.indexOf('\n', at + 1)) starts[i++] = at + 1;
  starts[count] = text.length + 1;
  return starts;
}

/**
 * Below this many lines in both texts a map of line strings interns them quicker than hashing
 * them where they stand (hashTexts): the worker runs the hashing loop once, and until the engine
 * has optimised it (some tens of milliseconds) the map's native hashing is several times faster.
 */
const MAP_LINES = 400_000;

/**
 * internLines on two whole texts, lines given by lineStarts: through a map of the lines, or for
 * large texts under the options that compare lines as they are, by hashTexts.
 */
export function internTexts(
  a: string,
  b: string,
  startsA: Int32Array,
  startsB: Int32Array,
  options: DiffOptions,
  endingsA?: Uint8Array,
  endingsB?: Uint8Array,
): [Int32Array, Int32Array] {
  if (options.whitespace !== 'none' || options.ignoreCase || startsA.length + startsB.length - 2 <= MAP_LINES) {
    // The lines are the pieces between line breaks, as lineStarts counts them: one native split
    // makes them about twice as fast as slicing each in a loop the engine has not yet optimised.
    return internLines(a.split('\n'), b.split('\n'), options, endingsA, endingsB);
  }
  return options.ignoreLineEndings ? hashTexts(a, b, startsA, startsB) : hashTexts(a, b, startsA, startsB, endingsA, endingsB);
}

/**
 * internLines under the options that compare lines as they are (with their endings when
 * `endingsA` and `endingsB` are given), the lines hashed where they stand in the texts: a map
 * keyed by hundreds of thousands of line strings costs many times more than the diff itself, and
 * the lines need not exist as strings at all. Numbers are given in the same order as internLines
 * gives them.
 */
export function hashTexts(a: string, b: string, startsA: Int32Array, startsB: Int32Array, endingsA?: Uint8Array, endingsB?: Uint8Array): [Int32Array, Int32Array] {
  const withEndings = !!endingsA && !!endingsB;
  const total = startsA.length + startsB.length - 2;
  let size = 16;
  while (size < total * 2) size *= 2;
  const mask = size - 1;
  const slots = new Int32Array(size).fill(-1);
  // Each number's hash, ending, and the line that first had it.
  const hashes = new Int32Array(total);
  const ends = new Uint8Array(total);
  const texts: string[] = [a, b];
  const ofText = new Uint8Array(total);
  const from = new Int32Array(total);
  const to = new Int32Array(total);
  let count = 0;
  const intern = (side: number, starts: Int32Array, endings: Uint8Array | undefined) => {
    const text = texts[side];
    const out = new Int32Array(starts.length - 1);
    for (let i = 0; i < out.length; i++) {
      const start = starts[i];
      const stop = starts[i + 1] - 1;
      const end = withEndings ? (endings![i] ?? 0) : 0;
      let h = 0x811c9dc5 ^ end ^ (stop - start);
      for (let k = start; k < stop; k++) h = Math.imul(h ^ text.charCodeAt(k), 0x01000193);
      h ^= h >>> 16;
      h = Math.imul(h, 0x85ebca6b);
      h ^= h >>> 13;
      h = Math.imul(h, 0xc2b2ae35);
      h ^= h >>> 16;
      for (let slot = h & mask; ; slot = (slot + 1) & mask) {
        const id = slots[slot];
        if (id < 0) {
          slots[slot] = count;
          hashes[count] = h;
          ends[count] = end;
          ofText[count] = side;
          from[count] = start;
          to[count] = stop;
          out[i] = count++;
          break;
        }
        if (hashes[id] === h && ends[id] === end && to[id] - from[id] === stop - start && sameRange(texts[ofText[id]], from[id], text, start, stop - start)) {
          out[i] = id;
          break;
        }
      }
    }
    return out;
  };
  return [intern(0, startsA, endingsA), intern(1, startsB, endingsB)];
}

function sameRange(x: string, xFrom: number, y: string, yFrom: number, length: number): boolean {
  for (let k = 0; k < length; k++) if (x.charCodeAt(xFrom + k) !== y.charCodeAt(yFrom + k)) return false;
  return true;
}

/**
 * Aligns two sequences of numbers and answers the changed runs. Throws Deadline when `deadline`
 * (a Date.now() value) passes. `mapA`/`mapB`, when given, say where each element of `a`/`b`
 * stands in the sequences the runs are reported in.
 */
function myers(
  a: Int32Array,
  b: Int32Array,
  offA: number,
  offB: number,
  deadline: number,
  lengths?: { mapA: Int32Array; mapB: Int32Array; lengthA: number; lengthB: number },
): LineChunk[] {
  const chunks: LineChunk[] = [];
  let posA = 0;
  let posB = 0;
  let calls = 0;
  const push = (toA: number, toB: number) => {
    if (toA > posA || toB > posB) chunks.push({ fromA: posA + offA, toA: toA + offA, fromB: posB + offB, toB: toB + offB });
  };
  diffSequence(
    a.length,
    b.length,
    (i, j) => {
      if ((++calls & 0xffff) === 0 && Date.now() > deadline) throw new Deadline();
      return a[i] === b[j];
    },
    lengths
      ? (n, i, j) => {
          // Matched elements that are not next to each other where they stand leave a run between.
          for (let k = 0; k < n; k++) {
            const at = lengths.mapA[i + k];
            const bt = lengths.mapB[j + k];
            push(at, bt);
            posA = at + 1;
            posB = bt + 1;
          }
        }
      : (n, i, j) => {
          push(i, j);
          posA = i + n;
          posB = j + n;
        },
  );
  if (lengths) push(lengths.lengthA, lengths.lengthB);
  else push(a.length, b.length);
  return chunks;
}

/**
 * The elements of each side that occur on the other side too, and where they stand. An element
 * found on one side only can never be matched, so leaving it out changes no alignment, and a
 * file with scattered edits (each edited line new) shrinks to nearly equal sequences that Myers
 * aligns at once instead of in time proportional to the edits times the length.
 */
export function matchable(a: Int32Array, b: Int32Array): { a: Int32Array; b: Int32Array; mapA: Int32Array; mapB: Int32Array } | null {
  // Indexed loops throughout: this runs once per diff, mostly before the engine optimises it,
  // and iterators cost several times more then.
  let max = -1;
  for (let i = 0; i < a.length; i++) if (a[i] > max) max = a[i];
  for (let i = 0; i < b.length; i++) if (b[i] > max) max = b[i];
  const inA = new Uint8Array(max + 1);
  const inB = new Uint8Array(max + 1);
  for (let i = 0; i < a.length; i++) inA[a[i]] = 1;
  for (let i = 0; i < b.length; i++) inB[b[i]] = 1;
  const keep = (side: Int32Array, other: Uint8Array) => {
    let count = 0;
    for (let i = 0; i < side.length; i++) count += other[side[i]];
    const values = new Int32Array(count);
    const map = new Int32Array(count);
    for (let i = 0, k = 0; i < side.length; i++) {
      if (other[side[i]]) {
        values[k] = side[i];
        map[k++] = i;
      }
    }
    return { values, map };
  };
  const ka = keep(a, inB);
  const kb = keep(b, inA);
  if (ka.values.length === a.length && kb.values.length === b.length) return null;
  return { a: ka.values, b: kb.values, mapA: ka.map, mapB: kb.map };
}

/** Myers on the elements both sides have, reported in positions of the whole sequences. */
function alignMatchable(a: Int32Array, b: Int32Array, offA: number, offB: number, deadline: number): LineChunk[] {
  const reduced = matchable(a, b);
  if (!reduced) return myers(a, b, offA, offB, deadline);
  return myers(reduced.a, reduced.b, offA, offB, deadline, { mapA: reduced.mapA, mapB: reduced.mapB, lengthA: a.length, lengthB: b.length });
}

/**
 * The approximate alignment: lines that occur exactly once on each side, in the longest order
 * both share, anchor the sides; between anchors, a small gap gets Myers and a large one counts as
 * changed as a whole. Runs in about n log n.
 */
function anchored(a: Int32Array, b: Int32Array, deadline: number): LineChunk[] {
  const countA = new Map<number, number>();
  const countB = new Map<number, number>();
  const atB = new Map<number, number>();
  for (const id of a) countA.set(id, (countA.get(id) ?? 0) + 1);
  b.forEach((id, j) => {
    countB.set(id, (countB.get(id) ?? 0) + 1);
    atB.set(id, j);
  });
  const pairs: [number, number][] = [];
  a.forEach((id, i) => {
    if (countA.get(id) === 1 && countB.get(id) === 1) pairs.push([i, atB.get(id)!]);
  });
  // Longest increasing run of B positions (patience sorting).
  const tails: number[] = [];
  const previous = new Int32Array(pairs.length).fill(-1);
  pairs.forEach(([, j], k) => {
    let lo = 0;
    let hi = tails.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (pairs[tails[mid]][1] < j) lo = mid + 1;
      else hi = mid;
    }
    if (lo > 0) previous[k] = tails[lo - 1];
    tails[lo] = k;
  });
  const anchors: [number, number][] = [];
  for (let k = tails.length ? tails[tails.length - 1] : -1; k >= 0; k = previous[k]) anchors.push(pairs[k]);
  anchors.reverse();
  anchors.push([a.length, b.length]);

  const chunks: LineChunk[] = [];
  let i = 0;
  let j = 0;
  for (const [ai, bj] of anchors) {
    // Lines equal at the edges of the gap stay unchanged.
    let endA = ai;
    let endB = bj;
    while (i < endA && j < endB && a[i] === b[j]) i++, j++;
    while (endA > i && endB > j && a[endA - 1] === b[endB - 1]) endA--, endB--;
    if (i < endA || j < endB) {
      const gapA = a.subarray(i, endA);
      const gapB = b.subarray(j, endB);
      const small = gapA.length * gapB.length <= 4_000_000;
      let done = false;
      if (small && Date.now() < deadline) {
        try {
          chunks.push(...alignMatchable(gapA, gapB, i, j, Math.min(deadline, Date.now() + 50)));
          done = true;
        } catch (error) {
          if (!(error instanceof Deadline)) throw error;
        }
      }
      if (!done) chunks.push({ fromA: i, toA: endA, fromB: j, toB: endB });
    }
    i = ai + 1;
    j = bj + 1;
  }
  return chunks;
}

/** The changed runs between two interned line sequences, within `timeLimitMs`. */
export function diffIds(a: Int32Array, b: Int32Array, timeLimitMs = 5_000): DiffResult {
  const start = Date.now();
  try {
    return { chunks: alignMatchable(a, b, 0, 0, start + timeLimitMs), exact: true };
  } catch (error) {
    if (!(error instanceof Deadline)) throw error;
  }
  // The anchored pass gets its own budget for its gaps, then counts the rest as changed.
  return { chunks: anchored(a, b, Date.now() + Math.max(500, timeLimitMs / 4)), exact: false };
}

/** The changed runs between two lists of lines under the options. */
export function diffLines(a: readonly string[], b: readonly string[], options: DiffOptions = DEFAULT_OPTIONS, timeLimitMs?: number): DiffResult {
  const [ia, ib] = internLines(a, b, options);
  return diffIds(ia, ib, timeLimitMs);
}

const TOKEN = /\w+|\s+|[^\w\s]/gu;

/** Words, runs of white space and single other characters, with their offsets. */
function tokens(text: string): { values: string[]; starts: number[] } {
  const values: string[] = [];
  const starts: number[] = [];
  for (const match of text.matchAll(TOKEN)) {
    values.push(match[0]);
    starts.push(match.index);
  }
  return { values, starts };
}

/**
 * The changed characters between two texts (a changed run's lines), by words. Answers null when
 * the run is too large to refine in time; the run is then marked as a whole.
 */
export function refine(a: string, b: string, options: DiffOptions = DEFAULT_OPTIONS, budgetMs = 50): CharChange[] | null {
  if (a.length + b.length > 200_000) return null;
  const ta = tokens(a);
  const tb = tokens(b);
  const key = (token: string) => {
    let k = token;
    if (options.whitespace !== 'none' && /^\s+$/.test(k)) k = ' ';
    if (options.ignoreCase) k = k.toLowerCase();
    return k;
  };
  const ids = new Map<string, number>();
  const intern = (values: string[]) => Int32Array.from(values, (v) => {
    const k = key(v);
    let id = ids.get(k);
    if (id === undefined) ids.set(k, (id = ids.size));
    return id;
  });
  let runs: LineChunk[];
  try {
    runs = myers(intern(ta.values), intern(tb.values), 0, 0, Date.now() + budgetMs);
  } catch (error) {
    if (error instanceof Deadline) return null;
    throw error;
  }
  const at = (t: { starts: number[] }, text: string, index: number) => (index < t.starts.length ? t.starts[index] : text.length);
  const changes: CharChange[] = [];
  for (const run of runs) {
    const change = {
      fromA: at(ta, a, run.fromA),
      toA: at(ta, a, run.toA),
      fromB: at(tb, b, run.fromB),
      toB: at(tb, b, run.toB),
    };
    // White space the options ignore is no change to mark.
    if (options.whitespace !== 'none') {
      const ws = (s: string) => /^\s*$/.test(s);
      if (ws(a.slice(change.fromA, change.toA)) && ws(b.slice(change.fromB, change.toB))) continue;
    }
    changes.push(change);
  }
  return changes;
}
