// The compare pages' script under Node: reading the address, the line diff and the error texts
// on their own; then what the page reads through the file-access API of the real local service,
// with a session of two sample folders and one of two sample files; then the pages themselves in
// a document (jsdom), clicked through. jsdom is Debian's package, found through NODE_PATH:
//
//   NODE_PATH=/usr/share/nodejs node tests/site/compare_page_test.mjs PATH-TO-QuillbrightHelper

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';

import * as page from '../../site/assets/compare-1.mjs';

const { JSDOM } = createRequire(import.meta.url)('jsdom');

const site = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'site');
const exe = process.argv[2];
const work = mkdtempSync(join(tmpdir(), 'qb-compare-page-test-'));

test('the address gives the language and the token', () => {
  const token = 'ab'.repeat(32);
  const cases = [
    ['?lang=en', `#qb=${token}`, { lang: 'en', token }],
    ['?mode=folders&lang=zh-CN', `#qb=${token}`, { lang: 'zh-CN', token }],
    ['?lang=zh', '#qb=abc', { lang: 'zh-CN', token: 'abc' }],
    ['?lang=ZH-cn', '', { lang: 'zh-CN', token: '' }],
    ['?lang=zhx', '#qb=', { lang: 'en', token: '' }],
    ['?lang=fr', '#other=abc', { lang: 'en', token: '' }],
    ['', '#qb=abc', { lang: 'en', token: 'abc' }],
  ];
  for (const [search, hash, expected] of cases) {
    assert.deepEqual(page.parseAddress(search, hash), expected, `case: ${search} ${hash}`);
  }
});

test('every text exists in both languages', () => {
  assert.deepEqual(Object.keys(page.TEXTS['zh-CN']).sort(), Object.keys(page.TEXTS.en).sort());
  assert.equal(page.format('%s of %s', 1, 'two'), '1 of two');
});

test('the line diff keeps common lines and pairs the others in order', () => {
  const same = (i, j = i) => ({ kind: 'same', left: i, right: j });
  const row = (kind, left, right) => ({ kind, left, right });
  const cases = [
    [[], [], []],
    [['a', 'b'], ['a', 'b'], [same(0), same(1)]],
    [['a', 'b', 'c'], ['a', 'x', 'c'], [same(0), row('changed', 1, 1), same(2)]],
    [['a', 'c'], ['a', 'b', 'c'], [same(0), row('added', null, 1), same(1, 2)]],
    [['a', 'b', 'c'], ['a', 'c'], [same(0), row('removed', 1, null), same(2, 1)]],
    [[], ['a', 'b'], [row('added', null, 0), row('added', null, 1)]],
    // A moved line: the longest common run is kept.
    [
      ['x', 'a', 'b', 'c'],
      ['a', 'b', 'c', 'x'],
      [row('removed', 0, null), same(1, 0), same(2, 1), same(3, 2), row('added', null, 3)],
    ],
    [
      ['a', 'b', 'c', 'd'],
      ['a', 'B', 'C', 'x', 'd'],
      [same(0), row('changed', 1, 1), row('changed', 2, 2), row('added', null, 3), same(3, 4)],
    ],
  ];
  for (const [a, b, expected] of cases) {
    assert.deepEqual(page.diffLines(a, b), expected, `case: ${a} | ${b}`);
  }
  // Past the cell limit, the middle counts as changed as a whole; the common ends stay.
  assert.deepEqual(page.diffLines(['a', 'b', 'c', 'z'], ['a', 'c', 'b', 'z'], 3), [
    same(0),
    row('changed', 1, 1),
    row('changed', 2, 2),
    same(3),
  ]);
});

test('lines and text of file bytes', () => {
  for (const [text, lines] of [
    ['', []],
    ['\n', ['']],
    ['a\nb\n', ['a', 'b']],
    ['a\r\nb', ['a', 'b']],
    ['a\rb\n\n', ['a', 'b', '']],
  ]) {
    assert.deepEqual(page.splitLines(text), lines, `case: ${JSON.stringify(text)}`);
  }
  const utf8 = new TextEncoder().encode('\ufeff文件 ü\n');
  assert.equal(page.decodeText(utf8), '文件 ü\n');
  assert.equal(page.decodeText(new Uint8Array([0x61, 0xff, 0x62])), null);
  assert.equal(page.decodeText(new Uint8Array([0xe6, 0x96])), null, 'a character cut short');
});

