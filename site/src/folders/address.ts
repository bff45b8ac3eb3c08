// The folder compare's place in the page's address: the token first, then the pair opened from
// the tree, if any, as its two API paths (absent on a side that has no file).

/** Where a pair opened from the tree lives in the address. */
export interface PairAddress {
  left?: string;
  right?: string;
}

/** The fragment for the tree (no pair) or for a pair, the token first. */
export function fragmentFor(token: string, pair?: PairAddress): string {
  const params = new URLSearchParams({ qb: token });
  if (pair?.left !== undefined) params.set('l', pair.left);
  if (pair?.right !== undefined) params.set('r', pair.right);
  return `#${params.toString()}`;
}

export function pairIn(hash: string): PairAddress | null {
  const params = new URLSearchParams(hash.replace(/^#/, ''));
  const left = params.get('l') ?? undefined, right = params.get('r') ?? undefined;
  return left === undefined && right === undefined ? null : { left, right };
}

/** An API path as a person reads it; an element that is not UTF-8 stays percent-encoded. */
export function pathLabel(path: string): string {
  return path.split('/').map((el) => {
    try {
      return decodeURIComponent(el);
    } catch {
      return el;
    }
  }).join('/');
}
