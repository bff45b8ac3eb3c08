// Paths the way people write them: JSONPath for JSON, YAML and plists ($.items[3].price,
// $["two words"]), XPath for XML (/Project/ItemGroup[2]/Compile/@Include, 1-based, with an
// index only where the element has siblings of its name).
import type { Seg } from './diff';

export function jsonPath(path: Seg[]): string {
  let out = '$';
  for (const seg of path) {
    if ('index' in seg) out += `[${seg.index}]`;
    else if (/^[A-Za-z_$][\w$]*$/.test(seg.key)) out += `.${seg.key}`;
    else out += `[${JSON.stringify(seg.key)}]`;
  }
  return out;
}

export function xmlPath(path: Seg[]): string {
  let out = '';
  for (const seg of path) {
    if ('index' in seg) {
      if (seg.of > 1) out += `[${seg.index + 1}]`;
    } else if (seg.key === '#text') out += '/text()';
    else out += `/${seg.key}`;
  }
  return out || '/';
}
