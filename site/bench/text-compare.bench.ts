// The text compare against GNU diff: for each pair, the time from navigation to the diff painted
// (the frame that first shows lines of both editors and the verdict, as the page notes it), the
// longest main-thread task, and the page's JavaScript heap then; from a trace, the most CPU time
// one task took and the CPU time of the page's main thread and of its worker in all (on a shared
// machine wall times also measure the other programs); diff's time on the same files is the
// floor; then the most CPU time one task took while the compare is scrolled through, a screen a
// frame, and the CPU time of the page's main thread for the whole scroll. Then when each step of
// the page's start was done, from the marks it sets, and the built size of each page's scripts.
// Writes the tables to $QB_BENCH_TABLE.
import { spawnSync } from 'node:child_process';
import { readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { test } from 'vitest';
import { type World, repo, startWorld } from '../tests/browser/harness';

interface Case {
  name: string;
  lines: number;
  width: number;
}

const CASES: Case[] = ([
  { name: '2,100 lines, 19 edits', lines: 2_100, width: 50 },
  { name: '1 MB, 20,000 lines', lines: 20_000, width: 50 },
  { name: '7.5 MB, 150,000 lines', lines: 150_000, width: 50 },
  { name: '20 MB, 400,000 lines', lines: 400_000, width: 50 },
] as Case[]).filter((c) => !process.env.QB_BENCH_LINES || process.env.QB_BENCH_LINES.split(',').includes(String(c.lines)));

/** Lines of about `width` bytes; the right side has 1 % of them changed (19 for the small pair). */
function pair(c: Case): [string, string] {
  const a: string[] = [];
  for (let i = 0; i < c.lines; i++) {
    const head = `${i}: value ${(i * 2654435761) % 100000} `;
    a.push(head + 'x'.repeat(Math.max(0, c.width - head.length - 1)));
  }
  const b = a.slice();
  const step = c.lines === 2_100 ? 110 : 100;
  for (let i = 50; i < c.lines; i += step) b[i] = b[i].replace('value', 'VALUE');
  return [`${a.join('\n')}\n`, `${b.join('\n')}\n`];
}

/** Loads of each pair whose median the table gives: the machine may be shared. */
const ROUNDS = Math.max(1, Number(process.env.QB_BENCH_ROUNDS ?? 3));

const ms = (n: number) => `${Math.round(n)} ms`;
const mib = (n: number) => `${(n / (1 << 20)).toFixed(1)} MiB`;

test('text compare against GNU diff', async () => {
  const world = await startWorld();
  const phases: string[][] = [['pair', ...PHASES.map(([, name]) => name), 'painted']];
  const rows: string[][] = [['pair', 'both files', 'GNU diff', 'painted', 'longest task', 'CPU: most in a task', 'page', 'worker', 'heap', 'scrolling: most in a task', 'scrolling: page']];
  try {
    for (const c of CASES) {
      const [a, b] = pair(c);
      const left = world.file(`bench/${c.lines}-left.txt`, a);
      const right = world.file(`bench/${c.lines}-right.txt`, b);
      const start = process.hrtime.bigint();
      spawnSync('diff', [left, right], { stdio: 'ignore' });
      const diffMs = Number(process.hrtime.bigint() - start) / 1e6;

      // Painted: the median of a few loads without a trace, which slows the page down, and the
      // longest task of any of them; then one load under a trace for the CPU times, the heap
      // and the scroll.
      const loads: Load[] = [];
      for (let round = 0; round < ROUNDS; round++) {
        const page = await newPage(world);
        loads.push(await load(page, await world.compareUrl(left, right)));
        await page.close();
      }
      const page = await newPage(world);
      const url = await world.compareUrl(left, right);
      // A trace gives each task's time on the CPU as well: the machine may be shared, and a
      // task's wall time then says as much about the other programs as about the page.
      await world.browser.startTracing(page, { categories: ['toplevel', 'disabled-by-default-devtools.timeline'] });
      await load(page, url);
      const cpu = cpuTimes(await world.browser.stopTracing());
      const cdp = await world.context.newCDPSession(page);
      await cdp.send('HeapProfiler.collectGarbage');
      const { usedSize } = await cdp.send('Runtime.getHeapUsage');
      await world.browser.startTracing(page, { categories: ['toplevel', 'disabled-by-default-devtools.timeline'] });
      await scrollThrough(page);
      const scrolling = cpuTimes(await world.browser.stopTracing());
      const painted = median(loads.map((l) => l.painted));
      const longest = Math.max(...loads.map((l) => l.longest));
      phases.push([c.name, ...PHASES.map(([mark]) => ms(median(loads.map((l) => l.marks[mark] ?? NaN)))), ms(painted)]);
      rows.push([c.name, mib(a.length + b.length), ms(diffMs), ms(painted), ms(longest), ms(cpu.longest), ms(cpu.main), ms(cpu.worker), mib(usedSize), ms(scrolling.longest), ms(scrolling.main)]);
      await page.close();
    }
  } finally {
    await world.close();
  }

  // Each page's scripts as built: its entry and what it preloads, then everything loaded later.
  const dist = join(repo, 'site', 'dist');
  const sizes: string[][] = [['page', 'scripts at load', 'loaded on demand (all pages)']];
  const assets = readdirSync(join(dist, 'assets')).filter((f) => f.endsWith('.js'));
  const total = assets.reduce((sum, f) => sum + statSync(join(dist, 'assets', f)).size, 0);
  for (const page of ['code.html', 'workspace.html', 'data.html', 'en/index.html', 'zh/index.html']) {
    const html = readFileSync(join(dist, page), 'utf8');
    const scripts = [...html.matchAll(/(?:src|href)="\/assets\/([^"]+\.js)"/g)].map((m) => m[1]);
    const size = scripts.reduce((sum, f) => sum + statSync(join(dist, 'assets', f)).size, 0);
    sizes.push([`/${page.replace('index.html', '')}`, `${(size / 1024).toFixed(0)} KiB`, `${((total - size) / 1024).toFixed(0)} KiB`]);
  }
  writeFileSync(process.env.QB_BENCH_TABLE ?? '/dev/stdout', `${table(rows)}\nWhen each step of the start was done (medians, from navigation):\n${table(phases)}\n${table(sizes)}`);
});

interface Load {
  painted: number;
  longest: number;
  /** The page's marks of its start (see PHASES), in milliseconds from navigation. */
  marks: Record<string, number>;
}

/** The marks the code page and the text compare set on their way, in the order they come. */
const PHASES: [string, string][] = [
  ['qb-code-start', 'page code runs'],
  ['qb-code-session', 'session'],
  ['qb-code-text-loaded', "compare's code"],
  ['qb-text-read', 'files read'],
  ['qb-text-decoded', 'texts answered'],
  ['qb-text-opened', 'diff answered'],
  ['qb-text-building', 'view begun'],
  ['qb-text-built', 'view built'],
];

/** A page that notes its longest task and the frame that first shows the diff. */
async function newPage(world: World): Promise<Page> {
  const page = await world.context.newPage();
  await page.addInitScript(() => {
    const w = window as unknown as { qbLongest: number; qbPainted?: number };
    w.qbLongest = 0;
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) w.qbLongest = Math.max(w.qbLongest, entry.duration);
    }).observe({ type: 'longtask', buffered: true });
    // The page notes the frame itself: asked from here, the answer would also count the round
    // trips to the browser, and the harness's own scripts start in the page only once its load
    // event has reached us.
    const shown = () =>
      !!document.querySelector('.tc-verdict')?.textContent && !!document.querySelector('.cm-merge-a .cm-line') && !!document.querySelector('.cm-merge-b .cm-line');
    const frame = () => {
      if (shown()) w.qbPainted = performance.now();
      else requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
  return page;
}

/** Opens the compare at `url`: when it was painted, and the longest task until a second later. */
async function load(page: Page, url: string): Promise<Load> {
  await page.goto(url);
  const shown = await page.waitForFunction(() => (window as unknown as { qbPainted?: number }).qbPainted, undefined, { polling: 100, timeout: 10 * 60_000 });
  const painted = (await shown.jsonValue()) as number;
  // Tasks that end after the paint (the overview, highlighting) count too.
  await page.waitForTimeout(1_000);
  const longest = await page.evaluate(() => (window as unknown as { qbLongest: number }).qbLongest);
  const marks = await page.evaluate(() => Object.fromEntries(performance.getEntriesByType('mark').map((m) => [m.name, m.startTime])));
  return { painted, longest, marks };
}

function median(values: number[]): number {
  const sorted = values.slice().sort((x, y) => x - y);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

/** Scrolls the compare from its top a screen a frame, 200 frames or to its end. */
async function scrollThrough(page: Page): Promise<void> {
  await page.evaluate(async () => {
    const scroller = document.querySelector<HTMLElement>('.tc-editors > .cm-mergeView, .tc-editors > .cm-editor .cm-scroller');
    if (!scroller) throw new Error('no compare to scroll');
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    for (let i = 0; i < 200 && scroller.scrollTop + scroller.clientHeight < scroller.scrollHeight; i++) {
      scroller.scrollTop += scroller.clientHeight;
      await frame();
    }
    await frame();
  });
}

/**
 * From a trace: the most CPU time one task of the page's main thread took, and the CPU time of
 * all tasks of the main thread and of the diff worker, in milliseconds.
 */
function cpuTimes(trace: Buffer): { longest: number; main: number; worker: number } {
  interface Event { name: string; ph: string; pid: number; tid: number; tdur?: number; args?: { name?: string } }
  const { traceEvents } = JSON.parse(trace.toString('utf8')) as { traceEvents: Event[] };
  const threads = (name: string) => new Set(traceEvents.filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === name).map((e) => `${e.pid}:${e.tid}`));
  const main = threads('CrRendererMain');
  const workers = threads('DedicatedWorker thread');
  const out = { longest: 0, main: 0, worker: 0 };
  for (const e of traceEvents) {
    if (e.name !== 'RunTask' || e.ph !== 'X' || e.tdur === undefined) continue;
    const thread = `${e.pid}:${e.tid}`;
    if (main.has(thread)) {
      out.longest = Math.max(out.longest, e.tdur / 1000);
      out.main += e.tdur / 1000;
    } else if (workers.has(thread)) {
      out.worker += e.tdur / 1000;
    }
  }
  return out;
}

function table(rows: string[][]): string {
  const widths = rows[0].map((_, i) => Math.max(...rows.map((r) => r[i].length)));
  const line = (r: string[]) => r.map((cell, i) => (i === 0 ? cell.padEnd(widths[i]) : cell.padStart(widths[i]))).join('  ');
  return `${[line(rows[0]), widths.map((w) => '-'.repeat(w)).join('  '), ...rows.slice(1).map(line)].join('\n')}\n`;
}
