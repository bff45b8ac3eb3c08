// The data compare: the tree of differences between two data documents, beside the text compare
// of both in one canonical form, so a change of formatting alone can be told from a change of
// content. A document that does not parse is said so, with its line and column, and the two
// files open in the plain text compare instead.
import { type Api, type Session, type Side, describeError } from '../shared/api';
import { elementsOf } from '../shared/dom';
import { type Lang, format, number } from '../shared/lang';
import { SHARED } from '../shared/texts';
import type { TextCompareHandle } from '../text/view';
import type { Change, DataDiff, Seg } from './diff';
import type { DValue } from './model';
import { type Format, type ParseFailure, formatOf } from './parse';
import { WorkerFailed } from '../shared/worker';
import { DataClient, type DataPort } from './client';
import type { DataRequest } from './work';
import { jsonPath, xmlPath } from './path';
import { DATA } from './texts';
import './data.css';

export interface DataCompareOptions {
  lang: Lang;
  api: Api;
  /** The session, or the request for it: the files are read and the worker starts while it is on its way. */
  session: Session | Promise<Session>;
  keys?: HTMLElement | Document;
}

export interface DataCompareHandle {
  ready: Promise<void>;
  destroy(): void;
}

/** Above this a document is compared as text: its tree would not fit a page's memory. */
export const DATA_LIMIT = 64 << 20;
const ID_KEY = 'qb.data.idField';

interface Loaded {
  name: string;
  format: Format | null;
  bytes: Uint8Array | null;
  /** Why the data compare cannot read this side, in words. */
  problem: string | null;
}

