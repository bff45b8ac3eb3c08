import { describe, expect, test } from 'vitest';
import { FakeError, FakeFs, type Fake } from './fakefs.test-support';
import { align, type Entry, type Node, type Side, Tree, displayPath, descendants } from './tree';
import type { ShortEntry, WalkPair } from '../shared/api';
import { affected, nest, Walker, type Listing, type WalkDeps } from './walk';

const tick = () => new Promise((r) => setTimeout(r, 0));

async function settle(walker: Walker, limit = 2000): Promise<void> {
  for (let i = 0; i < limit && walker.progress().running; i++) await tick();
}

/** Deps over a fake pair of folders; counts requests under way, can hold listings back. */
function depsFor(fs: FakeFs, opts: {
  hold?: (side: Side, path: string) => Promise<void>; forbidden?: string; answerAtMost?: number; unreadable?: string; depth?: number;
  walk?: boolean; walkLeaves?: string;
  /** The first walk's answer, in place of the fake's. */
  answer?: WalkPair[];
  /** The first walk's answer breaks off before this pair. */
  breaksAt?: number;
  /** Waits after pair `i` of the first walk's answer has been handed over. */
  afterPair?: (i: number) => Promise<void>;
} = {}) {
  const calls = { now: 0, most: 0, lists: [] as string[], compares: [] as string[], batches: [] as number[], walks: [] as string[] };
  const deps: WalkDeps = {
    async entries(side, path) {
      await tick();
      return fs.list(side, path);
    },
    walk: !opts.walk ? undefined : async (leftPath, rightPath, content, signal, take) => {
      calls.walks.push(`${leftPath}|${rightPath}`);
      const first = calls.walks.length === 1;
      await tick();
      for (const [side, path] of [['left', leftPath], ['right', rightPath]] as const) {
        if (opts.forbidden === `${side}:${path}`) throw new FakeError(403, `open ${path}: permission denied`);
      }
      const answer = (first && opts.answer) || fakeWalk(fs, leftPath, rightPath, content, opts.walkLeaves);
      // A pair at a time, as the service's lines arrive.
      for (const [i, pair] of answer.entries()) {
        if (first && i === opts.breaksAt) throw new FakeError(0, 'the connection was reset');
        if (signal.aborted) throw new Error('aborted');
        take([pair]);
        if (first) await opts.afterPair?.(i);
        await tick();
      }
    },
    async list(side, path, signal) {
      calls.now++;
      calls.most = Math.max(calls.most, calls.now);
      calls.lists.push(`${side}:${path}`);
      try {
        await tick();
        if (opts.hold) await opts.hold(side, path);
        if (signal.aborted) throw new Error('aborted');
        if (opts.forbidden === `${side}:${path}`) throw new FakeError(403, `open ${path}: permission denied`);
        return fakeTree(fs, side, path, opts.depth ?? 0);
      } finally {
        calls.now--;
      }
    },
    async compare(nodes: Node[]) {
      calls.batches.push(nodes.length);
      await tick();
      // As the service may, answers only the first `answerAtMost` pairs of a request.
      return nodes.slice(0, opts.answerAtMost ?? nodes.length).map((node) => {
        calls.compares.push(displayPath(node));
        if (opts.unreadable === displayPath(node)) return { error: new FakeError(403, 'open: permission denied') };
        const a = fs.content('left', node.leftPath), b = fs.content('right', node.rightPath);
        if (a === b) return { same: true };
        let i = 0;
        while (a[i] === b[i]) i++;
        return { same: false, offset: i };
      });
    },
    describe: (e) => (e instanceof Error ? e.message : String(e)),
  };
  return { deps, calls };
}

/** A folder's listing with those below it down to `depth` levels, as `/__qb/tree` answers. */
function fakeTree(fs: FakeFs, side: Side, path: string, depth: number): Listing {
  const entries = fs.list(side, path);
  const below = new Map<Entry, Listing>();
  if (depth > 0) {
    for (const e of entries) {
      if (e.dir) below.set(e, fakeTree(fs, side, (path ? path + '/' : '') + encodeURIComponent(e.name), depth - 1));
    }
  }
  return { entries, below };
}

