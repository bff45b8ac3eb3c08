// The walk through both trees: folders listed a few at a time, breadth first, a folder a person
// opens listed next; file pairs of equal size compared by their bytes. Stoppable, and resumable
// from where it stood.

import type { ShortEntry, WalkPair } from '../shared/api';
import { align, isFolderPair, needsContent, quickVerdict, type Entry, type Node, type Side, type Tree } from './tree';

/** A folder's entries, and the listings of those of its folders that came with it. */
export interface Listing {
  entries: Entry[];
  below: Map<Entry, Listing>;
}

/** One listing of `/__qb/tree`: the first is the target's, each later one lists entry `entry` of listing `parent`. */
export interface TreeListing {
  parent?: number;
  entry?: number;
  entries: Entry[];
}

/** The listings of a `/__qb/tree` answer tied together; undefined when it holds none. */
export function nest(listings: TreeListing[]): Listing | undefined {
  const made: Listing[] = [];
  for (const l of listings) {
    const listing: Listing = { entries: l.entries, below: new Map() };
    if (made.length > 0) {
      const holder = made[l.parent ?? -1];
      const entry = holder?.entries[l.entry ?? -1];
      if (!entry?.dir) continue;
      holder.below.set(entry, listing);
    }
    made.push(listing);
  }
  return made[0];
}

export function entryOf(e: ShortEntry): Entry {
  const entry: Entry = { name: e[0], dir: e[3] === 1, size: e[1], mtime: e[2] };
  if (e[4] !== undefined) entry.rawName = e[4];
  return entry;
}

/** A byte verdict the walk brought for a left file, and the right file it was compared with. */
interface PairVerdictOf {
  right: Entry;
  same: boolean;
  offset?: number;
}

/**
 * One pair of a `/__qb/walk` answer: both sides' entries, the byte verdicts on its files, and
 * the rows of its folder pairs whose own pairs are still to come in the answer.
 */
interface PairListing {
  left: Entry[];
  right: Entry[];
  verdicts: Map<Entry, PairVerdictOf>;
  /** By left entry: a folder pair row waiting for its listing from later in the answer. */
  waiting: Map<Entry, Node>;
}

function pairListing(p: WalkPair): PairListing {
  const listing: PairListing = { left: p.left.map(entryOf), right: p.right.map(entryOf), verdicts: new Map(), waiting: new Map() };
  const put = (i: number, j: number, same: boolean, offset?: number) => {
    const l = listing.left[i], r = listing.right[j];
    if (l && r) listing.verdicts.set(l, { right: r, same, offset });
  };
  for (const [i, j] of p.same ?? []) put(i, j, true);
  for (const [i, j, offset] of p.differ ?? []) put(i, j, false, offset);
  return listing;
}

/** What one listing brought for a folder row: its entries, what came along for the rows below. */
interface Found {
  left?: Entry[];
  right?: Entry[];
  /** The listings of a folder pair row below, when they came along. */
  below(row: Node): Found | undefined;
  /** Keeps a folder pair row whose listings come later in the same answer; absent when none will. */
  wait?(row: Node): void;
  /** The byte verdict of a file pair row, when it came along. */
  verdict(row: Node): PairVerdictOf | undefined;
}

function foundInSides(left: Listing | undefined, right: Listing | undefined): Found {
  return {
    left: left?.entries,
    right: right?.entries,
    below: (row) => {
      const l = left?.below.get(row.left!), r = right?.below.get(row.right!);
      return l && r ? foundInSides(l, r) : undefined;
    },
    verdict: () => undefined,
  };
}

function foundInPair(pair: PairListing): Found {
  return {
    left: pair.left,
    right: pair.right,
    below: () => undefined,
    wait: (row) => pair.waiting.set(row.left!, row),
    verdict: (row) => {
      const v = row.left && pair.verdicts.get(row.left);
      return v && v.right === row.right ? v : undefined;
    },
  };
}

