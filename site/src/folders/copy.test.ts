import { describe, expect, test } from 'vitest';
import { FakeFs } from './fakefs.test-support';
import { copyPlan, gather, planSize, runPlan, type CopyDeps, type Item } from './copy';
import type { Entry, Side } from './tree';

const file = (name: string, size = 1): Item => ({ entry: { name, dir: false, size, mtime: 0 } });
const dir = (name: string, ...children: Item[]): Item => ({ entry: { name, dir: true, size: 0, mtime: 0 }, children });

describe('copyPlan', () => {
  test('a folder: each folder made before anything in it, then its files, then its folders', () => {
    const src = dir('top', dir('sub', file('inner.txt', 3)), file('a b.txt', 2), file('z', 5));
    expect(copyPlan(src, 'left', 'x/top', undefined, 'right', 'x/top')).toEqual([
      { op: 'mkdir', side: 'right', path: 'x/top' },
      { op: 'file', from: 'left', fromPath: 'x/top/a%20b.txt', to: 'right', toPath: 'x/top/a%20b.txt', size: 2 },
      { op: 'file', from: 'left', fromPath: 'x/top/z', to: 'right', toPath: 'x/top/z', size: 5 },
      { op: 'mkdir', side: 'right', path: 'x/top/sub' },
      { op: 'file', from: 'left', fromPath: 'x/top/sub/inner.txt', to: 'right', toPath: 'x/top/sub/inner.txt', size: 3 },
    ]);
  });

  test('onto an existing folder: files replaced, folders already there not made again, items only there kept', () => {
    const src = dir('t', dir('keep', file('n')), file('f'));
    const dst = dir('t', dir('keep', file('other')), file('f'), file('extra'));
    expect(copyPlan(src, 'right', 't', dst, 'left', 't')).toEqual([
      { op: 'file', from: 'right', fromPath: 't/f', to: 'left', toPath: 't/f', size: 1 },
      { op: 'file', from: 'right', fromPath: 't/keep/n', to: 'left', toPath: 't/keep/n', size: 1 },
    ]);
  });

  test('an item of the other kind on the target side is deleted first, at any depth', () => {
    expect(copyPlan(file('x', 4), 'left', 'x', dir('x', file('in')), 'right', 'x')).toEqual([
      { op: 'delete', side: 'right', path: 'x' },
      { op: 'file', from: 'left', fromPath: 'x', to: 'right', toPath: 'x', size: 4 },
    ]);
    expect(copyPlan(dir('d', dir('k')), 'left', 'd', dir('d', file('k')), 'right', 'd')).toEqual([
      { op: 'delete', side: 'right', path: 'd/k' },
      { op: 'mkdir', side: 'right', path: 'd/k' },
    ]);
  });

  test('a name kept as raw bytes is copied under those bytes; a case-only pair writes to the other name', () => {
    const raw: Item = { entry: { name: 'caf\uFFFD', rawName: 'caf%E9', dir: false, size: 1, mtime: 0 } };
    expect(copyPlan(dir('d', raw), 'left', 'D', undefined, 'right', 'd')).toEqual([
      { op: 'mkdir', side: 'right', path: 'd' },
      { op: 'file', from: 'left', fromPath: 'D/caf%E9', to: 'right', toPath: 'd/caf%E9', size: 1 },
    ]);
  });

  test('planSize sums what the confirmation tells', () => {
    const steps = copyPlan(dir('t', file('a', 10), dir('s', file('b', 5))), 'left', 't', file('t'), 'right', 't');
    expect(planSize(steps)).toEqual({ files: 2, folders: 2, bytes: 15, deletes: 1 });
  });
});

describe('gather and runPlan', () => {
  function fsDeps(fs: FakeFs, log: string[], failAt?: string): CopyDeps {
    const put = (side: Side, path: string, value: string | Record<string, never>) => {
      const els = path.split('/').map(decodeURIComponent);
      let node = fs.sides[side] as Record<string, unknown>;
      for (const el of els.slice(0, -1)) node = (node[el] ??= {}) as Record<string, unknown>;
      node[els[els.length - 1]] = value;
    };
    return {
      list: async (side, path) => fs.list(side, path),
      stat: async (side, path): Promise<Entry | undefined> => {
        const v = fs.at(side, path);
        return v === undefined ? undefined : fs.entry(decodeURIComponent(path.split('/').pop()!), v);
      },
      mkdir: async (side, path) => { log.push(`mkdir ${side} ${path}`); put(side, path, {}); },
      remove: async (side, path) => {
        log.push(`delete ${side} ${path}`);
        const els = path.split('/');
        const parent = fs.at(side, els.slice(0, -1).join('/')) as Record<string, unknown>;
        delete parent[decodeURIComponent(els[els.length - 1])];
      },
      copyFile: async (from, fromPath, to, toPath) => {
        if (failAt === toPath) throw new Error('disk full');
        log.push(`copy ${fromPath} -> ${to} ${toPath}`);
        put(to, toPath, fs.content(from, fromPath));
      },
    };
  }

  test('a folder copied across ends up the same on both sides, in order', async () => {
    const fs = new FakeFs({ left: { top: { 'a.txt': 'A', sub: { 'b.txt': 'B' } } }, right: { top: { sub: 'a file' } } });
    const log: string[] = [];
    const deps = fsDeps(fs, log);
    const src = await gather(deps, 'left', 'top');
    const dst = await gather(deps, 'right', 'top');
    await runPlan(deps, copyPlan(src!, 'left', 'top', dst, 'right', 'top'));
    expect(fs.sides.right).toEqual(fs.sides.left);
    expect(log).toEqual(['copy top/a.txt -> right top/a.txt', 'delete right top/sub', 'mkdir right top/sub', 'copy top/sub/b.txt -> right top/sub/b.txt']);
    expect(await gather(deps, 'right', 'missing')).toBeUndefined();
  });

  test('stops at the first failing step with its error', async () => {
    const fs = new FakeFs({ left: { t: { a: '1', b: '2', c: '3' } }, right: {} });
    const log: string[] = [];
    const deps = fsDeps(fs, log, 't/b');
    const src = await gather(deps, 'left', 't');
    let done = 0;
    await expect(runPlan(deps, copyPlan(src!, 'left', 't', undefined, 'right', 't'), (n) => (done = n))).rejects.toThrow('disk full');
    expect(done).toBe(2);
    expect(log).toEqual(['mkdir right t', 'copy t/a -> right t/a']);
  });
});
