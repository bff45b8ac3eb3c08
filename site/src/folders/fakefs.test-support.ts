// A small in-memory pair of folders for the walk and copy tests: a tree of names whose leaves
// are file contents (string) and whose branches are folders.

import type { Entry, Side } from './tree';

export type Fake = { [name: string]: string | Fake | { content: string; mtime: number } };

export class FakeError extends Error {
  constructor(readonly status: number, text: string) { super(text); }
}

export class FakeFs {
  constructor(public sides: Record<Side, Fake>) {}

  at(side: Side, path: string): Fake | string | { content: string; mtime: number } | undefined {
    let node: Fake | string | { content: string; mtime: number } | undefined = this.sides[side];
    if (path === '') return node;
    for (const el of path.split('/')) {
      if (!node || typeof node === 'string' || 'content' in node) return undefined;
      node = (node as Fake)[decodeURIComponent(el)];
    }
    return node;
  }

  entry(name: string, v: Fake[string]): Entry {
    if (typeof v === 'string') return { name, dir: false, size: v.length, mtime: 1000 };
    if ('content' in v && typeof v.content === 'string') return { name, dir: false, size: (v.content as string).length, mtime: v.mtime as number };
    return { name, dir: true, size: 0, mtime: 1000 };
  }

  list(side: Side, path: string): Entry[] {
    const node = this.at(side, path);
    if (node === undefined) throw new FakeError(404, `open ${path}: no such file or directory`);
    if (typeof node === 'string' || 'content' in node) throw new FakeError(500, `open ${path}: not a directory`);
    return Object.keys(node).sort().map((name) => this.entry(name, (node as Fake)[name]));
  }

  content(side: Side, path: string): string {
    const node = this.at(side, path);
    if (typeof node === 'string') return node;
    if (node && 'content' in node && typeof node.content === 'string') return node.content;
    throw new FakeError(404, 'file does not exist');
  }
}
