import { describe, expect, test } from 'vitest';
import { canonicalJson, canonicalXml } from './canonical';
import { formatOf, parseData, type Format } from './parse';

const ok = (text: string, format: Format) => {
  const parsed = parseData(text, format);
  if (!parsed.ok) throw new Error(`${parsed.error.message} at ${parsed.error.line}:${parsed.error.column}`);
  return parsed;
};

describe('formatOf', () => {
  test.each([
    ['a.JSON', 'json'],
    ['map.geojson', 'json'],
    ['settings.jsonc', 'jsonc'],
    ['ci.yml', 'yaml'],
    ['app.vcxproj', 'xml'],
    ['icon.svg', 'xml'],
    ['Info.plist', 'plist'],
    ['table.csv', null],
    ['README', null],
  ])('%s opens as %s', (name, format) => {
    expect(formatOf(name)).toBe(format);
  });
});

describe('parseData', () => {
  test.each<[string, Format, string]>([
    ['JSON', 'json', '{"b":[1,2.5,{"x":null}],"a":true}'],
    ['JSONC with comments and a trailing comma', 'jsonc', '// settings\n{"a": true, /* note */ "b": [1, 2.5, {"x": null},],}'],
    ['YAML', 'yaml', 'a: true\nb:\n  - 1\n  - 2.5\n  - x: null\n'],
    [
      'plist',
      'plist',
      '<?xml version="1.0"?><plist version="1.0"><dict><key>b</key><array><integer>1</integer><real>2.5</real><dict><key>x</key><string></string></dict></array><key>a</key><true/></dict></plist>',
    ],
  ])('%s reads into the common tree', (_name, format, text) => {
    const canonical = canonicalJson(ok(text, format).value);
    expect(canonical).toContain('"a": true');
    expect(canonical).toMatch(/"b": \[\n {4}1,\n {4}2\.5,\n {4}\{\n {6}"x": (null|"")\n {4}\}\n {2}\]/);
  });

  test('canonical JSON sorts keys at every depth and keeps list order', () => {
    expect(canonicalJson(ok('{"z":{"b":1,"a":[3,1]},"a":"é"}', 'json').value)).toBe(
      '{\n  "a": "é",\n  "z": {\n    "a": [\n      3,\n      1\n    ],\n    "b": 1\n  }\n}\n',
    );
  });

  test('XML keeps attributes, texts, CDATA and repeated children; its canonical form sorts attributes', () => {
    const parsed = ok('<?xml version="1.0"?>\n<!-- c --><Project z="1" a="&amp;"><Item Include="b"/><Item Include="a">t<![CDATA[<raw>]]></Item></Project>', 'xml');
    expect(canonicalJson(parsed.value)).toBe(
      canonicalJson(ok('{"Project":[{"@z":"1","@a":"&","Item":[{"@Include":"b"},{"@Include":"a","#text":"t <raw>"}]}]}', 'json').value),
    );
    expect(canonicalXml(parsed.xml!)).toBe(
      '<Project a="&amp;" z="1">\n  <Item Include="b"/>\n  <Item Include="a">\n    t\n    &lt;raw&gt;\n  </Item>\n</Project>\n',
    );
  });

  test('a YAML stream of several documents is a list of them', () => {
    expect(canonicalJson(ok('a: 1\n---\nb: 2\n', 'yaml').value)).toBe('[\n  {\n    "a": 1\n  },\n  {\n    "b": 2\n  }\n]\n');
  });

  test.each<[string, Format, string, number, number]>([
    ['JSON missing a comma', 'json', '{\n  "a": 1\n  "b": 2\n}', 3, 3],
    ['a comment in plain JSON', 'json', '{\n// no\n"a": 1}', 2, 1],
    ['empty JSON', 'json', '', 1, 1],
    ['YAML with a bad indent', 'yaml', 'a:\n  b: 1\n c: 2\n', 3, 1],
    ['XML with a wrong closing tag', 'xml', '<a>\n  <b></a>', 2, 6],
    ['XML with a repeated attribute', 'xml', '<a x="1" x="2"/>', 1, 10],
  ])('%s fails with its line and column', (_name, format, text, line, column) => {
    const parsed = parseData(text, format);
    expect(parsed.ok).toBe(false);
    if (!parsed.ok) {
      expect(parsed.error.message).not.toBe('');
      expect([parsed.error.line, parsed.error.column]).toEqual([line, column]);
    }
  });

  test('a plist that is XML of another kind fails with a message', () => {
    const parsed = parseData('<root/>', 'plist');
    expect(parsed.ok).toBe(false);
  });

  test('XML entities that refer to entities are not expanded', () => {
    const lol = (n: number, of: string) => `<!ENTITY l${n} "${`&${of};`.repeat(10)}">`;
    const text = `<?xml version="1.0"?><!DOCTYPE z [<!ENTITY l0 "lol">${lol(1, 'l0')}${lol(2, 'l1')}${lol(3, 'l2')}${lol(4, 'l3')}${lol(5, 'l4')}${lol(6, 'l5')}]><z>&l6;&l6;</z>`;
    const parsed = parseData(text, 'xml');
    if (!parsed.ok) throw new Error(parsed.error.message);
    expect(canonicalJson(parsed.value).length).toBeLessThan(1000);
  });

  test('a YAML alias bomb is refused, not expanded', () => {
    const lines = ['a: &a ["x","x","x","x","x","x","x","x","x"]'];
    for (let i = 1; i < 10; i++) lines.push(`${'abcdefghij'[i]}: &${'abcdefghij'[i]} [${Array(9).fill(`*${'abcdefghij'[i - 1]}`).join(',')}]`);
    expect(parseData(lines.join('\n'), 'yaml').ok).toBe(false);
  });
});
