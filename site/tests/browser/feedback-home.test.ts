// The feedback form through the real relay: the service runs in test mode with --feedback naming
// an endpoint of this test's own on loopback, which records what arrives and answers as told.
// And the home pages, which a person reaches from the file manager's "Visit Quillbright website".
import { type ChildProcess, spawn } from 'node:child_process';
import { type IncomingHttpHeaders, createServer } from 'node:http';
import { type AddressInfo, createServer as createNetServer } from 'node:net';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { WAIT, helperPath, useWorld } from './harness';

const world = useWorld();

interface Received {
  method: string;
  headers: IncomingHttpHeaders;
  body: Buffer;
}
const received: Received[] = [];
/** Status 0: the endpoint drops the connection without answering. */
const answers: { status: number; body: string }[] = [];
const endpoint = createServer((req, res) => {
  const chunks: Buffer[] = [];
  req.on('data', (c: Buffer) => chunks.push(c));
  req.on('end', () => {
    received.push({ method: req.method ?? '', headers: req.headers, body: Buffer.concat(chunks) });
    const answer = answers.shift() ?? { status: 200, body: '{"ok":true}' };
    if (answer.status === 0) return void req.socket.destroy();
    res.writeHead(answer.status, { 'Content-Type': 'application/json' }).end(answer.body);
  });
});
let service: ChildProcess | null = null;
let origin = '';
const secret = 'f'.repeat(64);

async function freePort(): Promise<number> {
  const probe = createNetServer();
  await new Promise<void>((resolve) => probe.listen(0, '127.0.0.1', resolve));
  const { port } = probe.address() as AddressInfo;
  await new Promise((resolve) => probe.close(resolve));
  return port;
}

beforeAll(async () => {
  await new Promise<void>((resolve) => endpoint.listen(0, '127.0.0.1', resolve));
  const feedbackUrl = `http://127.0.0.1:${(endpoint.address() as AddressInfo).port}/api/v1/feedback`;
  const w = world.get();
  const port = await freePort();
  service = spawn(helperPath(), ['serve', '--port', String(port), '--secret', secret, '--site', w.site, '--cache', '', '--feedback', feedbackUrl], {
    env: w.env,
    stdio: 'ignore',
  });
  origin = `http://127.0.0.1:${port}`;
  const end = Date.now() + WAIT;
  for (;;) {
    try {
      const hello = await fetch(`${origin}/__qb/control/hello`, { headers: { 'X-QB-Secret': secret } });
      if (hello.ok) break;
    } catch {
      // Not listening yet.
    }
    if (Date.now() > end) throw new Error('the test-mode service did not start');
    await new Promise((r) => setTimeout(r, 100));
  }
});

afterAll(async () => {
  if (service) {
    await fetch(`${origin}/__qb/control/quit`, { method: 'POST', headers: { 'X-QB-Secret': secret } }).catch(() => {});
    service.kill();
  }
  await new Promise((resolve) => endpoint.close(resolve));
});

async function dataPage(): Promise<Page> {
  const w = world.get();
  const left = w.file('f/left.json', '{"a":1}');
  const right = w.file('f/right.json', '{"a":2}');
  const reply = await fetch(`${origin}/__qb/control/session`, {
    method: 'POST',
    headers: { 'X-QB-Secret': secret },
    body: JSON.stringify({ left, right }),
  });
  const { token } = (await reply.json()) as { token: string };
  const page = await w.context.newPage();
  await page.goto(`${origin}/data.html?lang=en#qb=${token}`);
  await page.waitForSelector('.qb-data[data-ready="true"]');
  return page;
}

/** The named parts of a multipart body: headers and bytes. */
function parts(body: Buffer, contentType: string): Map<string, { head: string; data: Buffer }> {
  const boundary = /boundary=(?:"([^"]+)"|([^;]+))/.exec(contentType);
  const mark = Buffer.from(`--${boundary?.[1] ?? boundary?.[2]}`);
  const out = new Map<string, { head: string; data: Buffer }>();
  let at = body.indexOf(mark);
  while (at >= 0) {
    const next = body.indexOf(mark, at + mark.length);
    if (next < 0) break;
    const part = body.subarray(at + mark.length + 2, next - 2);
    const split = part.indexOf('\r\n\r\n');
    const head = part.subarray(0, split).toString('utf8');
    const name = /name="([^"]+)"/.exec(head)?.[1] ?? '';
    out.set(name, { head, data: part.subarray(split + 4) });
    at = next;
  }
  return out;
}

