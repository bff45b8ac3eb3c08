import { expect, test, vi } from 'vitest';
import type { Api, WalkPair } from '../shared/api';
import { firstWalk } from './first';
import type { Walking } from './start';

/** The tree's code never comes: the page's own start follows the walk. */
const never = () => new Promise<never>(() => {});

const pair = (name: string): WalkPair => ({ left: [[name, 1, 1]], right: [] });

/** An Api whose walk hands over the given batches, each when `next` is called; then ends. */
function stagedApi(batches: WalkPair[][]) {
  let next = () => {};
  const api = {
    walkPairs: async (_l: string, _r: string, _c: boolean, take: (pairs: WalkPair[]) => void) => {
      for (const batch of batches) {
        await new Promise<void>((r) => (next = r));
        take(batch);
      }
    },
  } as unknown as Api;
  return { api, step: async () => { next(); await Promise.resolve(); await Promise.resolve(); } };
}

test('the early walk keeps what came before the page follows it, then hands on each arrival', async () => {
  const { api, step } = stagedApi([[pair('a'), pair('b')], [pair('c')], [pair('d')]]);
  const walk = firstWalk(api, 'en', never);
  await step();
  await step();
  const taken: string[][] = [];
  const done = walk.follow((pairs) => taken.push(pairs.map((p) => p.left[0][0])), new AbortController().signal);
  expect(taken).toEqual([['a', 'b', 'c']]);
  await step();
  await done;
  expect(taken).toEqual([['a', 'b', 'c'], ['d']]);
});

test('a stop ends the following at once, and what comes after goes unheard', async () => {
  const { api, step } = stagedApi([[pair('a')], [pair('b')]]);
  const walk = firstWalk(api, 'en', never);
  await step();
  const stop = new AbortController();
  const taken: WalkPair[][] = [];
  const done = walk.follow((pairs) => taken.push(pairs), stop.signal);
  stop.abort(new Error('stopped'));
  await expect(done).rejects.toThrow('stopped');
  await step();
  expect(taken).toHaveLength(1);
});

test('once the tree\'s code comes, the pairs are placed before the page takes the tree over', async () => {
  const { api, step } = stagedApi([[{ left: [['a', 1, 1], ['d', 0, 0, 1]], right: [['a', 2, 1], ['d', 0, 0, 1]] }], [{ parent: 0, entry: [1, 1], left: [['x', 1, 1]], right: [] }]]);
  let started: Walking | undefined;
  const walk = firstWalk(api, 'en', async () => {
    const start = await import('./start');
    return { ...start, startWalk: (...args: Parameters<typeof start.startWalk>) => (started = start.startWalk(...args)) };
  });
  await step();
  await step();
  await vi.waitFor(() => expect(started?.walker.progress().running).toBe(false));
  const taken = walk.take();
  expect(taken).toBe(started);
  const root = taken!.tree.root;
  expect(root.children?.map((c) => [c.name, c.state])).toEqual([['d', 'different'], ['a', 'different']]);
  expect(root.children?.[0].children?.map((c) => [c.name, c.state])).toEqual([['x', 'leftOnly']]);
  expect(taken!.tree.totals).toMatchObject({ different: 1, leftOnly: 1 });
});

test('a page that takes the walk before the tree\'s code came starts its own, and the early one never starts', async () => {
  let arrive: (m: typeof import('./start')) => void = () => {};
  let starts = 0;
  const { api } = stagedApi([]);
  const walk = firstWalk(api, 'en', () => new Promise((r) => (arrive = r)));
  expect(walk.take()).toBeUndefined();
  const start = await import('./start');
  arrive({ ...start, startWalk: (...args: Parameters<typeof start.startWalk>) => (starts++, start.startWalk(...args)) });
  await new Promise((r) => setTimeout(r, 0));
  expect(starts).toBe(0);
});
