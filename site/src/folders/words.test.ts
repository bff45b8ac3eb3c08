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

describe('delete words', () => {
  test('the question says where the service sends the item', async () => {
    const { deleteWords } = await import('./actions');
    const cases = [
      ['trash', 'Move “a.txt” to the trash?', '“a.txt” on the left goes to the trash, where it can be restored from.', 'Move to the trash'],
      ['recycleBin', 'Move “a.txt” to the Recycle Bin?', '“a.txt” on the left goes to the Recycle Bin, where it can be restored from.', 'Move to the Recycle Bin'],
      ['permanent', 'Delete “a.txt” for good?', '“a.txt” on the left is deleted for good; it cannot be restored.', 'Delete for good'],
    ] as const;
    for (const [to, title, body, go] of cases) {
      const w = deleteWords(t, to);
      expect([w.title('a.txt'), w.body('a.txt', 'left', false), w.go]).toEqual([title, body, go]);
    }
    expect(deleteWords(FOLDERS['zh-CN'], 'permanent').body('a.txt', '左侧', true)).toBe('左侧的文件夹“a.txt”及其中所有内容将被永久删除，无法恢复。');
  });
});
