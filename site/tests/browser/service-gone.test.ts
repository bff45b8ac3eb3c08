// When the service has gone, the page says so in a banner rather than failing in silence.
import { expect, test } from 'vitest';
import { useWorld } from './harness';

const world = useWorld();

test('the service quits: a save shows the banner', async () => {
  const w = world.get();
  const page = await w.compare(w.file('left.txt', 'a\n'), w.file('right.txt', 'b\n'));
  await expect.poll(() => page.locator('.tc-verdict').textContent()).toBe('1 changed run of lines.');
  await w.quitService();
  await page.locator('.cm-merge-b .cm-line').first().click();
  await page.keyboard.type('c');
  await page.keyboard.press('Control+s');
  const banner = page.getByRole('alert').filter({ hasText: 'The local service has stopped' });
  await banner.waitFor();
  expect(await banner.textContent()).toContain('Start the comparison again from the file manager.');
  await expect.poll(() => page.locator('.tc-unsaved').count()).toBe(1);
});
