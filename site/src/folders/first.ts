// The folder page's first request, which /code.html makes before the page's code has loaded, and
// the setting it depends on.

import type { Api, WalkPair } from '../shared/api';

/** "1" in localStorage: size and time decide instead of the bytes. */
export const QUICK_KEY = 'qb.folders.quick';

export function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function quickSet(): boolean {
  return storage()?.getItem(QUICK_KEY) === '1';
}

/** The walk of both compared folders, asked for before the page's code has loaded. */
export interface FirstWalk {
  /** Whether the walk asked the bytes to decide (as the page would ask, unless the setting changed). */
  content: boolean;
  /**
   * Hands `take` the pairs that came so far, then each that comes; resolves when the answer
   * has ended. A stop leaves the rest unheard.
   */
  follow(take: (pairs: WalkPair[]) => void, signal: AbortSignal): Promise<void>;
}

export function firstWalk(api: Api): FirstWalk {
  const content = !quickSet();
  let came: WalkPair[] = [];
  let listener: ((pairs: WalkPair[]) => void) | undefined;
  const done = api.walkPairs('', '', content, (pairs) => {
    if (listener) listener(pairs);
    else for (const p of pairs) came.push(p);
  });
  // A session of two files refuses it; the folder page, which alone reads it, sees its own.
  done.catch(() => {});
  return {
    content,
    follow(take, signal) {
      if (came.length > 0) take(came);
      came = [];
      listener = (pairs) => {
        if (!signal.aborted) take(pairs);
      };
      return new Promise((resolve, reject) => {
        done.then(resolve, reject);
        if (signal.aborted) reject(signal.reason);
        signal.addEventListener('abort', () => reject(signal.reason), { once: true });
      });
    },
  };
}
