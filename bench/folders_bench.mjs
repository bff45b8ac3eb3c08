// The folder compare's benchmark (see folders.sh).
// Usage: node bench/folders_bench.mjs HELPER [RUNS] [big,wide,scroll]
// Each navigation is measured RUNS times (5 unless given) untraced for the clock, then RUNS
// times traced for the CPU times, and the medians shown. Beside the clock, CPU times: the page's
// main thread (from a Chromium trace), the service's threads (from /proc) and diff's (from the
// shell's `times`). On a shared machine the clock measures the other
// programs too; the CPU times much less so.
import { execFileSync, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(join(repo, 'site', 'package.json'));
const { chromium } = require('playwright-core');
const helper = resolve(process.argv[2] ?? join(repo, 'build', 'QuillbrightHelper'));
const RUNS = Number(process.argv[3] ?? 5);
// Which parts run: any of big, wide and scroll, comma-separated (all unless given).
const PARTS = (process.argv[4] ?? 'big,wide,scroll').split(',');
const WAIT = 600_000;

const work = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), 'qb-folders-bench-'));
const bin = join(work, 'bin');
mkdirSync(bin);
const opened = join(work, 'opened');
writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >>'${opened}'\n`);
writeFileSync(join(bin, 'zenity'), '#!/bin/sh\nexit 0\n');
chmodSync(join(bin, 'xdg-open'), 0o755);
chmodSync(join(bin, 'zenity'), 0o755);
// A runtime folder of its own: the service's single-instance lock lives there, so a service that
// another checkout's tests or bench left running on this machine does not take this one's place.
const runtime = join(work, 'run');
mkdirSync(runtime, { mode: 0o700 });
const env = {
  ...process.env, PATH: `${bin}:${process.env.PATH}`, XDG_CONFIG_HOME: join(work, 'config'), XDG_RUNTIME_DIR: runtime,
  XDG_DATA_HOME: join(work, 'data'), DISPLAY: '', WAYLAND_DISPLAY: '', LANGUAGE: 'en', LC_ALL: 'C.UTF-8',
};
delete env.LOCALAPPDATA;
const sh = (cmd, args) => execFileSync(cmd, args, { encoding: 'utf8', env, timeout: WAIT }).trim();
const siteDir = join(work, 'site');
const site = sh('bash', [join(repo, 'scripts', 'sample-site.sh'), 'start', '--dir', siteDir]);

/** Deterministic bytes, so both sides and every run see the same trees. */
function bytes(seed, size) {
  const b = Buffer.alloc(size);
  let x = seed * 2654435761 >>> 0 || 1;
  for (let i = 0; i < size; i++) {
    x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0;
    b[i] = 32 + (x % 95);
  }
  return b;
}

/** Two trees of `folders` × `files`, with every `every`-th file changed by one byte (same size and time). */
function trees(name, folders, files, every, topLevel = false) {
  const base = join(work, name);
  let changed = 0;
  for (const side of ['L', 'R']) {
    for (let d = 0; d < folders; d++) {
      const dir = topLevel ? join(base, side) : join(base, side, `dir${String(d).padStart(4, '0')}`);
      mkdirSync(dir, { recursive: true });
      for (let f = 0; f < files; f++) {
        const n = d * files + f;
        const content = bytes(n + 1, 200 + (n % 7) * 300);
        if (side === 'R' && every && n % every === every - 1) {
          content[content.length >> 1] ^= 1;
          changed++;
        }
        writeFileSync(join(dir, `file${String(f).padStart(5, '0')}.txt`), content);
      }
    }
  }
  // Both sides' files get one time, as a copy that kept times would have.
  spawnSync('find', [base, '-type', 'f', '-exec', 'touch', '-d', '2026-01-01 00:00:00', '{}', '+']);
  return { left: join(base, 'L'), right: join(base, 'R'), changed };
}

async function compareUrl(left, right) {
  const before = existsSync(opened) ? readFileSync(opened, 'utf8') : '';
  sh(helper, ['select', left]);
  sh('python3', [join(repo, 'scripts', 'hive.py'), 'set', 'Software\\Quillbright', 'Site', site]);
  sh(helper, ['compare', right]);
  for (let i = 0; i < 600; i++) {
    const now = existsSync(opened) ? readFileSync(opened, 'utf8') : '';
    if (now.length > before.length && now.endsWith('\n')) {
      const line = now.slice(before.length).trim();
      if (/^https?:/.test(line)) return line;
      const m = /url=([^"]+)"/i.exec(readFileSync(line, 'utf8'));
      return m[1].replace(/&amp;/g, '&');
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('the browser was never opened');
}

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
const ms = (x) => `${x.toFixed(0)} ms`;

/** A command's wall time and its children's CPU time (user + system), each the median of `n` runs. */
function timed(n, cmd) {
  const wall = [], cpu = [];
  for (let i = 0; i < n; i++) {
    const t = performance.now();
    const out = spawnSync('bash', ['-c', `${cmd} >/dev/null 2>&1; times`], { encoding: 'utf8', env }).stdout;
    wall.push(performance.now() - t);
    // `times` prints the shell's user and system times, then its children's.
    const [user, system] = out.trim().split('\n')[1].split(/\s+/).map((x) => { const m = /(\d+)m([\d.]+)s/.exec(x); return (Number(m[1]) * 60 + Number(m[2])) * 1000; });
    cpu.push(user + system);
  }
  return { wall: median(wall), cpu: median(cpu) };
}

/** The CPU time the running service has used so far, in milliseconds (Linux: /proc). */
function serviceCpu() {
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
      if (cmd[0] !== helper || cmd[1] !== 'serve') continue;
      if (!readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`XDG_CONFIG_HOME=${env.XDG_CONFIG_HOME}`)) continue;
      const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
      return (Number(fields[11]) + Number(fields[12])) * 1000 / Number(sh('getconf', ['CLK_TCK']));
    } catch {
      // Gone meanwhile.
    }
  }
  return NaN;
}

/** From a trace: the CPU time of the page's main thread in all, and the most one task took. */
function pageCpu(trace) {
  const { traceEvents } = JSON.parse(trace.toString('utf8'));
  const main = new Set(traceEvents.filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`));
  let all = 0, most = 0;
  for (const e of traceEvents) {
    if (e.name !== 'RunTask' || e.ph !== 'X' || e.tdur === undefined || !main.has(`${e.pid}:${e.tid}`)) continue;
    all += e.tdur / 1000;
    most = Math.max(most, e.tdur / 1000);
  }
  return { all, most };
}
const TRACE = { categories: ['toplevel', 'disabled-by-default-devtools.timeline'] };

