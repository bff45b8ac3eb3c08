// The Windows helper under Wine with the browser on Linux: compare opens a pair of CRLF files
// through the service running in Wine, and an edit is saved with CRLF kept.
import { readFileSync } from 'node:fs';
import { expect, test } from 'vitest';
import { useWorld } from '../browser/harness';

const world = useWorld({ wine: true });

test('a CRLF pair opened and saved through the Windows service', async () => {
  const w = world.get();
  const left = w.file('wine/left.txt', 'one\r\ntwo\r\nthree\r\n');
  const right = w.file('wine/right.txt', 'one\r\n2\r\nthree\r\n');
  const page = await w.compare(left, right);
  await expect.poll(() => page.locator('.tc-verdict').textContent()).toBe('1 changed run of lines.');
  expect(await page.locator('.tc-facts').nth(1).textContent()).toContain('CRLF · ends with a line break');
  await page.locator('.cm-merge-b .cm-line', { hasText: 'three' }).click();
  await page.keyboard.press('End');
  await page.keyboard.press('Enter');
  await page.keyboard.type('four');
  await page.keyboard.press('Control+s');
  await expect.poll(() => page.locator('.tc-status').textContent()).toBe('right.txt saved.');
  expect(readFileSync(right, 'latin1')).toBe('one\r\n2\r\nthree\r\nfour\r\n');
});
