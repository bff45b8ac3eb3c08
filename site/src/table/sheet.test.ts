import { utils, write } from '@e965/xlsx';
import { describe, expect, test } from 'vitest';
import { readWorkbook } from './sheet';

function book(sheets: Record<string, unknown[][]>, bookType: 'xlsx' | 'biff8'): Uint8Array {
  const wb = utils.book_new();
  for (const [name, rows] of Object.entries(sheets)) utils.book_append_sheet(wb, utils.aoa_to_sheet(rows, { cellDates: true }), name);
  return new Uint8Array(write(wb, { type: 'array', bookType }));
}

describe('readWorkbook', () => {
  test.each(['xlsx', 'biff8'] as const)('every sheet of a %s file, values as a CSV holds them', (type) => {
    const bytes = book(
      {
        Prices: [
          ['id', 'price', 'ok', 'day'],
          [1, 0.1, true, new Date(Date.UTC(2024, 0, 31))],
          [2, 1e21, false, null],
        ],
        Empty: [],
      },
      type,
    );
    expect(readWorkbook(bytes)).toEqual([
      {
        name: 'Prices',
        rows: [
          ['id', 'price', 'ok', 'day'],
          ['1', '0.1', 'TRUE', '2024-01-31'],
          ['2', '1e+21', 'FALSE', ''],
        ],
      },
      { name: 'Empty', rows: [] },
    ]);
  });

  test('trailing empty rows and columns are dropped', () => {
    const bytes = book({ S: [['a', null, null], [null, null, null], ['b', 'c', null]] }, 'xlsx');
    expect(readWorkbook(bytes)[0].rows).toEqual([
      ['a', ''],
      ['', ''],
      ['b', 'c'],
    ]);
  });

  test('bytes that are no workbook throw', () => {
    expect(() => readWorkbook(Uint8Array.from([0x50, 0x4b, 3, 4, 0, 0, 0]))).toThrow();
  });
});
