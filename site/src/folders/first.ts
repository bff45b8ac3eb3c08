// The folder page's first request, which /code.html makes before the page's code has loaded, and
// the setting it depends on.

import type { Api, WalkPair } from '../shared/api';
import { readAddress } from '../shared/address';
import type { Lang } from '../shared/lang';
import type { Walking } from './start';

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
  /**
   * The tree with the walk placing these pairs in it, for the page to take over; undefined when
   * its code has not come yet (the page then starts its own, which follows this walk).
   */
  take(): Walking | undefined;
}

/** The page's language, from its address. */
function pageLang(): Lang {
  return typeof location === 'undefined' ? 'en' : readAddress(location.search, location.hash).lang;
}

/**
 * Asks for the walk at once, and starts the tree and its walk as soon as their code has come, so
 * that the pairs are placed while the view's code and the session are still on their way.
 */
export function firstWalk(api: Api, lang: Lang = pageLang(), start: () => Promise<typeof import('./start')> = () => import('./start')): FirstWalk {
  const content = !quickSet();
  let came: WalkPair[] = [];
  let listener: ((pairs: WalkPair[]) => void) | undefined;
  const done = api.walkPairs('', '', content, (pairs) => {
    if (listener) listener(pairs);
    else for (const p of pairs) came.push(p);
  });
  // A session of two files refuses it; the folder page, which alone reads it, sees its own.
  done.catch(() => {});
  let walking: Walking | undefined;
  let taken = false;
  const walk: FirstWalk = {
    content,
    take() {
      taken = true;
      return walking;
    },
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
  start().then(({ startWalk }) => {
    if (!taken) walking = startWalk(api, lang, walk);
  }, () => {
    // The page's own start follows the walk instead.
  });
  return walk;
}