test('error replies read as text', () => {
  const cases = [
    [401, 'text/plain; charset=utf-8', 'unknown session\n', 'unknown session'],
    [400, 'application/json', '{"error":"upstream refused"}', 'upstream refused'],
    [502, 'application/json; charset=utf-8', '{"message":"no route"}', 'no route'],
    [500, 'application/json', 'not json\n', 'not json'],
    [502, null, '', 'HTTP 502'],
    [500, 'text/plain', 'x'.repeat(5000), 'x'.repeat(1000)],
  ];
  for (const [status, type, body, expected] of cases) {
    const name = `case: ${status} ${body.slice(0, 30)}`;
    assert.equal(page.errorText(status, type, body), expected, name);
  }
  const texts = page.TEXTS.en;
  assert.equal(
    page.describeError(new page.ApiError(404, 'open /x: no such file'), texts),
    'The local service answered 404: open /x: no such file',
  );
  assert.equal(page.describeError(new page.ApiError(0, 'unreachable'), texts), texts.unreachable);
});

// ---- Against the real service ----


let service = null;
let base = '';
let secret = '';
const left = join(work, 'left');
const right = join(work, 'right');
const ODD = 'a+b c 文件.txt';

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

async function control(path, body) {
  return fetch(base + path, {
    method: body === undefined ? 'GET' : 'POST',
    headers: { 'X-QB-Secret': secret },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(5000),
  });
}

async function newSession(leftPath, rightPath) {
  const answer = await control('/__qb/control/session', { left: leftPath, right: rightPath });
  assert.equal(answer.status, 200, await answer.clone().text());
  return (await answer.json()).token;
}

function write(path, content, mtime) {
  writeFileSync(path, content);
  if (mtime !== undefined) utimesSync(path, mtime, mtime);
}

