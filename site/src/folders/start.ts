// The folder compare's tree and walk, started by the page's first script as soon as this module
// has come (before the view's code and the session): the walk's pairs are placed while the rest
// of the page loads, and the view takes over the tree as it stands.

import { type Api, ApiError, describeError } from '../shared/api';
import type { Lang } from '../shared/lang';
import { type FirstWalk, quickSet } from './first';
import { Tree } from './tree';
import { nest, Walker } from './walk';

export interface Walking {
  tree: Tree;
  walker: Walker;
}

/** The words for a failed request, with the service's detail after them. */
export function describer(lang: Lang): (error: unknown) => string {
  return (error) => {
    const { message, detail } = describeError(error, lang);
    return detail ? `${message} (${detail})` : message;
  };
}

/** A tree and its walk, started: the first walk of both folders is `first`'s when it asked the same. */
export function startWalk(api: Api, lang: Lang, first?: FirstWalk): Walking {
  const tree = new Tree();
  const walker = new Walker(tree, {
    list: async (side, path, signal) => {
      const listing = nest(await api.tree(side, path, signal));
      if (!listing) throw new ApiError(500, 'the answer holds no listing');
      return listing;
    },
    entries: async (side, path, signal) => {
      const listing = nest(await api.tree(side, path, signal, 1));
      if (!listing) throw new ApiError(500, 'the answer holds no listing');
      return listing.entries;
    },
    walk: (leftPath, rightPath, content, signal, take) => {
      // An early answer serves the first walk of the compared folders, when it asked the same.
      const early = leftPath === '' && rightPath === '' && content === first?.content ? first : undefined;
      first = undefined;
      return early ? early.follow(take, signal) : api.walkPairs(leftPath, rightPath, content, take, signal);
    },
    // The service reads both files of each pair up to their first difference; a side it could
    // not read reads as any other failed call.
    compare: async (nodes, signal) => {
      const verdicts = await api.same(nodes.map((n) => [n.leftPath, n.rightPath]), signal);
      return verdicts.map((v) => ('error' in v ? { error: new ApiError(v.status, v.error) } : v));
    },
    describe: describer(lang),
  }, { quick: quickSet(), jobs: 4 });
  walker.start();
  warmFormats(lang);
  return { tree, walker };
}

/**
 * Makes a date and a number format of the page's language: the first format a page makes loads
 * the locale's data (30 ms and more in Chromium). Made here, while the walk's answer is on its
 * way, the view's own formats are made at once when it builds its first rows.
 */
function warmFormats(lang: Lang): void {
  try {
    new Intl.DateTimeFormat(lang, { year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', second: '2-digit' }).format(0);
    new Intl.NumberFormat(lang).format(0);
  } catch {
    // The view makes its own and says what fails there.
  }
}
