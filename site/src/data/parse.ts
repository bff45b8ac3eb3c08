// Reading each data format into the common tree, with a parse error's line and column.
import { printParseErrorCode, visit } from 'jsonc-parser';
import { XMLParser, XMLValidator } from 'fast-xml-parser';
import { parseAllDocuments } from 'yaml';
import { type DValue, type Scalar, type XmlElement, scalar } from './model';

export type Format = 'json' | 'jsonc' | 'yaml' | 'xml' | 'plist';

export interface ParseFailure {
  message: string;
  /** 1-based; absent when the parser gives no place. */
  line?: number;
  column?: number;
}

export type Parsed =
  | { ok: true; format: Format; value: DValue; xml?: XmlElement }
  | { ok: false; format: Format; error: ParseFailure };

const FORMATS: Record<string, Format> = {
  json: 'json',
  geojson: 'json',
  jsonc: 'jsonc',
  yaml: 'yaml',
  yml: 'yaml',
  plist: 'plist',
  xml: 'xml',
  xsd: 'xml',
  xsl: 'xml',
  xslt: 'xml',
  svg: 'xml',
  csproj: 'xml',
  vcxproj: 'xml',
  props: 'xml',
  targets: 'xml',
};

/** The format a file name's extension opens, or null when the data compare does not read it. */
export function formatOf(name: string): Format | null {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? null : (FORMATS[name.slice(dot + 1).toLowerCase()] ?? null);
}

export function parseData(text: string, format: Format): Parsed {
  try {
    switch (format) {
      case 'json':
        return fromResult(format, parseStrictJson(text));
      case 'jsonc':
        return fromResult(format, parseJson(text, true));
      case 'yaml':
        return fromResult(format, parseYaml(text));
      case 'xml':
      case 'plist': {
        const xml = parseXml(text);
        if ('message' in xml) return { ok: false, format, error: xml };
        if (format === 'xml') return { ok: true, format, value: xmlTree(xml), xml };
        return fromResult(format, plistTree(xml));
      }
    }
  } catch (error) {
    // The parsers report errors as values; a throw is a limit they hit (nesting too deep, say).
    return { ok: false, format, error: { message: error instanceof Error ? error.message : String(error) } };
  }
}

function fromResult(format: Format, result: DValue | ParseFailure): Parsed {
  return 'k' in result ? { ok: true, format, value: result } : { ok: false, format, error: result };
}

// The engine's JSON reader is ten times faster than a visitor; only a document it refuses is read
// again by the visitor, for the error's line and column.
function parseStrictJson(text: string): DValue | ParseFailure {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return parseJson(text, false);
  }
  return fromPlain(value, new Map());
}

const TRUE = scalar(true);
const FALSE = scalar(false);
const NULL = scalar(null);

// `shapes` holds one key list per first key: the many objects of a big array mostly share their
// keys, and then share one list of them too.
function fromPlain(value: unknown, shapes: Map<string, string[]>): DValue {
  if (value === null) return NULL;
  if (typeof value !== 'object') return value === true ? TRUE : value === false ? FALSE : scalar(value as Scalar);
  if (Array.isArray(value)) {
    const items = new Array<DValue>(value.length);
    for (let i = 0; i < value.length; i++) items[i] = fromPlain(value[i], shapes);
    return { k: 'list', items };
  }
  let keys = Object.keys(value);
  const known = keys.length > 0 ? shapes.get(keys[0]) : undefined;
  if (known && known.length === keys.length && known.every((k, i) => k === keys[i])) keys = known;
  else if (keys.length > 0) shapes.set(keys[0], keys);
  const vals = new Array<DValue>(keys.length);
  for (let i = 0; i < keys.length; i++) vals[i] = fromPlain((value as Record<string, unknown>)[keys[i]], shapes);
  return { k: 'map', keys, vals };
}

function parseJson(text: string, comments: boolean): DValue | ParseFailure {
  type Frame = { map: Extract<DValue, { k: 'map' }>; key: string } | { list: DValue[] };
  const stack: Frame[] = [];
  let root: DValue | undefined;
  let failure: ParseFailure | undefined;
  const put = (value: DValue) => {
    const top = stack[stack.length - 1];
    if (!top) root = value;
    else if ('list' in top) top.list.push(value);
    else {
      // A repeated key keeps its last value, as JSON.parse does.
      const i = top.map.keys.indexOf(top.key);
      if (i >= 0) top.map.vals[i] = value;
      else {
        top.map.keys.push(top.key);
        top.map.vals.push(value);
      }
    }
  };
  visit(
    text,
    {
      onObjectBegin: () => {
        const map: Extract<DValue, { k: 'map' }> = { k: 'map', keys: [], vals: [] };
        put(map);
        stack.push({ map, key: '' });
      },
      onObjectProperty: (property) => {
        const top = stack[stack.length - 1];
        if (top && 'map' in top) top.key = property;
      },
      onObjectEnd: () => void stack.pop(),
      onArrayBegin: () => {
        const list: DValue = { k: 'list', items: [] };
        put(list);
        stack.push({ list: list.items });
      },
      onArrayEnd: () => void stack.pop(),
      onLiteralValue: (value: Scalar) => put(scalar(value)),
      onError: (error, _offset, _length, line, character) => {
        failure ??= { message: printParseErrorCode(error), line: line + 1, column: character + 1 };
      },
    },
    { disallowComments: !comments, allowTrailingComma: comments, allowEmptyContent: false },
  );
  if (failure) return failure;
  return root ?? { message: 'ValueExpected', line: 1, column: 1 };
}

