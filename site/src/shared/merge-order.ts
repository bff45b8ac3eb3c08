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

/**
 * Both sides' items in order once `anchors` (ascending [left, right] index pairs) are matched:
 * between two anchors, items are paired by position and the longer side's rest stands alone.
 */
export function pairsFromAnchors(
  anchors: readonly [number, number][],
  leftLength: number,
  rightLength: number,
): [number | null, number | null][] {
  const pairs: [number | null, number | null][] = [];
  let i = 0;
  let j = 0;
  const gap = (toI: number, toJ: number) => {
    while (i < toI && j < toJ) pairs.push([i++, j++]);
    while (i < toI) pairs.push([i++, null]);
    while (j < toJ) pairs.push([null, j++]);
  };
  for (const [ai, bj] of anchors) {
    gap(ai, bj);
    pairs.push([i++, j++]);
  }
  gap(leftLength, rightLength);
  return pairs;
}
