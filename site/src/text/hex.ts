// The byte-by-byte verdict and the hex view of both sides around each difference.
import { type Lang, byteSize, format, number } from '../shared/lang';
import { SHARED } from '../shared/texts';
import { TEXT } from './texts';

const ROW = 16;
/** Differences shown at most; the verdict says when there are more. */
export const MAX_REGIONS = 50;

/** Runs of differing rows: [firstRow, lastRow] of 16-byte rows, merged when they touch. */
export function differingRows(a: Uint8Array, b: Uint8Array, max = MAX_REGIONS): { regions: [number, number][]; more: boolean } {
  const regions: [number, number][] = [];
  const longest = Math.max(a.length, b.length);
  const shortest = Math.min(a.length, b.length);
  let i = 0;
  while (i < longest) {
    // Skip equal bytes quickly.
    while (i < shortest && a[i] === b[i]) i++;
    if (i >= longest) break;
    const row = Math.floor(i / ROW);
    const last = regions[regions.length - 1];
    if (last && row <= last[1] + 3) {
      last[1] = row;
    } else {
      if (regions.length === max) return { regions, more: true };
      regions.push([row, row]);
    }
    // Beyond the shorter file everything differs: one region to its end row.
    if (i >= shortest) {
      regions[regions.length - 1][1] = Math.min(Math.floor((longest - 1) / ROW), row + 3);
      break;
    }
    i = (row + 1) * ROW;
  }
  return { regions, more: false };
}

function hexRow(bytes: Uint8Array, other: Uint8Array, offset: number): HTMLElement {
  const row = document.createElement('div');
  row.className = 'tc-hex-row';
  const off = document.createElement('span');
  off.className = 'tc-hex-offset';
  off.textContent = offset.toString(16).padStart(8, '0');
  row.append(off);
  const hex = document.createElement('span');
  hex.className = 'tc-hex-bytes';
  const text = document.createElement('span');
  text.className = 'tc-hex-text';
  for (let i = offset; i < offset + ROW; i++) {
    const present = i < bytes.length;
    const differs = present && (i >= other.length || bytes[i] !== other[i]);
    const cell = document.createElement(differs ? 'mark' : 'span');
    cell.textContent = present ? bytes[i].toString(16).padStart(2, '0') : '  ';
    hex.append(cell, ' ');
    const ch = document.createElement(differs ? 'mark' : 'span');
    ch.textContent = present ? (bytes[i] >= 32 && bytes[i] < 127 ? String.fromCharCode(bytes[i]) : '.') : ' ';
    text.append(ch);
  }
  row.append(hex, text);
  return row;
}

/** Draws the hex view into `parent` and answers the verdict sentence. */
export function renderBinary(parent: HTMLElement, a: Uint8Array, b: Uint8Array, lang: Lang, huge: boolean): string {
  const t = TEXT[lang];
  parent.replaceChildren();
  const note = document.createElement('p');
  note.className = 'tc-binary-note';
  note.textContent = huge ? t.hugeNote : t.binaryNote;
  parent.append(note);
  const { regions, more } = differingRows(a, b);
  if (!regions.length) return format(t.binaryIdentical, byteSize(a.length, lang));
  const first = regions[0][0] * ROW;
  let firstDiff = first;
  while (firstDiff < Math.min(a.length, b.length) && a[firstDiff] === b[firstDiff]) firstDiff++;
  for (const [from, to] of regions) {
    const section = document.createElement('section');
    section.className = 'tc-hex';
    let at = from * ROW;
    while (at < (to + 1) * ROW && at < Math.max(a.length, b.length) && (a[at] === b[at])) at++;
    const heading = document.createElement('h3');
    heading.textContent = format(t.hexHeading, number(at, lang));
    section.append(heading);
    const columns = document.createElement('div');
    columns.className = 'tc-hex-columns';
    for (const [bytes, other, word] of [[a, b, SHARED[lang].left], [b, a, SHARED[lang].right]] as const) {
      const column = document.createElement('div');
      column.className = 'tc-hex-side';
      column.setAttribute('aria-label', word);
      const title = document.createElement('div');
      title.className = 'tc-hex-title';
      title.textContent = word;
      column.append(title);
      for (let row = Math.max(0, from - 1); row <= to + 1; row++) {
        if (row * ROW >= bytes.length && row * ROW >= other.length) break;
        column.append(hexRow(bytes, other, row * ROW));
      }
      columns.append(column);
    }
    section.append(columns);
    parent.append(section);
  }
  const verdict = format(t.binaryDiffer, number(firstDiff, lang), byteSize(a.length, lang), byteSize(b.length, lang));
  return more ? verdict + t.sentenceGap + format(t.binaryMore, MAX_REGIONS) : verdict;
}
