// The text compare in Chromium, through the real helper and service.
import { readFileSync, statSync, utimesSync, writeFileSync } from 'node:fs';
import { expect, test } from 'vitest';
import { useWorld } from './harness';

const world = useWorld();

const utf8 = (s: string) => Buffer.from(s, 'utf8');

/** 2,100 lines, and a copy with 19 lines edited far apart. */
function editedPair() {
  const a = Array.from({ length: 2_100 }, (_, i) => `line ${i}: the quick brown fox jumps over the lazy dog`);
  const b = a.slice();
  const edited = Array.from({ length: 19 }, (_, k) => 40 + k * 108);
  for (const i of edited) b[i] = b[i].replace('lazy', 'sleepy');
  return { a: `${a.join('\n')}\n`, b: `${b.join('\n')}\n`, edited };
}

test('a 2,100-line pair with 19 edits shows 19 one-line changes, found by keys', async () => {
  const w = world.get();
  const { a, b, edited } = editedPair();
  const page = await w.compare(w.file('long/left.txt', a), w.file('long/right.txt', b));
  await expect.poll(() => page.locator('.tc-verdict').textContent()).toBe('19 changed runs of lines.');
  await expect.poll(() => page.locator('.tc-position').textContent()).toBe('19 changes');
  await expect.poll(() => page.locator('.tc-overview .tc-ov').count()).toBe(19);

  // F7 goes to the first change and on; Shift+F7 and Alt+↑ go back. The change is announced
  // in words with its lines.
  await page.keyboard.press('F7');
  await expect.poll(() => page.locator('.tc-position').textContent()).toBe('Change 1 of 19');
  expect(await page.locator('.tc-announce').textContent()).toBe(`Change 1 of 19: left lines ${edited[0] + 1} changed to right lines ${edited[0] + 1}`);
  await page.keyboard.press('F7');
  await page.keyboard.press('F7');
  await expect.poll(() => page.locator('.tc-position').textContent()).toBe('Change 3 of 19');
  await page.keyboard.press('Shift+F7');
  await expect.poll(() => page.locator('.tc-position').textContent()).toBe('Change 2 of 19');
  // The change in view: its line is on screen with the changed word marked.
  const line = page.locator('.cm-merge-b .cm-changedLine', { hasText: `line ${edited[1]}:` });
  await expect.poll(() => line.locator('.cm-changedText').textContent()).toBe('sleepy');
  expect(await line.isVisible()).toBe(true);
  // Inside an editor Alt+↓ moves to the next change rather than moving the line.
  await line.click();
  await page.keyboard.press('Alt+ArrowDown');
  await expect.poll(() => page.locator('.tc-position').textContent()).toBe('Change 3 of 19');
  expect(await page.locator('.tc-unsaved').count()).toBe(0);
  // The buttons tell their keys.
  expect(await page.getByRole('button', { name: '↓ Next change' }).getAttribute('title')).toBe('Next change (F7 or Alt+↓)');
});

test('an edit is saved in the file\'s own form: BOM, CRLF, no final line break', async () => {
  const w = world.get();
  const bom = Buffer.from([0xef, 0xbb, 0xbf]);
  const left = w.file('save/left.txt', Buffer.concat([bom, utf8('first\r\nsecond\r\nthird')]));
  const right = w.file('save/right.txt', Buffer.concat([bom, utf8('first\r\nsecond\r\nthird')]));
  const page = await w.compare(left, right);
  await expect.poll(() => page.locator('.tc-verdict').textContent()).toBe('The files are identical.');
  expect(await page.locator('.tc-facts').nth(1).textContent()).toContain('UTF-8 · BOM · CRLF · no line break at the end');

  await page.locator('.cm-merge-b .cm-line', { hasText: 'second' }).click();
  await page.keyboard.press('End');
  await page.keyboard.type(' edited');
  await page.keyboard.press('Enter');
  await page.keyboard.type('inserted');
  await expect.poll(() => page.locator('.tc-unsaved').count()).toBe(1);
  await expect.poll(() => page.locator('.tc-verdict').textContent()).not.toBe('The files are identical.');
  await page.keyboard.press('Control+s');
  await expect.poll(() => page.locator('.tc-status').textContent()).toBe('right.txt saved.');
  expect(readFileSync(right)).toEqual(Buffer.concat([bom, utf8('first\r\nsecond edited\r\ninserted\r\nthird')]));
  expect(readFileSync(left)).toEqual(Buffer.concat([bom, utf8('first\r\nsecond\r\nthird')]));
  expect(await page.locator('.tc-unsaved').count()).toBe(0);

  // Undo twice takes the edit back; saving again writes the first bytes.
  await page.getByRole('button', { name: 'Undo', exact: true }).click();
  await page.getByRole('button', { name: 'Undo', exact: true }).click();
  await page.getByRole('button', { name: 'Save right' }).click();
  await expect.poll(() => readFileSync(right).toString('latin1')).toBe(Buffer.concat([bom, utf8('first\r\nsecond\r\nthird')]).toString('latin1'));
});