/**
 * Opens the compare `runs` times, each in a new page, until `ready`; the medians. The clock is
 * read from untraced loads: DevTools tracing slows the page it records. The time is taken in
 * the page, from the navigation's start to the mutation that showed what `seen` looks for, so
 * the driver's own round trips do not count. As many loads again, traced, give the CPU times
 * of the page and the service, and the clock they saw (`traced`), which shows what tracing costs.
 */
async function navigate(context, url, ready, seen, runs) {
  const wall = [], traced = [], page = [], service = [];
  const load = async (trace) => {
    const tab = await context.newPage();
    await tab.addInitScript((test) => {
      const shown = new Function('return ' + test)();
      new MutationObserver((_, observer) => {
        if (!shown(document)) return;
        window.qbShownAt = performance.now();
        observer.disconnect();
      }).observe(document, { subtree: true, childList: true, characterData: true });
    }, seen.toString());
    const before = serviceCpu();
    if (trace) await browser.startTracing(tab, TRACE);
    await tab.goto(url);
    await ready(tab);
    const at = await tab.evaluate(() => window.qbShownAt);
    if (trace) {
      traced.push(at);
      page.push(pageCpu(await browser.stopTracing()).all);
      service.push(serviceCpu() - before);
    } else {
      wall.push(at);
    }
    return tab;
  };
  // Untraced and traced loads take turns, so both see the browser's caches (compiled code
  // among them) as warm as each other.
  let tab;
  for (let i = 0; i < runs; i++) {
    await tab?.close();
    await (await load(false)).close();
    tab = await load(true);
  }
  return { wall: median(wall), traced: median(traced), page: median(page), service: median(service), tab };
}