/** The service's walk of a folder pair over the fake, as `/__qb/walk` answers it. */
function fakeWalk(fs: FakeFs, leftPath: string, rightPath: string, content: boolean, leaves?: string): WalkPair[] {
  const short = (e: Entry): ShortEntry => (e.dir ? [e.name, e.size, e.mtime, 1] : [e.name, e.size, e.mtime]);
  const out: WalkPair[] = [];
  const queue: { parent?: number; entry?: [number, number]; l: string; r: string }[] = [{ l: leftPath, r: rightPath }];
  const join = (p: string, name: string) => (p ? `${p}/` : '') + encodeURIComponent(name);
  for (let at = queue.shift(); at; at = queue.shift()) {
    const left = fs.list('left', at.l), right = fs.list('right', at.r);
    const pair: WalkPair = { left: left.map(short), right: right.map(short), same: [], differ: [] };
    if (at.parent !== undefined) Object.assign(pair, { parent: at.parent, entry: at.entry });
    left.forEach((l, i) => {
      const j = right.findIndex((r) => r.name === l.name);
      const r = right[j];
      if (!r) return;
      if (l.dir && r.dir) queue.push({ parent: out.length, entry: [i, j], l: join(at.l, l.name), r: join(at.r, r.name) });
      const path = join(at.l, l.name);
      if (!content || l.dir || r.dir || l.size !== r.size || l.size === 0 || decodeURIComponent(path) === leaves) return;
      const a = fs.content('left', path), b = fs.content('right', join(at.r, r.name));
      let k = 0;
      while (k < a.length && a[k] === b[k]) k++;
      if (k === a.length) pair.same!.push([i, j]);
      else pair.differ!.push([i, j, k]);
    });
    out.push(pair);
  }
  return out;
}

function byPath(tree: Tree): Record<string, string> {
  const out: Record<string, string> = {};
  for (const n of descendants(tree.root)) out[displayPath(n)] = n.state + (n.offset !== undefined ? `@${n.offset}` : '');
  return out;
}

const nested = (deep: string): Fake => ({
  a: { b: { c: { 'deep.txt': deep, 'same.txt': 'same' }, 'b.txt': 'bbb' } },
  'top.txt': 'top',
});

describe('nest', () => {
  test('ties each listing to the folder entry it lists and drops one that names no folder', () => {
    const e = (name: string, dir: boolean): Entry => ({ name, dir, size: 0, mtime: 0 });
    const top = [e('a', true), e('f', false), e('b', true)];
    const a = [e('deep', true)];
    const listing = nest([
      { entries: top },
      { parent: 0, entry: 0, entries: a },
      { parent: 0, entry: 2, entries: [] },
      { parent: 1, entry: 0, entries: [e('x', false)] },
      { parent: 0, entry: 1, entries: [e('bogus', false)] },
      { parent: 9, entry: 0, entries: [] },
    ])!;
    expect(listing.entries).toBe(top);
    expect([...listing.below.keys()].map((k) => k.name)).toEqual(['a', 'b']);
    expect(listing.below.get(top[0])!.below.get(a[0])!.entries.map((x) => x.name)).toEqual(['x']);
    expect(nest([])).toBeUndefined();
  });
});

