// The folder compare against the Windows helper under Wine, the browser on Linux: a file copied
// across, and a delete that lands in the Recycle Bin. Wine keeps its Recycle Bin in
// $XDG_DATA_HOME/Trash, as the freedesktop.org trash, and deletes for good when that folder is
// missing: the test makes it first.
import { existsSync, mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { expect, test } from 'vitest';
import { useWorld, WAIT } from '../browser/harness';

const world = useWorld({ wine: true });
const poll = { timeout: WAIT, interval: 100 };

test('a file copied across and a delete to the Recycle Bin through the Windows service', async () => {
  const w = world.get();
  const trash = join(w.env.XDG_DATA_HOME!, 'Trash');
  mkdirSync(trash, { recursive: true });
  const left = dirname(w.file('wl/f.txt', 'new content\r\n'));
  w.file('wl/gone.txt', 'bye');
  w.file('wl/sub/same.txt', 'same');
  const right = dirname(w.file('wr/f.txt', 'old content\r\n'));
  w.file('wr/sub/same.txt', 'same');
  const page = await w.compare(left, right);
  const label = (name: string) => page.getByRole('treeitem', { name: new RegExp(`^${name.replace('.', '\\.')},`) });
  await page.getByText(/^Finished/).waitFor({ timeout: WAIT });
  await expect.poll(() => label('f.txt').getAttribute('aria-label'), poll).toBe('f.txt, file, different: contents differ from byte 0, left 13 bytes, right 13 bytes');
  await label('sub').click();
  await page.keyboard.press('ArrowRight');
  await expect.poll(() => label('same.txt').getAttribute('aria-label'), poll).toBe('same.txt, file, same content');

  await label('f.txt').click();
  await page.getByRole('button', { name: 'Copy to right →' }).click();
  await page.getByRole('dialog', { name: 'Copy “f.txt” to the right?' }).getByRole('button', { name: 'Copy' }).click();
  await expect.poll(() => label('f.txt').getAttribute('aria-label'), poll).toBe('f.txt, file, same content');
  expect(readFileSync(join(right, 'f.txt'), 'latin1')).toBe('new content\r\n');

  // The Windows service says its deletes go to the Recycle Bin, and the question says so,
  // whatever system the browser runs on.
  await expect.poll(() => page.getByRole('button', { name: 'Delete…' }).getAttribute('title'), poll).toBe('Move the selected item to the Recycle Bin (Delete)');
  await label('gone.txt').click();
  await page.keyboard.press('Delete');
  const dialog = page.getByRole('dialog', { name: 'Move “gone.txt” to the Recycle Bin?' });
  expect(await dialog.innerText()).toContain('“gone.txt” on the left goes to the Recycle Bin, where it can be restored from.');
  await dialog.getByRole('button', { name: 'Move to the Recycle Bin' }).click();
  await label('gone.txt').waitFor({ state: 'detached', timeout: WAIT });
  expect(existsSync(join(left, 'gone.txt'))).toBe(false);
  expect(readdirSync(join(trash, 'files'))).toContain('gone.txt');
  expect(readFileSync(join(trash, 'files', 'gone.txt'), 'utf8')).toBe('bye');
  expect(readFileSync(join(trash, 'info', 'gone.txt.trashinfo'), 'utf8')).toContain('gone.txt');
  await page.close();
});