test('a feedback form goes through the relay as multipart, attachments and all', async () => {
  const page = await dataPage();
  await page.getByRole('button', { name: 'Feedback' }).click();
  const dialog = page.getByRole('dialog', { name: 'Send feedback' });
  await dialog.getByLabel('Message').fill('The tree is nice.\nSecond line: 表格');
  await dialog.getByLabel(/^E-mail/).fill('me@example.org');
  const png = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 1, 2, 255]);
  await dialog.getByLabel(/^Screenshots or files/).setInputFiles({ name: 'shot.png', mimeType: 'image/png', buffer: png });
  await dialog.getByRole('button', { name: 'Send' }).click();
  await expect.poll(() => dialog.getByRole('status').textContent()).toBe('Thank you: your feedback was sent.');

  expect(received).toHaveLength(1);
  const [form] = received;
  expect(form.method).toBe('POST');
  expect(form.headers['content-type']).toMatch(/^multipart\/form-data; boundary=/);
  expect(form.headers.origin).toBe(new URL(world.get().site).origin);
  expect(form.headers['x-qb-token']).toBeUndefined();
  const fields = parts(form.body, form.headers['content-type']!);
  // Line breaks travel as CRLF in a multipart body.
  expect(fields.get('message')?.data.toString('utf8')).toBe('The tree is nice.\r\nSecond line: 表格');
  expect(fields.get('email')?.data.toString('utf8')).toBe('me@example.org');
  expect(fields.get('page')?.data.toString('utf8')).toBe('data');
  expect(fields.get('lang')?.data.toString('utf8')).toBe('en');
  expect(fields.get('attachment')?.head).toContain('filename="shot.png"');
  expect(fields.get('attachment')?.head).toContain('Content-Type: image/png');
  expect(fields.get('attachment')?.data).toEqual(png);
});

test('the relay’s answers are shown in words, and a form over 13 MiB is refused before sending', async () => {
  const page = await dataPage();
  const before = received.length;
  await page.getByRole('button', { name: 'Feedback' }).click();
  const dialog = page.getByRole('dialog', { name: 'Send feedback' });
  await dialog.getByLabel('Message').fill('again');
  answers.push({ status: 503, body: 'busy' });
  await dialog.getByRole('button', { name: 'Send' }).click();
  await expect.poll(() => dialog.getByRole('alert').textContent()).toBe('The feedback service did not accept the form (503).');
  expect(received.length).toBe(before + 1);
  // An endpoint that drops the form: the relay's own {"error":"network"}, in words.
  answers.push({ status: 0, body: '' });
  await dialog.getByRole('button', { name: 'Send' }).click();
  await expect.poll(() => dialog.getByRole('alert').textContent()).toBe('The feedback service could not be reached. Please try again later.');
  expect(received.length).toBe(before + 2);

  await dialog.getByLabel(/^Screenshots or files/).setInputFiles({ name: 'big.bin', mimeType: 'application/octet-stream', buffer: Buffer.alloc(14 << 20) });
  expect(await dialog.locator('.qb-feedback-size').textContent()).toBe('Attached: 14.7 MB of 13 MiB');
  await dialog.getByRole('button', { name: 'Send' }).click();
  await expect.poll(() => dialog.getByRole('alert').textContent()).toMatch(/^The form is 14\.7 MB; at most 13 MiB can be sent\./);
  expect(received.length).toBe(before + 2);
});

test('the Chinese home page says what the helper does, how to start, the three tools and how to install', async () => {
  const w = world.get();
  const page = await w.context.newPage();
  const problems: string[] = [];
  page.on('pageerror', (e) => problems.push(e.message));
  page.on('console', (m) => m.type() === 'error' && problems.push(m.text()));
  await page.goto(`${w.site}/zh/?from=explorer`);
  expect(await page.locator('html').getAttribute('lang')).toBe('zh-CN');
  expect(await page.getByRole('heading', { level: 1 }).textContent()).toBe('在文件管理器中比较文件、文件夹、表格和数据');
  expect(await page.getByRole('heading', { level: 2 }).allTextContents()).toEqual(['开始比较', '三种工具', '安装、更新和卸载']);
  expect(await page.locator('.qb-tools dt').allTextContents()).toEqual(['代码比较', '表格比较', '数据比较']);
  expect(await page.getByText('欢迎！你是从文件管理器的“访问 Quillbright 主页”来到这里的。').isVisible()).toBe(true);
  await page.getByRole('button', { name: '反馈' }).click();
  const dialog = page.getByRole('dialog', { name: '发送反馈' });
  expect(await dialog.locator('.qb-feedback-intro').textContent()).toContain('反馈通过助手发送');
  expect(await dialog.getByRole('button', { name: '发送' }).isDisabled()).toBe(true);
  await dialog.getByRole('button', { name: '关闭' }).click();
  await page.getByRole('link', { name: 'English' }).click();
  await page.waitForURL(/\/en\/$/);
  expect(await page.getByRole('heading', { level: 1 }).textContent()).toBe('Compare files, folders, tables and data from your file manager');
  expect(problems).toEqual([]);
});
