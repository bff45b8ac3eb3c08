// The whole road once: select and compare with the real helper open the compare page, which
// loads through the service's site proxy and shows the two files' changes.
import { expect, test } from 'vitest';
import { useWorld } from './harness';

const world = useWorld();

test('compare opens the text compare of the two files', async () => {
  const w = world.get();
  const left = w.file('smoke/left.txt', 'alpha\nbeta\ngamma\n');
  const right = w.file('smoke/right.txt', 'alpha\nBETA\ngamma\ndelta\n');
  const url = await w.compareUrl(left, right);
  expect(url).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/code\.html\?lang=en#qb=[0-9a-f]{64}$/);
  const page = await w.context.newPage();
  const problems: string[] = [];
  page.on('console', (m) => m.type() === 'error' && problems.push(m.text()));
  page.on('pageerror', (e) => problems.push(e.message));
  await page.goto(url);
  await expect.poll(() => page.locator('.tc-verdict').textContent()).toBe('2 changed runs of lines.');
  expect(await page.title()).toBe('Code compare · Quillbright');
  expect(await page.locator('.tc-name').allTextContents()).toEqual(['left.txt', 'right.txt']);
  // The changed word is marked inside its line, and the lines say what they are in words.
  expect(await page.locator('.cm-merge-b .cm-changedText').first().textContent()).toBe('BETA');
  expect(await page.locator('.cm-merge-b .tc-mark[aria-label="added line"]').count()).toBe(1);
  expect(problems).toEqual([]);
});
