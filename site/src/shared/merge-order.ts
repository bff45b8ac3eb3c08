// One order for two sides' items once some are matched: the right side's order, with each item
// found only on the left placed after the left item before it, so both orders are kept as far
// as they agree. Used for table rows and columns and for data array items.

/** `leftMatch[i]` is the right index matched to left item i, or -1; `rightMatch` the reverse. */
export function mergeOrder(leftMatch: Int32Array, rightMatch: Int32Array): [number | null, number | null][] {
  const out: [number | null, number | null][] = [];
  let nextLeft = 0;
  const flushLeftBelow = (limit: number) => {
    for (; nextLeft < limit; nextLeft++) if (leftMatch[nextLeft] < 0) out.push([nextLeft, null]);
  };
  for (let r = 0; r < rightMatch.length; r++) {
    const l = rightMatch[r];
    if (l >= 0) {
      flushLeftBelow(l);
      if (nextLeft <= l) nextLeft = l + 1;
      out.push([l, r]);
    } else {
      out.push([null, r]);
    }
  }
  flushLeftBelow(leftMatch.length);
  return out;
}
