// The table compare through the real helper: select and compare two tables, the page reads them
// through the service and shows exactly what differs; a CSV edit is saved in the file's dialect.
import { readFileSync, writeFileSync } from 'node:fs';
import { utils, write } from '@e965/xlsx';
import type { Page } from 'playwright-core';
import { expect, test } from 'vitest';
import { WAIT, useWorld } from './harness';

const world = useWorld();

async function open(left: string, right: string): Promise<Page> {
  const page = await world.get().compare(left, right);
  await page.waitForSelector('.qb-table[data-ready="true"], .qb-error');
  return page;
}

const summary = (page: Page) => page.locator('.qb-table-summary').textContent();

test('a CSV pair with an added column and one changed cell: exactly that cell and that column are marked', async () => {
  const w = world.get();
  const left = w.file('t1/left.csv', 'id,name,price\n1,apple,3\n2,pear,4\n3,fig,5\n');
  const right = w.file('t1/right.csv', 'id,name,price,stock\n1,apple,3,9\n2,pear,4.5,1\n3,fig,5,0\n');
  const page = await open(left, right);
  expect(await summary(page)).toBe('1 changed cell, 1 added column');
  const changed = page.locator('.qb-cell.qb-changed');
  expect(await changed.count()).toBe(1);
  await expect.poll(() => page.getByRole('gridcell', { name: 'changed from “4” to “4.5”' }).count(), { timeout: WAIT }).toBe(1);
  expect(await page.getByRole('columnheader').allTextContents()).toEqual(['Left', 'Right', 'id', 'name', 'price', 'stockadded']);
  expect(await page.locator('.qb-row .qb-cell.qb-added').allTextContents()).toEqual(['9', '1', '0']);
  expect(await page.locator('.qb-row.qb-added, .qb-row.qb-removed').count()).toBe(0);
  // Next difference goes to the changed row and shows both values.
  await page.getByRole('button', { name: /Next difference/ }).click();
  expect(await page.getByLabel('Left value (price)').inputValue()).toBe('4');
  expect(await page.getByLabel('Right value (price)').inputValue()).toBe('4.5');
  expect(await page.locator('.qb-table-position').textContent()).toBe('Difference 1 of 1');
});

test('rows matched by the key column picked instead of the suggested one', async () => {
  const w = world.get();
  const left = w.file('t2/left.csv', 'line,sku,qty\n1,A-1,5\n2,B-2,7\n3,C-3,9\n');
  const right = w.file('t2/right.csv', 'line,sku,qty\n1,C-3,9\n2,A-1,5\n3,B-2,8\n4,D-4,1\n');
  const page = await open(left, right);
  const rowsBy = page.getByLabel('Match rows');
  // "line" is unique on both sides, so it is suggested; it pairs the wrong rows here.
  expect(await rowsBy.locator('option:checked').textContent()).toBe('by key “line” (unique values, suggested)');
  await rowsBy.selectOption({ label: 'by key “sku”' });
  await expect.poll(() => summary(page), { timeout: WAIT }).toBe('4 changed cells, 1 added row');
  // Only "line" moved with the reordering; qty changed in one row, D-4 is new.
  expect(await page.getByRole('gridcell', { name: 'changed from “7” to “8”' }).count()).toBe(1);
  expect(await page.locator('.qb-row.qb-added .qb-cell:not(.qb-gutter-cell)').allTextContents()).toEqual(['4', 'D-4', '1']);
  await page.getByLabel('Differences only').check();
  // The worker filters the rows: the grid follows a moment later.
  await expect.poll(() => page.locator('.qb-row').count(), { timeout: WAIT }).toBe(4);
});

test('an .xlsx against a .csv: the sheet is picked, the page says spreadsheets are read-only', async () => {
  const w = world.get();
  const book = utils.book_new();
  utils.book_append_sheet(book, utils.aoa_to_sheet([['notes'], ['none']]), 'Notes');
  utils.book_append_sheet(book, utils.aoa_to_sheet([['id', 'price'], [1, 0.5], [2, 1.25]]), 'Prices');
  const left = w.file('t3/prices.xlsx', new Uint8Array(write(book, { type: 'array', bookType: 'xlsx' })));
  const right = w.file('t3/prices.csv', 'id,price\n1,0.50\n2,1.3\n');
  const page = await open(left, right);
  await expect.poll(() => page.locator('.qb-table-notes').textContent(), { timeout: WAIT }).toContain('Spreadsheets are shown read-only');
  await page.getByLabel(/^Sheet \(Left\)/).selectOption({ label: 'Prices' });
  await page.getByLabel('Numbers as numbers (1.0 = 1)').check();
  await expect.poll(() => summary(page), { timeout: WAIT }).toBe('1 changed cell');
  expect(await page.getByRole('gridcell', { name: 'changed from “1.25” to “1.3”' }).count()).toBe(1);
  expect(await page.getByRole('button', { name: 'Save Left' }).isHidden()).toBe(true);
});

