import { expect, test } from 'vitest';
import type { Api, WalkPair } from '../shared/api';
import { firstWalk } from './first';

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
  const walk = firstWalk(api);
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
  const walk = firstWalk(api);
  await step();
  const stop = new AbortController();
  const taken: WalkPair[][] = [];
  const done = walk.follow((pairs) => taken.push(pairs), stop.signal);
  stop.abort(new Error('stopped'));
  await expect(done).rejects.toThrow('stopped');
  await step();
  expect(taken).toHaveLength(1);
});
