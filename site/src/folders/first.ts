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

/** The walk of both compared folders, as the page asks for it first. */
export function firstWalk(api: Api): Promise<WalkPair[]> {
  return api.walk('', '', !quickSet());
}