describe('Walker', () => {
  test('a walk of both sides brings the verdicts: one request decides all but the pairs it could not', async () => {
    const left: Fake = { ...nested('hello'), 'Case.txt': 'c', odd: { 'locked.txt': 'L' } };
    const right: Fake = { ...nested('hellO'), 'CASE.txt': 'c', odd: { 'locked.txt': 'L' } };
    const sideBySide = new Tree();
    const plain = new Walker(sideBySide, depsFor(new FakeFs({ left, right })).deps, { quick: false, jobs: 3 });
    plain.start();
    await settle(plain);
    const tree = new Tree();
    const { deps, calls } = depsFor(new FakeFs({ left, right }), { walk: true, walkLeaves: 'odd/locked.txt' });
    const walker = new Walker(tree, deps, { quick: false, jobs: 3 });
    walker.start();
    await settle(walker);
    expect(byPath(tree)).toEqual(byPath(sideBySide));
    expect(byPath(tree)).toMatchObject({ 'a/b/c/deep.txt': 'different@4', 'a/b/c/same.txt': 'same', 'Case.txt': 'different' });
    expect(calls.walks).toEqual(['|']);
    expect(calls.lists).toEqual([]);
    // Names that match only without case, and a pair the service left, go to /same.
    expect(calls.compares.sort()).toEqual(['Case.txt', 'odd/locked.txt']);
    expect(walker.progress()).toMatchObject({ running: false, compared: 6 });
  });

  test('each pair of a walk is placed as it arrives: the first level shows before the rest has come', async () => {
    const fs = new FakeFs({ left: nested('hello'), right: nested('hellO') });
    let release = () => {};
    const held = new Promise<void>((r) => (release = r));
    const tree = new Tree();
    const { deps } = depsFor(fs, { walk: true, afterPair: (i) => (i === 0 ? held : Promise.resolve()) });
    const walker = new Walker(tree, deps, { quick: false, jobs: 3 });
    walker.start();
    for (let i = 0; i < 50 && !tree.root.children; i++) await tick();
    expect(byPath(tree)).toEqual({ a: 'pending', 'top.txt': 'same' });
    expect(tree.root.children![0].listing).toBe('busy');
    expect(walker.progress().running).toBe(true);
    release();
    await settle(walker);
    expect(byPath(tree)).toMatchObject({ a: 'different', 'a/b': 'different', 'a/b/c': 'different', 'a/b/c/deep.txt': 'different@4' });
  });

  test('a pair that names no folder waiting for it is dropped; the pairs after it still find theirs', async () => {
    const fs = new FakeFs({ left: { a: { x: '1' }, b: { in: 'abcd' }, f: 'abc' }, right: { a: { x: '1' }, b: { in: 'abXd' }, f: 'abc' } });
    const answer: WalkPair[] = [
      // A verdict whose indexes are past the listings names no files.
      { left: [['a', 0, 1, 1], ['b', 0, 1, 1], ['f', 3, 1]], right: [['a', 0, 1, 1], ['b', 0, 1, 1], ['f', 3, 1]], same: [[2, 2], [7, 7]], differ: [] },
      // Entry 2 is a file, and there is no pair 9.
      { parent: 0, entry: [2, 2], left: [['bogus', 1, 1]], right: [['bogus', 1, 1]] },
      { parent: 9, entry: [0, 0], left: [], right: [] },
      // Left b against right a: not one row.
      { parent: 0, entry: [1, 0], left: [], right: [] },
      { parent: 0, entry: [1, 1], left: [['in', 4, 1]], right: [['in', 4, 1]], same: [], differ: [[0, 0, 2]] },
    ];
    const tree = new Tree();
    const { deps, calls } = depsFor(fs, { walk: true, answer });
    const walker = new Walker(tree, deps, { quick: false, jobs: 3 });
    walker.start();
    await settle(walker);
    // Folder a never came in the answer: it is walked on its own.
    expect(calls.walks).toEqual(['|', 'a|a']);
    expect(calls.lists).toEqual([]);
    expect(calls.compares).toEqual([]);
    expect(byPath(tree)).toEqual({ a: 'same', 'a/x': 'same', b: 'different', 'b/in': 'different@2', f: 'same' });
  });

  test('a walk whose answer breaks off walks the folders it did not reach on their own', async () => {
    const left: Fake = { one: { f: '1', deeper: { g: '1' } }, two: { f: '2' } };
    const right: Fake = { one: { f: '1', deeper: { g: '2' } }, two: { f: '2' } };
    const tree = new Tree();
    const { deps, calls } = depsFor(new FakeFs({ left, right }), { walk: true, breaksAt: 2 });
    const walker = new Walker(tree, deps, { quick: false, jobs: 3 });
    walker.start();
    await settle(walker);
    // The root and "one" came; "two" and "one/deeper" are asked for by their paths.
    expect(calls.walks).toEqual(['|', 'two|two', 'one/deeper|one/deeper']);
    expect(byPath(tree)).toEqual({
      one: 'different', 'one/deeper': 'different', 'one/deeper/g': 'different@0', 'one/f': 'same', two: 'same', 'two/f': 'same',
    });
  });

  test('a folder pair whose walk fails is listed side by side, which names the side that failed', async () => {
    const fs = new FakeFs({ left: { locked: { f: '1' }, open: { g: '1' } }, right: { locked: { f: '1' }, open: { g: '2' } } });
    const tree = new Tree();
    const { deps, calls } = depsFor(fs, { walk: true, forbidden: 'right:locked' });
    const walker = new Walker(tree, deps, { quick: false, jobs: 3 });
    // The first walk brings everything; the locked pair is walked again as a person would see it after a refresh.
    walker.start();
    await settle(walker);
    const locked = tree.root.children!.find((n) => n.name === 'locked')!;
    tree.clearChildren(locked);
    walker.requeue(locked);
    walker.start();
    await settle(walker);
    expect(calls.walks).toContain('locked|locked');
    expect(calls.lists.sort()).toEqual(['left:locked', 'right:locked']);
    expect(locked.state).toBe('error');
    expect(locked.error).toEqual({ side: 'right', message: 'open locked: permission denied' });
    expect(byPath(tree)).toMatchObject({ open: 'different', 'open/g': 'different@0' });
  });

  test('finds a difference three levels down and marks every folder above it', async () => {
    const fs = new FakeFs({ left: nested('hello'), right: nested('hellO') });
    const tree = new Tree();
    const { deps } = depsFor(fs);
    const walker = new Walker(tree, deps, { quick: false, jobs: 3 });
    walker.start();
    await settle(walker);
    expect(byPath(tree)).toEqual({
      'a': 'different', 'a/b': 'different', 'a/b/c': 'different', 'a/b/c/deep.txt': 'different@4',
      'a/b/c/same.txt': 'same', 'a/b/b.txt': 'same', 'top.txt': 'same',
    });
    expect(tree.root.state).toBe('different');
    expect(tree.totals).toMatchObject({ same: 3, different: 1, leftOnly: 0, rightOnly: 0, pending: 0 });
    expect(walker.progress()).toMatchObject({ running: false, listed: 4, compared: 4 });
  });

  test('folders that come with a listing are placed at once; the rest are asked for by their path', async () => {
    const left = nested('hello'), right = nested('hellO');
    const expected = (() => {
      const tree = new Tree();
      return { tree, deps: depsFor(new FakeFs({ left, right })) };
    })();
    const one = new Walker(expected.tree, expected.deps.deps, { quick: false, jobs: 3 });
    one.start();
    await settle(one);
    for (const depth of [1, 10]) {
      const tree = new Tree();
      const { deps, calls } = depsFor(new FakeFs({ left, right }), { depth });
      const walker = new Walker(tree, deps, { quick: false, jobs: 3 });
      walker.start();
      await settle(walker);
      expect(byPath(tree)).toEqual(byPath(expected.tree));
      expect(walker.progress()).toMatchObject({ running: false, listed: 4, compared: 4 });
      // One level at a time: the top and a/b; everything at once: the top only.
      expect(calls.lists.sort()).toEqual(depth === 1 ? ['left:', 'left:a/b', 'right:', 'right:a/b'] : ['left:', 'right:']);
    }
    expect(expected.deps.calls.lists.length).toBe(8);
  });

  test('a folder is marked as soon as one difference below it is known, before the rest is done', async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const left: Fake = { x: { only: 'o' }, y: { slow: { z: 'z' } } };
    const right: Fake = { x: {}, y: { slow: { z: 'z' } } };
    const fs = new FakeFs({ left, right });
    const tree = new Tree();
    const { deps } = depsFor(fs, { hold: (_s, p) => (p === 'y/slow' ? gate : Promise.resolve()) });
    const walker = new Walker(tree, deps, { quick: false, jobs: 3 });
    walker.start();
    for (let i = 0; i < 50; i++) await tick();
    expect(byPath(tree)).toMatchObject({ x: 'different', 'x/only': 'leftOnly', y: 'pending', 'y/slow': 'pending' });
    expect(tree.root.state).toBe('different');
    release();
    await settle(walker);
    expect(byPath(tree)).toMatchObject({ y: 'same', 'y/slow': 'same', 'y/slow/z': 'same' });
  });

  test('lists a few folders at a time, never hundreds', async () => {
    const wide: Fake = {};
    for (let i = 0; i < 200; i++) wide[`d${i}`] = { f: String(i) };
    const fs = new FakeFs({ left: wide, right: structuredClone(wide) });
    const tree = new Tree();
    const { deps, calls } = depsFor(fs);
    const walker = new Walker(tree, deps, { quick: false, jobs: 3 });
    walker.start();
    await settle(walker, 20000);
    expect(calls.lists.length).toBe(402);
    expect(calls.most).toBeLessThanOrEqual(6);
    expect(tree.totals.same).toBe(200);
  });

  test('file pairs go to the service in a few batches; pairs it left out are asked again', async () => {
    const many: Fake = {};
    for (let d = 0; d < 10; d++) {
      const files: Fake = {};
      for (let f = 0; f < 30; f++) files[`f${f}`] = `${d}-${f}`;
      many[`d${d}`] = files;
    }
    const right = structuredClone(many);
    (right.d3 as Fake).f7 = '3-X';
    const fs = new FakeFs({ left: many, right });
    const tree = new Tree();
    const { deps, calls } = depsFor(fs, { answerAtMost: 40, unreadable: 'd5/f5' });
    const walker = new Walker(tree, deps, { quick: false, jobs: 3 });
    walker.start();
    await settle(walker, 20000);
    // Every pair compared exactly once, although each answer held at most 40 verdicts.
    expect(calls.compares.length).toBe(300);
    expect(new Set(calls.compares).size).toBe(300);
    expect(calls.batches.length).toBeLessThan(40);
    expect(Math.max(...calls.batches)).toBeGreaterThan(40);
    expect(byPath(tree)['d3/f7']).toBe('different@2');
    expect(byPath(tree)['d5/f5']).toBe('error');
    expect(tree.root.children!.find((n) => n.name === 'd5')!.state).toBe('error');
    expect(tree.totals).toMatchObject({ same: 298, different: 1, error: 1, pending: 0 });
    expect(walker.progress()).toMatchObject({ running: false, compared: 300 });
  });

  test('a folder that cannot be listed shows the service\'s words on its row and the walk goes on', async () => {
    const fs = new FakeFs({ left: { locked: { f: '1' }, open: { g: '1' } }, right: { locked: { f: '1' }, open: { g: '2' } } });
    const tree = new Tree();
    const { deps } = depsFor(fs, { forbidden: 'right:locked' });
    const walker = new Walker(tree, deps, { quick: false, jobs: 3 });
    walker.start();
    await settle(walker);
    const locked = tree.root.children!.find((n) => n.name === 'locked')!;
    expect(locked.state).toBe('error');
    expect(locked.error).toEqual({ side: 'right', message: 'open locked: permission denied' });
    expect(byPath(tree)).toMatchObject({ open: 'different', 'open/g': 'different@0' });
    expect(tree.root.state).toBe('different');
  });

  test('quick mode decides by size and time without reading bytes', async () => {
    const fs = new FakeFs({
      left: { a: { content: 'xx', mtime: 5 }, b: { content: 'yy', mtime: 5 }, c: 'short' },
      right: { a: { content: 'zz', mtime: 5 }, b: { content: 'yy', mtime: 6 }, c: 'longer' },
    });
    const tree = new Tree();
    const { deps, calls } = depsFor(fs);
    const walker = new Walker(tree, deps, { quick: true, jobs: 3 });
    walker.start();
    await settle(walker);
    expect(byPath(tree)).toEqual({ a: 'same', b: 'different', c: 'different' });
    expect(tree.root.children!.map((n) => n.reason)).toEqual([undefined, 'time', 'size']);
    expect(calls.compares).toEqual([]);
  });

  test('same size and time but other bytes is different when bytes decide', async () => {
    const fs = new FakeFs({ left: { a: { content: 'abcd', mtime: 5 } }, right: { a: { content: 'abXd', mtime: 5 } } });
    const tree = new Tree();
    const walker = new Walker(tree, depsFor(fs).deps, { quick: false, jobs: 3 });
    walker.start();
    await settle(walker);
    expect(byPath(tree)).toEqual({ a: 'different@2' });
  });

  test('stop ends the walk at once; start goes on from where it stood', async () => {
    const wide: Fake = {};
    for (let i = 0; i < 50; i++) wide[`d${i}`] = { f: String(i) };
    const fs = new FakeFs({ left: wide, right: structuredClone(wide) });
    const tree = new Tree();
    const { deps, calls } = depsFor(fs);
    const walker = new Walker(tree, deps, { quick: false, jobs: 2 });
    walker.start();
    for (let i = 0; i < 10; i++) await tick();
    walker.stop();
    const asked = calls.lists.length;
    for (let i = 0; i < 50; i++) await tick();
    expect(calls.lists.length).toBe(asked);
    expect(walker.progress().running).toBe(false);
    expect(tree.root.state).toBe('pending');
    walker.start();
    await settle(walker, 20000);
    expect(tree.totals).toMatchObject({ same: 50, pending: 0 });
    expect(tree.root.state).toBe('same');
  });

  test('a folder on one side is listed only when opened, its rows one-sided and not counted', async () => {
    const fs = new FakeFs({ left: { only: { inner: { x: '1' }, y: '2' } }, right: {} });
    const tree = new Tree();
    const { deps, calls } = depsFor(fs);
    const walker = new Walker(tree, deps, { quick: false, jobs: 3 });
    walker.start();
    await settle(walker);
    expect(calls.lists).toEqual(['left:', 'right:']);
    const only = tree.root.children![0];
    only.expanded = true;
    walker.open(only);
    await settle(walker);
    expect(byPath(tree)).toEqual({ only: 'leftOnly', 'only/inner': 'leftOnly', 'only/y': 'leftOnly' });
    expect(tree.totals).toMatchObject({ leftOnly: 1 });
  });

  test('refresh compares again the row that changed and keeps the verdicts of the others', async () => {
    const fs = new FakeFs({ left: { a: 'one', b: 'two', sub: { c: 'x' } }, right: { a: 'one', b: 'TWO', sub: { c: 'y' } } });
    const tree = new Tree();
    const { deps, calls } = depsFor(fs);
    const walker = new Walker(tree, deps, { quick: false, jobs: 3 });
    walker.start();
    await settle(walker);
    expect(byPath(tree)).toMatchObject({ a: 'same', b: 'different@0', sub: 'different' });
    // b and sub/c copied from left to right.
    (fs.sides.right as Record<string, Fake[string]>).b = 'two';
    ((fs.sides.right as Record<string, Fake>).sub).c = 'x';
    const sub = tree.root.children!.find((n) => n.name === 'sub')!;
    const b = tree.root.children!.find((n) => n.name === 'b')!;
    calls.compares.length = 0;
    expect(affected(sub.children![0])).toEqual({ folder: sub, row: sub.children![0] });
    await walker.refresh(tree.root, [b, sub]);
    await settle(walker);
    expect(byPath(tree)).toMatchObject({ a: 'same', b: 'same', sub: 'same', 'sub/c': 'same' });
    expect(calls.compares.sort()).toEqual(['b', 'sub/c']);
    expect(tree.totals).toMatchObject({ same: 3, different: 0 });
  });

  test('a refresh right after a stop (a new mode) lists again and decides every row', async () => {
    const fs = new FakeFs({
      left: { a: { content: 'xx', mtime: 5 }, sub: { c: { content: 'yy', mtime: 5 } } },
      right: { a: { content: 'zz', mtime: 5 }, sub: { c: { content: 'yy', mtime: 6 } } },
    });
    const tree = new Tree();
    const { deps } = depsFor(fs);
    const walker = new Walker(tree, deps, { quick: false, jobs: 3 });
    walker.start();
    await settle(walker);
    expect(byPath(tree)).toMatchObject({ a: 'different@0', 'sub/c': 'same' });
    walker.stop();
    walker.options.quick = true;
    await walker.refresh(tree.root, [...tree.root.children!]);
    await settle(walker);
    expect(byPath(tree)).toEqual({ a: 'same', sub: 'different', 'sub/c': 'different' });
    expect(walker.progress().running).toBe(false);
  });

  test('after an action below a folder on one side, its topmost one-sided folder is walked again', () => {
    const tree = new Tree();
    const [pair] = align(tree.root, [{ name: 'p', dir: true, size: 0, mtime: 0 }], [{ name: 'p', dir: true, size: 0, mtime: 0 }]);
    tree.setChildren(tree.root, [pair]);
    const [only] = align(pair, [{ name: 'only', dir: true, size: 0, mtime: 0 }], []);
    tree.setChildren(pair, [only]);
    const [deeper] = align(only, [{ name: 'deeper', dir: true, size: 0, mtime: 0 }], undefined);
    tree.setChildren(only, [deeper]);
    const [file] = align(deeper, [{ name: 'f', dir: false, size: 1, mtime: 0 }], undefined);
    tree.setChildren(deeper, [file]);
    expect(affected(file)).toEqual({ folder: pair, row: only });
    expect(affected(only)).toEqual({ folder: pair, row: only });
    expect(affected(pair)).toEqual({ folder: tree.root, row: pair });
  });
});