const rows = [];
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox', '--disable-gpu', '--no-first-run'] });
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  context.setDefaultTimeout(WAIT);

  // 10,000 files in 500 folders, 1 % differing.
  if (PARTS.includes('big')) {
    const big = trees('big', 500, 20, 100);
    const diff = timed(RUNS, `diff -rq '${big.left}' '${big.right}'`);
    const url = await compareUrl(big.left, big.right);
    const m = await navigate(context, url, (p) => p.getByText(/^Finished/).waitFor({ timeout: WAIT }),
      (doc) => /^Finished/.test(doc.querySelector('.fc-progress')?.textContent ?? ''), RUNS);
    const totals = (await m.tab.locator('.fc-totals').innerText()).replace(/\s+/g, ' ');
    await m.tab.close();
    rows.push(['10,000 files, 500 folders, 1 % differ: to final totals', `${ms(m.wall)}, traced ${ms(m.traced)} (${totals})`, ms(m.page), ms(m.service), `diff -rq: ${ms(diff.wall)}, CPU ${ms(diff.cpu)}`,
      `within 3× diff -rq (${ms(3 * diff.wall)}): ${m.wall <= 3 * diff.wall ? 'met' : 'not met'}`]);
  }

  // The first level of two 2,000-entry folders.
  if (PARTS.includes('wide')) {
    const wide = trees('wide', 1, 2000, 0, true);
    const url = await compareUrl(wide.left, wide.right);
    const m = await navigate(context, url, (p) => p.locator('[role=treeitem]').first().waitFor({ timeout: WAIT }),
      (doc) => !!doc.querySelector('[role=treeitem]:not([hidden])'), RUNS);
    await m.tab.close();
    const ls = timed(RUNS, `ls -l '${wide.left}' '${wide.right}'`);
    rows.push(['2,000 + 2,000 entries: first level shown', `${ms(m.wall)}, traced ${ms(m.traced)}`, ms(m.page), ms(m.service), `ls -l: ${ms(ls.wall)}, CPU ${ms(ls.cpu)}`, `under 500 ms: ${m.wall < 500 ? 'met' : 'not met'}`]);
  }

  // Scrolling 100,000 rows.
  if (PARTS.includes('scroll')) {
    const many = trees('many', 100, 1000, 0);
    const url = await compareUrl(many.left, many.right);
    const page = await context.newPage();
    await page.addInitScript(() => localStorage.setItem('qb.folders.quick', '1'));
    await page.goto(url);
    await page.getByText(/^Finished/).waitFor({ timeout: WAIT });
    await page.getByRole('button', { name: 'Expand all', exact: true }).click();
    await page.waitForFunction(() => (document.querySelector('.fc-tree')?.clientHeight ?? 0) > 100_000 * 27, null, { timeout: WAIT });
    // Top to bottom a few times; each pass's frames over 50 ms, and its worst frame by the clock
    // and by the CPU its longest task took.
    const passes = [];
    for (let i = 0; i < Math.min(RUNS, 3); i++) {
      await page.evaluate(() => { document.querySelector('.fc-scroll').scrollTop = 0; });
      await page.waitForTimeout(200);
      await browser.startTracing(page, TRACE);
      const frames = await page.evaluate(() => new Promise((done) => {
        const scroller = document.querySelector('.fc-scroll');
        const deltas = [];
        let last = performance.now();
        const end = scroller.scrollHeight - scroller.clientHeight;
        const step = () => {
          const now = performance.now();
          deltas.push(now - last);
          last = now;
          if (scroller.scrollTop >= end - 1) return done(deltas);
          scroller.scrollTop = Math.min(end, scroller.scrollTop + 1400);
          requestAnimationFrame(step);
        };
        requestAnimationFrame(step);
      }));
      const cpu = pageCpu(await browser.stopTracing());
      passes.push({ frames: frames.length, over: frames.filter((d) => d > 50).length, worst: Math.max(...frames.slice(1)), cpu: cpu.most });
    }
    const over = median(passes.map((p) => p.over));
    rows.push(['100,000 rows scrolled (50 rows a frame)', `${passes[0].frames} frames, ${over} over 50 ms, worst ${ms(median(passes.map((p) => p.worst)))}`,
      `longest task ${ms(median(passes.map((p) => p.cpu)))}`, '', '', `no frame over 50 ms: ${over === 0 ? 'met' : 'not met'}`]);
    await page.close();
  }
} finally {
  await browser.close();
  try {
    const port = sh('python3', [join(repo, 'scripts', 'hive.py'), 'get', 'Software\\Quillbright', 'Port']);
    const secret = sh('python3', [join(repo, 'scripts', 'hive.py'), 'get', 'Software\\Quillbright', 'Secret']);
    await fetch(`http://127.0.0.1:${port}/__qb/control/quit`, { method: 'POST', headers: { 'X-QB-Secret': secret } }).catch(() => {});
  } catch {
    // No service was started.
  }
  sh('bash', [join(repo, 'scripts', 'sample-site.sh'), 'stop', '--dir', siteDir]);
  rmSync(work, { recursive: true, force: true });
}

console.log(`Medians of ${RUNS} runs (the clock from untraced loads, CPU from ${RUNS} more, traced); CPU: the page's main thread and the service's threads. Load average at the end: ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}.`);
const head = ['what', 'folder compare (clock)', 'CPU: page', 'CPU: service', 'floor', 'aim'];
const widths = head.map((h, i) => Math.max(h.length, ...rows.map((r) => String(r[i]).length)));
const line = (r) => `| ${r.map((c, i) => String(c).padEnd(widths[i])).join(' | ')} |`;
console.log(line(head));
console.log(`|${widths.map((w) => '-'.repeat(w + 2)).join('|')}|`);
for (const r of rows) console.log(line(r));
