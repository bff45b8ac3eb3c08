// The folder compare's tree: two listings aligned by name into rows, each row's state, and the
// bookkeeping that marks a folder as soon as one difference below it is known. No DOM here.

/** One entry of `/__qb/list` or `/__qb/stat`. `rawName`, when present, is the exact name's bytes, percent-encoded. */
export interface Entry {
  name: string;
  rawName?: string;
  dir: boolean;
  size: number;
  mtime: number;
}

export type Side = 'left' | 'right';

/**
 * What a row says about its two sides. A folder on both sides is `pending` until everything below
 * it is known, then `same`, or `different` the moment one difference below it is known; `error`
 * when something below it could not be listed or read and nothing differs.
 */
export type State = 'pending' | 'same' | 'different' | 'leftOnly' | 'rightOnly' | 'kindDiffers' | 'error';

/** Why two files differ, for the row's words. */
export type Reason = 'size' | 'bytes' | 'time' | 'case';

export interface Totals {
  same: number;
  different: number;
  leftOnly: number;
  rightOnly: number;
  kindDiffers: number;
  error: number;
  /** Files whose verdict is still coming. */
  pending: number;
}

export function emptyTotals(): Totals {
  return { same: 0, different: 0, leftOnly: 0, rightOnly: 0, kindDiffers: 0, error: 0, pending: 0 };
}

export interface Node {
  id: number;
  parent: Node | null;
  /** 0 for the rows of the compared folders themselves; the root is -1. */
  depth: number;
  /** The name shown: the left's when there is one. */
  name: string;
  left?: Entry;
  right?: Entry;
  /** The `path` query value of each side: elements joined by `/`, each already percent-encoded. */
  leftPath: string;
  rightPath: string;
  /** Names that match only when letter case is ignored. */
  caseDiffers: boolean;
  /** Below a folder found on one side only: shown, never counted. */
  oneSided: boolean;
  state: State;
  reason?: Reason;
  /** First differing byte, when bytes decided. */
  offset?: number;
  /** The service's message when this row's listing or read failed, with the side that failed. */
  error?: { side?: Side; message: string };
  /** Where the row stands among its folder's children, from 0. */
  position?: number;
  /** Listed children (folders only); undefined until listed. */
  children?: Node[];
  listing: 'no' | 'queued' | 'busy' | 'done' | 'failed';
  expanded: boolean;
  /** Set once the row has left the tree (its folder was listed again): late answers for it are dropped. */
  removed?: boolean;
  /** Children whose own status is different, pending or error (folders on both sides only). */
  diffBelow: number;
  pendingBelow: number;
  errorBelow: number;
}

/** The path element of an entry: its exact bytes as sent. */
export function element(entry: { name: string; rawName?: string }): string {
  return entry.rawName ?? encodeURIComponent(entry.name);
}

/** A key that tells entries' exact names apart as element does, without encoding each name. */
function nameKey(entry: Entry): string {
  // Names hold no NUL, so a raw name cannot meet a shown one.
  return entry.rawName === undefined ? entry.name : `\0${entry.rawName}`;
}

export function joinPath(parent: string, el: string): string {
  return parent === '' ? el : `${parent}/${el}`;
}

/** The path shown to a person: the names from the root down, joined by `/`. */
export function displayPath(node: Node): string {
  const names: string[] = [];
  for (let n: Node | null = node; n && n.depth >= 0; n = n.parent) names.push(n.name);
  return names.reverse().join('/');
}

export function isFolderRow(node: Node): boolean {
  return node.depth < 0 || !!node.left?.dir || !!node.right?.dir;
}

/** Both sides are folders: the row is decided by what is below it. */
export function isFolderPair(node: Node): boolean {
  return node.depth < 0 || (!!node.left?.dir && !!node.right?.dir);
}

let nextId = 1;

export function makeRoot(): Node {
  return {
    id: nextId++, parent: null, depth: -1, name: '',
    left: { name: '', dir: true, size: 0, mtime: 0 }, right: { name: '', dir: true, size: 0, mtime: 0 },
    leftPath: '', rightPath: '', caseDiffers: false, oneSided: false, state: 'pending', reason: undefined,
    offset: undefined, error: undefined, position: undefined, children: undefined, listing: 'no',
    expanded: true, removed: undefined, diffBelow: 0, pendingBelow: 0, errorBelow: 0,
  };
}

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

function order(a: Node, b: Node): number {
  const fa = isFolderRow(a), fb = isFolderRow(b);
  if (fa !== fb) return fa ? -1 : 1;
  const c = collator.compare(a.name, b.name);
  if (c !== 0) return c;
  return a.name < b.name ? -1 : a.name > b.name ? 1 : 0;
}