export interface WalkDeps {
  /** A folder's listing, with those of some folders below it (`/__qb/tree`). */
  list(side: Side, path: string, signal: AbortSignal): Promise<Listing>;
  /** A folder's own entries, nothing below (`/__qb/tree` with an entry limit of one). */
  entries(side: Side, path: string, signal: AbortSignal): Promise<Entry[]>;
  /**
   * A folder pair walked by the service (`/__qb/walk`): both sides, the folder pairs below
   * them, and with `content` the byte verdicts on their files, handed to `take` as they arrive;
   * resolves when the answer has ended. A failure before the first pair leaves the folder to
   * `list`, side by side, which says which side failed.
   */
  walk?(leftPath: string, rightPath: string, content: boolean, signal: AbortSignal, take: (pairs: WalkPair[]) => void): Promise<void>;
  /**
   * Compares file pairs of equal size by their bytes, in one request: a verdict per pair, in
   * order, or the reason it could not be compared. Fewer verdicts than pairs leave the rest for
   * another request.
   */
  compare(nodes: Node[], signal: AbortSignal): Promise<PairVerdict[]>;
  /** The words a person reads for a failed request. */
  describe(error: unknown): string;
}

export type PairVerdict = { same: boolean; offset?: number } | { error: unknown };

/** The most pairs, and the most bytes of them, asked in one request. */
export const BATCH_PAIRS = 1000;
const BATCH_BYTES = 48 << 20;
/** The service takes a body of 1 MiB; the paths of a batch stay well under it. */
const BATCH_PATH_CHARS = 512 << 10;

export interface WalkOptions {
  /** Size and time decide instead of the bytes. */
  quick: boolean;
  /** Listings and comparisons under way at once; each asks both sides at once. */
  jobs: number;
}

export interface Progress {
  listed: number;
  toList: number;
  compared: number;
  toCompare: number;
  running: boolean;
}

/** A first-in first-out queue that takes from its head without moving the rest. */
class Queue<T> {
  private items: T[] = [];
  private head = 0;
  get length(): number { return this.items.length - this.head; }
  push(item: T): void { this.items.push(item); }
  unshift(item: T): void {
    if (this.head > 0) this.items[--this.head] = item;
    else this.items.unshift(item);
  }
  shift(): T | undefined {
    if (this.head >= this.items.length) return undefined;
    const item = this.items[this.head];
    this.items[this.head++] = undefined as T;
    if (this.head > 1024 && this.head * 2 > this.items.length) {
      this.items = this.items.slice(this.head);
      this.head = 0;
    }
    return item;
  }
  remove(item: T): void {
    const i = this.items.indexOf(item, this.head);
    if (i >= 0) this.items.splice(i, 1);
  }
  clear(): T[] {
    const rest = this.items.slice(this.head);
    this.items = [];
    this.head = 0;
    return rest;
  }
}

export class Walker {
  private folders = new Queue<Node>();
  private files = new Queue<Node>();
  private queuedFiles = new Set<Node>();
  private active = 0;
  private abort = new AbortController();
  private stopped = false;
  private listed = 0;
  private compared = 0;
  /** Called whenever the progress moves. */
  progressed: (p: Progress) => void = () => {};
  /** Whether a row listed afresh should open expanded (the view remembers by path). */
  wasExpanded: (row: Node) => boolean = () => false;

  constructor(private readonly tree: Tree, private readonly deps: WalkDeps, readonly options: WalkOptions) {}

  progress(): Progress {
    const busy = this.active;
    return {
      listed: this.listed,
      toList: this.folders.length,
      compared: this.compared,
      toCompare: this.files.length,
      running: !this.stopped && (busy > 0 || this.folders.length > 0 || this.files.length > 0),
    };
  }

  /** Starts from the root (or goes on after `stop`). */
  start(): void {
    this.stopped = false;
    this.abort = new AbortController();
    this.requeue(this.tree.root);
    this.pump();
  }