test('a CSV whose encoding was guessed wrong is read again in the encoding picked from its menu', async () => {
  const w = world.get();
  // "id,名前 / 1,かな" in Shift_JIS, whose bytes also read as GB18030 ideographs.
  const sjis = Uint8Array.from([0x69, 0x64, 0x2c, 0x96, 0xbc, 0x91, 0x4f, 0x0a, 0x31, 0x2c, 0x82, 0xa9, 0x82, 0xc8, 0x0a]);
  const left = w.file('t8/left.csv', sjis);
  const page = await open(left, w.file('t8/right.csv', 'id,名前\n1,かな\n'));
  // Kept in the browser's storage from an earlier test: the one row here is equal once read right.
  await page.getByLabel('Differences only').setChecked(false);
  const menu = page.getByLabel('Encoding (Left)');
  expect(await menu.inputValue()).toBe('gb18030');
  expect(await page.getByLabel('Encoding (Right)').count()).toBe(0);
  await menu.selectOption('shift_jis');
  // Other options an earlier test chose change nothing here.
  await expect.poll(() => summary(page), { timeout: WAIT }).toMatch(/^The tables are the same/);
  expect(await page.getByRole('columnheader').allTextContents()).toEqual(['Left', 'Right', 'id', '名前']);
  expect(await page.locator('.qb-table-names').textContent()).toContain('left.csv — 1 rows × 2 columns · SHIFT_JIS');
  // Saved, the file is written in the encoding picked, which is then no longer a guess to correct.
  await page.getByRole('gridcell', { name: 'かな', exact: true }).click();
  await page.getByLabel('Left value (名前)').fill('カナ');
  await page.keyboard.press('Control+s');
  await expect.poll(() => summary(page), { timeout: WAIT }).toMatch(/^left\.csv saved\. 1 changed cell/);
  // "id,名前 / 1,カナ" in Shift_JIS.
  expect([...readFileSync(left)]).toEqual([...sjis.slice(0, 10), 0x83, 0x4a, 0x83, 0x69, 0x0a]);
  expect(await menu.isHidden()).toBe(true);
});

