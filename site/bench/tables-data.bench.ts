// The table and data compares in Chromium through the real service: for each pair, the time from
// navigation to the differences shown (the frame that first holds the summary in words and the
// grid's or the tree's first rows, as the page itself notes it: the median of a few loads without
// a trace), then from one load under a Chromium performance trace the longest task on the page's
// main thread (navigation until a second after the differences are shown) and the page's
// JavaScript heap; GNU diff's time on the same files is the floor. Each page is opened once on a small pair
// first, so its assets come from the service's cache as they do after a first use. Writes the
// table to $QB_BENCH_TABLE; with QB_BENCH_MARKS set, also prints the pages' own marks (files read,
// compared, shown) and when each of their requests started and ended; QB_BENCH_CASES (a pattern)
// picks the pairs; QB_BENCH_ROUNDS the untraced loads of each (3); QB_BENCH_TRACE=prefix keeps
// each pair's detailed trace in prefix-<n>.json. The page's and its workers' CPU time until shown
// tell a slow page from a busy machine.
import { spawnSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import type { Browser, Page } from 'playwright-core';
import { test } from 'vitest';
import { type World, startWorld } from '../tests/browser/harness';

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

// A wide table: 2,000 rows by 500 columns, 1 % of the rows with one changed cell.
function wideCsvPair(): [string, string, string] {
  const header = Array.from({ length: 500 }, (_, i) => `c${i}`).join(',');
  const a = [header];
  const b = [header];
  for (let r = 0; r < 2_000; r++) {
    const cells = Array.from({ length: 500 }, (_, c) => String((r * 131 + c * 7) % 100_000));
    a.push(cells.join(','));
    if (r % 100 === 50) cells[r % 500] = 'x';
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
  { name: 'CSV 2,000 × 500', files: wideCsvPair, ready: '.qb-table .qb-row', summary: '.qb-table-summary', notes: '.qb-table-notes' },
  { name: 'JSON 30,000 objects with ids', files: jsonPair(true), ready: '.qb-tree', summary: '.qb-data-summary', notes: '.qb-data-notes' },
  { name: 'JSON 30,000 objects without ids', files: jsonPair(false), ready: '.qb-tree', summary: '.qb-data-summary', notes: '.qb-data-notes' },
];

/** Untraced loads of each pair whose median the table gives: the machine may be shared. */
const ROUNDS = Math.max(1, Number(process.env.QB_BENCH_ROUNDS ?? 3));

const ms = (n: number) => `${Math.round(n)} ms`;
const mib = (n: number) => `${(n / (1 << 20)).toFixed(1)} MiB`;

test('table and data compares against GNU diff', async () => {
  const world = await startWorld();
  const rows: string[][] = [['pair', 'size', 'GNU diff', 'shown', 'shown, each load', 'page CPU', 'workers CPU', 'longest task', 'page heap', 'workers heap', 'summary']];
  const only = process.env.QB_BENCH_CASES ? new RegExp(process.env.QB_BENCH_CASES, 'i') : null;
  const notes: string[] = [];
  try {
    for (const [ext, text] of [['csv', 'a\n1\n'], ['json', '{}']]) {
      const page = await world.context.newPage();
      await page.goto(await world.compareUrl(world.file(`warm/l.${ext}`, text), world.file(`warm/r.${ext}`, text)));
      await page.waitForSelector('[data-ready="true"]', { timeout: 10 * 60_000 });
      await page.close();
    }
    for (const [n, c] of CASES.entries()) {
      if (only && !only.test(c.name)) continue;
      const [a, b, ext] = c.files();
      const left = world.file(`bench/${n}-left.${ext}`, a);
      const right = world.file(`bench/${n}-right.${ext}`, b);
      const start = process.hrtime.bigint();
      spawnSync('diff', [left, right], { stdio: 'ignore' });
      const diffMs = Number(process.hrtime.bigint() - start) / 1e6;

      const loads: number[] = [];
      for (let round = 0; round < ROUNDS; round++) {
        const page = await newPage(world, c);
        await page.goto(await world.compareUrl(left, right));
        loads.push(await shownAt(page));
        await page.close();
      }
      const url = await world.compareUrl(left, right);
      const page = await newPage(world, c);
      const traceFile = process.env.QB_BENCH_TRACE;
      await world.browser.startTracing(page, { categories: traceFile ? ['toplevel', 'devtools.timeline', 'v8.execute', 'blink.user_timing', 'loading', 'disabled-by-default-v8.cpu_profiler', 'disabled-by-default-devtools.timeline.stack'] : ['toplevel', 'blink.user_timing'] });
      await page.goto(url);
      const shown = await shownAt(page);
      const marks = await page.evaluate(() => performance.getEntriesByType('mark').map((m) => `${m.name} ${Math.round(m.startTime)}`).join(', '));
      if (process.env.QB_BENCH_MARKS) {
        console.log(c.name, marks);
        const loads = await page.evaluate(() =>
          performance
            .getEntriesByType('resource')
            .map((e) => e as PerformanceResourceTiming)
            .map((e) => `${Math.round(e.startTime)}–${Math.round(e.responseEnd)} ${e.name.replace(/^https?:\/\/[^/]+/, '').slice(0, 60)}`)
            .join('\n'),
        );
        console.log(loads);
      }
      await page.waitForTimeout(1_000);
      const trace = await world.browser.stopTracing();
      if (traceFile) writeFileSync(`${traceFile}-${n}.json`, trace);
      const { ms: longest, at, pageCpu, workersCpu } = longestMainThreadTask(trace, new URL(url).pathname, shown);
      const cdp = await world.context.newCDPSession(page);
      await cdp.send('HeapProfiler.collectGarbage');
      const { usedSize } = await cdp.send('Runtime.getHeapUsage');
      const workersHeap = await workerHeaps(world.browser);
      await cdp.detach();
      if (process.env.QB_BENCH_MARKS) console.log(c.name, `longest task ${Math.round(longest)} ms, from ${Math.round(at)} ms into the trace`);
      const summary = (await page.locator(c.summary).textContent()) ?? '';
      const note = (await page.locator(c.notes).textContent()) ?? '';
      rows.push([c.name, mib(a.length + b.length), ms(diffMs), ms(median(loads)), loads.map(Math.round).join(' / '), ms(pageCpu), ms(workersCpu), ms(longest), mib(usedSize), mib(workersHeap), summary]);
      if (note) notes.push(`${c.name}: ${note}`);
      await page.close();
    }
  } finally {
    await world.close();
  }
  writeFileSync(process.env.QB_BENCH_TABLE ?? '/dev/stdout', `${table(rows)}\n${notes.join('\n')}\n`);
});

/** A page that notes the frame that first shows the differences of pair `c`. */
async function newPage(world: World, c: Case): Promise<Page> {
  const page = await world.context.newPage();
  await page.addInitScript(
    ([ready, summary]) => {
      // Noted by the page itself: asked from here, the answer would also count the round trips
      // to the browser. Frame callbacks run just before the frame is painted.
      const w = window as unknown as { qbShown?: number };
      const frame = () => {
        if (document.querySelector(ready) && document.querySelector(summary)?.textContent) w.qbShown = performance.now();
        else requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    },
    [c.ready, c.summary],
  );
  return page;
}

/** When the page noted the differences shown, in milliseconds from navigation. */
async function shownAt(page: Page): Promise<number> {
  const shown = await page.waitForFunction(() => (window as unknown as { qbShown?: number }).qbShown, undefined, { polling: 100, timeout: 10 * 60_000 });
  return (await shown.jsonValue()) as number;
}

function median(values: number[]): number {
  const sorted = values.slice().sort((x, y) => x - y);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

// The JavaScript heaps of the open page's workers (the compare's own, which keeps the parsed
// files, and the text compare's), after a garbage collection, through the browser's targets.
async function workerHeaps(browser: Browser): Promise<number> {
  const cdp = await browser.newBrowserCDPSession();
  try {
    const { targetInfos } = (await cdp.send('Target.getTargets')) as { targetInfos: { targetId: string; type: string }[] };
    let total = 0;
    for (const target of targetInfos.filter((t) => t.type === 'worker')) {
      const { sessionId } = (await cdp.send('Target.attachToTarget', { targetId: target.targetId, flatten: false })) as { sessionId: string };
      const call = (id: number, method: string) =>
        new Promise<{ usedSize?: number }>((resolve) => {
          const listen = (event: { sessionId: string; message: string }) => {
            const message = JSON.parse(event.message) as { id?: number; result?: { usedSize?: number } };
            if (event.sessionId !== sessionId || message.id !== id) return;
            cdp.off('Target.receivedMessageFromTarget', listen);
            resolve(message.result ?? {});
          };
          cdp.on('Target.receivedMessageFromTarget', listen);
          void cdp.send('Target.sendMessageToTarget', { sessionId, message: JSON.stringify({ id, method }) });
        });
      await call(1, 'HeapProfiler.collectGarbage');
      total += (await call(2, 'Runtime.getHeapUsage')).usedSize ?? 0;
      await cdp.send('Target.detachFromTarget', { sessionId });
    }
    return total;
  } finally {
    await cdp.detach();
  }
}

interface TraceEvent {
  name: string;
  ph: string;
  pid: number;
  tid: number;
  ts: number;
  dur?: number;
  /** Time on the CPU, where the trace has it. */
  tdur?: number;
  args?: { name?: string; data?: { processId?: number; url?: string; documentLoaderURL?: string; frames?: { processId?: number; url?: string }[] } };
}

// The longest task run on the main thread of the renderer that shows `path`, in milliseconds, and
// when it started (from the trace's first event of that thread); and the CPU time of that thread
// and of the renderer's workers in the first `until` milliseconds, which a busy machine stretches
// less than the time on the clock.
function longestMainThreadTask(trace: Buffer, path: string, until: number): { ms: number; at: number; pageCpu: number; workersCpu: number } {
  const events = (JSON.parse(trace.toString('utf8')) as { traceEvents: TraceEvent[] }).traceEvents;
  const pids = new Set<number>();
  for (const e of events) {
    const frames = e.name === 'TracingStartedInBrowser' ? (e.args?.data?.frames ?? []) : e.name === 'FrameCommittedInBrowser' ? [e.args?.data ?? {}] : [];
    for (const f of frames) if (f.processId !== undefined && f.url?.includes(path)) pids.add(f.processId);
  }
  // The page's own navigation, when the trace has it, is where its clock starts, and its process
  // is the page's: another renderer (a blank page's) has work of its own in the same trace.
  const navigation = events.find((e) => e.name === 'navigationStart' && e.args?.data?.documentLoaderURL?.includes(path));
  if (navigation) {
    pids.clear();
    pids.add(navigation.pid);
  }
  const named = (name: string) =>
    new Set(events.filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === name && (pids.size === 0 || pids.has(e.pid))).map((e) => `${e.pid}:${e.tid}`));
  const main = named('CrRendererMain');
  const workers = named('DedicatedWorker thread');
  let longest = { ms: 0, at: 0 };
  let start = Infinity;
  for (const e of events) if (main.has(`${e.pid}:${e.tid}`) && e.ph === 'X' && e.ts > 0) start = Math.min(start, e.ts);
  const from = navigation?.ts ?? start;
  for (const e of events) {
    if (main.has(`${e.pid}:${e.tid}`) && e.ph === 'X' && e.dur !== undefined && e.name.endsWith('RunTask') && e.dur / 1000 > longest.ms) longest = { ms: e.dur / 1000, at: e.ts };
  }
  // CPU time: the outermost events of each thread (those inside another are counted in it).
  let pageCpu = 0;
  let workersCpu = 0;
  const ends = new Map<string, number>();
  for (const e of events.filter((x) => x.ph === 'X' && x.dur !== undefined).sort((a, b) => a.ts - b.ts || (b.dur ?? 0) - (a.dur ?? 0))) {
    const thread = `${e.pid}:${e.tid}`;
    const isMain = main.has(thread);
    if ((!isMain && !workers.has(thread)) || (e.ts - from) / 1000 >= until || e.ts < (ends.get(thread) ?? -Infinity)) continue;
    ends.set(thread, e.ts + (e.dur ?? 0));
    const cpu = (e.tdur ?? e.dur ?? 0) / 1000;
    if (isMain) pageCpu += cpu;
    else workersCpu += cpu;
  }
  return { ms: longest.ms, at: (longest.at - start) / 1000, pageCpu, workersCpu };
}

function table(rows: string[][]): string {
  const widths = rows[0].map((_, i) => Math.max(...rows.map((r) => r[i].length)));
  const line = (r: string[]) => r.map((cell, i) => (i === 0 || i === r.length - 1 ? cell.padEnd(widths[i]) : cell.padStart(widths[i]))).join('  ');
  return `${[line(rows[0]), widths.map((w) => '-'.repeat(w)).join('  '), ...rows.slice(1).map(line)].join('\n')}\n`;
}
