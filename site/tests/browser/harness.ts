// The browser tests' world: the built site served by nginx (scripts/sample-site.sh), the real
// helper's select and compare with a stand-in xdg-open and zenity, the service that compare
// starts, and Debian's Chromium driven by playwright-core. It builds nothing: CTest builds the
// site and the executable first.
//
//   const world = useWorld();                       // in a test file: one world per file
//   const page = await world.get().compare(left, right, { lang: 'zh-CN' });
//
// A failing test leaves a screenshot of every open page in $QB_SCREENSHOTS (CTest points it into
// the build folder).
import { execFileSync, spawnSync } from 'node:child_process';
import { appendFileSync, closeSync, existsSync, openSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { type Browser, type BrowserContext, type Page, chromium } from 'playwright-core';
import { afterAll, beforeAll, beforeEach } from 'vitest';

export const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');
/** A hang detector, never a speed goal. */
export const WAIT = 60_000;

export interface CompareOptions {
  /** The language the helper runs in, so the compare address carries it. */
  lang?: 'en' | 'zh-CN';
}

export interface World {
  /** A scratch folder of the test file's own, removed at the end. */
  work: string;
  /** The site's origin as nginx serves it. */
  site: string;
  browser: Browser;
  context: BrowserContext;
  /** The settings and data folders the helper runs with. */
  env: NodeJS.ProcessEnv;
  /** Writes a file under `work` and answers its path. */
  file(name: string, content: string | Uint8Array): string;
  /** Runs `select left` and `compare right` as the verbs do; answers the compare address. */
  compareUrl(left: string, right: string, options?: CompareOptions): Promise<string>;
  /** compareUrl, then a new page at that address, waiting for it to load. */
  compare(left: string, right: string, options?: CompareOptions): Promise<Page>;
  /** The running service's port and control secret, from the settings. */
  service(): { port: number; secret: string };
  /** Asks the service to quit and waits until it no longer answers. */
  quitService(): Promise<void>;
  stopSite(): void;
  /** Starts nginx again on the same port. */
  startSite(): void;
  /** Ends the service, nginx and the browser, and removes `work`. */
  close(): Promise<void>;
}

/** The helper executable under test: $QB_EXE, else the Linux build's. */
export function helperPath(): string {
  return process.env.QB_EXE ?? join(repo, 'build', 'QuillbrightHelper');
}

function sh(command: string, args: string[], env?: NodeJS.ProcessEnv): string {
  return execFileSync(command, args, { encoding: 'utf8', env, timeout: WAIT, stdio: ['ignore', 'pipe', 'pipe'] }).trim();
}

/**
 * Runs the helper to its end. Its output goes to the file `log` (without a display its message
 * boxes are written there), never to a pipe: the service it starts detached must not hold one
 * of ours open (under Wine it would).
 */
function run(command: string, args: string[], env: NodeJS.ProcessEnv, log: string, cwd?: string): void {
  appendFileSync(log, `$ ${[command, ...args].join(' ')}\n`);
  const fd = openSync(log, 'a');
  try {
    const result = spawnSync(command, args, { env, cwd, timeout: WAIT, stdio: ['ignore', fd, fd] });
    if (result.error) throw result.error;
  } finally {
    closeSync(fd);
  }
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

async function until<T>(what: string | (() => string), probe: () => T | undefined | null | false | Promise<T | undefined | null | false>): Promise<T> {
  const end = Date.now() + WAIT;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${typeof what === 'string' ? what : what()}`);
    await sleep(100);
  }
}

/**
 * The address a stand-in xdg-open received: a URL, or a file whose meta refresh names it.
 */
export function addressFrom(argument: string): string {
  if (/^https?:\/\//.test(argument)) return argument;
  const html = readFileSync(argument, 'utf8');
  const match = /http-equiv="refresh"\s+content="0;\s*url=([^"]+)"/i.exec(html);
  if (!match) throw new Error(`no address in ${argument}`);
  return match[1].replace(/&quot;/g, '"').replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&#39;/g, "'").replace(/&amp;/g, '&');
}

export interface WorldOptions {
  /**
   * The Windows exe under Wine ($QB_EXE, run inside the Wine environment that
   * scripts/wine-env.sh sets up): settings in Wine's registry, paths relative to the files'
   * folder, the browser still on Linux.
   */
  wine?: boolean;
}

export async function startWorld(options: WorldOptions = {}): Promise<World> {
  const base = process.env.TMPDIR ?? tmpdir();
  mkdirSync(base, { recursive: true });
  const work = mkdtempSync(join(base, 'qb-browser-'));
  const bin = join(work, 'bin');
  mkdirSync(bin);
  const opened = join(work, 'opened');
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >>'${opened}'\n`);
  writeFileSync(join(bin, 'zenity'), `#!/bin/sh\nprintf '%s\\n' "$*" >>'${join(work, 'boxes')}'\n`);
  chmodSync(join(bin, 'xdg-open'), 0o755);
  chmodSync(join(bin, 'zenity'), 0o755);
  const env: NodeJS.ProcessEnv = {
    ...process.env,
    PATH: `${bin}:${process.env.PATH}`,
    XDG_CONFIG_HOME: join(work, 'config'),
    XDG_DATA_HOME: join(work, 'data'),
    // The service's single-instance lock lives here: each world runs a service of its own.
    XDG_RUNTIME_DIR: join(work, 'run'),
  };
  // Without a display the Linux helper's message boxes go to standard error; Wine keeps the
  // virtual display it was started with.
  if (!options.wine) Object.assign(env, { DISPLAY: '', WAYLAND_DISPLAY: '' });
  delete env.LOCALAPPDATA;
  mkdirSync(env.XDG_CONFIG_HOME!, { recursive: true });
  mkdirSync(env.XDG_DATA_HOME!, { recursive: true });
  mkdirSync(env.XDG_RUNTIME_DIR!, { recursive: true, mode: 0o700 });

  const siteDir = join(work, 'site');
  const siteScript = join(repo, 'scripts', 'sample-site.sh');
  const site = sh('bash', [siteScript, 'start', '--dir', siteDir]);
  const sitePort = new URL(site).port;

  const browser = await chromium.launch({
    executablePath: process.env.QB_CHROMIUM ?? '/usr/bin/chromium',
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
    timeout: WAIT,
  });
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  context.setDefaultTimeout(WAIT);

  const exe = helperPath();
  const boxes = join(work, 'boxes');
  const files = join(work, 'files');
  mkdirSync(files);
  const key = 'HKCU\\Software\\Quillbright';
  const setting = {
    get: (name: string): string => {
      if (!options.wine) return sh('python3', [join(repo, 'scripts', 'hive.py'), 'get', 'Software\\Quillbright', name], env);
      // "    Port    REG_DWORD    0x5208"
      const out = sh('wine', ['reg', 'query', key, '/v', name], env);
      const match = new RegExp(`^\\s*${name}\\s+(REG_\\w+)\\s+(.*)$`, 'm').exec(out);
      if (!match) throw new Error(`no ${name} in ${out}`);
      return match[1] === 'REG_DWORD' ? String(Number(match[2].trim())) : match[2].trim();
    },
    set: (name: string, value: string) => {
      if (options.wine) sh('wine', ['reg', 'add', key, '/v', name, '/t', 'REG_SZ', '/d', value, '/f'], env);
      else sh('python3', [join(repo, 'scripts', 'hive.py'), 'set', 'Software\\Quillbright', name, value], env);
    },
  };
  // Under Wine the paths go relative to the files' folder, which Wine maps to a drive.
  const helper = (command: string, path: string) =>
    options.wine
      ? run('wine', [exe, command, relative(files, path)], { ...env, PWD: files }, boxes, files)
      : run(exe, [command, path], env, boxes);

  const world: World = {
    work,
    site,
    browser,
    context,
    env,
    file(name, content) {
      const path = join(files, name);
      mkdirSync(dirname(path), { recursive: true });
      writeFileSync(path, content);
      return path;
    },
    async compareUrl(left, right, options = {}) {
      const langEnv = options.lang === 'zh-CN' ? { LANGUAGE: 'zh_CN', LC_ALL: 'zh_CN.UTF-8', LANG: 'zh_CN.UTF-8' } : { LANGUAGE: 'en', LC_ALL: 'C.UTF-8', LANG: 'C.UTF-8' };
      Object.assign(env, langEnv);
      const before = existsSync(opened) ? readFileSync(opened, 'utf8') : '';
      helper('select', left);
      setting.set('Site', site);
      helper('compare', right);
      const line = await until(() => `the browser to be opened (the helper said: ${existsSync(boxes) ? readFileSync(boxes, 'utf8') : 'nothing'})`, () => {
        const now = existsSync(opened) ? readFileSync(opened, 'utf8') : '';
        return now.length > before.length && now.endsWith('\n') ? now.slice(before.length).trim() : null;
      });
      return addressFrom(line);
    },
    async compare(left, right, options) {
      const url = await world.compareUrl(left, right, options);
      const page = await context.newPage();
      await page.goto(url);
      return page;
    },
    service() {
      return { port: Number(setting.get('Port')), secret: setting.get('Secret') };
    },
    async quitService() {
      const { port, secret } = world.service();
      try {
        await fetch(`http://127.0.0.1:${port}/__qb/control/quit`, { method: 'POST', headers: { 'X-QB-Secret': secret }, signal: AbortSignal.timeout(WAIT) });
      } catch {
        // Gone already.
      }
      await until('the service to end', async () => {
        try {
          await fetch(`http://127.0.0.1:${port}/__qb/control/hello`, { signal: AbortSignal.timeout(2_000) });
          return false;
        } catch {
          return true;
        }
      });
    },
    stopSite() {
      sh('bash', [siteScript, 'stop', '--dir', siteDir]);
    },
    startSite() {
      sh('bash', [siteScript, 'start', '--port', sitePort, '--dir', siteDir]);
    },
    close: async () => {},
  };
  world.close = async () => {
    await browser.close().catch(() => {});
    try {
      if (options.wine || existsSync(join(env.XDG_CONFIG_HOME!, 'quillbright'))) await world.quitService();
    } catch {
      // No service was started.
    }
    try {
      world.stopSite();
    } catch {
      // Stopped already.
    }
    // Under Wine the settings are the prefix's, which the Windows unit tests read after this
    // run: the site set here goes again.
    if (options.wine) {
      try {
        sh('wine', ['reg', 'delete', key, '/v', 'Site', '/f'], env);
      } catch {
        // Never set.
      }
    }
    rmSync(work, { recursive: true, force: true });
  };
  return world;
}

/** Screenshots of every open page, named after the test, into $QB_SCREENSHOTS. */
export async function screenshots(context: BrowserContext, name: string): Promise<string[]> {
  const folder = process.env.QB_SCREENSHOTS ?? join(repo, 'build', 'browser-screenshots');
  mkdirSync(folder, { recursive: true });
  const safe = name.replace(/[^\w.-]+/g, '_').slice(0, 120);
  const paths: string[] = [];
  let n = 0;
  for (const page of context.pages()) {
    const path = join(folder, `${safe}${n ? `-${n}` : ''}.png`);
    n++;
    try {
      await page.screenshot({ path, fullPage: false, timeout: 10_000 });
      paths.push(path);
    } catch {
      // A closed or crashed page has no picture.
    }
  }
  return paths;
}

/**
 * One world for the calling test file: started before its first test, ended after its last;
 * each failing test leaves screenshots. `get()` answers the world inside tests.
 */
export function useWorld(options: WorldOptions = {}): { get(): World } {
  let world: World | null = null;
  beforeAll(async () => {
    world = await startWorld(options);
  });
  afterAll(async () => {
    await world?.close();
    world = null;
  });
  beforeEach((context) => {
    context.onTestFailed(async () => {
      if (!world) return;
      const paths = await screenshots(world.context, `${context.task.file?.name ?? ''}-${context.task.name}`);
      for (const path of paths) console.error(`screenshot: ${path}`);
    });
  });
  return {
    get() {
      if (!world) throw new Error('the world has not started');
      return world;
    },
  };
}
