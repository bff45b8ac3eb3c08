// The compare pages' script. It reads the session token and the language from the address, asks
// the local service's file-access API (same origin, the token in X-QB-Token) for the session and
// the two compared items, and shows them side by side: two files as text with changed lines
// marked, or two folders' listings whose entries open. Loaded by a page, it starts on its own;
// its functions are exported for the tests, which run them under Node.

export const TEXTS = {
  en: {
    home: '/en/',
    code: 'Code compare',
    table: 'Table compare',
    data: 'Data compare',
    loading: 'Loading…',
    noToken:
      'This page shows a comparison started from the file manager. Right-click an item, ' +
      '“Select as left to compare”, then right-click another and “Compare with …”.',
    answered: 'The local service answered %s: %s',
    unreachable:
      'Cannot reach the local service. It may have stopped: start the comparison again from ' +
      'the file manager.',
    labelled: '%s: %s',
    left: 'Left',
    right: 'Right',
    files: 'two files',
    folders: 'two folders',
    version: 'Helper %s',
    textSize: '%s lines, %s bytes',
    binary: 'Not text: %s bytes',
    large: 'Too large to show here: %s bytes',
    identical: 'The files are identical.',
    differ: 'Lines that differ: %s.',
    name: 'Name',
    size: 'Size',
    modified: 'Modified',
    state: 'State',
    up: 'Up',
    top: 'Top',
    empty: 'Both folders are empty.',
    same: 'Same size and time',
    changed: 'Size or time differs',
    folder: 'Folder on both sides',
    leftOnly: 'Only on the left',
    rightOnly: 'Only on the right',
  },
  'zh-CN': {
    home: '/zh/',
    code: '代码比较',
    table: '表格比较',
    data: '数据比较',
    loading: '正在加载…',
    noToken:
      '此页面显示从文件管理器开始的比较。请先右键一个文件或文件夹，选“选为左侧对比窗口”，' +
      '再右键另一个同类的项，选“与 … 对比”。',
    answered: '本地服务返回 %s：%s',
    unreachable: '无法连接本地服务。它可能已经退出：请在文件管理器中重新开始对比。',
    labelled: '%s：%s',
    left: '左侧',
    right: '右侧',
    files: '两个文件',
    folders: '两个文件夹',
    version: '助手 %s',
    textSize: '%s 行，%s 字节',
    binary: '不是文本：%s 字节',
    large: '太大，无法在此显示：%s 字节',
    identical: '两个文件相同。',
    differ: '不同的行：%s。',
    name: '名称',
    size: '大小',
    modified: '修改时间',
    state: '状态',
    up: '上一级',
    top: '顶层',
    empty: '两个文件夹都是空的。',
    same: '大小和时间相同',
    changed: '大小或时间不同',
    folder: '两侧都是文件夹',
    leftOnly: '仅在左侧',
    rightOnly: '仅在右侧',
  },
};

// A file larger than this is not read: only its size is shown.
export const TEXT_LIMIT = 8 << 20;
// The line diff compares at most this many pairs of lines; past that, the part between the
// common start and the common end counts as changed as a whole.
export const DIFF_CELLS = 4_000_000;
// Characters of an error reply that are shown.
const ERROR_LIMIT = 1000;
// Time allowed for one request to the local service.
const REQUEST_TIMEOUT_MS = 60_000;
// Keeps the service from its idle exit while the page is open.
const PING_INTERVAL_MS = 4 * 60_000;

// `text` with each "%s" replaced by the next of `values`.
export function format(text, ...values) {
  let next = 0;
  return text.replace(/%s/g, () => String(values[next++] ?? ''));
}

// The language and the session token of a compare address: the language after "lang=" in the
// query ("zh" and its variants give Chinese, anything else English), the token after "#qb=" in
// the fragment. Whether the items are files or folders comes from the session itself.
export function parseAddress(search, hash) {
  const query = new URLSearchParams(search);
  return {
    lang: /^zh(-|$)/i.test(query.get('lang') ?? '') ? 'zh-CN' : 'en',
    token: hash.startsWith('#qb=') ? hash.slice('#qb='.length) : '',
  };
}

// A failed request: `status` is the HTTP status, 0 when the service could not be reached.
export class ApiError extends Error {
  constructor(status, message) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
  }
}

// The message of an error reply: the "error" or "message" member of a JSON object, else the
// plain text without its line break, else the status alone.
export function errorText(status, contentType, body) {
  const text = body.slice(0, ERROR_LIMIT).trim();
  if (/json/i.test(contentType ?? '')) {
    try {
      const value = JSON.parse(body);
      const message = value?.error ?? value?.message;
      if (typeof message === 'string' && message !== '') return message;
    } catch {
      // Shown as text below.
    }
  }
  return text !== '' ? text : `HTTP ${status}`;
}

