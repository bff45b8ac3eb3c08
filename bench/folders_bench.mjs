// The folder compare's benchmark (see folders.sh). Usage: node bench/folders_bench.mjs HELPER
import { execFileSync, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(join(repo, 'site', 'package.json'));
const { chromium } = require('playwright-core');
const helper = resolve(process.argv[2] ?? join(repo, 'build', 'QuillbrightHelper'));
const WAIT = 600_000;

const work = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), 'qb-folders-bench-'));
const bin = join(work, 'bin');
mkdirSync(bin);
const opened = join(work, 'opened');
writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >>'${opened}'\n`);
writeFileSync(join(bin, 'zenity'), '#!/bin/sh\nexit 0\n');
chmodSync(join(bin, 'xdg-open'), 0o755);
chmodSync(join(bin, 'zenity'), 0o755);
const env = {
  ...process.env, PATH: `${bin}:${process.env.PATH}`, XDG_CONFIG_HOME: join(work, 'config'),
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

function best(n, f) {
  let min = Infinity;
  for (let i = 0; i < n; i++) {
    const t = performance.now();
    f();
    min = Math.min(min, performance.now() - t);
  }
  return min;
}

const rows = [];
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox', '--disable-gpu', '--no-first-run'] });
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  context.setDefaultTimeout(WAIT);

  // 10,000 files in 500 folders, 1 % differing.
  const big = trees('big', 500, 20, 100);
  const diffMs = best(3, () => spawnSync('diff', ['-rq', big.left, big.right], { stdio: 'ignore' }));
  {
    const url = await compareUrl(big.left, big.right);
    const page = await context.newPage();
    const t0 = Date.now();
    await page.goto(url);
    await page.getByText(/^Finished/).waitFor({ timeout: WAIT });
    const ms = Date.now() - t0;
    const totals = (await page.locator('.fc-totals').innerText()).replace(/\s+/g, ' ');
    rows.push(['10,000 files, 500 folders, 1 % differ: to final totals', `${ms.toFixed(0)} ms (${totals})`, `${diffMs.toFixed(0)} ms`, `within 3× diff -rq (${(3 * diffMs).toFixed(0)} ms): ${ms <= 3 * diffMs ? 'met' : 'not met'}`]);
    await page.close();
  }

  // The first level of two 2,000-entry folders.
  const wide = trees('wide', 1, 2000, 0, true);
  {
    const url = await compareUrl(wide.left, wide.right);
    const page = await context.newPage();
    const t0 = Date.now();
    await page.goto(url);
    await page.locator('[role=treeitem]').first().waitFor({ timeout: WAIT });
    const ms = Date.now() - t0;
    const lsMs = best(3, () => spawnSync('ls', ['-l', wide.left, wide.right], { stdio: 'ignore' }));
    rows.push(['2,000 + 2,000 entries: first level shown', `${ms} ms`, `ls -l: ${lsMs.toFixed(0)} ms`, `under 500 ms: ${ms < 500 ? 'met' : 'not met'}`]);
    await page.close();
  }

  // Scrolling 100,000 rows.
  const many = trees('many', 100, 1000, 0);
  {
    const url = await compareUrl(many.left, many.right);
    const page = await context.newPage();
    await page.addInitScript(() => localStorage.setItem('qb.folders.quick', '1'));
    await page.goto(url);
    await page.getByText(/^Finished/).waitFor({ timeout: WAIT });
    await page.getByRole('button', { name: 'Expand all', exact: true }).click();
    await page.waitForFunction(() => (document.querySelector('.fc-tree')?.clientHeight ?? 0) > 100_000 * 27, null, { timeout: WAIT });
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
    const over = frames.filter((d) => d > 50).length;
    const worst = Math.max(...frames.slice(1));
    rows.push(['100,000 rows scrolled (50 rows a frame)', `${frames.length} frames, ${over} over 50 ms, worst ${worst.toFixed(1)} ms`, '', `no frame over 50 ms: ${over === 0 ? 'met' : 'not met'}`]);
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

const head = ['what', 'folder compare', 'floor', 'aim'];
const widths = head.map((h, i) => Math.max(h.length, ...rows.map((r) => String(r[i]).length)));
const line = (r) => `| ${r.map((c, i) => String(c).padEnd(widths[i])).join(' | ')} |`;
console.log(line(head));
console.log(`|${widths.map((w) => '-'.repeat(w + 2)).join('|')}|`);
for (const r of rows) console.log(line(r));
