import { describe, expect, test } from 'vitest';
import { diffData, LIST_CAP, MAX_LISTED, type DataDiff } from './diff';
import { type DValue, scalar } from './model';
import { parseData, type Format } from './parse';
import { jsonPath, xmlPath } from './path';

const tree = (text: string, format: Format = 'json'): DValue => {
  const parsed = parseData(text, format);
  if (!parsed.ok) throw new Error(parsed.error.message);
  return parsed.value;
};
const listed = (diff: DataDiff, path = jsonPath) =>
  diff.changes.map((c) => `${c.kind} ${path(c.path)}`);

describe('diffData', () => {
  test('minified against pretty-printed and reordered: exactly the real changes', () => {
    const left = '{"name":"shop","items":[{"id":1,"price":3,"tags":["a","b"]},{"id":2,"price":4},{"id":3,"price":5}],"open":true}';
    const right = `{
      "open": true,
      "items": [
        { "price": 4, "id": 2 },
        { "id": 3, "price": 6 },
        { "tags": ["a", "c"], "price": 3, "id": 1 },
        { "id": 4, "price": 1 }
      ],
      "name": "shop"
    }`;
    const diff = diffData(tree(left), tree(right));
    expect(listed(diff)).toEqual(['changed $.items[1].price', 'changed $.items[2].tags[1]', 'added $.items[3]']);
    expect(diff.counts).toEqual({ added: 1, removed: 0, changed: 2 });
    expect(diff.idFields).toEqual(['id']);
  });

  test('an id field the user picks comes before the usual ones', () => {
    const left = '[{"id":1,"sku":"a","v":1},{"id":2,"sku":"b","v":2},{"id":3,"sku":"c","v":3}]';
    const right = '[{"id":9,"sku":"b","v":2},{"id":8,"sku":"a","v":1},{"id":7,"sku":"c","v":3}]';
    expect(diffData(tree(left), tree(right), { idField: 'sku' }).counts).toEqual({ added: 0, removed: 0, changed: 3 });
    expect(diffData(tree(left), tree(right)).counts).toEqual({ added: 3, removed: 3, changed: 0 });
  });

  test('without ids, equal items anchor and the ones between pair by position', () => {
    const diff = diffData(tree('["a","b","c","d"]'), tree('["a","x","b","c","D"]'));
    expect(listed(diff)).toEqual(['added $[1]', 'changed $[4]']);
    expect(diff.changes[1]).toMatchObject({ left: scalar('d'), right: scalar('D') });
  });

  test('a value of another type, and keys that are no identifiers', () => {
    const diff = diffData(tree('{"a b":{"c":1},"n":"1","gone":0}'), tree('{"a b":{"c":[1]},"n":1}'));
    expect(listed(diff)).toEqual(['changed $["a b"].c', 'changed $.n', 'removed $.gone']);
  });

  test('XML: reordered attributes are no change; items matched by Include; XPath-style paths', () => {
    const left = '<Project><ItemGroup><Compile Include="a.cs" Link="x"/><Compile Include="b.cs"/></ItemGroup><ItemGroup><None Include="r"/></ItemGroup></Project>';
    const right = '<Project><ItemGroup><Compile Include="b.cs"/><Compile Link="x" Include="a.cs"/><Compile Include="c.cs"/></ItemGroup><ItemGroup><None Include="s"/></ItemGroup></Project>';
    const diff = diffData(tree(left, 'xml'), tree(right, 'xml'));
    expect(listed(diff, xmlPath)).toEqual([
      'added /Project/ItemGroup[1]/Compile[3]',
      'changed /Project/ItemGroup[2]/None/@Include',
    ]);
  });

  test('identical documents in two formats have no changes', () => {
    const diff = diffData(tree('{"a":[1,{"b":null}]}'), tree('a:\n  - 1\n  - b: null\n', 'yaml'));
    expect(diff.total).toBe(0);
  });

  test('100,000 items without ids, all different: capped, counted, listed up to the limit', () => {
    const list = (prefix: string) => ({ k: 'list', items: Array.from({ length: 100_000 }, (_, i) => scalar(`${prefix}${i}`)) }) as DValue;
    const before = process.memoryUsage().heapUsed;
    const diff = diffData(list('a'), list('b'));
    const grown = process.memoryUsage().heapUsed - before;
    expect(diff.counts.changed).toBe(100_000);
    expect(diff.changes).toHaveLength(MAX_LISTED);
    expect(diff.truncated).toBe(true);
    expect(diff.capped).toEqual([{ path: [], left: 100_000, right: 100_000 }]);
    // A plain LCS table over these lists would need 10^10 cells; the cap keeps this to megabytes.
    expect(grown).toBeLessThan(256 * 2 ** 20);
  });

  test('past the cap, an inserted item still lines up the rest by the unique equal items', () => {
    const n = LIST_CAP + 1000;
    const left: DValue = { k: 'list', items: Array.from({ length: n }, (_, i) => scalar(i)) };
    const items = left.items.slice();
    items.splice(10, 0, scalar('new'));
    items[0] = scalar('first');
    items[n] = scalar('last');
    const diff = diffData(left, { k: 'list', items });
    expect(diff.capped).toEqual([{ path: [], left: n, right: n + 1 }]);
    expect(listed(diff)).toEqual(['changed $[0]', 'added $[10]', `changed $[${n}]`]);
  });
});

describe('paths', () => {
  test.each([
    [[], '$', '/'],
    [[{ key: 'items' }, { index: 3, of: 5 }, { key: 'price' }], '$.items[3].price', '/items[4]/price'],
    [[{ key: 'project' }, { index: 0, of: 1 }, { key: '@Sdk' }], '$.project[0]["@Sdk"]', '/project/@Sdk'],
    [[{ key: 'p' }, { index: 0, of: 1 }, { key: '#text' }], '$.p[0]["#text"]', '/p/text()'],
  ])('%j', (path, json, xml) => {
    expect(jsonPath(path)).toBe(json);
    expect(xmlPath(path)).toBe(xml);
  });
});
