import { describe, expect, test } from 'vitest';
import { align, displayPath, element, makeRoot, quickVerdict, Tree, type Entry, type Node } from './tree';

const f = (name: string, size = 1, mtime = 1000, rawName?: string): Entry => ({ name, dir: false, size, mtime, ...(rawName ? { rawName } : {}) });
const d = (name: string): Entry => ({ name, dir: true, size: 0, mtime: 1000 });

const summary = (rows: Node[]) => rows.map((r) => `${r.name}:${r.state}${r.caseDiffers ? ':case' : ''}`);

describe('align', () => {
  test.each([
    { name: 'names on both sides pair up; folders first, then by name',
      left: [f('b.txt'), d('z'), f('a.txt')], right: [f('a.txt'), d('z'), f('c.txt')],
      rows: ['z:pending', 'a.txt:pending', 'b.txt:leftOnly', 'c.txt:rightOnly'] },
    { name: 'a file against a folder',
      left: [f('x')], right: [d('x')], rows: ['x:kindDiffers'] },
    { name: 'names that differ only in case pair, marked',
      left: [f('Readme.md')], right: [f('README.md')], rows: ['Readme.md:pending:case'] },
    { name: 'an exact match wins over a case-only one',
      left: [f('a'), f('A')], right: [f('a')], rows: ['A:leftOnly', 'a:pending'] },
    { name: 'two candidates in other case on the right: none pairs',
      left: [f('ab')], right: [f('Ab'), f('AB')], rows: ['AB:rightOnly', 'Ab:rightOnly', 'ab:leftOnly'] },
    { name: 'two candidates in other case on the left: none pairs',
      left: [f('ab'), f('AB')], right: [f('Ab')], rows: ['AB:leftOnly', 'Ab:rightOnly', 'ab:leftOnly'] },
    { name: 'numbers sort as numbers', left: [f('f10'), f('f9')], right: [], rows: ['f9:leftOnly', 'f10:leftOnly'] },
    { name: 'empty sides', left: [], right: [], rows: [] },
  ])('$name', ({ left, right, rows }) => {
    expect(summary(align(makeRoot(), left, right))).toEqual(rows);
  });

  test('names that are not UTF-8 match by their bytes and keep them in the path', () => {
    const parent = makeRoot();
    const rows = align(parent, [f('caf\uFFFD', 1, 1, 'caf%E9'), f('caf\uFFFD', 1, 1, 'caf%E8')], [f('caf\uFFFD', 1, 1, 'caf%E9')]);
    expect(rows.map((r) => [r.leftPath, r.state])).toEqual([['caf%E9', 'pending'], ['caf%E8', 'leftOnly']]);
  });

  test('paths are built from percent-encoded elements, and a case pair keeps each side its own name', () => {
    const root = makeRoot();
    const [sub] = align(root, [d('a b+c')], [d('A B+C')]);
    expect([sub.leftPath, sub.rightPath]).toEqual(['a%20b%2Bc', 'A%20B%2BC']);
    const [child] = align(sub, [f('ü/x'.replace('/', ''))], [f('üx')]);
    expect(child.leftPath).toBe('a%20b%2Bc/%C3%BCx');
    expect(child.rightPath).toBe('A%20B%2BC/%C3%BCx');
    expect(displayPath(child)).toBe('a b+c/üx');
    expect(element({ name: 'q?r' })).toBe('q%3Fr');
  });
});

describe('quickVerdict', () => {
  test.each([
    { l: f('a', 3, 5), r: f('a', 4, 5), quick: false, want: { state: 'different', reason: 'size' } },
    { l: f('a', 0, 5), r: f('a', 0, 9), quick: false, want: { state: 'same' } },
    { l: f('a', 3, 5), r: f('a', 3, 9), quick: false, want: undefined },
    { l: f('a', 3, 5), r: f('a', 3, 5), quick: false, want: undefined },
    { l: f('a', 3, 5), r: f('a', 3, 5), quick: true, want: { state: 'same' } },
    { l: f('a', 3, 5), r: f('a', 3, 6), quick: true, want: { state: 'different', reason: 'time' } },
  ])('$l.size/$l.mtime against $r.size/$r.mtime, quick $quick', ({ l, r, quick, want }) => {
    expect(quickVerdict(l, r, quick)).toEqual(want);
  });
});