test('a file of mixed endings keeps each line\'s own ending through an edit', async () => {
  const w = world.get();
  const left = w.file('mixed/left.txt', 'a\r\nb\nc\r\n');
  const right = w.file('mixed/right.txt', 'a\r\nb\nc\r\n');
  const page = await w.compare(left, right);
  await expect.poll(() => page.locator('.tc-verdict').textContent()).toBe('The files are identical.');
  expect(await page.locator('.tc-facts').nth(1).textContent()).toContain('mixed');
  await page.locator('.cm-merge-b .cm-line', { hasText: /^b$/ }).click();
  await page.keyboard.press('End');
  await page.keyboard.type('X');
  await page.locator('.cm-merge-b .cm-line', { hasText: /^c$/ }).click();
  await page.keyboard.press('End');
  await page.keyboard.press('Enter');
  await page.keyboard.type('new');
  await page.keyboard.press('Control+s');
  await expect.poll(() => page.locator('.tc-status').textContent()).toBe('right.txt saved.');
  expect(readFileSync(right, 'latin1')).toBe('a\r\nbX\nc\r\nnew\r\n');
});

test('a change copied to the other side and saved; a save refused when the file changed on disk', async () => {
  const w = world.get();
  const left = w.file('conflict/left.txt', 'alpha\nbeta\ngamma\n');
  const right = w.file('conflict/right.txt', 'alpha\nBETA\ngamma\n');
  const page = await w.compare(left, right);
  await expect.poll(() => page.locator('.tc-position').textContent()).toBe('1 change');
  await page.keyboard.press('F7');
  await page.getByRole('button', { name: 'Copy to right →' }).click();
  await expect.poll(() => page.locator('.tc-position').textContent()).toBe('No changes');

  // Another program writes the file meanwhile: the save asks first.
  writeFileSync(right, 'alpha\nchanged elsewhere\ngamma\n');
  const later = new Date(Date.now() + 5_000);
  utimesSync(right, later, later);
  await page.keyboard.press('Control+s');
  const dialog = page.getByRole('dialog', { name: 'The file changed on disk' });
  await dialog.waitFor();
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  expect(readFileSync(right, 'utf8')).toBe('alpha\nchanged elsewhere\ngamma\n');
  await expect.poll(() => page.locator('.tc-unsaved').count()).toBe(1);

  // Asked again, overwrite writes this version.
  await page.keyboard.press('Control+s');
  await dialog.getByRole('button', { name: 'Overwrite' }).click();
  await expect.poll(() => readFileSync(right, 'utf8')).toBe('alpha\nbeta\ngamma\n');
  expect(statSync(right).size).toBe(17);

  // Reload takes what is on disk.
  writeFileSync(right, 'alpha\nbeta\ngamma\ndelta\n');
  utimesSync(right, new Date(Date.now() + 10_000), new Date(Date.now() + 10_000));
  await page.locator('.cm-merge-b .cm-line', { hasText: 'alpha' }).click();
  await page.keyboard.type('x');
  await page.keyboard.press('Control+s');
  await dialog.getByRole('button', { name: 'Reload from disk' }).click();
  await expect.poll(() => page.locator('.cm-merge-b .cm-line', { hasText: 'delta' }).count()).toBe(1);
  expect(readFileSync(right, 'utf8')).toBe('alpha\nbeta\ngamma\ndelta\n');
});