  /** Stops at once: requests under way are cancelled and their rows wait for the next start. */
  stop(): void {
    this.stopped = true;
    this.abort.abort();
    for (const n of this.folders.clear()) if (n.listing === 'queued') n.listing = 'no';
    this.files.clear();
    this.queuedFiles.clear();
    this.emit();
  }

  /** A folder a person opened: listed before the rest (a one-sided folder only then). */
  open(node: Node): void {
    if (node.listing === 'done' || node.listing === 'busy') return;
    this.folders.remove(node);
    node.listing = 'queued';
    this.folders.unshift(node);
    if (this.stopped) {
      // A stopped walk still lists what a person opens, and only that.
      this.abort = new AbortController();
    }
    this.pump();
  }

  /** Queues what is still unknown below `node` (the node itself included). */
  requeue(node: Node): void {
    if (node.removed) return;
    if (isFolderPair(node) && !node.oneSided) {
      if (node.listing === 'no' || node.listing === 'failed') this.queueFolder(node);
    } else if (node.expanded && (node.listing === 'no' || node.listing === 'failed')) {
      this.queueFolder(node);
    }
    if (needsContent(node)) this.queueFile(node);
    for (const child of node.children ?? []) this.requeue(child);
  }

  private queueFolder(node: Node): void {
    node.listing = 'queued';
    this.folders.push(node);
  }

  private queueFile(node: Node): void {
    const v = quickVerdict(node.left!, node.right!, this.options.quick);
    if (v) this.tree.setState(node, v.state, { reason: v.reason });
    else if (!this.queuedFiles.has(node)) {
      this.queuedFiles.add(node);
      this.files.push(node);
    }
  }

  private pump(): void {
    while (this.active < this.options.jobs) {
      const folder = this.folders.shift();
      if (folder) {
        if (folder.removed) continue;
        void this.run(() => this.list(folder, this.abort.signal));
        continue;
      }
      if (this.stopped) break;
      const batch = this.takeFiles();
      if (batch.length === 0) break;
      void this.run(() => this.compareBytes(batch, this.abort.signal));
    }
    this.emit();
  }

  /** The next pairs to compare in one request, within the batch's limits (never none if any wait). */
  private takeFiles(): Node[] {
    const batch: Node[] = [];
    let bytes = 0, chars = 0;
    while (batch.length < BATCH_PAIRS) {
      const file = this.files.shift();
      if (!file) break;
      if (file.removed || file.state !== 'pending') {
        this.queuedFiles.delete(file);
        continue;
      }
      const size = file.left!.size, length = file.leftPath.length + file.rightPath.length + 8;
      if (batch.length > 0 && (bytes + size > BATCH_BYTES || chars + length > BATCH_PATH_CHARS)) {
        this.files.unshift(file);
        break;
      }
      this.queuedFiles.delete(file);
      batch.push(file);
      bytes += size;
      chars += length;
    }
    return batch;
  }

  private async run(job: () => Promise<void>): Promise<void> {
    this.active++;
    try {
      await job();
    } finally {
      this.active--;
      this.pump();
    }
  }

  private emit(): void {
    this.progressed(this.progress());
  }

