// The totals of a table compare in words: "1 changed cell, 2 added rows, 1 added column".
import { type Lang, format, number } from '../shared/lang';
import type { Totals } from './compare';
import { TABLE } from './texts';

type Counted = 'changedCell' | 'addedRow' | 'removedRow' | 'addedColumn' | 'removedColumn';

const ORDER: [Counted, keyof Totals][] = [
  ['changedCell', 'changedCells'],
  ['addedRow', 'addedRows'],
  ['removedRow', 'removedRows'],
  ['addedColumn', 'addedColumns'],
  ['removedColumn', 'removedColumns'],
];

/** The non-zero totals in words, or '' when there is no difference. */
export function totalsInWords(totals: Totals, lang: Lang): string {
  const t = TABLE[lang];
  return ORDER.filter(([, field]) => totals[field] > 0)
    .map(([one, field]) => {
      const n = totals[field];
      return format(n === 1 ? t[one] : t[`${one}s`], number(n, lang));
    })
    .join(t.listJoin);
}

/** How many differences next/previous steps through: changed or added or removed rows. */
export function differenceCount(totals: Totals): number {
  return totals.changedRows + totals.addedRows + totals.removedRows;
}