test('only line endings, a BOM or the final line break differ: the verdict says exactly that', async () => {
  const w = world.get();
  const cases: [string, Buffer, Buffer, string][] = [
    ['eol', utf8('a\nb\n'), utf8('a\r\nb\r\n'), 'The text is the same; the files differ only in the line endings (LF on the left, CRLF on the right).'],
    ['bom', utf8('a\nb\n'), Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), utf8('a\nb\n')]), 'The text is the same; the files differ only in the byte-order mark (BOM).'],
    ['final', utf8('a\nb\n'), utf8('a\nb'), 'The text is the same; the files differ only in the line break at the end.'],
  ];
  for (const [name, a, b, verdict] of cases) {
    const page = await w.compare(w.file(`form/${name}-left.txt`, a), w.file(`form/${name}-right.txt`, b));
    await expect.poll(() => page.locator('.tc-verdict').textContent(), { message: name }).toBe(verdict);
    // Two lines on each side, whatever ends them and whether the last one has a line break.
    for (const facts of await page.locator('.tc-facts').allTextContents()) expect(facts, name).toContain('· 2 lines ·');
    await page.close();
  }
});

test('a binary pair: the first differing byte, the sizes and the bytes around it', async () => {
  const w = world.get();
  const a = Buffer.from(Array.from({ length: 300 }, (_, i) => i % 256));
  const b = Buffer.from(a);
  b[200] = 0xff;
  const page = await w.compare(w.file('bin/a.bin', a), w.file('bin/b.bin', Buffer.concat([b, Buffer.from([1, 2])])));
  await expect.poll(() => page.locator('.tc-verdict').textContent()).toBe('The files differ from byte 200 on (left 300 bytes, right 302 bytes).');
  // Two places: the changed byte, and the two bytes only the right side has.
  expect(await page.locator('.tc-hex h3').allTextContents()).toEqual(['Difference at byte 200', 'Difference at byte 300']);
  const marks = page.locator('.tc-hex-side:nth-child(2) .tc-hex-bytes mark');
  expect(await marks.allTextContents()).toEqual(['ff', '01', '02']);
  expect(await page.locator('.tc-hex-side:nth-child(1) .tc-hex-bytes mark').allTextContents()).toEqual(['c8']);
});

