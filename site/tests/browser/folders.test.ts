// The folder compare in Chromium through the real helper and service: differences found deep
// down and marked on every folder above, the filters, bytes deciding over size and time, a file
// against a folder, one-sided items, copying and deleting with the bytes and the trash checked
// on disk, Back and Forward, and the whole way by keyboard.
import { existsSync, mkdirSync, readFileSync, readdirSync, utimesSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import { useWorld, WAIT } from './harness';

const world = useWorld();

/** Writes a tree: a key ending in "/" is an empty folder, any other a file with that content. */
function tree(root: string, files: Record<string, string>): string {
  for (const [path, content] of Object.entries(files)) {
    const full = join(root, path);
    if (path.endsWith('/')) {
      mkdirSync(full, { recursive: true });
    } else {
      mkdirSync(dirname(full), { recursive: true });
      writeFileSync(full, content);
    }
  }
  return root;
}

let count = 0;
/** Two fresh folders for one test. */
function pair(left: Record<string, string>, right: Record<string, string>): { left: string; right: string } {
  const base = join(world.get().work, `case-${++count}`);
  return { left: tree(join(base, 'L'), left), right: tree(join(base, 'R'), right) };
}

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
/** The row whose name is `name` (its label starts with the name and the separator). */
const row = (page: Page, name: string) => page.getByRole('treeitem', { name: new RegExp(`^${escape(name)}[,，]`) });
const poll = { timeout: WAIT, interval: 100 };

/** The row's words, as a screen reader hears them, once they are `want`. */
async function says(page: Page, name: string, want: string | RegExp): Promise<void> {
  const probe = expect.poll(() => row(page, name).getAttribute('aria-label', { timeout: WAIT }), poll);
  if (typeof want === 'string') await probe.toBe(want);
  else await probe.toMatch(want);
}

/** The name of the row that has the focus. */
async function focusIs(page: Page, name: string): Promise<void> {
  await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? ''), poll)
    .toMatch(new RegExp(`^${escape(name)}[,，]`));
}

const visible = (page: Page, text: string | RegExp) => page.getByText(text).first().waitFor({ timeout: WAIT });

async function finished(page: Page): Promise<void> {
  await page.getByText(/^(Finished|已完成)/).waitFor({ timeout: WAIT });
}

async function labels(page: Page): Promise<string[]> {
  return page.locator('[role=treeitem]:not([hidden])').evaluateAll((els) =>
    els.map((e) => ({ top: new DOMMatrix(getComputedStyle(e).transform).m42, label: e.getAttribute('aria-label') ?? '' }))
      .sort((a, b) => a.top - b.top).map((e) => e.label));
}

