import { describe, expect, test } from 'vitest';
import { decode, decodeLegacy, encode, endingExceptions, firstDifference, formDifferences, looksBinary } from './bytes';
import { differingRows } from './hex';

const utf8 = (s: string) => new TextEncoder().encode(s);
const utf16 = (s: string, little: boolean, bom = true) => {
  const out = new Uint8Array((s.length + (bom ? 1 : 0)) * 2);
  const view = new DataView(out.buffer);
  let at = 0;
  if (bom) view.setUint16((at += 2) - 2, 0xfeff, little);
  for (let i = 0; i < s.length; i++, at += 2) view.setUint16(at, s.charCodeAt(i), little);
  return out;
};
const withBom = (bytes: Uint8Array) => new Uint8Array([0xef, 0xbb, 0xbf, ...bytes]);

describe('reading bytes as text', () => {
  test.each([
    ['LF with a final break', utf8('a\nb\n'), 'utf-8', false, 'LF', true, 'a\nb\n', [1, 1, 0]],
    ['CRLF without one', utf8('a\r\nb'), 'utf-8', false, 'CRLF', false, 'a\nb', [2, 0]],
    ['CR', utf8('a\rb\r'), 'utf-8', false, 'CR', true, 'a\nb\n', [3, 3, 0]],
    ['mixed', utf8('a\r\nb\nc'), 'utf-8', false, 'mixed', false, 'a\nb\nc', [2, 1, 0]],
    ['one line', utf8('abc'), 'utf-8', false, 'none', false, 'abc', [0]],
    ['empty', utf8(''), 'utf-8', false, 'none', false, '', [0]],
    ['only line breaks', utf8('\n\n'), 'utf-8', false, 'LF', true, '\n\n', [1, 1, 0]],
    ['UTF-8 with a BOM', withBom(utf8('中文\n')), 'utf-8', true, 'LF', true, '中文\n', [1, 0]],
    ['UTF-16 LE', utf16('x\r\ny', true), 'utf-16le', true, 'CRLF', false, 'x\ny', [2, 0]],
    ['UTF-16 BE', utf16('é\n', false), 'utf-16be', true, 'LF', true, 'é\n', [1, 0]],
  ])('%s', (_, bytes, encoding, bom, eol, finalNewline, text, endings) => {
    const d = decode(bytes)!;
    expect({ encoding: d.encoding, bom: d.bom, eol: d.eol, finalNewline: d.finalNewline, text: d.text, endings: [...d.endings] }).toEqual({
      encoding,
      bom,
      eol,
      finalNewline,
      text,
      endings,
    });
  });

  test.each([
    ['a NUL byte', new Uint8Array([0x61, 0, 0x62])],
    ['many control bytes', new Uint8Array(Array.from({ length: 100 }, (_, i) => (i % 3 ? 0x61 : 0x01)))],
    ['bytes that are not UTF-8', new Uint8Array([0x63, 0x61, 0x66, 0xe9])],
    ['odd-length UTF-16', new Uint8Array([0xff, 0xfe, 0x61])],
  ])('%s is not text as it stands', (_, bytes) => {
    expect(decode(bytes)).toBeNull();
  });

  test('text is not binary', () => {
    expect(looksBinary(utf8('tab\tand\r\nform\f feed'))).toBe(false);
  });

  test('another encoding decodes by choice and is not Unicode', () => {
    const d = decodeLegacy(new Uint8Array([0x63, 0x61, 0x66, 0xe9, 0x0d, 0x0a]), 'windows-1252');
    expect([d.text, d.unicode, d.eol]).toEqual(['café\n', false, 'CRLF']);
    expect(decodeLegacy(new Uint8Array([0xd6, 0xd0, 0xce, 0xc4]), 'gb18030').text).toBe('中文');
  });
});

describe('the byte-exact round trip', () => {
  test.each([
    ['LF', utf8('a\nb\n')],
    ['CRLF, no final break', utf8('one\r\ntwo')],
    ['CR', utf8('x\ry\r')],
    ['BOM and CRLF', withBom(utf8('中\r\n文'))],
    ['UTF-16 LE', utf16('a\r\nb\r\n', true)],
    ['UTF-16 BE', utf16('a\nb', false)],
    ['empty', utf8('')],
  ])('%s comes back as the same bytes', (_, bytes) => {
    const d = decode(bytes)!;
    expect(encode(d.text, d)).toEqual(bytes);
  });

  test('an edit keeps the file\'s encoding, BOM, line ending and missing final break', () => {
    const d = decode(withBom(utf8('one\r\ntwo')))!;
    const edited = d.text.replace('two', 'zwei\nthree');
    expect(encode(edited, d)).toEqual(withBom(utf8('one\r\nzwei\r\nthree')));
  });

  test('a file of mixed endings keeps each line\'s own; new lines get the one it uses most', () => {
    const d = decode(utf8('a\r\nb\r\nc\nd\re'))!;
    expect(d.lineBreak).toBe('\r\n');
    const exceptions = endingExceptions(d);
    expect([...exceptions]).toEqual([[5, 1], [7, 3]]);
    expect(encode(d.text, d, exceptions)).toEqual(utf8('a\r\nb\r\nc\nd\re'));
    // Without them, every line gets the usual ending.
    expect(encode(d.text, d)).toEqual(utf8('a\r\nb\r\nc\r\nd\r\ne'));
  });
});

describe('what two files differ in', () => {
  test.each([
    ['only line endings', 'a\nb\n', 'a\r\nb\r\n', false, ['lineEndings']],
    ['only the final break', 'a\nb\n', 'a\nb', false, ['finalNewline']],
    ['only the BOM', 'a\n', 'a\n', true, ['bom']],
    ['final break and endings', 'a\nb\n', 'a\r\nb', false, ['finalNewline', 'lineEndings']],
    ['the text', 'a\nb\n', 'a\nc\n', false, null],
  ])('%s', (_, left, right, bomRight, expected) => {
    const a = decode(utf8(left))!;
    const b = decode(bomRight ? withBom(utf8(right)) : utf8(right))!;
    expect(formDifferences(a, b)).toEqual(expected);
  });

  test('the first differing byte and the rows around each difference', () => {
    const a = new Uint8Array(100);
    const b = a.slice();
    b[5] = 1;
    b[90] = 1;
    expect(firstDifference(a, b)).toBe(5);
    expect(firstDifference(a, a.slice())).toBe(-1);
    expect(firstDifference(a, a.slice(0, 50))).toBe(50);
    expect(differingRows(a, b)).toEqual({ regions: [[0, 0], [5, 5]], more: false });
    // Past the shorter side, a few rows show where the longer one goes on.
    expect(differingRows(a, a.slice(0, 40))).toEqual({ regions: [[2, 5]], more: false });
    const many = a.slice();
    for (let i = 0; i < 100; i += 2) many[i] = 9;
    expect(differingRows(a, many, 3)).toEqual({ regions: [[0, 6]], more: false });
  });
});