export function mountDataCompare(container: HTMLElement, options: DataCompareOptions): DataCompareHandle {
  const { lang, api, session } = options;
  const t = DATA[lang];
  const shared = SHARED[lang];
  const doc = container.ownerDocument;
  const el = elementsOf(doc);
  const root = el('div', { className: 'qb-data' });
  const status = el('p', { className: 'qb-data-status', textContent: shared.loading });
  status.setAttribute('role', 'status');
  root.append(status);
  container.replaceChildren(root);
  let text: TextCompareHandle | null = null;
  const formatNames = t.formats.split('|');
  const formatName = (f: Format | null) => (f ? formatNames[['json', 'jsonc', 'yaml', 'xml', 'plist'].indexOf(f)] : '');

  async function load(side: Side): Promise<Loaded> {
    const file = await api.read(side, '', { maxBytes: DATA_LIMIT + 1 });
    const name = (await session)[side].name;
    const format_ = formatOf(name);
    if (file.size > DATA_LIMIT) return { name, format: format_, bytes: null, problem: format(t.tooLarge, name) };
    if (!format_) return { name, format: null, bytes: null, problem: format(t.notText, name) };
    return { name, format: format_, bytes: file.bytes, problem: null };
  }

  const problemOf = (side: Loaded, e: ParseFailure) =>
    e.line !== undefined
      ? format(t.parseError, side.name, formatName(side.format), e.message, e.line, e.column ?? 1)
      : format(t.parseErrorNoPlace, side.name, formatName(side.format), e.message);

  // Parsing and diffing run in a worker, so big documents never hold the page's thread.
  const worker = new Worker(new URL('./data.worker.ts', import.meta.url), { type: 'module' });
  const client = new DataClient(worker as unknown as DataPort, t.workerFailed);
  const ask = (request: DataRequest, transfer: Transferable[] = []) => client.ask(request, transfer);

  // The text compare (CodeMirror) is loaded once the differences are shown, not before the files are read.
  let textView: Promise<typeof import('../text/view')> | null = null;
  const loadTextView = () => (textView ??= import('../text/view'));

  async function fallBack(problems: string[]) {
    const { mountTextCompare } = await loadTextView();
    const notes = el('div', { className: 'qb-data-notes' }, ...problems.map((p) => el('p', { textContent: p })));
    notes.setAttribute('role', 'alert');
    const holder = el('div', { className: 'qb-data-text qb-data-text-full' });
    root.replaceChildren(notes, holder);
    const { left, right } = await session;
    text = mountTextCompare(holder, {
      lang,
      left: { api, side: 'left', path: '', label: left.name },
      right: { api, side: 'right', path: '', label: right.name },
      keys: options.keys,
    });
    await text.ready;
  }

  const explain = (error: unknown) => (error instanceof WorkerFailed ? { message: error.message, detail: error.detail } : describeError(error, lang));

  const ready = (async () => {
    try {
      const [l, r] = await Promise.all([load('left'), load('right')]);
      performance.mark('qb-data-read');
      const problems = [l.problem, r.problem].filter((p): p is string => p !== null);
      if (problems.length || !l.bytes || !r.bytes || !l.format || !r.format) {
        await fallBack(problems);
        root.dataset.ready = 'true';
        return;
      }
      status.textContent = t.comparing;
      const asked = ask({ kind: 'open', left: l.bytes, right: r.bytes, formats: [l.format, r.format], idField: safeGet(ID_KEY) || null }, [
        l.bytes.buffer,
        r.bytes.buffer,
      ]);
      const opened = await asked;
      if (opened.kind === 'failed') {
        const [le, re] = opened.errors;
        await fallBack([le && problemOf(l, le), re && problemOf(r, re)].filter((p): p is string => !!p));
        root.dataset.ready = 'true';
        return;
      }
      performance.mark('qb-data-opened');
      if (opened.kind !== 'open') throw new Error(opened.kind === 'error' ? opened.message : 'the data worker answered out of turn');
      const xml = opened.xml;
      const pathOf = xml ? xmlPath : jsonPath;

      const summary = el('p', { className: 'qb-data-summary' });
      summary.setAttribute('role', 'status');
      const notes = el('div', { className: 'qb-data-notes' });
      const tree = el('div', { className: 'qb-data-tree' });
      tree.setAttribute('aria-label', t.tree);
      const toolbar = el('div', { className: 'qb-data-toolbar' });
      toolbar.setAttribute('role', 'toolbar');
      toolbar.setAttribute('aria-label', t.toolbar);
      const idInput = el('input', { type: 'text', placeholder: t.idAuto, value: safeGet(ID_KEY), size: 28 });
      const idLabel = el('label', { className: 'qb-select' }, `${t.idField} `, idInput);
      const apply = el('button', { type: 'button', textContent: t.idApply });
      const expand = el('button', { type: 'button', textContent: t.expandAll });
      const collapse = el('button', { type: 'button', textContent: t.collapseAll });
      expand.addEventListener('click', () => tree.querySelectorAll('details').forEach((d) => (d.open = true)));
      collapse.addEventListener('click', () => tree.querySelectorAll('details').forEach((d) => (d.open = false)));
      toolbar.append(idLabel, apply, expand, collapse);

      const names = el(
        'div',
        { className: 'qb-data-names' },
        el('span', {}, el('b', { textContent: `${shared.left}: ` }), `${l.name} (${formatName(l.format)})`),
        el('span', {}, el('b', { textContent: `${shared.right}: ` }), `${r.name} (${formatName(r.format)})`),
      );
      const textHolder = el('div', { className: 'qb-data-text' });
      textHolder.setAttribute('aria-label', t.textView);
      const textTitle = el('p', { className: 'qb-data-text-title', textContent: t.textView });
      const split = el('div', { className: 'qb-data-split' }, tree, el('div', { className: 'qb-data-right' }, textTitle, textHolder));
      root.replaceChildren(names, toolbar, summary, notes, split);

      const show = (diff: DataDiff) => {
        showSummary(diff, summary, notes, pathOf);
        renderTree(tree, diff, pathOf, xml);
        root.dataset.changes = String(diff.total);
      };
      const run = async () => {
        safeSet(ID_KEY, idInput.value.trim());
        try {
          const reply = await ask({ kind: 'diff', idField: idInput.value.trim() || null });
          if (reply.kind === 'diff') show(reply.diff);
          else if (reply.kind === 'error') throw new Error(reply.message);
        } catch (error) {
          const { message, detail } = explain(error);
          summary.textContent = detail ? `${message} (${detail})` : message;
        }
      };
      apply.addEventListener('click', () => void run());
      idInput.addEventListener('keydown', (e) => {
        if (e.key === 'Enter') void run();
      });
      show(opened.diff);
      performance.mark('qb-data-shown');
      loadTextView().catch(() => undefined);

      // The canonical texts come after the differences are on the screen.
      textHolder.append(el('p', { textContent: shared.loading }));
      const canonical = await ask({ kind: 'canonical' });
      if (canonical.kind !== 'canonical') throw new Error(canonical.kind === 'error' ? canonical.message : 'the data worker answered out of turn');
      const { mountTextCompare } = await loadTextView();
      text = mountTextCompare(textHolder, {
        lang,
        left: { text: canonical.canonical[0], label: l.name },
        right: { text: canonical.canonical[1], label: r.name },
        keys: options.keys,
      });
      await text.ready;
      root.dataset.ready = 'true';
    } catch (error) {
      const { message, detail } = explain(error);
      const box = el('div', { className: 'qb-error' }, el('p', { textContent: message }));
      box.setAttribute('role', 'alert');
      if (detail) box.append(el('p', { className: 'qb-detail', textContent: format(shared.detail, detail) }));
      root.replaceChildren(box);
    }
  })();

  function showSummary(diff: DataDiff, summary: HTMLElement, notes: HTMLElement, pathOf: (p: Seg[]) => string) {
    if (diff.total === 0) {
      summary.textContent = t.identical;
    } else {
      const parts: string[] = [];
      if (diff.counts.added) parts.push(format(t.added, number(diff.counts.added, lang)));
      if (diff.counts.removed) parts.push(format(t.removed, number(diff.counts.removed, lang)));
      if (diff.counts.changed) parts.push(format(t.changed, number(diff.counts.changed, lang)));
      const total = format(diff.total === 1 ? t.change : t.changes, number(diff.total, lang));
      summary.textContent = format(t.breakdown, total, parts.join(t.listJoin));
    }
    const list: string[] = [];
    if (diff.idFields.length) list.push(format(t.matchedBy, diff.idFields.map((f) => `“${f}”`).join(t.listJoin)));
    if (diff.capped.length) {
      const where = diff.capped.slice(0, 3).map((c) => `${pathOf(c.path)}: ${number(c.left, lang)} / ${number(c.right, lang)}`);
      list.push(format(t.capped, where.join(t.listJoin)));
    }
    if (diff.truncated) list.push(format(t.truncated, number(diff.changes.length, lang)));
    notes.replaceChildren(...list.map((n) => el('p', { textContent: n })));
  }

  interface TreeNode {
    label: string;
    children: Map<string, TreeNode>;
    changes: Change[];
    count: number;
  }

  function renderTree(tree: HTMLElement, diff: DataDiff, pathOf: (p: Seg[]) => string, xml: boolean) {
    const top: TreeNode = { label: '', children: new Map(), changes: [], count: 0 };
    const segLabel = (seg: Seg) => ('key' in seg ? (xml && seg.key === '#text' ? 'text()' : seg.key) : xml ? `[${seg.index + 1}]` : `[${seg.index}]`);
    for (const change of diff.changes) {
      let node = top;
      node.count++;
      // The change sits under its parent's node: one node per key and per list position; XML
      // elements without siblings of their name have no position node.
      const steps: string[] = [];
      for (const seg of change.path.slice(0, -1)) {
        if ('index' in seg && xml && seg.of <= 1) continue;
        steps.push(segLabel(seg));
      }
      for (const step of steps) {
        let child = node.children.get(step);
        if (!child) node.children.set(step, (child = { label: step, children: new Map(), changes: [], count: 0 }));
        child.count++;
        node = child;
      }
      node.changes.push(change);
    }
    const kindWord = { added: t.kindAdded, removed: t.kindRemoved, changed: t.kindChanged };
    const renderNode = (node: TreeNode, depth: number): HTMLElement[] => {
      const out: HTMLElement[] = [];
      for (const change of node.changes) {
        const item = el('li', { className: `qb-change qb-change-${change.kind}` });
        item.setAttribute('role', 'treeitem');
        const badge = el('span', { className: 'qb-kind', textContent: kindWord[change.kind] });
        const path = el('code', { className: 'qb-path', textContent: pathOf(change.path) });
        item.append(badge, ' ', path);
        const values = el('div', { className: 'qb-values' });
        if (change.left) values.append(el('span', { className: 'qb-old', textContent: preview(change.left) }));
        if (change.left && change.right) values.append(el('span', { className: 'qb-arrow', textContent: ` ${t.arrow} ` }));
        if (change.right) values.append(el('span', { className: 'qb-new', textContent: preview(change.right) }));
        item.append(values);
        out.push(item);
      }
      for (const child of node.children.values()) {
        const item = el('li', { className: 'qb-branch' });
        item.setAttribute('role', 'treeitem');
        const details = el('details', { open: depth < 3 && child.count <= 200 });
        const count = format(child.count === 1 ? t.change : t.changes, number(child.count, lang));
        details.append(el('summary', {}, el('span', { className: 'qb-key', textContent: child.label }), ` (${count})`));
        const group = el('ul');
        group.setAttribute('role', 'group');
        group.append(...renderNode(child, depth + 1));
        details.append(group);
        item.append(details);
        out.push(item);
      }
      return out;
    };
    const list = el('ul', { className: 'qb-tree' });
    list.setAttribute('role', 'tree');
    list.setAttribute('aria-label', t.tree);
    list.append(...renderNode(top, 0));
    tree.replaceChildren(el('h2', { textContent: t.tree }), list);
  }

  return {
    ready,
    destroy() {
      client.fail(new Error('closed'));
      worker.terminate();
      text?.destroy();
      root.remove();
    },
  };
}

/** A value in at most about 160 characters: scalars as JSON, containers abridged. */
export function preview(value: DValue, limit = 160): string {
  let out = '';
  const write = (v: DValue): boolean => {
    if (out.length > limit) return false;
    if (v.k === 'scalar') out += JSON.stringify(v.v);
    else if (v.k === 'list') {
      out += '[';
      for (let i = 0; i < v.items.length; i++) {
        if (i) out += ', ';
        if (!write(v.items[i])) return false;
      }
      out += ']';
    } else {
      out += '{';
      for (let i = 0; i < v.keys.length; i++) {
        if (i) out += ', ';
        out += `${JSON.stringify(v.keys[i])}: `;
        if (!write(v.vals[i])) return false;
      }
      out += '}';
    }
    return out.length <= limit;
  };
  return write(value) ? out : `${out.slice(0, limit)}…`;
}

function safeGet(key: string): string {
  try {
    return localStorage.getItem(key) ?? '';
  } catch {
    return '';
  }
}

function safeSet(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // Storage refused: the choice lasts as long as the page.
  }
}
