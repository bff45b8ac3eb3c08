// The words of a row: its state in the state column, and the whole row as a screen reader
// reads it, so no state is told by colour or symbol alone.

import { fmt } from './format';
import type { FOLDERS } from './texts';
import { isFolderRow, type Node } from './tree';

export type FolderTexts = (typeof FOLDERS)['en'];

export const SYMBOL: Record<Node['state'], string> = {
  same: '=',
  different: '≠',
  leftOnly: '◀',
  rightOnly: '▶',
  kindDiffers: '≠',
  pending: '…',
  error: '!',
};

/** The short word of the state column. */
export function stateWord(node: Node, t: FolderTexts): string {
  return t[node.state];
}

/** What the row's state means, in a phrase. */
export function stateDetail(node: Node, t: FolderTexts, quick: boolean, number: (n: number) => string): string {
  switch (node.state) {
    case 'same':
      return isFolderRow(node) ? t.wSameFolder : quick ? t.wSameQuick : t.wSameFile;
    case 'different':
      if (node.reason === 'case') return t.wCase;
      if (isFolderRow(node)) return t.wFolder;
      if (node.reason === 'size') return t.wSize;
      if (node.reason === 'time') return t.wTime;
      return fmt(t.wBytes, number(node.offset ?? 0));
    case 'leftOnly':
      return t.wLeftOnly;
    case 'rightOnly':
      return t.wRightOnly;
    case 'kindDiffers':
      return node.left?.dir ? t.wKindLeftFolder : t.wKindLeftFile;
    case 'pending':
      return t.wPending;
    case 'error':
      return node.error ? fmt(t.wError, node.error.message) : t.wErrorBelow;
  }
}

/** The row as read out: name, kind, state, and the sizes where both sides are files. */
export function rowLabel(node: Node, t: FolderTexts, quick: boolean, number: (n: number) => string, size: (n: number) => string): string {
  const kind = isFolderRow(node) ? t.folder : t.file;
  // A file against a folder says both kinds in its state.
  const parts = node.state === 'kindDiffers' ? [node.name, stateDetail(node, t, quick, number)]
    : [node.name, kind, stateDetail(node, t, quick, number)];
  if (node.caseDiffers && node.right) parts[0] = `${node.left!.name} / ${node.right.name}`;
  if (node.left && node.right && !node.left.dir && !node.right.dir && node.state !== 'same') {
    parts.push(fmt(t.wSizes, size(node.left.size), size(node.right.size)));
  }
  if (node.error && node.state !== 'error') parts.push(node.error.message);
  return parts.join(t.sep);
}
