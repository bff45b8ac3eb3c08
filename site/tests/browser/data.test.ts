// The data compare through the real helper: the structural differences of two documents whatever
// their formatting, in a tree beside the text compare of their canonical forms.
import type { Page } from 'playwright-core';
import { expect, test } from 'vitest';
import { WAIT, useWorld } from './harness';

const world = useWorld();

async function open(left: string, right: string): Promise<Page> {
  const page = await world.get().compare(left, right);
  await page.waitForSelector('.qb-data[data-ready="true"], .qb-error');
  return page;
}

const summary = (page: Page) => page.locator('.qb-data-summary').textContent();
const paths = (page: Page) => page.locator('.qb-change .qb-path').allTextContents();

test('minified JSON against the same data pretty-printed and reordered: exactly the three changes', async () => {
  const w = world.get();
  const items = [
    { id: 1, name: 'pen', price: 2, tags: ['office'] },
    { id: 2, name: 'ink', price: 9 },
    { id: 3, name: 'pad', price: 4 },
  ];
  const left = w.file('d1/left.json', JSON.stringify({ shop: 'north', items, open: true }));
  const moved = [
    { price: 4, name: 'pad', id: 3 },
    { tags: ['office', 'home'], id: 1, price: 2, name: 'pen' },
    { name: 'ink', price: 11, id: 2 },
  ];
  const right = w.file('d1/right.json', JSON.stringify({ open: false, items: moved, shop: 'north' }, null, 4));
  const page = await open(left, right);
  expect(await summary(page)).toBe('3 changes: 1 added, 2 changed');
  expect(await paths(page)).toEqual(['$.open', '$.items[1].tags[1]', '$.items[2].price']);
  expect(await page.locator('.qb-data-notes').textContent()).toContain('Array items matched by “id”.');
  expect(await page.locator('.qb-change-changed .qb-values').first().textContent()).toBe('true → false');
  // The text view beside it compares the canonical forms: keys sorted, so only content differs.
  expect(await page.locator('.qb-data-text .cm-merge-b .cm-changedLine').count()).toBeGreaterThan(0);
  expect(await page.locator('.qb-data-text .cm-merge-b').textContent()).toContain('"id": 1');
});

test('a YAML pair', async () => {
  const w = world.get();
  const left = w.file('d2/ci.yml', 'name: build\non: [push]\njobs:\n  test:\n    runs-on: ubuntu\n    steps:\n      - run: make\n      - run: make test\n');
  const right = w.file('d2/ci.yaml', 'jobs:\n  test:\n    steps:\n      - run: make\n      - run: make check\n    runs-on: debian\nname: build\non:\n  - push\n  - pull_request\n');
  const page = await open(left, right);
  expect(await summary(page)).toBe('3 changes: 1 added, 2 changed');
  expect((await paths(page)).sort()).toEqual(['$.jobs.test["runs-on"]', '$.jobs.test.steps[1].run', '$.on[1]'].sort());
});

test('an XML pair with reordered attributes shows only the real change, as an XPath', async () => {
  const w = world.get();
  const left = w.file('d3/app.csproj', '<Project Sdk="Microsoft.NET.Sdk">\n  <ItemGroup>\n    <Compile Include="a.cs" Visible="true" Link="x.cs" />\n    <Compile Include="b.cs" />\n  </ItemGroup>\n  <PropertyGroup><OutputType>Exe</OutputType></PropertyGroup>\n</Project>\n');
  const right = w.file('d3/app2.csproj', '<Project Sdk="Microsoft.NET.Sdk"><PropertyGroup><OutputType>Library</OutputType></PropertyGroup><ItemGroup><Compile Link="x.cs" Visible="true" Include="a.cs"/><Compile Include="b.cs"/></ItemGroup></Project>');
  const page = await open(left, right);
  expect(await summary(page)).toBe('1 change: 1 changed');
  expect(await paths(page)).toEqual(['/Project/PropertyGroup/OutputType/text()']);
  expect(await page.locator('.qb-change .qb-values').textContent()).toBe('"Exe" → "Library"');
});

test('a parse error is shown with its line and column, and the files open in the text compare', async () => {
  const w = world.get();
  const left = w.file('d4/left.json', '{\n  "a": 1,\n  "b": [1, 2\n}\n');
  const right = w.file('d4/right.json', '{"a": 1, "b": [1, 2]}\n');
  const page = await open(left, right);
  await expect.poll(() => page.getByRole('alert').first().textContent(), { timeout: WAIT }).toMatch(/^left\.json could not be read as JSON: \w+ \(line 4, column 1\)\. Showing a text compare instead\.$/);
  await page.waitForSelector('.tc-verdict');
  expect(await page.locator('.tc-name').allTextContents()).toEqual(['left.json', 'right.json']);
});

test('a data worker that fails to start ends "Comparing…" with a message', async () => {
  const w = world.get();
  const left = w.file('dead/left.json', '{"a":1}');
  const right = w.file('dead/right.json', '{"a":2}');
  const page = await w.context.newPage();
  // The worker's script throws as it loads, as a worker out of memory would end.
  await page.route(/\/assets\/data\.worker-[^/]*\.js$/, (route) => route.fulfill({ contentType: 'text/javascript', body: 'throw new Error("gone");' }));
  await page.goto(await w.compareUrl(left, right));
  const alert = page.locator('.qb-data .qb-error');
  await alert.waitFor();
  expect(await alert.locator('p').first().textContent()).toBe(
    'The comparison stopped without an answer (the files may be too large for this page’s memory). Reload the page to try again.',
  );
  await page.close();
});
