import { describe, expect, test } from 'vitest';
import { columnLetter, compareTables, DEFAULT_OPTIONS, type CompareOptions, suggestKey, matchColumns, type Table } from './compare';

const table = (rows: string[][], header = true): Table => (header ? { header: rows[0], rows: rows.slice(1) } : { header: null, rows });
const opts = (o: Partial<CompareOptions> = {}): CompareOptions => ({ ...DEFAULT_OPTIONS, ...o });

describe('columns', () => {
  test('matched by name whatever their order; an added and a removed column marked', () => {
    const left = table([['id', 'name', 'old']]);
    const right = table([['name', 'id', 'new']]);
    expect(matchColumns(left, right, opts()).map((c) => [c.name, c.left, c.right])).toEqual([
      ['name', 1, 0],
      ['id', 0, 1],
      ['new', null, 2],
      ['old', 2, null],
    ]);
  });

  test('by position, or without a header, named by letter', () => {
    const left = table([['a', 'b']], false);
    const right = table([['a', 'b', 'c']], false);
    expect(matchColumns(left, right, opts()).map((c) => [c.name, c.left, c.right])).toEqual([
      ['A', 0, 0],
      ['B', 1, 1],
      ['C', null, 2],
    ]);
    expect([0, 25, 26, 701, 702].map(columnLetter)).toEqual(['A', 'Z', 'AA', 'ZZ', 'AAA']);
  });
});

describe('compareTables', () => {
  test('an added column and one changed cell: exactly that cell and that column', () => {
    const left = table([['id', 'name', 'price'], ['1', 'apple', '3'], ['2', 'pear', '4'], ['3', 'fig', '5']]);
    const right = table([['id', 'name', 'price', 'stock'], ['1', 'apple', '3', '9'], ['2', 'pear', '4.5', '1'], ['3', 'fig', '5', '0']]);
    const diff = compareTables(left, right, opts());
    expect(diff.totals).toEqual({ changedCells: 1, changedRows: 1, addedRows: 0, removedRows: 0, addedColumns: 1, removedColumns: 0 });
    expect(diff.rows.map((r) => r.changed.map((c) => diff.columns[c].name))).toEqual([[], ['price'], []]);
  });

  test('rows matched by a key column whatever their order', () => {
    const left = table([['id', 'v'], ['a', '1'], ['b', '2'], ['c', '3'], ['d', '4']]);
    const right = table([['id', 'v'], ['c', '3'], ['a', '1'], ['e', '5'], ['b', '20']]);
    const diff = compareTables(left, right, opts({ key: 0 }));
    expect(diff.rows.map((r) => [r.left, r.right, r.changed.length])).toEqual([
      [2, 0, 0],
      [0, 1, 0],
      [null, 2, 0],
      [1, 3, 1],
      [3, null, 0],
    ]);
    expect(diff.totals).toMatchObject({ changedCells: 1, addedRows: 1, removedRows: 1 });
  });

  test('duplicate keys pair up in order and are counted', () => {
    const diff = compareTables(table([['k'], ['x'], ['x']]), table([['k'], ['x'], ['x'], ['x']]), opts({ key: 0 }));
    expect(diff.rows.map((r) => [r.left, r.right])).toEqual([[0, 0], [1, 1], [null, 2]]);
    expect(diff.duplicateKeys).toBe(3);
  });

  test('by order, an inserted row shifts nothing below it', () => {
    const left = table([['a', 'b'], ['1', 'x'], ['2', 'y'], ['3', 'z']]);
    const right = table([['a', 'b'], ['1', 'x'], ['new', 'row'], ['2', 'y'], ['3', 'Z']]);
    const diff = compareTables(left, right, opts());
    expect(diff.rows.map((r) => [r.left, r.right, r.changed.length])).toEqual([
      [0, 0, 0],
      [null, 1, 0],
      [1, 2, 0],
      [2, 3, 1],
    ]);
  });

  test.each([
    [{}, 3],
    [{ ignoreCase: true }, 2],
    [{ trim: true }, 2],
    [{ numbers: true }, 2],
    [{ ignoreCase: true, trim: true, numbers: true }, 0],
  ])('cell options %j leave %i changed cells', (o, changed) => {
    const left = table([['a', 'b', 'c'], ['Apple', 'x', '1.0']]);
    const right = table([['a', 'b', 'c'], ['apple', ' x ', '1']]);
    expect(compareTables(left, right, opts(o)).totals.changedCells).toBe(changed);
  });
});

describe('suggestKey', () => {
  test.each([
    ['an id column first', [['name', 'id'], ['x', '1'], ['x', '2']], [['name', 'id'], ['y', '2'], ['y', '1']], 'id'],
    ['the first unique column', [['a', 'b'], ['1', 'p'], ['1', 'q']], [['a', 'b'], ['2', 'q'], ['3', 'p']], 'b'],
    ['none when nothing is unique', [['a'], ['1'], ['1']], [['a'], ['1']], null],
    ['none when a value is empty', [['a'], ['1'], ['']], [['a'], ['1']], null],
    // Unique on each side but shared by none: every row would be added and removed.
    ['not an id column whose values the sides do not share', [['id', 'n'], ['1', 'x'], ['2', 'y']], [['id', 'n'], ['a', 'x'], ['b', 'y']], 'n'],
    ['none when no unique column is shared by at least half the rows', [['k'], ['1'], ['2'], ['3']], [['k'], ['3'], ['4'], ['5']], null],
    ['one shared by half the rows of the shorter side', [['k'], ['1'], ['2']], [['k'], ['2'], ['3'], ['4'], ['5']], 'k'],
  ])('%s', (_name, l, r, expected) => {
    const left = table(l);
    const right = table(r);
    const columns = matchColumns(left, right, opts());
    const key = suggestKey(left, right, columns);
    expect(key === null ? null : columns[key].name).toBe(expected);
  });
});