/**
 * Aligns two listings of one folder into child rows of `parent`, folders first, then by name.
 * Names match exactly (their bytes); a name left over on each side that matches another only when
 * letter case is ignored, and no third name, pairs with it as one row marked `caseDiffers`: on a
 * system that ignores case they are one item, elsewhere a person still wants them side by side.
 * A side given as undefined was not listed (one-sided folder): its rows are all one-sided.
 */
export function align(parent: Node, left: Entry[] | undefined, right: Entry[] | undefined): Node[] {
  const oneSided = parent.oneSided || !isFolderPair(parent);
  const rightByKey = new Map<string, Entry>();
  for (const e of right ?? []) rightByKey.set(nameKey(e), e);
  const rows: Node[] = [];
  const row = (l: Entry | undefined, r: Entry | undefined, caseDiffers: boolean) => rows.push(makeNode(parent, l, r, caseDiffers, oneSided));
  const leftOver: Entry[] = [];
  for (const l of left ?? []) {
    const key = nameKey(l);
    const r = rightByKey.get(key);
    if (r) {
      rightByKey.delete(key);
      row(l, r, false);
    } else {
      leftOver.push(l);
    }
  }
  const folded = (e: Entry) => e.name.toLowerCase();
  const rightFolded = new Map<string, Entry[]>();
  for (const r of rightByKey.values()) {
    const k = folded(r);
    const list = rightFolded.get(k);
    if (list) list.push(r); else rightFolded.set(k, [r]);
  }
  const leftFolded = new Map<string, number>();
  for (const l of leftOver) leftFolded.set(folded(l), (leftFolded.get(folded(l)) ?? 0) + 1);
  for (const l of leftOver) {
    const k = folded(l);
    const candidates = rightFolded.get(k);
    if (candidates?.length === 1 && leftFolded.get(k) === 1) {
      row(l, candidates[0], true);
      rightByKey.delete(nameKey(candidates[0]));
    } else {
      row(l, undefined, false);
    }
  }
  for (const r of rightByKey.values()) row(undefined, r, false);

  rows.sort(order);
  return rows;
}

function makeNode(parent: Node, l: Entry | undefined, r: Entry | undefined, caseDiffers: boolean, oneSided: boolean): Node {
  const leftEl = element((l ?? r)!);
  // Both sides carry one name on most rows: encoded once.
  const rightEl = !l || !r || (r.name === l.name && r.rawName === l.rawName) ? leftEl : element(r);
  // Every field a row gets later is here from the start, so that rows keep one shape as their
  // verdicts arrive instead of each growing new storage.
  const node: Node = {
    id: nextId++, parent, depth: parent.depth + 1, name: (l ?? r)!.name,
    left: l, right: r,
    leftPath: joinPath(parent.leftPath, leftEl),
    rightPath: joinPath(parent.rightPath, rightEl),
    caseDiffers, oneSided, state: 'pending', reason: undefined, offset: undefined, error: undefined,
    position: undefined, children: undefined, listing: 'no', expanded: false, removed: undefined,
    diffBelow: 0, pendingBelow: 0, errorBelow: 0,
  };
  if (!l) node.state = 'rightOnly';
  else if (!r) node.state = 'leftOnly';
  else if (l.dir !== r.dir) node.state = 'kindDiffers';
  return node;
}

/** The file rows on both sides whose content still has to be compared. */
export function needsContent(node: Node): boolean {
  return !!node.left && !!node.right && !node.left.dir && !node.right.dir && !node.oneSided && node.state === 'pending';
}

/** The verdict without reading bytes, or undefined when the bytes must decide. */
export function quickVerdict(left: Entry, right: Entry, quick: boolean): { state: State; reason?: Reason } | undefined {
  if (left.size !== right.size) return { state: 'different', reason: 'size' };
  if (quick) return left.mtime === right.mtime ? { state: 'same' } : { state: 'different', reason: 'time' };
  if (left.size === 0) return { state: 'same' };
  return undefined;
}

/** How a row counts in its parent folder. */
type Status = 'same' | 'diff' | 'pending' | 'error';

function statusOf(node: Node): Status {
  switch (node.state) {
    case 'same': return 'same';
    case 'pending': return 'pending';
    case 'error': return 'error';
    default: return 'diff';
  }
}

/** How a row counts in the totals; folders on both sides and rows below one-sided folders never count. */
function totalKey(node: Node): keyof Totals | undefined {
  if (node.oneSided || node.depth < 0 || isFolderPair(node)) return undefined;
  if (node.state === 'same' || node.state === 'pending' || node.state === 'error' || node.state === 'leftOnly' ||
      node.state === 'rightOnly' || node.state === 'kindDiffers') {
    return node.state;
  }
  return 'different';
}

/**
 * The tree and its counts. Every change of a row goes through `setState`, `setChildren` or
 * `clearChildren`, which keep each folder's counts and the totals right and tell `changed`.
 */