test('a CSV edit is saved with the file’s delimiter, quoting, line endings and BOM', async () => {
  const w = world.get();
  const text = '\uFEFF"id";"name"\r\n"1";"a; b"\r\n"2";"x"\r\n';
  const left = w.file('t4/left.csv', text);
  const right = w.file('t4/right.csv', text.replace('"x"', '"y"'));
  const page = await open(left, right);
  // The options are kept in the browser's storage: this test wants none of them.
  await page.getByLabel('Numbers as numbers (1.0 = 1)').setChecked(false);
  await page.getByLabel('Differences only').setChecked(false);
  await expect.poll(() => summary(page), { timeout: WAIT }).toBe('1 changed cell');
  await page.getByRole('button', { name: /Next difference/ }).click();
  await page.getByRole('button', { name: 'Use left value on the right →' }).click();
  await expect.poll(() => summary(page), { timeout: WAIT }).toBe('The tables are the same.');
  await page.getByRole('button', { name: 'Save Right' }).click();
  await expect.poll(() => summary(page), { timeout: WAIT }).toContain('right.csv saved.');
  expect(readFileSync(right, 'utf8')).toBe(text);
  const saveRight = page.getByRole('button', { name: 'Save Right' });
  await expect.poll(() => saveRight.isDisabled(), { timeout: WAIT }).toBe(true);
  // Ctrl+S after the worker took an edit whose answer the page did not draw, a later question
  // being on its way, as on a busy machine: the question for another way of matching rows is
  // held back until the keys were pressed, and the worker's answers to edits are counted (rows
  // fetched for drawing may be answered in between).
  await page.evaluate(() => {
    const w = window as unknown as { qbHeld: (() => void)[] | null; qbAnswers: number };
    const post = Worker.prototype.postMessage;
    w.qbHeld = [];
    w.qbAnswers = 0;
    const heard = new WeakSet<Worker>();
    const edits = new Set<number>();
    Worker.prototype.postMessage = function (this: Worker, message: { kind?: string; id?: number }, transfer: Transferable[]) {
      if (!heard.has(this)) {
        heard.add(this);
        this.addEventListener('message', (event: MessageEvent<{ id?: number }>) => {
          if (event.data.id !== undefined && edits.has(event.data.id)) w.qbAnswers++;
        });
      }
      if (message.kind === 'edit' && message.id !== undefined) edits.add(message.id);
      if (w.qbHeld && message.kind === 'set') w.qbHeld.push(() => post.call(this, message, { transfer }));
      else post.call(this, message, { transfer });
    } as Worker['postMessage'];
  });
  const answers = () => page.evaluate(() => (window as unknown as { qbAnswers: number }).qbAnswers);
  await page.getByLabel('Match rows').selectOption({ label: 'by order' });
  await page.getByRole('gridcell', { name: 'x', exact: true }).click();
  await page.getByLabel('Right value (name)').fill('new "one"');
  await page.getByLabel('Right value (name)').blur();
  // The edit is answered: the side has changes to save, though no layout showing it is drawn.
  await expect.poll(answers, { timeout: WAIT }).toBe(1);
  expect(await saveRight.isEnabled()).toBe(true);
  await page.keyboard.press('Control+s');
  await page.evaluate(() => {
    const w = window as unknown as { qbHeld: (() => void)[] | null };
    const held = w.qbHeld ?? [];
    w.qbHeld = null;
    for (const send of held) send();
  });
  await expect.poll(() => summary(page), { timeout: WAIT }).toBe('right.csv saved. 1 changed cell');
  expect(readFileSync(right, 'utf8')).toBe('\uFEFF"id";"name"\r\n"1";"a; b"\r\n"2";"new ""one"""\r\n');
  // Ctrl+S while still typing saves what was typed, and the typing goes on where it was.
  await page.getByRole('gridcell', { name: 'a; b', exact: true }).click();
  await page.getByLabel('Right value (name)').fill('c');
  await page.keyboard.press('Control+s');
  await expect.poll(() => summary(page), { timeout: WAIT }).toBe('right.csv saved. 2 changed cells');
  expect(readFileSync(right, 'utf8')).toBe('\uFEFF"id";"name"\r\n"1";"c"\r\n"2";"new ""one"""\r\n');
  expect(await page.getByLabel('Right value (name)').evaluate((box) => box === document.activeElement)).toBe(true);
  // A write the service refuses is said on the page, and the edit stays unsaved.
  await page.route(/\/__qb\/file\?/, (route) =>
    route.request().method() === 'PUT' ? route.fulfill({ status: 403, contentType: 'text/plain', body: 'read-only file system' }) : route.continue(),
  );
  await page.getByLabel('Right value (name)').fill('d');
  await page.keyboard.press('Control+s');
  await expect.poll(() => summary(page), { timeout: WAIT }).toBe('right.csv was not saved: Access to this item was denied. (read-only file system) 2 changed cells');
  expect(readFileSync(right, 'utf8')).toBe('\uFEFF"id";"name"\r\n"1";"c"\r\n"2";"new ""one"""\r\n');
  expect(await saveRight.isEnabled()).toBe(true);
});