function parseYaml(text: string): DValue | ParseFailure {
  const docs = parseAllDocuments(text, { prettyErrors: true });
  if (!Array.isArray(docs)) return { message: 'not a YAML stream' };
  for (const doc of docs) {
    const error = doc.errors[0];
    if (error) {
      const place = error.linePos?.[0];
      return { message: error.message.split('\n')[0], line: place?.line, column: place?.col };
    }
  }
  // An alias repeated thousands of times would expand the document past any memory.
  const values = docs.map((doc) => fromJs(doc.toJS({ mapAsMap: true, maxAliasCount: 10_000 })));
  return values.length === 1 ? values[0] : { k: 'list', items: values };
}

function fromJs(value: unknown): DValue {
  if (value instanceof Map) {
    const keys: string[] = [];
    const vals: DValue[] = [];
    for (const [k, v] of value) {
      keys.push(typeof k === 'string' ? k : JSON.stringify(k instanceof Map ? Object.fromEntries(k) : k));
      vals.push(fromJs(v));
    }
    return { k: 'map', keys, vals };
  }
  if (Array.isArray(value)) return { k: 'list', items: value.map(fromJs) };
  if (value instanceof Set) return { k: 'list', items: [...value].map(fromJs) };
  if (value instanceof Date) return scalar(value.toISOString());
  if (value instanceof Uint8Array) return scalar(btoa(String.fromCharCode(...value)));
  if (typeof value === 'bigint') return scalar(value.toString());
  if (value === undefined || value === null) return scalar(null);
  if (typeof value === 'object') return fromJs(new Map(Object.entries(value as object)));
  return scalar(value as Scalar);
}

const xmlParser = new XMLParser({
  preserveOrder: true,
  ignoreAttributes: false,
  attributeNamePrefix: '',
  parseTagValue: false,
  parseAttributeValue: false,
  trimValues: true,
  ignoreDeclaration: true,
  ignorePiTags: true,
  cdataPropName: '#cdata',
  commentPropName: '#comment',
});

type Ordered = Record<string, unknown>;

function parseXml(text: string): XmlElement | ParseFailure {
  const check = XMLValidator.validate(text);
  if (check !== true) return { message: check.err.msg, line: check.err.line, column: check.err.col };
  const nodes = xmlParser.parse(text) as Ordered[];
  const root = nodes.map(element).find((n): n is XmlElement => typeof n !== 'string' && n !== null);
  return root ?? { message: 'no root element', line: 1, column: 1 };
}

// One node of the parser's ordered output: an element, a text, a CDATA section or a comment.
function element(node: Ordered): XmlElement | string | null {
  const name = Object.keys(node).find((k) => k !== ':@');
  if (name === undefined || name === '#comment') return null;
  if (name === '#text') return String(node['#text']);
  const kids = node[name] as Ordered[];
  if (name === '#cdata') return kids.map((k) => String(k['#text'] ?? '')).join('');
  const attrs = Object.entries((node[':@'] as Record<string, string> | undefined) ?? {});
  const children = kids.map(element).filter((c): c is XmlElement | string => c !== null);
  return { name, attrs, children };
}

/** An element as a map: "@attribute", "#text" (its texts joined), and a list per child name. */
export function xmlTree(root: XmlElement): DValue {
  return { k: 'map', keys: [root.name], vals: [{ k: 'list', items: [elementMap(root)] }] };
}

function elementMap(el: XmlElement): DValue {
  const keys: string[] = [];
  const vals: DValue[] = [];
  for (const [name, value] of el.attrs) {
    keys.push(`@${name}`);
    vals.push(scalar(value));
  }
  const text = el.children.filter((c): c is string => typeof c === 'string').join(' ');
  if (text !== '') {
    keys.push('#text');
    vals.push(scalar(text));
  }
  const lists = new Map<string, DValue[]>();
  for (const child of el.children) {
    if (typeof child === 'string') continue;
    const list = lists.get(child.name) ?? [];
    list.push(elementMap(child));
    lists.set(child.name, list);
  }
  for (const [name, items] of lists) {
    keys.push(name);
    vals.push({ k: 'list', items });
  }
  return { k: 'map', keys, vals };
}

function plistTree(root: XmlElement): DValue | ParseFailure {
  if (root.name !== 'plist') return { message: 'not a property list: the root element is not <plist>' };
  const body = root.children.find((c): c is XmlElement => typeof c !== 'string');
  return body ? plistValue(body) : scalar(null);
}

function plistValue(el: XmlElement): DValue | ParseFailure {
  const text = el.children.filter((c) => typeof c === 'string').join('');
  switch (el.name) {
    case 'dict': {
      const keys: string[] = [];
      const vals: DValue[] = [];
      const kids = el.children.filter((c): c is XmlElement => typeof c !== 'string');
      for (let i = 0; i < kids.length; i += 2) {
        const value = kids[i + 1] ? plistValue(kids[i + 1]) : undefined;
        if (kids[i].name !== 'key' || !value) return { message: 'not a property list: a <dict> entry without its <key> or value' };
        if ('message' in value) return value;
        keys.push(kids[i].children.join(''));
        vals.push(value);
      }
      return { k: 'map', keys, vals };
    }
    case 'array': {
      const items: DValue[] = [];
      for (const kid of el.children) {
        if (typeof kid === 'string') continue;
        const value = plistValue(kid);
        if ('message' in value) return value;
        items.push(value);
      }
      return { k: 'list', items };
    }
    case 'integer':
    case 'real':
      return scalar(Number(text));
    case 'true':
      return scalar(true);
    case 'false':
      return scalar(false);
    case 'string':
    case 'date':
      return scalar(text);
    case 'data':
      return scalar(text.replace(/\s+/g, ''));
    default:
      return { message: `not a property list: <${el.name}> is no plist value` };
  }
}
