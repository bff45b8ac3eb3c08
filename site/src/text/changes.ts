// From two whole texts to the changed character ranges the merge view draws: the line diff,
// then each changed run refined by words. Texts use "\n" between lines (the view's own form);
// each side's line endings, when they must count, come as one code per line.
import { type CharChange, type DiffOptions, diffIds, internTexts, lineStarts, refine } from './diff';

export interface TextChanges {
  changes: CharChange[];
  /** Changed runs of lines. */
  chunks: number;
  exact: boolean;
  /** Where each line of either text starts (see lineStarts). */
  startsA: Int32Array;
  startsB: Int32Array;
}

export function computeChanges(
  a: string,
  b: string,
  options: DiffOptions,
  timeLimitMs = 5_000,
  endingsA?: Uint8Array,
  endingsB?: Uint8Array,
): TextChanges {
  const sa = lineStarts(a);
  const sb = lineStarts(b);
  const linesA = sa.length - 1;
  const linesB = sb.length - 1;
  const [ia, ib] = internTexts(a, b, sa, sb, options, endingsA, endingsB);
  const { chunks, exact } = diffIds(ia, ib, timeLimitMs);
  const changes: CharChange[] = [];
  // Where line i starts, or the text's end for the line past the last.
  const start = (starts: Int32Array, lines: number, text: string, i: number) => (i < lines ? starts[i] : text.length);
  // Where the last line of [from, to) ends, before its line break.
  const end = (starts: Int32Array, to: number) => starts[to] - 1;
  for (const chunk of chunks) {
    if (chunk.fromA === chunk.toA || chunk.fromB === chunk.toB) {
      // Lines only on one side: the whole lines with their breaks. Past the other side's last
      // line, the break before them is the one that goes.
      if (chunk.fromA === linesA && chunk.fromB > 0) {
        changes.push({ fromA: a.length, toA: a.length, fromB: sb[chunk.fromB] - 1, toB: b.length });
      } else if (chunk.fromB === linesB && chunk.fromA > 0) {
        changes.push({ fromA: sa[chunk.fromA] - 1, toA: a.length, fromB: b.length, toB: b.length });
      } else {
        changes.push({ fromA: start(sa, linesA, a, chunk.fromA), toA: start(sa, linesA, a, chunk.toA), fromB: start(sb, linesB, b, chunk.fromB), toB: start(sb, linesB, b, chunk.toB) });
      }
      continue;
    }
    const fromA = sa[chunk.fromA];
    const fromB = sb[chunk.fromB];
    const toA = end(sa, chunk.toA);
    const toB = end(sb, chunk.toB);
    const inner = refine(a.slice(fromA, toA), b.slice(fromB, toB), options);
    if (!inner || inner.length === 0) {
      // Too large to refine, or lines that differ only where the view shows nothing (their
      // endings): the lines as a whole.
      changes.push({ fromA, toA, fromB, toB });
      continue;
    }
    for (const c of inner) changes.push({ fromA: c.fromA + fromA, toA: c.toA + fromA, fromB: c.fromB + fromB, toB: c.toB + fromB });
  }
  return { changes, chunks: chunks.length, exact, startsA: sa, startsB: sb };
}

/** Changes packed four numbers each, to cross to and from the worker without copying. */
export function pack(changes: CharChange[]): Int32Array {
  const out = new Int32Array(changes.length * 4);
  changes.forEach((c, i) => out.set([c.fromA, c.toA, c.fromB, c.toB], i * 4));
  return out;
}

export function unpack(packed: Int32Array): CharChange[] {
  const out: CharChange[] = [];
  for (let i = 0; i < packed.length; i += 4) out.push({ fromA: packed[i], toA: packed[i + 1], fromB: packed[i + 2], toB: packed[i + 3] });
  return out;
}