test('whole rows are copied across, saved in the file’s dialect, undone, and removed from the side that alone has them', async () => {
  const w = world.get();
  const original = '\uFEFF"id";"name";"note"\r\n"1";"apple";"red"\r\n"3";"fig";"x; y"\r\n';
  const withPear = '\uFEFF"id";"name";"note"\r\n"1";"apple";"red"\r\n"2";"pear";"green; ripe"\r\n"3";"fig";"x; y"\r\n';
  const left = w.file('t9/left.csv', original);
  const right = w.file('t9/right.csv', withPear);
  const page = await open(left, right);
  for (const option of ['Numbers as numbers (1.0 = 1)', 'Differences only', 'Ignore case', 'Ignore surrounding spaces']) await page.getByLabel(option).setChecked(false);
  await expect.poll(() => summary(page), { timeout: WAIT }).toBe('1 added row');
  // The row only the right has, copied to the left by its keys: it lands between 1 and 3.
  await page.getByRole('gridcell', { name: 'pear', exact: true }).click();
  await page.keyboard.press('Control+Alt+ArrowLeft');
  await expect.poll(() => summary(page), { timeout: WAIT }).toBe('The tables are the same.');
  await page.getByRole('button', { name: 'Save Left' }).click();
  await expect.poll(() => summary(page), { timeout: WAIT }).toContain('left.csv saved.');
  expect(readFileSync(left, 'utf8')).toBe(withPear);
  // Undone, the row is gone again; saved, the file is as it was to the byte.
  await page.getByRole('gridcell', { name: 'apple', exact: true }).click();
  await page.keyboard.press('Control+z');
  await expect.poll(() => summary(page), { timeout: WAIT }).toBe('1 added row');
  const saveLeft = page.getByRole('button', { name: 'Save Left' });
  await expect.poll(() => saveLeft.isEnabled(), { timeout: WAIT }).toBe(true);
  await saveLeft.click();
  await expect.poll(() => readFileSync(left, 'utf8'), { timeout: WAIT }).toBe(original);
  // Two rows selected, copied to the right by the button: the row only the right has goes,
  // the same row stays as it was.
  await page.getByRole('gridcell', { name: 'pear', exact: true }).click();
  await page.getByRole('gridcell', { name: 'fig', exact: true }).click({ modifiers: ['Shift'] });
  await expect.poll(() => page.locator('.qb-row.qb-picked').count(), { timeout: WAIT }).toBe(2);
  await page.getByRole('button', { name: 'Copy rows to right →' }).click();
  await expect.poll(() => summary(page), { timeout: WAIT }).toBe('The tables are the same.');
  await page.getByRole('button', { name: 'Save Right' }).click();
  await expect.poll(() => readFileSync(right, 'utf8'), { timeout: WAIT }).toBe(original);
  // Undone and redone by the keys: pear comes back on the right and goes again.
  await page.getByRole('gridcell', { name: 'apple', exact: true }).click();
  await page.keyboard.press('Control+z');
  await expect.poll(() => summary(page), { timeout: WAIT }).toBe('1 added row');
  await page.keyboard.press('Control+y');
  await expect.poll(() => summary(page), { timeout: WAIT }).toBe('The tables are the same.');
});

test('a table of 500 columns draws only the columns in view; the row numbers stay put, and the keys walk across', async () => {
  const w = world.get();
  const header = Array.from({ length: 500 }, (_, c) => `c${c}`).join(',');
  const rows = (changed: boolean) => Array.from({ length: 40 }, (_, r) => Array.from({ length: 500 }, (_, c) => (changed && r === 10 && c === 450 ? 'new' : `${r}.${c}`)).join(','));
  const left = w.file('t10/left.csv', `${header}\n${rows(false).join('\n')}\n`);
  const right = w.file('t10/right.csv', `${header}\n${rows(true).join('\n')}\n`);
  const page = await open(left, right);
  for (const option of ['Numbers as numbers (1.0 = 1)', 'Differences only']) await page.getByLabel(option).setChecked(false);
  await expect.poll(() => summary(page), { timeout: WAIT }).toBe('1 changed cell');
  const drawnColumns = async () => (await page.locator('.qb-grid-head .qb-head-cell:not(.qb-gutter-cell)').allTextContents()).map((name) => Number(name.slice(1)));
  const first = await drawnColumns();
  expect(first[0]).toBe(0);
  expect(first.length).toBeLessThan(20);
  expect(await page.locator('.qb-row[data-row="0"] .qb-cell[data-col]').count()).toBe(first.length);
  // The next difference is 450 columns over: the grid scrolls there, and draws those columns.
  await page.getByRole('button', { name: /Next difference/ }).click();
  await expect.poll(() => page.getByRole('gridcell', { name: 'changed from “10.450” to “new”' }).count(), { timeout: WAIT }).toBe(1);
  const there = await drawnColumns();
  expect(there).toContain(450);
  expect(there).not.toContain(0);
  const grid = (await page.locator('.qb-grid').boundingBox())!;
  const number = (await page.locator('.qb-row[data-row="10"] .qb-gutter-cell').first().boundingBox())!;
  expect(Math.abs(number.x - grid.x)).toBeLessThan(2);
  // The arrow keys walk the cells past the drawn ones, and the grid follows.
  await page.getByRole('gridcell', { name: 'changed from “10.450” to “new”' }).click();
  for (let i = 0; i < 30; i++) await page.keyboard.press('ArrowRight');
  await expect.poll(() => page.getByLabel('Left value (c480)').inputValue(), { timeout: WAIT }).toBe('10.480');
  await expect.poll(() => page.locator('.qb-row[data-row="10"] .qb-cell.qb-selected').getAttribute('data-col'), { timeout: WAIT }).toBe('480');
  await page.locator('.qb-grid').evaluate((grid) => (grid.scrollLeft = 0));
  await expect.poll(async () => (await drawnColumns())[0], { timeout: WAIT }).toBe(0);
});