// What the user reads for an error of a request.
export function describeError(error, texts) {
  if (error instanceof ApiError) {
    if (error.status === 0) return texts.unreachable;
    return format(texts.answered, error.status, error.message);
  }
  return String(error?.message ?? error);
}

// The file-access API of the session named by `token`. `base` is the service's origin, empty
// for the page's own.
export function makeApi(token, { base = '', fetch: fetchFn = globalThis.fetch } = {}) {
  async function request(route, params, method = 'GET') {
    const query = params ? `?${new URLSearchParams(params)}` : '';
    let response;
    try {
      response = await fetchFn(base + route + query, {
        method,
        headers: { 'X-QB-Token': token },
        signal: AbortSignal.timeout(REQUEST_TIMEOUT_MS),
      });
    } catch {
      throw new ApiError(0, 'unreachable');
    }
    if (!response.ok) {
      const body = await response.text().catch(() => '');
      throw new ApiError(
        response.status,
        errorText(response.status, response.headers.get('Content-Type'), body),
      );
    }
    return response;
  }
  return {
    session: async () => (await request('/__qb/session')).json(),
    list: async (side, path) => {
      const entries = await (await request('/__qb/list', { side, path })).json();
      return Array.isArray(entries) ? entries : [];
    },
    file: (side, path) => request('/__qb/file', { side, path }),
    ping: () => request('/__qb/ping', null, 'POST'),
  };
}

// The text of a file's bytes when they are valid UTF-8 (a leading byte-order mark dropped),
// else null.
export function decodeText(bytes) {
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return null;
  }
}

// The lines of a text; a line break at the very end ends the last line rather than starting one.
export function splitLines(text) {
  if (text === '') return [];
  return text.replace(/(\r\n|\n|\r)$/, '').split(/\r\n|\n|\r/);
}

// Lines of `a` and `b` side by side: rows of { kind, left, right }, where left and right are
// line indexes or null and kind is "same", "changed", "removed" (left only) or "added" (right
// only). Lines that are not kept in common are paired in the order they come.
export function diffLines(a, b, cells = DIFF_CELLS) {
  let start = 0;
  while (start < a.length && start < b.length && a[start] === b[start]) start++;
  let endA = a.length;
  let endB = b.length;
  while (endA > start && endB > start && a[endA - 1] === b[endB - 1]) {
    endA--;
    endB--;
  }
  const rows = [];
  for (let i = 0; i < start; i++) rows.push({ kind: 'same', left: i, right: i });
  const removed = [];
  const added = [];
  const flush = () => {
    for (let k = 0; k < Math.max(removed.length, added.length); k++) {
      const left = removed[k] ?? null;
      const right = added[k] ?? null;
      const kind = left === null ? 'added' : right === null ? 'removed' : 'changed';
      rows.push({ kind, left, right });
    }
    removed.length = 0;
    added.length = 0;
  };
  const n = endA - start;
  const m = endB - start;
  if (n * m > cells) {
    for (let i = start; i < endA; i++) removed.push(i);
    for (let j = start; j < endB; j++) added.push(j);
  } else {
    // common[i * w + j]: length of the longest common subsequence of the middle parts
    // from line i of a and line j of b on.
    const w = m + 1;
    const common = new Uint32Array((n + 1) * w);
    for (let i = n - 1; i >= 0; i--) {
      for (let j = m - 1; j >= 0; j--) {
        common[i * w + j] =
          a[start + i] === b[start + j]
            ? common[(i + 1) * w + j + 1] + 1
            : Math.max(common[(i + 1) * w + j], common[i * w + j + 1]);
      }
    }
    let i = 0;
    let j = 0;
    while (i < n || j < m) {
      if (i < n && j < m && a[start + i] === b[start + j]) {
        flush();
        rows.push({ kind: 'same', left: start + i++, right: start + j++ });
      } else if (j === m || (i < n && common[(i + 1) * w + j] >= common[i * w + j + 1])) {
        removed.push(start + i++);
      } else {
        added.push(start + j++);
      }
    }
  }
  flush();
  for (let k = 0; endA + k < a.length; k++) {
    rows.push({ kind: 'same', left: endA + k, right: endB + k });
  }
  return rows;
}