export class Tree {
  readonly root = makeRoot();
  readonly totals = emptyTotals();
  /** Called with each row whose state changed, parents included. */
  changed: (node: Node) => void = () => {};

  /** A new verdict for a row; the folders above it follow. */
  setState(node: Node, state: State, extra: { reason?: Reason; offset?: number; error?: Node['error'] } = {}): void {
    const before = statusOf(node);
    const key = totalKey(node);
    if (key) this.totals[key]--;
    node.state = state;
    node.reason = extra.reason;
    node.offset = extra.offset;
    if (extra.error || state !== 'error') node.error = extra.error;
    if (node.caseDiffers && state === 'same') {
      // Same bytes under names that differ in case: still a difference between the trees.
      node.state = 'different';
      node.reason = 'case';
    }
    const after = totalKey(node);
    if (after) this.totals[after]++;
    this.changed(node);
    if (node.parent && !node.oneSided) this.moveCount(node.parent, before, statusOf(node));
  }

  /**
   * The listed children of a folder. Rows of the earlier listing that are passed again keep
   * their verdicts and what is below them; the others leave the tree with their counts.
   */
  setChildren(folder: Node, children: Node[]): void {
    const kept = new Set(children);
    const before = new Set(folder.children ?? []);
    for (const old of folder.children ?? []) if (!kept.has(old)) this.drop(old);
    for (const child of children) if (!before.has(child)) this.count(child, 1);
    folder.children = children;
    children.forEach((child, i) => (child.position = i));
    folder.listing = 'done';
    folder.error = undefined;
    this.recount(folder);
    this.changed(folder);
  }

  /** Forgets everything below a folder (before it is listed again). */
  clearChildren(folder: Node): void {
    for (const child of folder.children ?? []) this.drop(child);
    folder.children = undefined;
    folder.listing = 'no';
    this.recount(folder);
  }

  private drop(node: Node): void {
    for (const child of node.children ?? []) this.drop(child);
    this.count(node, -1);
    node.removed = true;
  }

  private count(node: Node, by: 1 | -1): void {
    const key = totalKey(node);
    if (key) this.totals[key] += by;
  }

  private recount(folder: Node): void {
    folder.diffBelow = folder.pendingBelow = folder.errorBelow = 0;
    for (const child of folder.children ?? []) {
      if (child.oneSided) continue;
      const s = statusOf(child);
      if (s === 'diff') folder.diffBelow++;
      else if (s === 'pending') folder.pendingBelow++;
      else if (s === 'error') folder.errorBelow++;
    }
    if (isFolderPair(folder) && !folder.oneSided) this.settle(folder);
  }

  /** A folder that could not be listed: the message on its row, the walk goes on elsewhere. */
  setListingError(folder: Node, error: NonNullable<Node['error']>): void {
    for (const child of folder.children ?? []) this.drop(child);
    folder.children = undefined;
    folder.listing = 'failed';
    folder.error = error;
    this.recount(folder);
    this.changed(folder);
  }

  private moveCount(folder: Node, from: Status | undefined, to: Status, settle = true): void {
    if (from === to) return;
    if (from === 'diff') folder.diffBelow--;
    if (from === 'pending') folder.pendingBelow--;
    if (from === 'error') folder.errorBelow--;
    if (to === 'diff') folder.diffBelow++;
    if (to === 'pending') folder.pendingBelow++;
    if (to === 'error') folder.errorBelow++;
    if (settle) this.settle(folder);
  }

  /** A folder pair's own state from its counts; passes a change on to its parent. */
  private settle(folder: Node): void {
    let state: State =
      folder.diffBelow > 0 ? 'different'
      : folder.listing === 'failed' || folder.errorBelow > 0 ? 'error'
      : folder.listing !== 'done' || folder.pendingBelow > 0 ? 'pending'
      : 'same';
    folder.reason = undefined;
    if (state === 'same' && folder.caseDiffers) {
      state = 'different';
      folder.reason = 'case';
    }
    if (state === folder.state) return;
    const before = statusOf(folder);
    folder.state = state;
    this.changed(folder);
    if (folder.parent) this.moveCount(folder.parent, before, statusOf(folder));
  }
}

/** Every row below `node` that is loaded, depth first, in display order. */
export function* descendants(node: Node): Generator<Node> {
  for (const child of node.children ?? []) {
    yield child;
    yield* descendants(child);
  }
}

/** Finds the loaded row whose left or right path is `path` on `side`. */
export function findByPath(root: Node, side: Side, path: string): Node | undefined {
  if (path === '') return root;
  const els = path.split('/');
  let node: Node | undefined = root;
  for (let i = 0; i < els.length && node; i++) {
    const prefix = els.slice(0, i + 1).join('/');
    node = node.children?.find((c) => (side === 'left' ? c.leftPath : c.rightPath) === prefix);
  }
  return node;
}