test('what is typed in a cell’s box is part of the side’s changes until it is sent, and is sent before its box goes away', async () => {
  const w = world.get();
  const left = w.file('t6/left.csv', 'id,name\n1,a\n2,b\n3,c\n');
  const right = w.file('t6/right.csv', 'id,name\n1,a\n2,B\n3,c\n');
  const page = await open(left, right);
  await page.getByLabel('Differences only').setChecked(false);
  await expect.poll(() => summary(page), { timeout: WAIT }).toBe('1 changed cell');
  const saveRight = page.getByRole('button', { name: 'Save Right' });
  const box = page.getByLabel('Right value (name)');
  await page.getByRole('gridcell', { name: 'a', exact: true }).click();
  // Typed and not yet sent: Save is offered, and leaving the page asks first.
  await box.fill('typed');
  expect(await saveRight.isEnabled()).toBe(true);
  // A browser that says nothing when a focused box is removed (the standard's way; Chromium
  // sends blur), as this page's boxes now hear: F7 replaces the box with the next difference's.
  await page.evaluate(() => {
    for (const type of ['blur', 'focusout', 'change']) {
      window.addEventListener(type, (event) => event.target instanceof HTMLTextAreaElement && event.stopImmediatePropagation(), true);
    }
  });
  await page.keyboard.press('F7');
  await expect.poll(() => summary(page), { timeout: WAIT }).toBe('2 changed cells');
  expect(await page.getByRole('gridcell', { name: 'changed from “a” to “typed”' }).count()).toBe(1);
  // Save, clicked while the box still holds what was typed, saves that too.
  expect(await box.inputValue()).toBe('B');
  await box.fill('b');
  await saveRight.click();
  await expect.poll(() => summary(page), { timeout: WAIT }).toBe('right.csv saved. 1 changed cell');
  expect(readFileSync(right, 'utf8')).toBe('id,name\n1,typed\n2,b\n3,c\n');
  await expect.poll(() => saveRight.isDisabled(), { timeout: WAIT }).toBe(true);
  await page.getByRole('gridcell', { name: 'c', exact: true }).click();
  await box.fill('unsent');
  const asked = new Promise<string>((resolve) => {
    page.once('dialog', (dialog) => {
      resolve(dialog.type());
      void dialog.accept();
    });
    page.once('close', () => resolve('closed without asking'));
  });
  await page.close({ runBeforeUnload: true });
  expect(await asked).toBe('beforeunload');
});

test('a save asks before overwriting a file changed since it was read: cancelled, the file stays; confirmed, it is written', async () => {
  const w = world.get();
  const left = w.file('t7/left.csv', 'id,name\n1,a\n');
  const right = w.file('t7/right.csv', 'id,name\n1,b\n');
  const page = await open(left, right);
  // Kept in the browser's storage from an earlier test, it would change the words below.
  await page.getByLabel('Numbers as numbers (1.0 = 1)').setChecked(false);
  const asked: string[] = [];
  let answer = false;
  page.on('dialog', (dialog) => {
    asked.push(dialog.message());
    void (answer ? dialog.accept() : dialog.dismiss());
  });
  await page.getByRole('button', { name: /Next difference/ }).click();
  await page.getByRole('button', { name: 'Use left value on the right →' }).click();
  await expect.poll(() => summary(page), { timeout: WAIT }).toBe('The tables are the same.');
  writeFileSync(right, 'id,name\n1,changed elsewhere\n');
  for (const [confirmed, said, file] of [
    [false, 'right.csv was not saved. The tables are the same.', 'id,name\n1,changed elsewhere\n'],
    [true, 'right.csv saved. The tables are the same.', 'id,name\n1,a\n'],
  ] as const) {
    answer = confirmed;
    await page.getByRole('button', { name: 'Save Right' }).click();
    await expect.poll(() => summary(page), { timeout: WAIT }).toBe(said);
    expect(readFileSync(right, 'utf8')).toBe(file);
  }
  expect(asked).toEqual(Array(2).fill('right.csv changed on disk since it was read. Overwrite it?'));
});

