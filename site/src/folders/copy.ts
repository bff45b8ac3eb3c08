// Copying a file or a folder to the other side: a plan of steps made from both sides' trees
// (pure, tested on its own), then carried out step by step.

import { element, joinPath, type Entry, type Side } from './tree';

/** One item of a side as listed, with what is below it for a folder. */
export interface Item {
  entry: Entry;
  children?: Item[];
}

export type Step =
  /** The other side's item of the other kind goes first (to the trash). */
  | { op: 'delete'; side: Side; path: string }
  | { op: 'mkdir'; side: Side; path: string }
  | { op: 'file'; from: Side; fromPath: string; to: Side; toPath: string; size: number };

/**
 * The steps that make `target` (at `toPath` on `to`, absent when undefined) hold what `source`
 * (at `fromPath` on `from`) holds: each folder created before anything in it, then its files,
 * then its folders, in listing order. Files on the target side are replaced; items only there
 * stay; an item of the other kind is deleted first.
 */
export function copyPlan(source: Item, from: Side, fromPath: string, target: Item | undefined, to: Side, toPath: string): Step[] {
  const steps: Step[] = [];
  add(source, fromPath, target, toPath);
  return steps;

  function add(src: Item, srcPath: string, dst: Item | undefined, dstPath: string): void {
    if (dst && dst.entry.dir !== src.entry.dir) {
      steps.push({ op: 'delete', side: to, path: dstPath });
      dst = undefined;
    }
    if (!src.entry.dir) {
      steps.push({ op: 'file', from, fromPath: srcPath, to, toPath: dstPath, size: src.entry.size });
      return;
    }
    if (!dst) steps.push({ op: 'mkdir', side: to, path: dstPath });
    const there = new Map((dst?.children ?? []).map((c) => [element(c.entry), c]));
    const children = src.children ?? [];
    for (const pass of [false, true]) {
      for (const child of children) {
        if (child.entry.dir !== pass) continue;
        const el = element(child.entry);
        add(child, joinPath(srcPath, el), there.get(el), joinPath(dstPath, el));
      }
    }
  }
}

/** What the steps copy: the files and their bytes, for the confirmation. */
export function planSize(steps: Step[]): { files: number; folders: number; bytes: number; deletes: number } {
  const sum = { files: 0, folders: 0, bytes: 0, deletes: 0 };
  for (const s of steps) {
    if (s.op === 'file') { sum.files++; sum.bytes += s.size; }
    else if (s.op === 'mkdir') sum.folders++;
    else sum.deletes++;
  }
  return sum;
}

export interface CopyDeps {
  list(side: Side, path: string): Promise<Entry[]>;
  stat(side: Side, path: string): Promise<Entry | undefined>;
  mkdir(side: Side, path: string): Promise<void>;
  remove(side: Side, path: string): Promise<void>;
  /** Reads one file and writes it to the other side. */
  copyFile(from: Side, fromPath: string, to: Side, toPath: string): Promise<void>;
}

/** An item and everything below it, listed afresh (absent: undefined). */
export async function gather(deps: CopyDeps, side: Side, path: string, entry?: Entry): Promise<Item | undefined> {
  const e = entry ?? await deps.stat(side, path);
  if (!e) return undefined;
  if (!e.dir) return { entry: e };
  const listed = await deps.list(side, path);
  const children: Item[] = [];
  for (const child of listed) {
    children.push((await gather(deps, side, joinPath(path, element(child)), child))!);
  }
  return { entry: e, children };
}

/** Carries out the steps in order; stops at the first that fails and rethrows its error. */
export async function runPlan(deps: CopyDeps, steps: Step[], done: (n: number) => void = () => {}): Promise<void> {
  for (let i = 0; i < steps.length; i++) {
    const s = steps[i];
    if (s.op === 'delete') await deps.remove(s.side, s.path);
    else if (s.op === 'mkdir') await deps.mkdir(s.side, s.path);
    else await deps.copyFile(s.from, s.fromPath, s.to, s.toPath);
    done(i + 1);
  }
}
