// One text form for each document, so that formatting alone never shows as a change in the text
// view: keys sorted, two spaces of indentation; for XML, attributes sorted, texts trimmed.
import type { DValue, XmlElement } from './model';

const byCodeUnit = (x: string, y: string) => (x < y ? -1 : x > y ? 1 : 0);

export function canonicalJson(value: DValue): string {
  return `${JSON.stringify(sortedPlain(value), null, 2)}\n`;
}

// A plain value whose objects hold their keys in sorted order, for the built-in JSON writer.
// Plain objects built key by key in one order share their shape, which the writer walks fast
// (objects without a prototype fall back to its slow path); a key "__proto__" is defined as an
// own property like any other. The engine puts keys that are array indices ("0", "12") first in
// numeric order: still one fixed order per document.
function sortedPlain(value: DValue): unknown {
  if (value.k === 'scalar') return value.v;
  if (value.k === 'list') return value.items.map(sortedPlain);
  const order = value.keys.map((k, i) => [k, i] as const).sort((x, y) => byCodeUnit(x[0], y[0]));
  const out: Record<string, unknown> = {};
  for (const [k, i] of order) {
    if (k === '__proto__') Object.defineProperty(out, k, { value: sortedPlain(value.vals[i]), enumerable: true, writable: true, configurable: true });
    else out[k] = sortedPlain(value.vals[i]);
  }
  return out;
}

const escapeText = (s: string) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
const escapeAttr = (s: string) => escapeText(s).replace(/"/g, '&quot;');

export function canonicalXml(root: XmlElement): string {
  const out: string[] = [];
  const write = (el: XmlElement, indent: string) => {
    const attrs = [...el.attrs].sort((x, y) => byCodeUnit(x[0], y[0]));
    const open = `<${el.name}${attrs.map(([k, v]) => ` ${k}="${escapeAttr(v)}"`).join('')}`;
    if (el.children.length === 0) return void out.push(indent, open, '/>\n');
    if (el.children.length === 1 && typeof el.children[0] === 'string') {
      return void out.push(indent, open, '>', escapeText(el.children[0]), `</${el.name}>\n`);
    }
    out.push(indent, open, '>\n');
    for (const child of el.children) {
      if (typeof child === 'string') out.push(indent, '  ', escapeText(child), '\n');
      else write(child, indent + '  ');
    }
    out.push(indent, `</${el.name}>\n`);
  };
  write(root, '');
  return out.join('');
}
