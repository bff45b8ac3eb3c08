// Two byte streams compared chunk by chunk: at most one chunk of each side is held at a time,
// so files of any size compare in bounded memory.

export interface ByteVerdict {
  same: boolean;
  /** The first offset where the bytes differ, or where the shorter stream ended. */
  offset?: number;
}

/**
 * Reads both streams to their ends, or to the first differing byte, and cancels what is left.
 * Reads one side only when its previous chunk is used up, so neither side runs ahead.
 */
export async function compareStreams(a: ReadableStream<Uint8Array>, b: ReadableStream<Uint8Array>): Promise<ByteVerdict> {
  const ra = a.getReader();
  const rb = b.getReader();
  let ca: Uint8Array = new Uint8Array(0), cb: Uint8Array = new Uint8Array(0);
  let ia = 0, ib = 0;
  let doneA = false, doneB = false;
  let offset = 0;
  try {
    for (;;) {
      // Take the next non-empty chunk of each side whose chunk is used up.
      const reads: Promise<void>[] = [];
      if (ia === ca.length && !doneA) {
        reads.push(ra.read().then((r) => {
          if (r.done) doneA = true; else { ca = r.value; ia = 0; }
        }));
      }
      if (ib === cb.length && !doneB) {
        reads.push(rb.read().then((r) => {
          if (r.done) doneB = true; else { cb = r.value; ib = 0; }
        }));
      }
      await Promise.all(reads);
      const restA = ca.length - ia, restB = cb.length - ib;
      if (restA === 0 && restB === 0 && doneA && doneB) return { same: true };
      // One side ended while the other still has bytes: the shorter one ends here.
      if (restA === 0 && doneA && restB > 0) return { same: false, offset };
      if (restB === 0 && doneB && restA > 0) return { same: false, offset };
      // An empty chunk, or a side still to be read.
      if (restA === 0 || restB === 0) continue;
      const n = Math.min(restA, restB);
      const at = firstDifference(ca, ia, cb, ib, n);
      if (at >= 0) return { same: false, offset: offset + at };
      ia += n;
      ib += n;
      offset += n;
    }
  } finally {
    void ra.cancel().catch(() => {});
    void rb.cancel().catch(() => {});
  }
}

/** The index (from the starts given) of the first differing byte among `n`, or -1. */
export function firstDifference(a: Uint8Array, ia: number, b: Uint8Array, ib: number, n: number): number {
  let i = 0;
  // Eight bytes at a time where both views are aligned the same way.
  if (((a.byteOffset + ia) & 3) === 0 && ((b.byteOffset + ib) & 3) === 0 && n >= 16) {
    const words = n >>> 2;
    const wa = new Uint32Array(a.buffer, a.byteOffset + ia, words);
    const wb = new Uint32Array(b.buffer, b.byteOffset + ib, words);
    let w = 0;
    while (w < words && wa[w] === wb[w]) w++;
    i = w << 2;
  }
  for (; i < n; i++) if (a[ia + i] !== b[ib + i]) return i;
  return -1;
}