describe('the folder compare', () => {
  test('a difference three levels down is found and marked on every folder above it; totals; differences only', async () => {
    const { left, right } = pair(
      { 'a/b/c/deep.txt': 'hello\n', 'a/b/same.txt': 'same', 'a/other/x': '1', 'top.txt': 'top', 'z/': '' },
      { 'a/b/c/deep.txt': 'hellO\n', 'a/b/same.txt': 'same', 'a/other/x': '1', 'top.txt': 'top', 'z/': '' },
    );
    const page = await world.get().compare(left, right);
    await finished(page);
    await expect.poll(() => labels(page)).toEqual([
      'a, folder, different: something below differs',
      'z, folder, everything below is the same',
      'top.txt, file, same content',
    ]);
    await page.getByRole('button', { name: 'Expand all differences' }).click();
    await expect.poll(() => labels(page)).toEqual([
      'a, folder, different: something below differs',
      'b, folder, different: something below differs',
      'c, folder, different: something below differs',
      'deep.txt, file, different: contents differ from byte 4, left 6 bytes, right 6 bytes',
      'same.txt, file, same content',
      'other, folder, everything below is the same',
      'z, folder, everything below is the same',
      'top.txt, file, same content',
    ]);
    expect(await page.locator('.fc-totals').innerText()).toMatch(/Same 3\s+Different 1/);
    await page.getByLabel('Show').selectOption('differences');
    await expect.poll(() => labels(page)).toEqual([
      'a, folder, different: something below differs',
      'b, folder, different: something below differs',
      'c, folder, different: something below differs',
      'deep.txt, file, different: contents differ from byte 4, left 6 bytes, right 6 bytes',
    ]);
    await page.getByLabel('Show').selectOption('all');
    await page.getByRole('searchbox', { name: 'Filter by name' }).fill('SAME');
    await expect.poll(() => labels(page)).toEqual([
      'a, folder, different: something below differs',
      'b, folder, different: something below differs',
      'same.txt, file, same content',
    ]);
    await page.close();
  });

  test('bytes decide: same size and time with other bytes is different; quick mode says same', async () => {
    const { left, right } = pair({ 'p.bin': 'abcdefgh' }, { 'p.bin': 'abcdXfgh' });
    utimesSync(join(left, 'p.bin'), 1_700_000_000, 1_700_000_000);
    utimesSync(join(right, 'p.bin'), 1_700_000_000, 1_700_000_000);
    const page = await world.get().compare(left, right);
    await finished(page);
    await says(page, 'p.bin', 'p.bin, file, different: contents differ from byte 4, left 8 bytes, right 8 bytes');
    await page.getByRole('checkbox', { name: 'Quick: size and time only' }).check();
    await says(page, 'p.bin', 'p.bin, file, same size and time');
    await page.getByRole('checkbox', { name: 'Quick: size and time only' }).uncheck();
    await says(page, 'p.bin', /contents differ from byte 4/);
    await page.close();
  });

  test('a file against a folder, and one-sided items, open against an empty side', async () => {
    const { left, right } = pair(
      { 'k': 'I am a file\n', 'lonely.txt': 'only here\n', 'solo/inner.txt': 'in' },
      { 'k/inside.txt': 'x' },
    );
    const page = await world.get().compare(left, right);
    await finished(page);
    await says(page, 'k', 'k, a file on the left, a folder on the right');
    await says(page, 'lonely.txt', 'lonely.txt, file, only on the left');
    await row(page, 'lonely.txt').dblclick();
    await page.getByRole('button', { name: '← Back to folders' }).waitFor();
    await visible(page, 'only here');
    await visible(page, 'Not on this side: compared with an empty side.');
    await page.getByRole('button', { name: '← Back to folders' }).click();
    await row(page, 'k').click();
    await page.getByRole('button', { name: 'Open', exact: true }).click();
    await visible(page, 'I am a file');
    await visible(page, 'A folder on this side: the file is compared with an empty side.');
    await page.goBack();
    // The folder on one side opens to its own rows.
    await row(page, 'solo').click();
    await page.keyboard.press('ArrowRight');
    await says(page, 'inner.txt', 'inner.txt, file, only on the left');
    await page.close();
  });

  test('a folder the service refuses to list shows its words on its row, and the walk goes on', async () => {
    // A name ending in a period is listed, but no path may name it.
    const { left, right } = pair({ 'odd./f': '1', 'fine/g': 'a' }, { 'odd./f': '1', 'fine/g': 'b' });
    const page = await world.get().compare(left, right);
    await finished(page);
    await says(page, 'odd.', 'odd., folder, could not be compared: The local service refused this item’s path. (bad path)');
    await visible(page, 'The local service refused this item’s path. (bad path)');
    await says(page, 'fine', 'fine, folder, different: something below differs');
    await page.close();
  });

  test('a file and a folder copied across: bytes on disk, rows compared again', async () => {
    const { left, right } = pair(
      { 'f.txt': 'new content\r\n', 'dir/a.txt': 'A', 'dir/sub/b.bin': '\u0000\u0001\u0002', 'dir/sub/deeper/': '' },
      { 'f.txt': 'old' },
    );
    const page = await world.get().compare(left, right);
    await finished(page);
    await row(page, 'f.txt').click();
    await page.getByRole('button', { name: 'Copy to right →' }).click();
    const dialog = page.getByRole('dialog', { name: 'Copy “f.txt” to the right?' });
    expect(await dialog.innerText()).toMatch(/The file on the right \(3 bytes, modified .*\) is replaced by the one on the left \(13 bytes/);
    await dialog.getByRole('button', { name: 'Copy' }).click();
    await says(page, 'f.txt', 'f.txt, file, same content');
    expect(readFileSync(join(right, 'f.txt'))).toEqual(readFileSync(join(left, 'f.txt')));

    await row(page, 'dir').click();
    await page.keyboard.press('Control+ArrowRight');
    const copyDir = page.getByRole('dialog', { name: 'Copy “dir” to the right?' });
    expect(await copyDir.innerText()).toContain('2 files (4 bytes) are copied and 3 folders created on the right.');
    await copyDir.getByRole('button', { name: 'Copy' }).click();
    await says(page, 'dir', 'dir, folder, everything below is the same');
    expect(readFileSync(join(right, 'dir/sub/b.bin'))).toEqual(Buffer.from([0, 1, 2]));
    expect(readFileSync(join(right, 'dir/a.txt'), 'utf8')).toBe('A');
    expect(existsSync(join(right, 'dir/sub/deeper'))).toBe(true);
    expect(await page.locator('.fc-totals').innerText()).not.toMatch(/Only left/);
    await page.close();
  });

  test('a new folder is made on the sides chosen, and a bad name is refused before anything is sent', async () => {
    const { left, right } = pair({ 'in/a.txt': 'a' }, { 'in/a.txt': 'a' });
    const page = await world.get().compare(left, right);
    await finished(page);
    await row(page, 'in').focus();
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Control+Shift+N');
    const dialog = page.getByRole('dialog', { name: 'New folder' });
    expect(await dialog.innerText()).toContain('In “in”');
    await page.keyboard.type('bad/name');
    await page.keyboard.press('Enter');
    await visible(page, /A folder name cannot be empty/);
    await page.keyboard.press('Control+A');
    await page.keyboard.type('新 folder');
    await page.keyboard.press('Enter');
    await dialog.waitFor({ state: 'detached' });
    await says(page, '新 folder', '新 folder, folder, everything below is the same');
    expect(existsSync(join(left, 'in', '新 folder')) && existsSync(join(right, 'in', '新 folder'))).toBe(true);
    await page.close();
  });

  test('a delete goes to the trash, says so first, and the row goes', async () => {
    const { left, right } = pair({ 'keep.txt': 'k', 'gone.txt': 'bye' }, { 'keep.txt': 'k' });
    const page = await world.get().compare(left, right);
    await finished(page);
    await row(page, 'gone.txt').click();
    await page.keyboard.press('Delete');
    const dialog = page.getByRole('dialog', { name: 'Move “gone.txt” to the trash?' });
    expect(await dialog.innerText()).toContain('“gone.txt” on the left goes to the trash, where it can be restored from.');
    await dialog.getByRole('button', { name: 'Move to the trash' }).click();
    await row(page, 'gone.txt').waitFor({ state: 'detached', timeout: WAIT });
    expect(existsSync(join(left, 'gone.txt'))).toBe(false);
    const trash = join(world.get().env.XDG_DATA_HOME!, 'Trash');
    expect(readdirSync(join(trash, 'files'))).toContain('gone.txt');
    expect(readFileSync(join(trash, 'files', 'gone.txt'), 'utf8')).toBe('bye');
    expect(readFileSync(join(trash, 'info', 'gone.txt.trashinfo'), 'utf8')).toContain(`Path=${encodeURI(join(left, 'gone.txt'))}`);
    await page.close();
  });

  test('the keyboard path: arrows, Right and Left, Enter opens, Backspace and Alt+Left come back to the same row; Back and Forward', async () => {
    const { left, right } = pair(
      { 'one/two/x.txt': 'left x\n', 'one/two/y.txt': 'y', 'z.txt': 'z' },
      { 'one/two/x.txt': 'right x\n', 'one/two/y.txt': 'y', 'z.txt': 'z' },
    );
    const page = await world.get().compare(left, right);
    await finished(page);
    await row(page, 'one').focus();
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    await focusIs(page, 'two');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowDown');
    await focusIs(page, 'x.txt');
    await page.keyboard.press('Enter');
    await visible(page, 'left x');
    expect(new URL(page.url()).hash).toMatch(/^#qb=[0-9a-f]{64}&l=one%2Ftwo%2Fx.txt&r=one%2Ftwo%2Fx.txt$/);
    await page.keyboard.press('Alt+ArrowLeft');
    await focusIs(page, 'x.txt');
    expect(new URL(page.url()).hash).toMatch(/^#qb=[0-9a-f]{64}$/);
    await page.goForward();
    await visible(page, 'right x');
    await page.goBack();
    await focusIs(page, 'x.txt');
    await page.keyboard.press('Enter');
    await visible(page, 'left x');
    await page.getByRole('button', { name: '← Back to folders' }).focus();
    await page.keyboard.press('Backspace');
    await focusIs(page, 'x.txt');
    // Backspace in the tree goes up to the folder; Left folds it.
    await page.keyboard.press('Backspace');
    await focusIs(page, 'two');
    await page.keyboard.press('ArrowLeft');
    await row(page, 'x.txt').waitFor({ state: 'detached', timeout: WAIT });
    // Delete asks; Escape leaves everything as it was.
    await page.keyboard.press('ArrowDown');
    await focusIs(page, 'z.txt');
    await page.keyboard.press('Delete');
    await page.getByRole('dialog').waitFor();
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    await focusIs(page, 'z.txt');
    expect(existsSync(join(left, 'z.txt')) && existsSync(join(right, 'z.txt'))).toBe(true);
    await page.close();
  });

  test('in Chinese: the states, the totals and the delete question', async () => {
    const { left, right } = pair({ 'a.txt': '1', '左.txt': 'x' }, { 'a.txt': '2' });
    const page = await world.get().compare(left, right, { lang: 'zh-CN' });
    await finished(page);
    await says(page, '左.txt', '左.txt，文件，仅在左侧');
    await says(page, 'a.txt', /^a\.txt，文件，不同：内容从第 0 字节起不同/);
    expect(await page.locator('.fc-totals').innerText()).toMatch(/相同 0\s+不同 1\s+仅左侧 1/);
    await row(page, '左.txt').click();
    await page.keyboard.press('Delete');
    expect(await page.getByRole('dialog', { name: '把“左.txt”移到回收站？' }).innerText()).toContain('左侧的“左.txt”将移到回收站，可以从那里恢复。');
    await page.keyboard.press('Escape');
    await page.close();
  });
});
