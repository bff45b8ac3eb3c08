// The table and data compares in Chromium through the real service: for each pair, the time from
// navigation to the differences shown (the summary in words written and the grid's or the tree's
// first rows drawn), the longest main-thread task and the page's JavaScript heap then; GNU diff's
// time on the same files is the floor. Each page is opened once on a small pair first, so its
// assets come from the service's cache as they do after a first use. Writes the table to
// $QB_BENCH_TABLE; with QB_BENCH_MARKS set, also prints when the table page had read its files.
import { spawnSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { test } from 'vitest';
import { startWorld } from '../tests/browser/harness';

interface Case {
  name: string;
  files: () => [string, string, string];
  /** What the page shows once the differences are there. */
  ready: string;
  summary: string;
  notes: string;
}

// 20,000 rows by 10 columns, a key column first, 1 % of the rows with one changed cell.
function csvPair(): [string, string, string] {
  const header = ['sku', ...Array.from({ length: 9 }, (_, i) => `field${i + 1}`)].join(',');
  const a = [header];
  const b = [header];
  for (let r = 0; r < 20_000; r++) {
    const cells = [`SKU-${(r * 7919) % 1_000_003}`, ...Array.from({ length: 9 }, (_, c) => String((r * 31 + c * 17) % 9973))];
    a.push(cells.join(','));
    if (r % 100 === 50) cells[1 + (r % 9)] = 'changed';
    b.push(cells.join(','));
  }
  return [`${a.join('\n')}\n`, `${b.join('\n')}\n`, 'csv'];
}

// The grid's size limit as the page is built for it: 100,000 rows by 50 columns.
function bigCsvPair(): [string, string, string] {
  const header = Array.from({ length: 50 }, (_, i) => `c${i}`).join(',');
  const a = [header];
  const b = [header];
  for (let r = 0; r < 100_000; r++) {
    const cells = Array.from({ length: 50 }, (_, c) => String((r * 131 + c * 7) % 100_000));
    a.push(cells.join(','));
    if (r % 1000 === 500) cells[r % 50] = 'x';
    b.push(cells.join(','));
  }
  return [`${a.join('\n')}\n`, `${b.join('\n')}\n`, 'csv'];
}

// 30,000 objects, 1 % of them with a changed price, the right side pretty-printed and in
// another key order; with `ids` the objects carry "id", without it nothing to match them by.
function jsonPair(ids: boolean): () => [string, string, string] {
  return () => {
    const left: object[] = [];
    const right: object[] = [];
    for (let i = 0; i < 30_000; i++) {
      const base = { sku: `P${i}`, title: `Product ${i}`, price: (i % 997) / 10, tags: ['a', `t${i % 13}`], size: { w: i % 50, h: i % 70 } };
      const item = ids ? { id: i, ...base } : base;
      left.push(item);
      const changed = i % 100 === 50 ? { ...item, price: -1 } : item;
      right.push(Object.fromEntries(Object.entries(changed).reverse()));
    }
    return [JSON.stringify({ items: left }), JSON.stringify({ items: right }, null, 2), 'json'];
  };
}

const CASES: Case[] = [
  { name: 'CSV 20,000 × 10, key column', files: csvPair, ready: '.qb-table .qb-row', summary: '.qb-table-summary', notes: '.qb-table-notes' },
  { name: 'CSV 100,000 × 50', files: bigCsvPair, ready: '.qb-table .qb-row', summary: '.qb-table-summary', notes: '.qb-table-notes' },
  { name: 'JSON 30,000 objects with ids', files: jsonPair(true), ready: '.qb-tree', summary: '.qb-data-summary', notes: '.qb-data-notes' },
  { name: 'JSON 30,000 objects without ids', files: jsonPair(false), ready: '.qb-tree', summary: '.qb-data-summary', notes: '.qb-data-notes' },
];

const ms = (n: number) => `${Math.round(n)} ms`;
const mib = (n: number) => `${(n / (1 << 20)).toFixed(1)} MiB`;

test('table and data compares against GNU diff', async () => {
  const world = await startWorld();
  const rows: string[][] = [['pair', 'size', 'GNU diff', 'shown', 'longest task', 'heap', 'summary']];
  const notes: string[] = [];
  try {
    for (const [ext, text] of [['csv', 'a\n1\n'], ['json', '{}']]) {
      const page = await world.context.newPage();
      await page.goto(await world.compareUrl(world.file(`warm/l.${ext}`, text), world.file(`warm/r.${ext}`, text)));
      await page.waitForSelector('[data-ready="true"]', { timeout: 10 * 60_000 });
      await page.close();
    }
    for (const [n, c] of CASES.entries()) {
      const [a, b, ext] = c.files();
      const left = world.file(`bench/${n}-left.${ext}`, a);
      const right = world.file(`bench/${n}-right.${ext}`, b);
      const start = process.hrtime.bigint();
      spawnSync('diff', [left, right], { stdio: 'ignore' });
      const diffMs = Number(process.hrtime.bigint() - start) / 1e6;

      const url = await world.compareUrl(left, right);
      const page = await world.context.newPage();
      await page.addInitScript(() => {
        const w = window as unknown as { qbLongest: number };
        w.qbLongest = 0;
        new PerformanceObserver((list) => {
          for (const entry of list.getEntries()) w.qbLongest = Math.max(w.qbLongest, entry.duration);
        }).observe({ type: 'longtask', buffered: true });
      });
      await page.goto(url);
      await page.waitForFunction(
        ([ready, summary]) => !!document.querySelector(ready) && !!document.querySelector(summary)?.textContent,
        [c.ready, c.summary],
        { polling: 'raf', timeout: 10 * 60_000 },
      );
      const shown = await page.evaluate(() => performance.now());
      const marks = await page.evaluate(() => performance.getEntriesByType('mark').map((m) => `${m.name} ${Math.round(m.startTime)}`).join(', '));
      if (process.env.QB_BENCH_MARKS) console.log(c.name, marks);
      await page.waitForTimeout(1_000);
      const longest = await page.evaluate(() => (window as unknown as { qbLongest: number }).qbLongest);
      const cdp = await world.context.newCDPSession(page);
      await cdp.send('HeapProfiler.collectGarbage');
      const { usedSize } = await cdp.send('Runtime.getHeapUsage');
      const summary = (await page.locator(c.summary).textContent()) ?? '';
      const note = (await page.locator(c.notes).textContent()) ?? '';
      rows.push([c.name, mib(a.length + b.length), ms(diffMs), ms(shown), ms(longest), mib(usedSize), summary]);
      if (note) notes.push(`${c.name}: ${note}`);
      await page.close();
    }
  } finally {
    await world.close();
  }
  writeFileSync(process.env.QB_BENCH_TABLE ?? '/dev/stdout', `${table(rows)}\n${notes.join('\n')}\n`);
});

function table(rows: string[][]): string {
  const widths = rows[0].map((_, i) => Math.max(...rows.map((r) => r[i].length)));
  const line = (r: string[]) => r.map((cell, i) => (i === 0 || i === r.length - 1 ? cell.padEnd(widths[i]) : cell.padStart(widths[i]))).join('  ');
  return `${[line(rows[0]), widths.map((w) => '-'.repeat(w)).join('  '), ...rows.slice(1).map(line)].join('\n')}\n`;
}