// One side of a file comparison: { state: "text", size, lines } when the file decodes as UTF-8,
// { state: "binary", size } when not, { state: "large", size } past `textLimit` (not read), or
// { state: "error", error }.
export async function loadSide(api, side, path, textLimit = TEXT_LIMIT) {
  try {
    const response = await api.file(side, path);
    const length = Number(response.headers.get('Content-Length'));
    if (Number.isFinite(length) && length > textLimit) {
      await response.body?.cancel();
      return { state: 'large', size: length };
    }
    const bytes = new Uint8Array(await response.arrayBuffer());
    if (bytes.length > textLimit) return { state: 'large', size: bytes.length };
    const text = decodeText(bytes);
    return text === null
      ? { state: 'binary', size: bytes.length }
      : { state: 'text', size: bytes.length, lines: splitLines(text) };
  } catch (error) {
    return { state: 'error', error };
  }
}

// Both sides of the file at `path` (empty for the compared files themselves), and their line
// diff when both are text.
export async function loadFiles(api, path, textLimit = TEXT_LIMIT) {
  const [left, right] = await Promise.all([
    loadSide(api, 'left', path, textLimit),
    loadSide(api, 'right', path, textLimit),
  ]);
  const both = left.state === 'text' && right.state === 'text';
  return { path, left, right, rows: both ? diffLines(left.lines, right.lines) : null };
}

// How a name's two entries compare: "leftOnly", "rightOnly", "folder" (a folder on both sides),
// "same" (files of equal size and modification time) or "changed".
export function entryState(left, right) {
  if (!right) return 'leftOnly';
  if (!left) return 'rightOnly';
  if (left.dir && right.dir) return 'folder';
  if (left.dir !== right.dir) return 'changed';
  return left.size === right.size && left.mtime === right.mtime ? 'same' : 'changed';
}

// One row per name listed on either side, folders first, then by name.
export function mergeListings(left, right) {
  const byName = new Map();
  for (const entry of left) byName.set(entry.name, { name: entry.name, left: entry, right: null });
  for (const entry of right) {
    const row = byName.get(entry.name) ?? { name: entry.name, left: null, right: null };
    row.right = entry;
    byName.set(entry.name, row);
  }
  const rows = [...byName.values()];
  for (const row of rows) {
    row.state = entryState(row.left, row.right);
    row.dir = Boolean(row.left?.dir || row.right?.dir);
  }
  const collator = new Intl.Collator('en', { numeric: true });
  return rows.sort((x, y) => Number(y.dir) - Number(x.dir) || collator.compare(x.name, y.name));
}

// Both listings of the folder at `path`; a side that cannot be listed has its error and no rows.
export async function loadFolder(api, path) {
  const [left, right] = await Promise.allSettled([api.list('left', path), api.list('right', path)]);
  return {
    path,
    leftError: left.status === 'rejected' ? left.reason : null,
    rightError: right.status === 'rejected' ? right.reason : null,
    rows: mergeListings(left.value ?? [], right.value ?? []),
  };
}

// The relative path of `name` inside the folder at `folder`.
export function joinPath(folder, name) {
  return folder === '' ? name : `${folder}/${name}`;
}

// The folder that holds `path`; the top for a name at the top.
export function parentPath(path) {
  const slash = path.lastIndexOf('/');
  return slash < 0 ? '' : path.slice(0, slash);
}

// ---- The page ----

// A view of one page: its texts and language, and element makers for its document.
function makeView(doc, lang) {
  const element = (tag, className, ...children) => {
    const node = doc.createElement(tag);
    if (className) node.className = className;
    node.append(...children);
    return node;
  };
  const button = (text, className, onClick) => {
    const node = element('button', className, text);
    node.type = 'button';
    node.addEventListener('click', onClick);
    return node;
  };
  const count = (value) => new Intl.NumberFormat(lang).format(value);
  return { texts: TEXTS[lang], lang, element, button, count };
}

// What is known of one side of a file comparison.
function sideSummary(side, view) {
  const { texts, element, count } = view;
  switch (side.state) {
    case 'text': {
      const text = format(texts.textSize, count(side.lines.length), count(side.size));
      return element('p', 'note', text);
    }
    case 'binary':
      return element('p', 'note', format(texts.binary, count(side.size)));
    case 'large':
      return element('p', 'note', format(texts.large, count(side.size)));
    default:
      return element('p', 'error', describeError(side.error, texts));
  }
}