test('in Chinese: the texts, and an ended comparison\'s error', async () => {
  const w = world.get();
  const page = await w.compare(w.file('zh/左.txt', '一\n二\n'), w.file('zh/右.txt', '一\n三\n'), { lang: 'zh-CN' });
  expect(page.url()).toContain('lang=zh-CN');
  await expect.poll(() => page.locator('.tc-verdict').textContent()).toBe('1 处差异。');
  expect(await page.title()).toBe('代码比较 · Quillbright');
  expect(await page.locator('html').getAttribute('lang')).toBe('zh-CN');
  expect(await page.locator('.tc-name').allTextContents()).toEqual(['左.txt', '右.txt']);
  // A token the service does not know: the comparison has ended, said in Chinese.
  await page.goto(page.url().replace(/#qb=.*/, `#qb=${'0'.repeat(64)}`));
  await page.reload();
  await expect.poll(() => page.locator('.qb-error').textContent()).toBe('此比较已结束：请在文件管理器中重新开始。');
});

test('with the site stopped, the page comes again from the service\'s cache', async () => {
  const w = world.get();
  const page = await w.compare(w.file('cache/left.txt', 'one\ntwo\n'), w.file('cache/right.txt', 'one\n2\n'));
  await expect.poll(() => page.locator('.tc-verdict').textContent()).toBe('1 changed run of lines.');
  w.stopSite();
  try {
    await page.reload();
    await expect.poll(() => page.locator('.tc-verdict').textContent()).toBe('1 changed run of lines.');
  } finally {
    w.startSite();
  }
});

/** The page's text as Chromium gives it to screen readers. */
async function spoken(page: import('playwright-core').Page): Promise<string[]> {
  const cdp = await page.context().newCDPSession(page);
  const { nodes } = (await cdp.send('Accessibility.getFullAXTree')) as { nodes: { role?: { value?: string }; name?: { value?: string } }[] };
  await cdp.detach();
  return nodes.filter((n) => n.role?.value === 'StaticText').map((n) => (n.name?.value ?? '').trim());
}

test('changed lines are spoken in words in both views, removed ones in the unified view too', async () => {
  const w = world.get();
  const a = 'keep 1\nold line\nkeep 2\ngone line\nkeep 3\n';
  const b = 'keep 1\nnew line\nkeep 2\nkeep 3\nadded line\n';
  const page = await w.compare(w.file('words/left.txt', a), w.file('words/right.txt', b));
  await expect.poll(() => page.locator('.tc-verdict').textContent()).toBe('3 changed runs of lines.');
  // Side by side: the left side's changed and removed lines, the right side's changed and added.
  await expect.poll(async () => (await spoken(page)).filter((n) => /^(changed|removed|added) line:$/.test(n)).sort()).toEqual(
    ['added line:', 'changed line:', 'changed line:', 'removed line:'],
  );

  await page.getByRole('combobox', { name: 'Layout' }).selectOption('unified');
  await expect.poll(() => page.locator('.cm-deletedChunk .cm-deletedLine').count()).toBe(2);
  // Unified: the removed lines drawn above the right side's lines say what they are.
  await expect.poll(async () => (await spoken(page)).filter((n) => /^(changed|removed|added) line:$/.test(n)).sort()).toEqual(
    ['added line:', 'changed line:', 'removed line:', 'removed line:'],
  );
  await page.getByRole('combobox', { name: 'Layout' }).selectOption('split');
});

test('folded unchanged lines are reached with Tab and opened with Enter or Space', async () => {
  const w = world.get();
  const { a, b, edited } = editedPair();
  const page = await w.compare(w.file('folds/left.txt', a), w.file('folds/right.txt', b));
  await expect.poll(() => page.locator('.tc-verdict').textContent()).toBe('19 changed runs of lines.');
  await page.getByRole('combobox', { name: 'Layout' }).selectOption('split');
  await expect.poll(() => page.locator('.cm-merge-a').count()).toBe(1);
  const shown = (side: 'a' | 'b', line: number) => page.locator(`.cm-merge-${side} .cm-line`, { hasText: `line ${line}:` }).count();
  expect(await shown('b', 10)).toBe(0);

  // From the right side's text, Tab goes to its first fold, with a visible focus ring.
  await page.locator('.cm-merge-b .cm-content').focus();
  await page.keyboard.press('Tab');
  const focused = page.locator('.cm-merge-b .cm-collapsedLines:focus');
  await expect.poll(() => focused.count()).toBe(1);
  expect(await focused.textContent()).toBe(`${edited[0] - 3} unchanged lines`);
  expect(await focused.evaluate((e) => getComputedStyle(e).outlineStyle)).toBe('solid');

  // Enter opens it on both sides; the editor keeps the focus and nothing is typed.
  await page.keyboard.press('Enter');
  await expect.poll(() => shown('b', 10)).toBe(1);
  expect(await shown('a', 10)).toBe(1);
  expect(await page.evaluate(() => document.activeElement?.classList.contains('cm-content'))).toBe(true);
  expect(await page.locator('.tc-unsaved').count()).toBe(0);

  // Space opens the next one, past the first change.
  const middle = edited[0] + 6;
  expect(await shown('b', middle)).toBe(0);
  await page.keyboard.press('Tab');
  await expect.poll(() => focused.count()).toBe(1);
  await page.keyboard.press('Space');
  await expect.poll(() => shown('b', middle)).toBe(1);
  expect(await shown('a', middle)).toBe(1);
  expect(await page.locator('.tc-unsaved').count()).toBe(0);
});

// The runs of the first 500 changes fold as the view is made, the rest a batch a task after.
test('past the first 500 changes the unchanged runs fold too, the same on both sides', async () => {
  const w = world.get();
  const a = Array.from({ length: 24_000 }, (_, i) => `row ${i} of the left file`);
  const b = a.map((line, i) => (i % 20 === 10 ? `${line}, changed` : line));
  const page = await w.compare(w.file('batches/left.txt', `${a.join('\n')}\n`), w.file('batches/right.txt', `${b.join('\n')}\n`));
  await expect.poll(() => page.locator('.tc-verdict').textContent()).toBe('1,200 changed runs of lines.');
  await page.getByRole('combobox', { name: 'Layout' }).selectOption('split');
  await expect.poll(() => page.locator('.cm-merge-a').count()).toBe(1);
  // At the end, past the thousandth change: folds of 13 lines between changes, as at the top,
  // and of the 7 after the last change but its 3 of context.
  const folds = async (side: 'a' | 'b') => (await page.locator(`.cm-merge-${side} .cm-collapsedLines`).allTextContents()).slice(-3);
  await expect.poll(async () => {
    await page.evaluate(() => {
      const scroller = document.querySelector<HTMLElement>('.tc-editors > .cm-mergeView')!;
      scroller.scrollTop = scroller.scrollHeight;
    });
    return [await folds('a'), await folds('b')];
  }).toEqual(Array(2).fill(['13 unchanged lines', '13 unchanged lines', '7 unchanged lines']));
  expect(await page.locator('.cm-merge-b .cm-line', { hasText: 'row 23985 of' }).count()).toBe(0);
});

// 900 changes are more than the first frame aligns all at once: the rest is aligned in a task after.
test.each([6_000, 18_000])('scrolled anywhere in a pair of %i lines with a change every 20, unchanged lines face each other', async (count) => {
  const w = world.get();
  // The right side has two lines more after every twentieth line.
  const a = Array.from({ length: count }, (_, i) => `row ${i} of the left file`);
  const b = a.flatMap((line, i) => (i % 20 === 10 ? [line, `added ${i} one`, `added ${i} two`] : [line]));
  const page = await w.compare(w.file(`many/${count}-left.txt`, `${a.join('\n')}\n`), w.file(`many/${count}-right.txt`, `${b.join('\n')}\n`));
  await expect.poll(() => page.locator('.tc-verdict').textContent()).toBe(`${count / 20} changed runs of lines.`);
  // The unchanged lines on screen on both sides, and the most their tops differ by.
  const facing = () =>
    page.evaluate(() => {
      const scroller = document.querySelector<HTMLElement>('.tc-editors > .cm-mergeView')!.getBoundingClientRect();
      const onScreen = (side: string) =>
        new Map(
          [...document.querySelectorAll<HTMLElement>(`.cm-merge-${side} .cm-line`)]
            .filter((l) => l.textContent!.startsWith('row ') && l.getBoundingClientRect().top >= scroller.top && l.getBoundingClientRect().bottom <= scroller.bottom)
            .map((l) => [l.textContent!, l.getBoundingClientRect().top]),
        );
      const left = onScreen('a');
      const right = onScreen('b');
      const both = [...left.keys()].filter((k) => right.has(k));
      return { lines: both.length, apart: Math.max(0, ...both.map((k) => Math.abs(left.get(k)! - right.get(k)!))) };
    });
  for (const at of [0.5, 0.9, 0.2, 1]) {
    await page.evaluate((at) => {
      const scroller = document.querySelector<HTMLElement>('.tc-editors > .cm-mergeView')!;
      scroller.scrollTop = at * (scroller.scrollHeight - scroller.clientHeight);
    }, at);
    // Once drawn, a screenful of lines on both sides, within a pixel (fractions of one are left).
    await expect.poll(async () => {
      const { lines, apart } = await facing();
      return lines > 5 ? apart : Number.POSITIVE_INFINITY;
    }).toBeLessThan(1.01);
  }
});