describe('against the real service', () => {
  before(async () => {
    assert.ok(exe, 'usage: compare_page_test.mjs PATH-TO-QuillbrightHelper');
    const time = new Date('2024-05-01T10:00:00Z');
    for (const side of [left, right]) mkdirSync(join(side, 'sub'), { recursive: true });
    write(join(left, 'same.txt'), 'same\n', time);
    write(join(right, 'same.txt'), 'same\n', time);
    write(join(left, 'changed.txt'), 'one\ntwo\nthree\n');
    write(join(right, 'changed.txt'), 'one\n2\nthree\nfour\n');
    write(join(left, 'only-left.txt'), 'left\n');
    write(join(right, 'only-right.bin'), Buffer.from([0xff, 0x00, 0xfe]));
    write(join(left, ODD), '左\n');
    write(join(right, ODD), '右边\n');
    write(join(left, 'sub', 'inner.txt'), 'inner\n');
    write(join(right, 'sub', 'inner.txt'), 'inner, changed\n');
    write(join(right, 'sub', 'more.txt'), 'more\n');
    mkdirSync(join(left, 'left-folder'));
    write(join(left, 'left-folder', 'x.txt'), 'x');

    const port = await freePort();
    secret = randomBytes(32).toString('hex');
    base = `http://127.0.0.1:${port}`;
    const flags = ['--port', String(port), '--secret', secret, '--site', 'http://127.0.0.1:9'];
    service = spawn(exe, ['serve', ...flags, '--cache', ''], {
      stdio: ['ignore', 'inherit', 'inherit'],
    });
    for (let attempt = 0; attempt < 100; attempt++) {
      const hello = await control('/__qb/control/hello').catch(() => null);
      if (hello?.status === 200) return;
      await sleep(50);
    }
    assert.fail('the service did not answer its hello');
  });

  after(() => {
    service?.kill();
    rmSync(work, { recursive: true, force: true });
  });

  test('a folder session: the description and both listings merged', async () => {
    const api = page.makeApi(await newSession(left, right), { base });
    const session = await api.session();
    assert.equal(session.kind, 'folders');
    assert.equal(session.tool, 'code');
    assert.deepEqual([session.left.name, session.right.name], ['left', 'right']);
    assert.match(session.version, /^\d+\.\d+\.\d+$/);

    const top = await page.loadFolder(api, '');
    assert.equal(top.leftError, null);
    assert.equal(top.rightError, null);
    assert.deepEqual(
      top.rows.map((row) => [row.name, row.state, row.dir]),
      [
        ['left-folder', 'leftOnly', true],
        ['sub', 'folder', true],
        [ODD, 'changed', false],
        ['changed.txt', 'changed', false],
        ['only-left.txt', 'leftOnly', false],
        ['only-right.bin', 'rightOnly', false],
        ['same.txt', 'same', false],
      ],
    );
    const sameRow = top.rows.find((row) => row.name === 'same.txt');
    assert.equal(sameRow.left.size, 5);
    assert.equal(sameRow.left.mtime, Date.parse('2024-05-01T10:00:00Z'));

    // Opening a folder lists the same relative path on both sides.
    const sub = await page.loadFolder(api, page.joinPath('', 'sub'));
    assert.deepEqual(
      sub.rows.map((row) => [row.name, row.state]),
      [
        ['inner.txt', 'changed'],
        ['more.txt', 'rightOnly'],
      ],
    );
    assert.equal(page.parentPath('sub'), '');
    assert.equal(page.parentPath('sub/deeper'), 'sub');

    // A folder missing on one side lists the other, with the missing side's error.
    const lopsided = await page.loadFolder(api, 'left-folder');
    assert.equal(lopsided.leftError, null);
    assert.equal(lopsided.rightError.status, 404);
    assert.match(
      page.describeError(lopsided.rightError, page.TEXTS.en),
      /^The local service answered 404: .*left-folder/,
    );
    assert.deepEqual(lopsided.rows.map((row) => [row.name, row.state]), [['x.txt', 'leftOnly']]);
  });

  test('a folder session: opening a file shows both sides of its relative path', async () => {
    const api = page.makeApi(await newSession(left, right), { base });

    const changed = await page.loadFiles(api, 'changed.txt');
    assert.deepEqual(changed.left, { state: 'text', size: 14, lines: ['one', 'two', 'three'] });
    assert.deepEqual(changed.right.lines, ['one', '2', 'three', 'four']);
    assert.deepEqual(
      changed.rows.map((row) => row.kind),
      ['same', 'changed', 'same', 'added'],
    );

    // A name with a plus, a space and Chinese reaches the service as it is.
    const odd = await page.loadFiles(api, ODD);
    assert.deepEqual([odd.left.lines, odd.right.lines], [['左'], ['右边']]);

    const nested = await page.loadFiles(api, 'sub/inner.txt');
    assert.deepEqual(nested.rows, [{ kind: 'changed', left: 0, right: 0 }]);

    // Bytes that are no UTF-8 show as a size; a side without the file shows the service's error.
    const binary = await page.loadFiles(api, 'only-right.bin');
    assert.deepEqual(binary.right, { state: 'binary', size: 3 });
    assert.equal(binary.left.state, 'error');
    assert.equal(binary.left.error.status, 404);
    assert.equal(binary.rows, null);

    // Past the size limit a file is not read.
    const large = await page.loadFiles(api, 'changed.txt', 15);
    assert.deepEqual([large.left, large.right], [
      { state: 'text', size: 14, lines: ['one', 'two', 'three'] },
      { state: 'large', size: 17 },
    ]);

    // A folder is no file, and a path out of the compared folder is refused.
    for (const [path, status, message] of [
      ['sub', 404, 'file does not exist'],
      ['../left/same.txt', 400, 'bad path'],
    ]) {
      const refused = await page.loadFiles(api, path);
      for (const side of [refused.left, refused.right]) {
        assert.equal(side.state, 'error', path);
        assert.equal(side.error.status, status, path);
        assert.equal(side.error.message, message, path);
      }
    }
  });

  test('a file session: the compared files themselves', async () => {
    const token = await newSession(join(left, 'changed.txt'), join(right, 'changed.txt'));
    const api = page.makeApi(token, { base });
    const session = await api.session();
    assert.equal(session.kind, 'files');
    assert.deepEqual([session.left.name, session.right.name], ['changed.txt', 'changed.txt']);
    const files = await page.loadFiles(api, '');
    assert.deepEqual(
      files.rows.map((row) => row.kind),
      ['same', 'changed', 'same', 'added'],
    );
    await api.ping();
  });

  test('an unknown session and a service that is gone read as errors', async () => {
    const stranger = page.makeApi('0'.repeat(64), { base });
    await assert.rejects(stranger.session(), {
      name: 'ApiError',
      status: 401,
      message: 'unknown session',
    });
    const side = await page.loadSide(stranger, 'left', '');
    assert.equal(side.error.status, 401);

    const gone = page.makeApi('0'.repeat(64), { base: `http://127.0.0.1:${await freePort()}` });
    const error = await gone.session().catch((e) => e);
    assert.equal(error.status, 0);
    assert.equal(page.describeError(error, page.TEXTS['zh-CN']), page.TEXTS['zh-CN'].unreachable);
  });

  // Loads a page of site/ at the service's origin with the address the compare command opens,
  // and runs its script; the page asks the API through Node's fetch.
  async function openPage(file, query, token) {
    const html = readFileSync(join(site, file), 'utf8');
    const { window } = new JSDOM(html, { url: `${base}/${file}${query}#qb=${token}` });
    const pageFetch = (address, init) => fetch(new URL(address, window.location.href), init);
    await page.start(window, pageFetch);
    return window;
  }

  // Waits for what a click started to show up.
  async function shown(find) {
    for (let attempt = 0; attempt < 500; attempt++) {
      const found = find();
      if (found) return found;
      await sleep(10);
    }
    assert.fail(`never shown: ${find}`);
  }

  const texts = (nodes) => [...nodes].map((node) => node.textContent);

  test('the folder page in Chinese: its listing, a file and a folder opened', async () => {
    const token = await newSession(left, right);
    const window = await openPage('code.html', '?mode=folders&lang=zh-CN', token);
    try {
      const doc = window.document;
      assert.equal(doc.title, '代码比较 · Quillbright');
      assert.equal(doc.documentElement.lang, 'zh-CN');
      assert.equal(doc.getElementById('home').getAttribute('href'), '/zh/');
      assert.match(
        doc.getElementById('session').textContent,
        /^左侧：left · 右侧：right · 两个文件夹 · 助手 \d/,
      );
      const rows = [...doc.querySelectorAll('.listing tbody tr')];
      assert.deepEqual(
        rows.map((row) => [row.className, row.querySelector('.entry').textContent]),
        [
          ['leftOnly', 'left-folder/'],
          ['folder', 'sub/'],
          ['changed', ODD],
          ['changed', 'changed.txt'],
          ['leftOnly', 'only-left.txt'],
          ['rightOnly', 'only-right.bin'],
          ['same', 'same.txt'],
        ],
      );
      const entry = (name) =>
        [...doc.querySelectorAll('.entry')].find((node) => node.textContent === name);

      entry('changed.txt').click();
      const diff = await shown(() => doc.querySelector('.detail .diff'));
      assert.equal(doc.querySelector('.detail .summary').textContent, '不同的行：2。');
      assert.deepEqual(
        [...diff.rows].map((row) => [row.className, ...texts(row.cells)]),
        [
          ['same', '1', 'one', '1', 'one'],
          ['changed', '2', 'two', '2', '2'],
          ['same', '3', 'three', '3', 'three'],
          ['added', '', '', '4', 'four'],
        ],
      );

      entry('only-right.bin').click();
      await shown(() => doc.querySelector('.detail .error'));
      const [missing, binary] = texts(doc.querySelectorAll('.detail .side p'));
      assert.match(missing, /^本地服务返回 404：.*only-right\.bin/);
      assert.equal(binary, '不是文本：3 字节');

      entry('sub/').click();
      await shown(() => doc.querySelector('.path')?.textContent === 'sub');
      assert.deepEqual(texts(doc.querySelectorAll('.listing .entry')), ['inner.txt', 'more.txt']);
      doc.querySelector('.toolbar button').click();
      await shown(() => doc.querySelector('.path')?.textContent === '顶层');
      assert.equal(doc.querySelector('.toolbar button').disabled, true);
    } finally {
      window.close();
    }
  });

  test('the table page in English for two files; a page without a session says why', async () => {
    const token = await newSession(join(left, 'changed.txt'), join(right, 'changed.txt'));
    const cases = [
      ['workspace.html', '?lang=en', token, 'Lines that differ: 2.'],
      ['data.html', '?lang=en', '0'.repeat(64), 'The local service answered 401: unknown session'],
      ['code.html', '?lang=en', '', page.TEXTS.en.noToken],
      ['code.html', '?lang=zh-CN', '', page.TEXTS['zh-CN'].noToken],
    ];
    for (const [file, query, sessionToken, expected] of cases) {
      const window = await openPage(file, query, sessionToken);
      try {
        const main = window.document.getElementById('compare');
        const shownText = ['.summary', '.error', '.note']
          .map((selector) => main.querySelector(selector))
          .find(Boolean)?.textContent;
        assert.equal(shownText, expected, `case: ${file}${query}`);
      } finally {
        window.close();
      }
    }
  });
});
