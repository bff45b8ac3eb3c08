import { describe, expect, test } from 'vitest';
import { guessHeader, readCsv, writeCsv } from './csv';

describe('readCsv', () => {
  test.each([
    ['commas', 'a,b\n1,2\n', [['a', 'b'], ['1', '2']], ','],
    ['tabs', 'a\tb\n1\t2\n', [['a', 'b'], ['1', '2']], '\t'],
    ['semicolons', 'a;b\n"1,5";2\n', [['a', 'b'], ['1,5', '2']], ';'],
    ['quoted comma', 'a,b\n"x, y",2', [['a', 'b'], ['x, y', '2']], ','],
    ['quoted line break', 'a,b\r\n"two\r\nlines",2\r\n', [['a', 'b'], ['two\r\nlines', '2']], ','],
    ['doubled quotes', 'a\n"say ""hi"""\n', [['a'], ['say "hi"']], ','],
    ['empty fields', 'a,,c\n,,\n', [['a', '', 'c'], ['', '', '']], ','],
    ['no final line break', 'a,b\n1,2', [['a', 'b'], ['1', '2']], ','],
    ['empty file', '', [], ','],
  ])('%s', (_name, text, rows, delimiter) => {
    const file = readCsv(text);
    expect(file.rows).toEqual(rows);
    expect(file.dialect.delimiter).toBe(delimiter);
  });

  test('the line ending, quoting and final line break are seen', () => {
    expect(readCsv('"a","b"\r\n"1","2"').dialect).toEqual({
      delimiter: ',',
      newline: '\r\n',
      quoteAll: true,
      finalNewline: false,
    });
    expect(readCsv('a,"b"\n1,2\n').dialect).toMatchObject({ newline: '\n', quoteAll: false, finalNewline: true });
  });

  // The dialect is guessed from the start of a long file; the whole file is read with it.
  test.each([
    ['rows past the guessed start', Array.from({ length: 9000 }, (_, i) => `${i};"v ${i}"`).join('\r\n'), 9000, ';', '\r\n'],
    ['a first line longer than the guessed start', `${'x'.repeat(70_000)}\tb\r1\t2\r`, 2, '\t', '\r'],
    ['a quoted line break in the last row', `a,b\n${'1,2\n'.repeat(20_000)}"two\nlines",3\n`, 20_002, ',', '\n'],
  ])('%s', (_name, text, count, delimiter, newline) => {
    const file = readCsv(text);
    expect(file.rows.length).toBe(count);
    expect(file.rows.every((row) => row.length === 2)).toBe(true);
    expect(file.dialect).toMatchObject({ delimiter, newline });
    expect(file.problems).toEqual([]);
  });

  test('an unclosed quote is reported and the rows still come', () => {
    const file = readCsv('a,b\n"open,2\n3,4\n');
    expect(file.problems.length).toBeGreaterThan(0);
    expect(file.rows[0]).toEqual(['a', 'b']);
  });
});

describe('guessHeader', () => {
  test.each([
    [[['id', 'name'], ['1', 'x']], true],
    [[['1', 'x'], ['2', 'y']], false],
    [[['id', ''], ['1', 'x']], false],
    [[['a', 'a'], ['1', 'x']], false],
    [[['id', 'name']], false],
  ])('%j is a header: %s', (rows, header) => {
    expect(guessHeader(rows)).toBe(header);
  });
});

describe('writeCsv', () => {
  test.each([
    ['crlf, all quoted, no final break', '"id","name"\r\n"1","a, b"\r\n"2","c"'],
    ['semicolons with odd spacing kept', 'id; name\n1;"x"\n2;y\n'],
    ['a line break inside a field', 'id,text\n1,"two\nlines"\n'],
    ['tabs', 'a\tb\n1\t2\n'],
  ])('an unchanged file comes back byte for byte: %s', (_name, text) => {
    const file = readCsv(text);
    expect(writeCsv(file, file.rows.map((_, i) => i))).toBe(text);
  });

  test('an edited row is written in the file’s dialect, the others as they were', () => {
    const file = readCsv('"id","name"\r\n"1","x"\r\n"2","y"\r\n');
    const out = writeCsv(file, [0, ['1', 'new "value"'], 2, ['3', 'z']]);
    expect(out).toBe('"id","name"\r\n"1","new ""value"""\r\n"2","y"\r\n"3","z"\r\n');
  });

  test('minimal quoting quotes only what needs it', () => {
    const file = readCsv('a;b\n1;2\n');
    expect(writeCsv(file, [0, ['x;y', 'line\nbreak'], ['plain', ' padded']])).toBe('a;b\n"x;y";"line\nbreak"\nplain;" padded"\n');
  });
});
