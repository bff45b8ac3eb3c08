// @vitest-environment jsdom
// The text compare mounted with two texts in memory, as the data compare mounts it: it reads
// nothing, edits nothing and says what differs.
import { expect, test } from 'vitest';
import { mountTextCompare } from './view';

// jsdom lays nothing out; the editors measure text ranges all the same.
Range.prototype.getClientRects = () => ({ length: 0, item: () => null, [Symbol.iterator]: [][Symbol.iterator] }) as unknown as DOMRectList;
Range.prototype.getBoundingClientRect = () => new DOMRect();

test('two texts in memory: compared, read-only, nothing to save', async () => {
  const container = document.createElement('div');
  document.body.append(container);
  const handle = mountTextCompare(container, {
    lang: 'en',
    left: { text: 'id,name\n1,alpha\n2,beta\n', label: 'left.csv (canonical)' },
    right: { text: 'id,name\n1,alpha\n2,BETA\n3,gamma\n', label: 'right.csv (canonical)' },
  });
  await handle.ready;
  // A changed line and an added one next to it are one run.
  expect(container.querySelector('.tc-verdict')?.textContent).toBe('1 changed run of lines.');
  expect([...container.querySelectorAll('.tc-name')].map((n) => n.textContent)).toEqual(['left.csv (canonical)', 'right.csv (canonical)']);
  for (const content of container.querySelectorAll('.cm-content')) expect(content.getAttribute('aria-readonly')).toBe('true');
  expect(container.querySelector<HTMLButtonElement>('.tc-toolbar button[title^="Save"]')?.hidden).toBe(true);
  expect(handle.dirty()).toBe(false);
  expect(await handle.save()).toBe(true);
  handle.destroy();
  expect(container.childElementCount).toBe(0);
});

test('the same texts are identical', async () => {
  const container = document.createElement('div');
  const handle = mountTextCompare(container, { lang: 'zh-CN', left: { text: 'a\n', label: 'a' }, right: { text: 'a\n', label: 'b' } });
  await handle.ready;
  expect(container.querySelector('.tc-verdict')?.textContent).toBe('两个文件完全相同。');
  handle.destroy();
});
