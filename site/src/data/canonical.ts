// One text form for each document, so that formatting alone never shows as a change in the text
// view: keys sorted, two spaces of indentation; for XML, attributes sorted, texts trimmed.
import type { DValue, XmlElement } from './model';

const byCodeUnit = (x: string, y: string) => (x < y ? -1 : x > y ? 1 : 0);

export function canonicalJson(value: DValue): string {
  const out: string[] = [];
  const write = (v: DValue, indent: string) => {
    if (v.k === 'scalar') {
      out.push(JSON.stringify(v.v));
    } else if (v.k === 'list') {
      if (v.items.length === 0) return void out.push('[]');
      out.push('[\n');
      v.items.forEach((item, i) => {
        out.push(indent, '  ');
        write(item, indent + '  ');
        out.push(i < v.items.length - 1 ? ',\n' : '\n');
      });
      out.push(indent, ']');
    } else {
      if (v.keys.length === 0) return void out.push('{}');
      const order = v.keys.map((k, i) => [k, i] as const).sort((x, y) => byCodeUnit(x[0], y[0]));
      out.push('{\n');
      order.forEach(([k, i], n) => {
        out.push(indent, '  ', JSON.stringify(k), ': ');
        write(v.vals[i], indent + '  ');
        out.push(n < order.length - 1 ? ',\n' : '\n');
      });
      out.push(indent, '}');
    }
  };
  write(value, '');
  out.push('\n');
  return out.join('');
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