  private async list(node: Node, signal: AbortSignal): Promise<void> {
    node.listing = 'busy';
    if (this.deps.walk && isFolderPair(node) && !node.oneSided) {
      // Each pair is placed as it arrives: a folder pair row waits for its own in the same answer.
      const made: PairListing[] = [];
      const take = (pairs: WalkPair[]) => {
        if (node.removed || signal.aborted) return;
        for (const p of pairs) made.push(this.placePair(node, made, p));
        this.emit();
      };
      try {
        await this.deps.walk(node.leftPath, node.rightPath, !this.options.quick, signal, take);
      } catch {
        // What did not come is asked for below: side by side when nothing came, which names the
        // side that failed.
      }
      if (node.removed) return;
      const waiting = made.flatMap((m) => [...m.waiting.values()]);
      for (const row of waiting) if (row.listing === 'busy') row.listing = 'no';
      if (signal.aborted) {
        if (made.length === 0) node.listing = 'no';
        return;
      }
      if (made.length > 0) {
        // Folder pairs the answer left out (past its limits, unreadable) are walked on their own.
        for (const row of waiting) if (!row.removed && row.listing === 'no') this.queueFolder(row);
        return;
      }
    }
    const leftHas = !!node.left?.dir, rightHas = !!node.right?.dir;
    const asks = [
      leftHas ? this.deps.list('left', node.leftPath, signal) : Promise.resolve(undefined),
      rightHas ? this.deps.list('right', node.rightPath, signal) : Promise.resolve(undefined),
    ];
    const [l, r] = await Promise.allSettled(asks);
    if (node.removed) return;
    if (signal.aborted) {
      node.listing = 'no';
      return;
    }
    const failed = l.status === 'rejected' ? { side: 'left' as const, reason: l.reason }
      : r.status === 'rejected' ? { side: 'right' as const, reason: r.reason } : undefined;
    if (failed) {
      this.listed++;
      this.tree.setListingError(node, { side: failed.side, message: this.deps.describe(failed.reason) });
      return;
    }
    this.place(node, foundInSides((l as PromiseFulfilledResult<Listing | undefined>).value, (r as PromiseFulfilledResult<Listing | undefined>).value));
  }

  /** Places one pair of a walk's answer under the row it lists; the pair's listing, for those after it. */
  private placePair(node: Node, made: PairListing[], p: WalkPair): PairListing {
    const listing = pairListing(p);
    let row: Node | undefined = node;
    if (made.length > 0) {
      // A later pair lists a folder pair of an earlier one, whose row waits for it.
      const holder = made[p.parent ?? -1];
      const l = holder?.left[p.entry?.[0] ?? -1], r = holder?.right[p.entry?.[1] ?? -1];
      row = l && holder.waiting.get(l);
      if (!row || row.right !== r) return listing;
      holder.waiting.delete(l!);
    }
    if (!row.removed) this.place(row, foundInPair(listing));
    return listing;
  }

  /**
   * Puts a folder's listings in the tree and goes on below it: folder pairs whose listings came
   * along are placed at once, the others queued.
   */
  private place(node: Node, found: Found): void {
    this.listed++;
    const pair = isFolderPair(node) && !node.oneSided;
    // A folder listed for the first time has no earlier rows to keep the state of.
    const old = node.children ? new Map(node.children.map((c) => [c.leftPath + '\0' + c.rightPath, c])) : undefined;
    const rows = align(node, found.left, found.right);
    for (const row of rows) {
      const was = old?.get(row.leftPath + '\0' + row.rightPath);
      row.expanded = was ? was.expanded : this.wasExpanded(row);
      // A verdict known already (sizes and times, or the bytes the walk brought) is the row's
      // state before it joins the tree: counted once there, instead of a change passed up the
      // tree for each file. A pair of names that differ in case takes the way of setState.
      if (pair && !row.caseDiffers && needsContent(row)) {
        const v = quickVerdict(row.left!, row.right!, this.options.quick);
        const bytes = v || this.options.quick ? undefined : found.verdict(row);
        if (v) {
          row.state = v.state;
          row.reason = v.reason;
        } else if (bytes) {
          this.compared++;
          row.state = bytes.same ? 'same' : 'different';
          if (!bytes.same) {
            row.reason = 'bytes';
            row.offset = bytes.offset;
          }
        }
      }
    }
    this.tree.setChildren(node, rows);
    if (!pair) {
      for (const row of rows) if (row.expanded) this.open(row);
      return;
    }
    for (const row of rows) {
      if (isFolderPair(row)) {
        if (this.stopped && !row.expanded) continue;
        const below = found.below(row);
        if (below) {
          this.place(row, below);
        } else if (found.wait) {
          row.listing = 'busy';
          found.wait(row);
        } else {
          this.queueFolder(row);
        }
      } else if (row.expanded && (row.left?.dir || row.right?.dir)) {
        this.open(row);
      } else if (needsContent(row)) {
        // A verdict the walk brought decides where size and time do not.
        const v = this.options.quick ? undefined : found.verdict(row);
        if (v && !quickVerdict(row.left!, row.right!, false)) {
          this.compared++;
          this.tree.setState(row, v.same ? 'same' : 'different', v.same ? {} : { reason: 'bytes', offset: v.offset });
        } else {
          this.queueFile(row);
        }
      }
    }
  }