function renderFiles(files, leftName, rightName, view) {
  const { texts, element } = view;
  const side = (label, name, loaded) => {
    const heading = element('h2', '', format(texts.labelled, label, name));
    return element('div', 'side', heading, sideSummary(loaded, view));
  };
  const pair = element(
    'div',
    'pair',
    side(texts.left, leftName, files.left),
    side(texts.right, rightName, files.right),
  );
  const section = element('section', 'files', pair);
  if (files.rows === null) return section;
  const differing = files.rows.filter((row) => row.kind !== 'same').length;
  const summary = differing === 0 ? texts.identical : format(texts.differ, view.count(differing));
  const cells = (lines, index) =>
    index === null
      ? [element('td', 'number'), element('td', 'text missing')]
      : [element('td', 'number', String(index + 1)), element('td', 'text', lines[index])];
  const body = element('tbody', '');
  for (const row of files.rows) {
    const left = cells(files.left.lines, row.left);
    body.append(element('tr', row.kind, ...left, ...cells(files.right.lines, row.right)));
  }
  section.append(element('p', 'summary', summary), element('table', 'diff', body));
  return section;
}

// The listing of both sides of a folder; `open(path, isFile)` opens an entry.
function renderFolder(folder, session, view, open) {
  const { texts, lang, element, button } = view;
  const up = button(texts.up, '', () => open(parentPath(folder.path), false));
  up.disabled = folder.path === '';
  const section = element(
    'section',
    'folders',
    element('div', 'toolbar', up, element('span', 'path', folder.path || texts.top)),
  );
  for (const error of [folder.leftError, folder.rightError]) {
    if (error) section.append(element('p', 'error', describeError(error, texts)));
  }
  if (folder.rows.length === 0 && !folder.leftError && !folder.rightError) {
    section.append(element('p', 'note', texts.empty));
  }
  const head = element('tr', '', element('th', '', texts.name));
  for (const [label, item] of [[texts.left, session.left], [texts.right, session.right]]) {
    const cell = element('th', '', format(texts.labelled, label, item.name));
    cell.colSpan = 2;
    head.append(cell);
  }
  head.append(element('th', '', texts.state));
  const entryCells = (entry) => {
    if (!entry) return [element('td', 'missing'), element('td', 'missing')];
    const size = entry.dir ? '' : view.count(entry.size);
    const time = new Date(entry.mtime).toLocaleString(lang);
    return [element('td', 'size', size), element('td', 'time', time)];
  };
  const body = element('tbody', '');
  for (const row of folder.rows) {
    const path = joinPath(folder.path, row.name);
    const name = button(row.dir ? `${row.name}/` : row.name, 'entry', () => open(path, !row.dir));
    body.append(
      element(
        'tr',
        row.state,
        element('td', 'name', name),
        ...entryCells(row.left),
        ...entryCells(row.right),
        element('td', 'state', texts[row.state]),
      ),
    );
  }
  section.append(element('table', 'listing', element('thead', '', head), body));
  return section;
}

// Runs a compare page in `win`, its window, asking the API with `fetchFn`. Resolves when the
// first view is shown.
export async function start(win, fetchFn = (...args) => win.fetch(...args)) {
  const doc = win.document;
  const { lang, token } = parseAddress(win.location.search, win.location.hash);
  const view = makeView(doc, lang);
  const { texts, element } = view;
  const toolName = texts[doc.body.dataset.tool] ?? texts.code;
  doc.documentElement.lang = lang;
  doc.title = `${toolName} · Quillbright`;
  doc.getElementById('tool').textContent = toolName;
  doc.getElementById('home').href = texts.home;
  const main = doc.getElementById('compare');
  if (token === '') return main.replaceChildren(element('p', 'note', texts.noToken));
  main.replaceChildren(element('p', 'note', texts.loading));

  const api = makeApi(token, { fetch: fetchFn });
  let session;
  try {
    session = await api.session();
  } catch (error) {
    return main.replaceChildren(element('p', 'error', describeError(error, texts)));
  }
  doc.getElementById('session').textContent = [
    format(texts.labelled, texts.left, session.left.name),
    format(texts.labelled, texts.right, session.right.name),
    session.kind === 'folders' ? texts.folders : texts.files,
    format(texts.version, session.version),
  ].join(' · ');
  win.setInterval(() => api.ping().catch(() => {}), PING_INTERVAL_MS);

  if (session.kind !== 'folders') {
    const files = await loadFiles(api, '');
    return main.replaceChildren(renderFiles(files, session.left.name, session.right.name, view));
  }
  const detail = element('div', 'detail');
  const open = async (path, isFile) => {
    if (isFile) {
      detail.replaceChildren(element('p', 'note', texts.loading));
      detail.replaceChildren(renderFiles(await loadFiles(api, path), path, path, view));
      return detail.scrollIntoView?.();
    }
    const folder = await loadFolder(api, path);
    detail.replaceChildren();
    main.replaceChildren(renderFolder(folder, session, view, open), detail);
  };
  await open('', false);
}

if (typeof window !== 'undefined' && typeof document !== 'undefined') start(window);
