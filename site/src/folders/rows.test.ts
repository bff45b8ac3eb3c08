import { describe, expect, test } from 'vitest';
import { foldersWithDifferences, visibleRows } from './rows';
import { align, displayPath, Tree, type Entry } from './tree';

const f = (name: string, size = 1): Entry => ({ name, dir: false, size, mtime: 0 });
const d = (name: string): Entry => ({ name, dir: true, size: 0, mtime: 0 });

// root: docs/ (guide.md differs, notes/ same), src/ (main.c same), readme (same)
function build() {
  const tree = new Tree();
  const top = align(tree.root, [d('docs'), d('src'), f('readme')], [d('docs'), d('src'), f('readme')]);
  tree.setChildren(tree.root, top);
  const [docs, src, readme] = top;
  const docsRows = align(docs, [f('guide.md', 1), d('notes')], [f('guide.md', 2), d('notes')]);
  tree.setChildren(docs, docsRows);
  tree.setState(docsRows[1], 'different', { reason: 'size' });
  const notes = docsRows[0];
  tree.setChildren(notes, []);
  const srcRows = align(src, [f('main.c')], [f('main.c')]);
  tree.setChildren(src, srcRows);
  tree.setState(srcRows[0], 'same');
  tree.setState(readme, 'same');
  return { tree, docs, src };
}

const paths = (rows: ReturnType<typeof visibleRows>) => rows.map(displayPath);

describe('visibleRows', () => {
  test.each([
    { name: 'all, nothing expanded', filter: 'all' as const, text: '', expand: [], want: ['docs', 'src', 'readme'] },
    { name: 'all, docs expanded', filter: 'all' as const, text: '', expand: ['docs'], want: ['docs', 'docs/notes', 'docs/guide.md', 'src', 'readme'] },
    { name: 'differences only', filter: 'differences' as const, text: '', expand: ['docs', 'src'], want: ['docs', 'docs/guide.md'] },
    { name: 'name filter shows matches with their folders, expanded or not', filter: 'all' as const, text: 'MAIN', expand: [], want: ['src', 'src/main.c'] },
    { name: 'name filter matching a folder', filter: 'all' as const, text: 'note', expand: [], want: ['docs', 'docs/notes'] },
    { name: 'name filter and differences only', filter: 'differences' as const, text: 'md', expand: [], want: ['docs', 'docs/guide.md'] },
    { name: 'name filter with no match', filter: 'all' as const, text: 'zzz', expand: [], want: [] },
  ])('$name', ({ filter, text, expand, want }) => {
    const { tree, docs, src } = build();
    for (const n of [docs, src]) n.expanded = expand.includes(n.name);
    expect(paths(visibleRows(tree.root, filter, text))).toEqual(want);
  });

  test('expand all differences finds every folder with a difference below it', () => {
    const { tree } = build();
    expect(foldersWithDifferences(tree.root).map(displayPath)).toEqual(['docs']);
  });
});
