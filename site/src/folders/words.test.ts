import { describe, expect, test } from 'vitest';
import { FOLDERS } from './texts';
import { align, Tree, type Entry } from './tree';
import { rowLabel, stateDetail } from './words';

const t = FOLDERS.en;
const n = (x: number) => String(x);
const size = (x: number) => `${x} B`;
const f = (name: string, s = 1): Entry => ({ name, dir: false, size: s, mtime: 0 });
const d = (name: string): Entry => ({ name, dir: true, size: 0, mtime: 0 });

describe('row words', () => {
  test('each state is told in words', () => {
    const tree = new Tree();
    const rows = align(tree.root, [d('dir'), f('a', 3), f('b', 2), f('c'), f('k'), f('Case')], [d('dir'), f('a', 4), f('b', 2), d('k'), f('e'), f('case')]);
    tree.setChildren(tree.root, rows);
    const by = (name: string) => rows.find((r) => r.name === name)!;
    tree.setState(by('a'), 'different', { reason: 'size' });
    tree.setState(by('b'), 'different', { reason: 'bytes', offset: 7 });
    tree.setState(by('Case'), 'same');
    tree.setChildren(by('dir'), []);
    expect(rows.map((r) => rowLabel(r, t, false, n, size))).toEqual([
      'dir, folder, everything below is the same',
      'k, a file on the left, a folder on the right',
      'a, file, different: sizes differ, left 3 B, right 4 B',
      'b, file, different: contents differ from byte 7, left 2 B, right 2 B',
      'c, file, only on the left',
      'Case / case, file, different: the names differ in letter case, left 1 B, right 1 B',
      'e, file, only on the right',
    ]);
  });

  test('an error carries the service\'s words; quick mode says what decided', () => {
    const tree = new Tree();
    const [x, y] = align(tree.root, [f('x'), f('y')], [f('x'), f('y')]);
    tree.setChildren(tree.root, [x, y]);
    tree.setState(x, 'error', { error: { message: 'Access to this item was denied.' } });
    tree.setState(y, 'same');
    expect(stateDetail(x, t, false, n)).toBe('could not be compared: Access to this item was denied.');
    expect(stateDetail(y, t, true, n)).toBe('same size and time');
    expect(stateDetail(tree.root, t, false, n)).toBe('something below could not be compared');
  });
});