test('a large CSV pair is compared off the page’s thread: a click is answered while the compare runs, then the differences are shown', async () => {
  const w = world.get();
  // 100,000 rows by 20 columns, a unique key first, one changed cell in every 1,000 rows.
  const header = Array.from({ length: 20 }, (_, i) => `c${i}`).join(',');
  const a = [header];
  const b = [header];
  for (let r = 0; r < 100_000; r++) {
    const cells = Array.from({ length: 20 }, (_, c) => String((r * 131 + c * 7) % 100_000));
    a.push(cells.join(','));
    if (r % 1000 === 500) cells[1 + (r % 19)] = 'x';
    b.push(cells.join(','));
  }
  const url = await w.compareUrl(w.file('t5/left.csv', `${a.join('\n')}\n`), w.file('t5/right.csv', `${b.join('\n')}\n`));
  const page = await w.context.newPage();
  await page.addInitScript(() => document.addEventListener('click', () => performance.mark('qb-test-click'), true));
  await page.goto(url);
  await expect.poll(() => page.locator('.qb-table-status').textContent(), { timeout: 5 * 60_000 }).toBe('Comparing…');
  await page.getByRole('button', { name: 'Feedback' }).click();
  await page.getByRole('dialog').waitFor();
  await page.waitForSelector('.qb-table[data-ready="true"]', { timeout: 5 * 60_000 });
  // The click was handled before the grid was drawn, not after a long task that held the thread.
  const [click, shown] = await page.evaluate(() => ['qb-test-click', 'qb-table-shown'].map((name) => performance.getEntriesByName(name)[0]?.startTime ?? NaN));
  expect(click).toBeLessThan(shown);
  expect(await summary(page)).toBe('100 changed cells');
  await page.keyboard.press('Escape');
  await page.getByRole('button', { name: /Next difference/ }).click();
  expect(await page.getByLabel('Left value (c7)').inputValue()).toBe('65549');
  expect(await page.getByLabel('Right value (c7)').inputValue()).toBe('x');
  // The grid scrolled to that row, row 502 of the file, and drew it below its header row.
  const cell = page.locator('.qb-cell.qb-selected');
  await expect.poll(() => cell.textContent(), { timeout: WAIT }).toBe('65549 → x');
  expect(await cell.locator('xpath=..').getByRole('rowheader').first().textContent()).toBe('~ 502');
  const [grid, head, box] = await Promise.all([page.getByRole('grid').boundingBox(), page.locator('.qb-grid-head').boundingBox(), cell.boundingBox()]);
  expect(box!.y).toBeGreaterThanOrEqual(head!.y + head!.height - 1);
  expect(box!.y + box!.height).toBeLessThanOrEqual(grid!.y + grid!.height);
}, 10 * 60_000);

test('a table worker that fails to start ends "Comparing…" with a message in the page’s language', async () => {
  const w = world.get();
  const left = w.file('dead/left.csv', 'id,v\n1,a\n');
  const right = w.file('dead/right.csv', 'id,v\n1,b\n');
  const url = await w.compareUrl(left, right, { lang: 'zh-CN' });
  const page = await w.context.newPage();
  // The worker's script throws as it loads, as a worker out of memory would end.
  await page.route(/\/assets\/table\.worker-[^/]*\.js$/, (route) => route.fulfill({ contentType: 'text/javascript', body: 'throw new Error("gone");' }));
  await page.goto(url);
  const alert = page.locator('.qb-table .qb-error');
  await alert.waitFor();
  expect(await alert.locator('p').first().textContent()).toBe('比较未得出结果便已中止（文件可能超出了此页面的内存）。请重新加载页面再试。');
  expect(await page.locator('.qb-table-status').count()).toBe(0);
  await page.close();
});
