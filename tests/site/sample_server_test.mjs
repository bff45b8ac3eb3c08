// The built site as scripts/sample-site.sh serves it with nginx: every page and asset carries an
// entity tag and answers 304 when it matches, with the headers the pages rely on; each page
// loads only files of its own origin that exist, with no inline script or style, and every
// asset's name carries its content hash; the stop form ends the server.
//
//   node tests/site/sample_server_test.mjs

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const script = join(repo, 'scripts', 'sample-site.sh');
const dir = mkdtempSync(join(tmpdir(), 'qb-sample-site-test-'));
let base = '';

// The pages the compare address and the home command name.
const PAGES = [
  '/code.html?lang=en',
  '/code.html?mode=folders&lang=zh-CN',
  '/workspace.html?lang=en',
  '/data.html?lang=zh-CN',
  '/en/?from=explorer',
  '/zh/?from=explorer',
];

const run = (...args) => execFileSync('bash', [script, ...args], { encoding: 'utf8' }).trim();

before(() => {
  base = run('start', '--dir', dir);
  assert.match(base, /^http:\/\/127\.0\.0\.1:\d+$/);
});

after(() => {
  run('stop', '--dir', dir);
  rmSync(dir, { recursive: true, force: true });
});

const get = (path, headers = {}) =>
  fetch(new URL(path, base), { headers, redirect: 'manual', signal: AbortSignal.timeout(10_000) });

// Fetches `path`, checks that it answers 200 with an entity tag that gives 304 when it matches
// and 200 when it does not, and returns the first answer's headers and body.
async function fetchWithEntityTag(path) {
  const first = await get(path);
  assert.equal(first.status, 200, path);
  const body = await first.text();
  const tag = first.headers.get('ETag');
  assert.match(tag ?? '', /^"[^"]+"$/, `${path}: a strong entity tag`);
  const again = await get(path, { 'If-None-Match': tag });
  assert.equal(again.status, 304, `${path}: If-None-Match ${tag}`);
  assert.equal(await again.text(), '', `${path}: no body with 304`);
  const other = await get(path, { 'If-None-Match': '"another"' });
  assert.equal(other.status, 200, `${path}: a tag that does not match`);
  assert.equal(await other.text(), body, path);
  return { headers: first.headers, body };
}

// Every address a document refers to: src and href of a page, url() of a style sheet, the
// module imports of a script (minified: `from"./x.js"`, `import("./x.js")`).
function references(text, kind) {
  const patterns = {
    html: [/\b(?:src|href)\s*=\s*["']([^"']*)["']/gi],
    css: [/url\(\s*["']?([^"')]+)["']?\s*\)/gi],
    js: [/\bfrom\s*["'](\.{0,2}\/[^"']+)["']/g, /\bimport\(\s*["'](\.{0,2}\/[^"']+)["']/g],
  }[kind];
  return patterns.flatMap((pattern) => [...text.matchAll(pattern)].map((match) => match[1]));
}

// Walks a page and what it loads: every reference resolves to this origin and answers with its
// entity tag; assets come with their immutable caching. `seen` holds the paths checked.
async function checkReferences(pageUrl, text, seen, kind = 'html') {
  for (const reference of references(text, kind)) {
    const target = new URL(reference, pageUrl);
    const name = `${pageUrl}: ${reference} is not same-origin`;
    assert.equal(target.origin, new URL(base).origin, name);
    const key = target.pathname;
    if (seen.has(key)) continue;
    seen.add(key);
    const { headers, body } = await fetchWithEntityTag(key);
    assert.equal(headers.get('X-Content-Type-Options'), 'nosniff', key);
    if (key.startsWith('/assets/')) {
      assert.match(headers.get('Cache-Control') ?? '', /\bimmutable\b/, key);
      assert.match(key, /-[\w-]{8}\.[a-z0-9]+$/, `${key}: an asset's name carries its content hash`);
    }
    if (key.endsWith('.css')) assert.match(headers.get('Content-Type'), /^text\/css\b/, key);
    if (key.endsWith('.js')) assert.match(headers.get('Content-Type'), /^text\/javascript\b/, key);
    if (key.endsWith('.svg')) assert.match(headers.get('Content-Type'), /^image\/svg\+xml\b/, key);
    if (key.endsWith('.css')) await checkReferences(target, body, seen, 'css');
    if (key.endsWith('.js')) await checkReferences(target, body, seen, 'js');
  }
}

test('every page answers with its entity tag, its headers and only its own origin', async () => {
  const seen = new Set();
  for (const path of PAGES) {
    const { headers, body } = await fetchWithEntityTag(path);
    assert.equal(headers.get('Content-Type'), 'text/html; charset=utf-8', path);
    assert.equal(headers.get('X-Content-Type-Options'), 'nosniff', path);
    assert.equal(headers.get('Cache-Control'), 'no-cache', path);
    const policy = headers.get('Content-Security-Policy') ?? '';
    assert.match(policy, /default-src 'self'/, path);
    assert.doesNotMatch(policy, /unsafe-|\*/, path);

    // Under that policy only script and style files of this origin run.
    const scripts = [...body.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)];
    for (const [, attributes, content] of scripts) {
      assert.match(attributes, /\bsrc=/, `${path}: inline script`);
      assert.equal(content.trim(), '', `${path}: inline script`);
    }
    const inline = /<style\b|\sstyle\s*=|\son[a-z]+\s*=/i;
    assert.doesNotMatch(body, inline, `${path}: inline style or handler`);

    const compare = !path.includes('/?');
    if (compare) {
      const page = path.replace(/^\/(\w+)\.html.*/, '$1');
      assert.match(body, new RegExp(`<script type="module" crossorigin src="/assets/${page}-[\\w-]{8}\\.js"></script>`), path);
    }
    await checkReferences(new URL(path, base), body, seen);
  }
  // The scripts, their shared modules and the style sheets were all reached.
  const reached = [...seen].join(' ');
  for (const kind of [/\/assets\/code-[\w-]+\.js/, /\/assets\/[\w-]+\.css/]) assert.match(reached, kind);
});

test('the bare origin and a folder without its slash redirect within the site', async () => {
  for (const [path, status, location] of [
    ['/', 302, '/en/'],
    ['/zh', 301, '/zh/'],
  ]) {
    const answer = await get(path);
    assert.equal(answer.status, status, path);
    assert.equal(answer.headers.get('Location'), location, path);
  }
  const missing = await get('/assets/nothing-1.mjs');
  assert.equal(missing.status, 404);
  assert.equal(missing.headers.get('Cache-Control'), null, 'a missing asset is not kept');
});

test('the stop form ends the server', () => {
  const pid = Number(readFileSync(join(dir, 'nginx.pid'), 'utf8'));
  run('stop', '--dir', dir);
  assert.equal(existsSync(join(dir, 'nginx.pid')), false);
  assert.throws(() => process.kill(pid, 0), { code: 'ESRCH' });
});