describe('Tree bookkeeping', () => {
  // root/{a/{b/{c/{deep.txt}}}, same.txt}
  function build() {
    const tree = new Tree();
    const changed: string[] = [];
    tree.changed = (n) => changed.push(n.depth < 0 ? '<root>' : n.name);
    const rootRows = align(tree.root, [d('a'), f('same.txt')], [d('a'), f('same.txt')]);
    tree.setChildren(tree.root, rootRows);
    const a = rootRows[0];
    const [b] = align(a, [d('b')], [d('b')]);
    tree.setChildren(a, [b]);
    const [c] = align(b, [d('c')], [d('c')]);
    tree.setChildren(b, [c]);
    return { tree, a, b, c, same: rootRows[1], changed };
  }

  test('a difference three levels down marks every folder above it at once', () => {
    const { tree, a, b, c, same } = build();
    tree.setState(same, 'same');
    expect([tree.root.state, a.state, b.state, c.state]).toEqual(['pending', 'pending', 'pending', 'pending']);
    const rows = align(c, [f('deep.txt', 1), f('other.txt', 2)], [f('deep.txt', 2), f('other.txt', 2)]);
    tree.setChildren(c, rows);
    // other.txt still waits for its bytes; deep.txt's size decides at once.
    tree.setState(rows[0], 'different', { reason: 'size' });
    expect([tree.root.state, a.state, b.state, c.state]).toEqual(['different', 'different', 'different', 'different']);
    expect(tree.totals).toMatchObject({ same: 1, different: 1, pending: 1 });
    tree.setState(rows[1], 'same');
    expect(tree.totals).toMatchObject({ same: 2, different: 1, pending: 0 });
    // The difference goes away (compared again): every folder above becomes same.
    tree.setState(rows[0], 'same');
    expect([tree.root.state, a.state, b.state, c.state]).toEqual(['same', 'same', 'same', 'same']);
    expect(tree.totals).toMatchObject({ same: 3, different: 0, pending: 0 });
  });

  test('one-sided rows count as soon as they are listed; folders on both sides never count', () => {
    const { tree, c } = build();
    tree.setChildren(c, align(c, [f('l'), d('onlyleftdir')], [f('r'), f('k'), d('k2')]));
    expect(tree.totals).toMatchObject({ leftOnly: 2, rightOnly: 3, same: 0, pending: 1 });
    expect(tree.root.state).toBe('different');
  });

  test('an unlistable folder shows its error; with no difference known its parents say so', () => {
    const { tree, a, b, c, same } = build();
    tree.setState(same, 'same');
    tree.setListingError(c, { side: 'right', message: 'access denied' });
    expect(c.error).toEqual({ side: 'right', message: 'access denied' });
    expect([c.state, b.state, a.state, tree.root.state]).toEqual(['error', 'error', 'error', 'error']);
    expect(tree.totals.error).toBe(0);
    // A difference elsewhere outweighs the error for the folders above both.
    tree.setState(same, 'different', { reason: 'bytes', offset: 4 });
    expect(tree.root.state).toBe('different');
    expect(a.state).toBe('error');
  });

  test('listing a folder again keeps the rows passed again and drops the counts of the others', () => {
    const { tree, c } = build();
    const rows = align(c, [f('x'), f('y')], [f('x'), f('z')]);
    tree.setChildren(c, rows);
    tree.setState(rows[0], 'same');
    expect(tree.totals).toMatchObject({ same: 1, leftOnly: 1, rightOnly: 1 });
    const again = align(c, [f('x'), f('z')], [f('x'), f('z')]);
    tree.setChildren(c, [rows[0], again[1]]);
    // z now on both sides waits for its bytes, as same.txt does.
    expect(tree.totals).toMatchObject({ same: 1, leftOnly: 0, rightOnly: 0, pending: 2 });
    expect(rows[1].removed).toBe(true);
    expect(rows[0].removed).toBeUndefined();
    tree.clearChildren(tree.root);
    expect(tree.totals).toMatchObject({ same: 0, leftOnly: 0, rightOnly: 0, pending: 0, different: 0 });
  });

  test('same bytes under names that differ only in case count as a difference', () => {
    const tree = new Tree();
    const rows = align(tree.root, [f('A.txt'), d('Dir')], [f('a.txt'), d('dir')]);
    tree.setChildren(tree.root, rows);
    const [dir, file] = rows;
    tree.setState(file, 'same');
    expect([file.state, file.reason]).toEqual(['different', 'case']);
    tree.setChildren(dir, []);
    expect([dir.state, dir.reason]).toEqual(['different', 'case']);
  });

  test('rows below a folder on one side are shown but never counted', () => {
    const tree = new Tree();
    const [only] = align(tree.root, [d('only')], []);
    tree.setChildren(tree.root, [only]);
    tree.setChildren(only, align(only, [f('x'), f('y')], undefined));
    expect(only.children!.map((c) => [c.state, c.oneSided])).toEqual([['leftOnly', true], ['leftOnly', true]]);
    expect(tree.totals).toMatchObject({ leftOnly: 1 });
  });
});
