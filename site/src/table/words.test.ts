import { describe, expect, test } from 'vitest';
import type { Totals } from './compare';
import { totalsInWords } from './words';

const totals = (t: Partial<Totals>): Totals => ({
  changedCells: 0,
  changedRows: 0,
  addedRows: 0,
  removedRows: 0,
  addedColumns: 0,
  removedColumns: 0,
  ...t,
});

describe('totalsInWords', () => {
  test.each([
    [{ changedCells: 1, changedRows: 1, addedRows: 2, addedColumns: 1 }, 'en', '1 changed cell, 2 added rows, 1 added column'],
    [{ removedRows: 1, removedColumns: 2 }, 'en', '1 removed row, 2 removed columns'],
    [{ changedCells: 12345, changedRows: 3 }, 'en', '12,345 changed cells'],
    [{}, 'en', ''],
    [{ changedCells: 1, changedRows: 1, addedRows: 2, addedColumns: 1 }, 'zh-CN', '1 个单元格有改动，新增 2 行，新增 1 列'],
  ] as const)('%j in %s', (t, lang, words) => {
    expect(totalsInWords(totals(t), lang)).toBe(words);
  });
});