  private async compareBytes(nodes: Node[], signal: AbortSignal): Promise<void> {
    let verdicts: PairVerdict[];
    try {
      verdicts = await this.deps.compare(nodes, signal);
      if (verdicts.length === 0) throw new Error('no verdict');
    } catch (error) {
      if (signal.aborted) return;
      verdicts = nodes.map(() => ({ error }));
    }
    if (signal.aborted) return;
    nodes.forEach((node, i) => {
      const v = verdicts[i];
      if (node.removed) return;
      if (!v) {
        // Left by the service for another request.
        this.queueFile(node);
        return;
      }
      this.compared++;
      if ('error' in v) this.tree.setState(node, 'error', { error: { message: this.deps.describe(v.error) } });
      else this.tree.setState(node, v.same ? 'same' : 'different', v.same ? {} : { reason: 'bytes', offset: v.offset });
    });
  }

  /**
   * Lists `folder` again and compares again what changed in it: rows whose entries are as
   * they were keep their verdicts, except `changed`, which is walked afresh with all below it.
   */
  async refresh(folder: Node, changed: Node[] = []): Promise<void> {
    const force = new Set(changed);
    // A refresh right after a stop (a new mode, refresh all) lists with a signal of its own.
    if (this.abort.signal.aborted) this.abort = new AbortController();
    const signal = this.abort.signal;
    const [l, r] = await Promise.allSettled([
      folder.left?.dir ? this.deps.entries('left', folder.leftPath, signal) : Promise.resolve(undefined),
      folder.right?.dir ? this.deps.entries('right', folder.rightPath, signal) : Promise.resolve(undefined),
    ]);
    if (folder.removed || signal.aborted) return;
    if (l.status === 'rejected' || r.status === 'rejected') {
      const side = l.status === 'rejected' ? 'left' : 'right';
      const reason = l.status === 'rejected' ? l.reason : (r as PromiseRejectedResult).reason;
      this.tree.setListingError(folder, { side, message: this.deps.describe(reason) });
      return;
    }
    const old = new Map((folder.children ?? []).map((c) => [c.leftPath + '\0' + c.rightPath, c]));
    const rows = align(folder, l.value, r.value).map((row) => {
      const was = old.get(row.leftPath + '\0' + row.rightPath);
      if (!was) {
        row.expanded = this.wasExpanded(row);
        return row;
      }
      if (!force.has(was) && sameEntry(was.left, row.left) && sameEntry(was.right, row.right) && was.caseDiffers === row.caseDiffers) {
        return was;
      }
      row.expanded = was.expanded;
      return row;
    });
    const fresh = rows.filter((row) => !old.has(row.leftPath + '\0' + row.rightPath) || old.get(row.leftPath + '\0' + row.rightPath) !== row);
    this.tree.setChildren(folder, rows);
    if (this.stopped) {
      this.stopped = false;
      this.abort = new AbortController();
    }
    for (const row of fresh) this.requeue(row);
    this.pump();
  }
}

function sameEntry(a: Entry | undefined, b: Entry | undefined): boolean {
  if (!a || !b) return a === b;
  return a.dir === b.dir && a.size === b.size && a.mtime === b.mtime && a.name === b.name && a.rawName === b.rawName;
}

/**
 * The folder to list again after an action on `node`, and the row in it to walk afresh: the
 * nearest folder that holds `node`'s topmost row that was not on both sides.
 */
export function affected(node: Node): { folder: Node; row: Node } {
  let row = node;
  while (row.parent && row.parent.depth >= 0 && (row.parent.oneSided || !isFolderPair(row.parent))) row = row.parent;
  return { folder: row.parent!, row };
}
