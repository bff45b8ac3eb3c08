import { describe, expect, test } from 'vitest';
import { decodeBytes, encodeText, type Encoding } from './encoding';

const utf8 = (s: string) => new TextEncoder().encode(s);

describe('decodeBytes', () => {
  test.each([
    ['utf-8 without BOM', utf8('名,价\n'), 'utf-8', false, '名,价\n'],
    ['utf-8 BOM', Uint8Array.from([0xef, 0xbb, 0xbf, ...utf8('a,b')]), 'utf-8', true, 'a,b'],
    ['utf-16le BOM', Uint8Array.from([0xff, 0xfe, 0x61, 0, 0x2c, 0, 0x62, 0]), 'utf-16le', true, 'a,b'],
    ['utf-16be BOM', Uint8Array.from([0xfe, 0xff, 0, 0x61, 0, 0x2c, 0, 0x62]), 'utf-16be', true, 'a,b'],
    // "名称,价格" in GB18030
    ['gb18030', Uint8Array.from([0xc3, 0xfb, 0xb3, 0xc6, 0x2c, 0xbc, 0xdb, 0xb8, 0xf1]), 'gb18030', false, '名称,价格'],
    // Node reads windows-1252 as Latin-1, so the bytes 0x80-0x9F (€ among them) stay out of here.
    ['windows-1252', Uint8Array.from([0x63, 0x61, 0x66, 0xe9, 0x2c, 0xdf]), 'windows-1252', false, 'café,ß'],
  ])('%s', (_name, bytes, encoding, bom, text) => {
    expect(decodeBytes(bytes)).toEqual({ text, encoding, bom });
  });
});

describe('encodeText', () => {
  test.each<[Encoding, boolean, string]>([
    ['utf-8', true, 'id,名\r\n1,x'],
    ['utf-8', false, 'a,b'],
    ['utf-16le', true, 'a,名'],
    ['utf-16be', true, 'a,名'],
    ['gb18030', false, '名称,价格\n1,2'],
    ['shift_jis', false, 'かな,漢字'],
    ['windows-1252', false, 'café,ß,ñ'],
  ])('%s (BOM %s) round-trips %j', (encoding, bom, text) => {
    const bytes = encodeText(text, encoding, bom)!;
    expect(decodeBytes(bytes, encoding)).toEqual({ text, encoding, bom });
  });

  test('a character the encoding cannot hold gives null', () => {
    expect(encodeText('名', 'windows-1252', false)).toBeNull();
  });
});
