// The rows on screen: the expanded part of the tree, filtered, flattened for the virtual list.

import type { Node } from './tree';

export type Filter = 'all' | 'differences';

function shown(node: Node, filter: Filter): boolean {
  return filter === 'all' || node.state !== 'same';
}

/**
 * The rows in display order. Without a name filter: the children of every expanded folder.
 * With one: every loaded row whose name holds the text (letter case ignored), with the folders
 * above it, whether expanded or not.
 */
export function visibleRows(root: Node, filter: Filter, name: string): Node[] {
  const out: Node[] = [];
  const needle = name.trim().toLowerCase();
  if (needle === '') {
    const walk = (folder: Node) => {
      for (const child of folder.children ?? []) {
        if (!shown(child, filter)) continue;
        out.push(child);
        if (child.expanded) walk(child);
      }
    };
    walk(root);
    return out;
  }
  const walk = (folder: Node): boolean => {
    let any = false;
    for (const child of folder.children ?? []) {
      if (!shown(child, filter)) continue;
      const at = out.length;
      out.push(child);
      const below = walk(child);
      if (below || child.name.toLowerCase().includes(needle)) any = true;
      else out.length = at;
    }
    return any;
  };
  walk(root);
  return out;
}

/** Every folder with a difference below it, to expand them all. */
export function foldersWithDifferences(root: Node): Node[] {
  const out: Node[] = [];
  const walk = (folder: Node) => {
    for (const child of folder.children ?? []) {
      if (child.children && child.state === 'different' && child.diffBelow > 0) {
        out.push(child);
        walk(child);
      }
    }
  };
  walk(root);
  return out;
}
