// The text compare, mountable anywhere: the code page shows it for two files, the folder compare
// for a pair of files it opens, the data compare on a canonical form of two tables.
//
//   mountTextCompare(container, {
//     lang,                                   // 'en' | 'zh-CN'
//     left:  { api, side: 'left',  path, label }   // a file read (and saved) through the API,
//     right: { text, label },                        // or a text in memory, read-only
//     keys?: document,                        // where F7, Ctrl+S ... are heard (default: container)
//   }) → { ready, dirty(), save(), destroy() }
//
// `ready` settles once the comparison is drawn or its error shown. `dirty()` says whether an
// edited side is unsaved; `destroy()` removes everything and stops the diff worker.
import { redo, redoDepth, undo, undoDepth } from '@codemirror/commands';
import type { Chunk } from '@codemirror/merge';
import { Compartment, type Extension, type Text } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { type Api, type Side, describeError } from '../shared/api';
import { SHARED } from '../shared/texts';
import { type Lang, byteSize, dateTime, format, number, prepareFormats } from '../shared/lang';
import { computeChanges } from './changes';
import { type Decoded, type FormDifference, LEGACY_ENCODINGS, decode, decodeLegacy, encode, endingExceptions, formDifferences, sameBytes } from './bytes';
import type { DiffOptions, WhitespaceMode } from './diff';
import { type CompareView, type SideKey, buildCompare, currentEndings, docInSteps, editorExtensions, languageFor, setEndings, warmCompare } from './editor';
import { ALIGN_LIMIT_MS, type EarlyOpen, type EarlyRead, LINE_DIFF_LIMIT, READ_LIMIT } from './early';
import { renderBinary } from './hex';
import { diffOptionsOf, loadSettings, sameDiffOptions, saveSettings } from './settings';
import { TEXT } from './texts';
import { type DiffAnswer, DiffWorker } from './worker-client';
import './text.css';

export type TextSide =
  /** `early`: the file's read, already started (taken by the first read only). */
  | { api: Api; side: Side; path: string; label: string; early?: EarlyRead }
  | { text: string; label: string };

export interface TextCompareOptions {
  lang: Lang;
  left: TextSide;
  right: TextSide;
  /** The decoding and diff of both sides' early reads, already asked of the diff worker. */
  early?: EarlyOpen;
  /** Where the compare's keys are heard; the container by default. */
  keys?: HTMLElement | Document;
}

export interface TextCompareHandle {
  ready: Promise<void>;
  dirty(): boolean;
  /** Saves every edited side; resolves true when all were written. */
  save(): Promise<boolean>;
  destroy(): void;
}

export { ALIGN_LIMIT_MS, LINE_DIFF_LIMIT, READ_LIMIT };

export { loadSettings };

/** One side as read: its bytes and what they are as text. */
interface Loaded {
  source: TextSide;
  bytes: Uint8Array;
  size: number;
  mtime: number;
  decoded: Decoded | null;
  /** The text as last read or saved, to tell whether the editor holds unsaved changes. */
  savedText: string;
  /** The editor document last found equal to savedText: the usual check is one comparison. */
  savedDoc?: Text;
}

/** Lets the page paint and answer input before the next step (unclamped where it can). */
const nextTask = (): Promise<void> => {
  const scheduler = (globalThis as { scheduler?: { yield?: () => Promise<void> } }).scheduler;
  return scheduler?.yield ? scheduler.yield() : new Promise((resolve) => setTimeout(resolve, 0));
};

function isFile(source: TextSide): source is { api: Api; side: Side; path: string; label: string; early?: EarlyRead } {
  return 'api' in source;
}

function el<K extends keyof HTMLElementTagNameMap>(tag: K, className?: string, text?: string): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

export function mountTextCompare(container: HTMLElement, options: TextCompareOptions): TextCompareHandle {
  const { lang } = options;
  const t = TEXT[lang];
  const keyTarget = options.keys ?? container;
  const worker = new DiffWorker();
  const settings = loadSettings();
  const root = el('div', 'tc');
  // Through the style object: the page's policy forbids style attributes.
  root.style.setProperty('--tc-word-removed', JSON.stringify(t.removed));
  container.replaceChildren(root);
  const status = el('p', 'tc-status', t.diffing);
  status.setAttribute('role', 'status');
  root.append(status);

  const sides: Record<SideKey, Loaded | null> = { a: null, b: null };
  // The lines of a file of mixed endings that do not use its usual one, while no editor holds
  // them (before the first view, or the left side in the unified view).
  const endings: Record<SideKey, ReadonlyMap<number, number>> = { a: new Map(), b: new Map() };
  const endingsOf = (key: SideKey) => {
    const editor = editorOf(key);
    return editor ? currentEndings(editor.state) : endings[key];
  };
  const initialEndings = (d: Decoded | null) => (d && d.eol === 'mixed' ? endingExceptions(d) : new Map<number, number>());
  let view: CompareView | null = null;
  const redecoded: Record<SideKey, boolean> = { a: false, b: false };
  let current = -1;
  let lastFocused: SideKey = 'b';
  let destroyed = false;
  const languages = { a: new Compartment(), b: new Compartment() };
  const cleanups: (() => void)[] = [];

  // Toolbar, file headers, verdict and the editors' area, built once the files are read.
  const toolbar = el('div', 'tc-toolbar');
  toolbar.setAttribute('role', 'toolbar');
  toolbar.setAttribute('aria-label', t.toolbar);
  const heads = el('div', 'tc-heads');
  const verdict = el('p', 'tc-verdict');
  verdict.setAttribute('role', 'status');
  const announce = el('p', 'tc-announce');
  announce.setAttribute('aria-live', 'polite');
  const body = el('div', 'tc-body');
  const editors = el('div', 'tc-editors');
  const overview = el('div', 'tc-overview');
  overview.setAttribute('aria-hidden', 'true');
  body.append(editors, overview);

  const button = (text: string, title: string, run: () => void) => {
    const b = el('button', undefined, text);
    b.type = 'button';
    b.title = title;
    b.addEventListener('click', run);
    return b;
  };
  const prevButton = button(`↑ ${t.previous}`, t.previousKeys, () => go(-1));
  const nextButton = button(`↓ ${t.next}`, t.nextKeys, () => go(1));
  const position = el('span', 'tc-position');
  const copyLeftButton = button(t.copyLeft, t.copyLeftKeys, () => copyChunk('b'));
  const copyRightButton = button(t.copyRight, t.copyRightKeys, () => copyChunk('a'));
  const undoButton = button(t.undo, t.undoKeys, () => history('undo'));
  const redoButton = button(t.redo, t.redoKeys, () => history('redo'));
  const saveButtons = {
    a: button('', '', () => void saveSide('a')),
    b: button('', '', () => void saveSide('b')),
  };
  const layout = el('select');
  layout.setAttribute('aria-label', t.layout);
  layout.title = t.layout;
  layout.append(new Option(t.sideBySide, 'split'), new Option(t.unified, 'unified'));
  layout.value = settings.unified ? 'unified' : 'split';
  const whitespace = el('select');
  whitespace.setAttribute('aria-label', t.whitespace);
  whitespace.title = t.whitespace;
  whitespace.append(new Option(t.wsNone, 'none'), new Option(t.wsEnds, 'ends'), new Option(t.wsAll, 'all'));
  whitespace.value = settings.whitespace;
  const checkbox = (text: string, checked: boolean) => {
    const label = el('label', 'tc-check');
    const input = el('input');
    input.type = 'checkbox';
    input.checked = checked;
    label.append(input, ` ${text}`);
    return { label, input };
  };
  const ignoreCase = checkbox(t.ignoreCase, settings.ignoreCase);
  const ignoreEol = checkbox(t.ignoreEol, settings.ignoreLineEndings);
  const collapseButton = button(settings.collapse ? t.expand : t.collapse, '', () => {
    settings.collapse = !settings.collapse;
    collapseButton.textContent = settings.collapse ? t.expand : t.collapse;
    void rebuild();
  });
  const group = (...children: HTMLElement[]) => {
    const g = el('span', 'tc-group');
    g.append(...children);
    return g;
  };

  const changeSettings = () => {
    settings.unified = layout.value === 'unified';
    settings.whitespace = whitespace.value as WhitespaceMode;
    settings.ignoreCase = ignoreCase.input.checked;
    settings.ignoreLineEndings = ignoreEol.input.checked;
    saveSettings(settings);
    void rebuild();
  };
  for (const control of [layout, whitespace, ignoreCase.input, ignoreEol.input]) control.addEventListener('change', changeSettings);

  const sideName = (key: SideKey) => (key === 'a' ? options.left.label : options.right.label);
  const editorOf = (key: SideKey): EditorView | null => (key === 'a' ? (view?.a ?? null) : (view?.b ?? null));
  const textOf = (key: SideKey): string => (key === 'a' ? (view?.leftDoc().toString() ?? sides.a?.decoded?.text ?? '') : (view?.b.state.doc.toString() ?? sides.b?.decoded?.text ?? ''));
  const editable = (key: SideKey) => {
    const s = sides[key];
    return !!s && isFile(s.source) && !!s.decoded?.unicode && !(key === 'a' && settings.unified);
  };
  const isDirty = (key: SideKey) => {
    const s = sides[key];
    if (!s || !s.decoded || !isFile(s.source)) return false;
    // The unified view's left side is the original it compares with.
    const doc = editorOf(key)?.state.doc ?? (key === 'a' ? view?.leftDoc() : undefined);
    if (!doc) return false;
    if (doc === s.savedDoc) return false;
    if (doc.length !== s.savedText.length || doc.toString() !== s.savedText) return true;
    s.savedDoc = doc;
    return false;
  };

  // --- reading ---------------------------------------------------------------------------
  const read = async (source: TextSide, onProgress: (text: string) => void): Promise<Omit<Loaded, 'decoded' | 'savedText'>> => {
    if (!isFile(source)) {
      const bytes = new TextEncoder().encode(source.text);
      return { source, bytes, size: bytes.length, mtime: 0 };
    }
    let shown = -1;
    const progress = (received: number, total: number) => {
      // A large file arrives in many pieces: the words change once a percent (or a megabyte).
      const step = total > 0 ? Math.floor((received / total) * 100) : Math.floor(received / (1 << 20));
      if (step === shown) return;
      shown = step;
      onProgress(format(t.loading, source.label, total > 0 ? `${step}%` : byteSize(received, lang)));
    };
    // A read started early serves the first read only: reading again must see the file anew.
    const early = source.early;
    source.early = undefined;
    early?.onProgress(progress);
    const file = await (early ? early.data : source.api.read(source.side, source.path, { maxBytes: READ_LIMIT, onProgress: progress }));
    return { source, bytes: file.bytes, size: file.size, mtime: file.mtime };
  };

  const decodeSide = (raw: Omit<Loaded, 'decoded' | 'savedText'>): Loaded => {
    let decoded: Decoded | null = null;
    if (!isFile(raw.source)) decoded = decode(raw.bytes);
    else if (raw.size <= LINE_DIFF_LIMIT) decoded = decode(raw.bytes);
    return { ...raw, decoded, savedText: decoded?.text ?? '' };
  };

  // --- headers -----------------------------------------------------------------------------
  const renderHeads = () => {
    heads.replaceChildren();
    heads.classList.toggle('tc-heads-unified', settings.unified);
    for (const key of ['a', 'b'] as SideKey[]) {
      const s = sides[key];
      if (!s) continue;
      const head = el('div', 'tc-head');
      const title = el('div', 'tc-head-title');
      const sideWord = key === 'a' ? SHARED[lang].left : SHARED[lang].right;
      const name = el('strong', 'tc-name', s.source.label);
      name.title = s.source.label;
      title.append(el('span', 'tc-side', sideWord), name);
      if (isDirty(key)) title.append(el('span', 'tc-unsaved', `● ${t.unsaved}`));
      head.append(title);
      const facts: string[] = [byteSize(s.size, lang)];
      if (s.mtime) facts.push(format(t.modified, dateTime(s.mtime, lang)));
      const d = s.decoded;
      if (d) {
        // The empty piece after a final line break is no line of its own.
        facts.push(format(t.lines, number(d.endings.length - (d.finalNewline ? 1 : 0), lang)));
        facts.push(d.encoding.toUpperCase(), d.bom ? t.bom : t.noBom, d.eol === 'none' ? '—' : d.eol, d.finalNewline ? t.finalNewline : t.noFinalNewline);
        if (!editable(key) && isFile(s.source)) facts.push(t.readOnly);
      }
      head.append(el('div', 'tc-facts', facts.join(' · ')));
      if (d && !d.unicode) {
        const note = el('div', 'tc-legacy');
        const select = el('select');
        select.setAttribute('aria-label', t.encoding);
        for (const e of LEGACY_ENCODINGS) select.append(new Option(e, e));
        select.value = d.encoding;
        select.addEventListener('change', () => {
          s.decoded = decodeLegacy(s.bytes, select.value);
          s.savedText = s.decoded.text;
          s.savedDoc = undefined;
          redecoded[key] = true;
          void rebuild();
        });
        note.append(format(t.legacyNote, d.encoding), ' ', select);
        head.append(note);
      }
      heads.append(head);
    }
  };

  const updateButtons = () => {
    const chunks = view?.chunks() ?? [];
    prevButton.disabled = chunks.length === 0;
    nextButton.disabled = chunks.length === 0;
    position.textContent =
      chunks.length === 0 ? t.noChanges : current >= 0 && current < chunks.length ? format(t.position, current + 1, chunks.length) : chunks.length === 1 ? t.positionOne : format(t.positionNone, chunks.length);
    const hasChunk = current >= 0 && current < chunks.length && !settings.unified;
    copyRightButton.disabled = !hasChunk || !editable('b');
    copyLeftButton.disabled = !hasChunk || !editable('a');
    copyRightButton.hidden = copyLeftButton.hidden = settings.unified;
    for (const key of ['a', 'b'] as SideKey[]) {
      const b = saveButtons[key];
      b.textContent = key === 'a' ? t.saveLeft : t.saveRight;
      b.title = format(t.saveKeys, sideName(key));
      // The unified view keeps the left side's save for edits made side by side.
      const s = sides[key];
      b.hidden = !editable(key) && !(key === 'a' && settings.unified && !!s?.decoded?.unicode && isFile(s.source));
      b.disabled = !isDirty(key);
    }
    const editor = editorOf(lastFocused) ?? view?.b ?? null;
    undoButton.disabled = !editor || undoDepth(editor.state) === 0;
    redoButton.disabled = !editor || redoDepth(editor.state) === 0;
  };

  // --- the overview beside the scroll bar -------------------------------------------------
  let overviewFrame = 0;
  let overviewTimer: ReturnType<typeof setTimeout> | undefined;
  const drawOverview = () => {
    overviewFrame = 0;
    overview.replaceChildren();
    if (!view) return;
    const chunks = view.chunks();
    const doc = view.b.state.doc;
    const total = Math.max(1, doc.lines);
    let lastTop = -1;
    chunks.forEach((c, i) => {
      const top = ((doc.lineAt(Math.min(c.fromB, doc.length)).number - 1) / total) * 100;
      if (top - lastTop < 0.25 && i !== current) return;
      lastTop = top;
      const kind = c.fromA === c.toA ? 'added' : c.fromB === c.toB ? 'removed' : 'changed';
      const mark = el('div', `tc-ov tc-ov-${kind}${i === current ? ' tc-ov-current' : ''}`);
      mark.style.top = `${top}%`;
      const lines = c.fromB === c.toB ? 1 : doc.lineAt(Math.max(c.fromB, c.toB - 1)).number - doc.lineAt(c.fromB).number + 1;
      mark.style.height = `max(3px, ${(lines / total) * 100}%)`;
      mark.addEventListener('click', () => goTo(i));
      overview.append(mark);
    });
  };
  const scheduleOverview = () => {
    if (!overviewFrame) overviewFrame = requestAnimationFrame(drawOverview);
  };

  // --- navigation --------------------------------------------------------------------------
  const lineRange = (editorDoc: { lineAt(pos: number): { number: number }; length: number }, from: number, to: number) => {
    const first = editorDoc.lineAt(Math.min(from, editorDoc.length)).number;
    const last = editorDoc.lineAt(Math.min(Math.max(from, to - 1), editorDoc.length)).number;
    return first === last ? `${first}` : `${first}–${last}`;
  };
  const describe = (c: Chunk, i: number, count: number) => {
    const docB = view!.b.state.doc;
    const docA = view!.a?.state.doc;
    let what: string;
    if (c.fromA === c.toA) what = format(t.summaryAdded, lineRange(docB, c.fromB, c.toB));
    else if (c.fromB === c.toB) what = format(t.summaryRemoved, docA ? lineRange(docA, c.fromA, c.toA) : '');
    else what = format(t.summaryChanged, docA ? lineRange(docA, c.fromA, c.toA) : '', lineRange(docB, c.fromB, c.toB));
    return format(t.changeSummary, i + 1, count, what);
  };
  const goTo = (i: number) => {
    if (!view) return;
    const chunks = view.chunks();
    if (!chunks.length) return;
    current = Math.max(0, Math.min(chunks.length - 1, i));
    const c = chunks[current];
    const onA = c.fromB === c.toB && view.a;
    const editor = onA ? view.a! : view.b;
    const pos = Math.min(onA ? c.fromA : c.fromB, editor.state.doc.length);
    editor.dispatch({ selection: { anchor: pos }, effects: EditorView.scrollIntoView(pos, { y: 'center' }) });
    if (view.a && !onA) {
      const posA = Math.min(c.fromA, view.a.state.doc.length);
      view.a.dispatch({ selection: { anchor: posA } });
    }
    announce.textContent = describe(c, current, chunks.length);
    updateButtons();
    scheduleOverview();
  };
  const go = (step: number) => {
    if (!view) return;
    const chunks = view.chunks();
    if (!chunks.length) return;
    if (current < 0 || current >= chunks.length) {
      // From the cursor of the editor last used.
      const editor = editorOf(lastFocused) ?? view.b;
      const key: SideKey = editor === view.a ? 'a' : 'b';
      const head = editor.state.selection.main.head;
      const starts = chunks.map((c) => (key === 'a' ? c.fromA : c.fromB));
      let next = step > 0 ? starts.findIndex((s) => s > head) : starts.findLastIndex((s) => s < head);
      if (step > 0 && head === 0 && starts[0] === 0) next = 0;
      goTo(next < 0 ? (step > 0 ? chunks.length - 1 : 0) : next);
      return;
    }
    goTo(current + step);
  };

  // --- editing -----------------------------------------------------------------------------
  const copyChunk = (from: SideKey) => {
    if (!view || !view.a) return;
    const chunks = view.chunks();
    const c = chunks[current];
    if (!c) return;
    const [source, dest, srcFrom, srcTo, destFrom, destTo] =
      from === 'a' ? [view.a, view.b, c.fromA, c.toA, c.fromB, c.toB] : [view.b, view.a, c.fromB, c.toB, c.fromA, c.toA];
    if (dest.state.readOnly) return;
    let insert = source.state.sliceDoc(srcFrom, Math.max(srcFrom, srcTo - 1));
    if (srcFrom !== srcTo && destTo <= dest.state.doc.length) insert += source.state.lineBreak;
    dest.dispatch({ changes: { from: destFrom, to: Math.min(dest.state.doc.length, destTo), insert }, userEvent: 'input.copy' });
    // The chunk is gone; the next one takes its index.
    const left = view.chunks().length;
    current = Math.min(current, left - 1);
    if (current >= 0) announce.textContent = describe(view.chunks()[current], current, left);
    updateButtons();
  };
  const history = (which: 'undo' | 'redo') => {
    const editor = editorOf(lastFocused) ?? view?.b;
    if (!editor) return;
    (which === 'undo' ? undo : redo)(editor);
    editor.focus();
  };

  // --- saving ------------------------------------------------------------------------------
  const dialog = el('dialog', 'tc-dialog');
  const askConflict = (name: string): Promise<'overwrite' | 'reload' | 'cancel'> =>
    new Promise((resolve) => {
      dialog.replaceChildren();
      const heading = el('h2', undefined, t.conflictTitle);
      heading.id = 'tc-dialog-title';
      dialog.setAttribute('aria-labelledby', heading.id);
      const text = el('p', undefined, format(t.conflictText, name));
      const row = el('div', 'tc-dialog-buttons');
      const choice = (label: string, value: 'overwrite' | 'reload' | 'cancel') => {
        const b = button(label, label, () => {
          dialog.close();
          resolve(value);
        });
        b.dataset.choice = value;
        return b;
      };
      const cancel = choice(t.cancel, 'cancel');
      row.append(choice(t.overwrite, 'overwrite'), choice(t.reload, 'reload'), cancel);
      dialog.append(heading, text, row);
      dialog.oncancel = () => resolve('cancel');
      if (!dialog.isConnected) root.append(dialog);
      dialog.showModal();
      cancel.focus();
    });

  const showError = (error: unknown) => {
    const { message, detail } = describeError(error, lang);
    status.textContent = detail ? `${message} (${detail})` : message;
    status.classList.add('tc-status-error');
  };

  const reloadSide = async (key: SideKey) => {
    const s = sides[key]!;
    const raw = await read(s.source, () => {});
    const fresh = decodeSide(raw);
    sides[key] = fresh;
    const editor = editorOf(key);
    if (editor && fresh.decoded) {
      editor.dispatch({ changes: { from: 0, to: editor.state.doc.length, insert: fresh.decoded.text } });
      editor.dispatch({ effects: setEndings.of(initialEndings(fresh.decoded)) });
    } else {
      await rebuild();
    }
    renderHeads();
    updateButtons();
  };

  const saveSide = async (key: SideKey): Promise<boolean> => {
    const s = sides[key];
    if (!s || !s.decoded || !isFile(s.source) || !s.decoded.unicode) return false;
    const source = s.source;
    const text = textOf(key);
    status.classList.remove('tc-status-error');
    status.textContent = format(t.saving, source.label);
    try {
      const entry = await source.api.stat(source.side, source.path);
      if (entry.mtime !== s.mtime || entry.size !== s.size) {
        const answer = await askConflict(source.label);
        if (answer === 'cancel') {
          status.textContent = '';
          return false;
        }
        if (answer === 'reload') {
          await reloadSide(key);
          status.textContent = '';
          return false;
        }
      }
      const written = await source.api.write(source.side, source.path, encode(text, s.decoded, endingsOf(key)));
      s.mtime = written.mtime;
      s.size = written.size;
      s.savedText = text;
      s.savedDoc = editorOf(key)?.state.doc;
      bytesIdentical = false;
      status.textContent = format(t.saved, source.label);
      renderHeads();
      updateButtons();
      return true;
    } catch (error) {
      showError(error);
      return false;
    }
  };
  const saveAll = async () => {
    let ok = true;
    for (const key of ['a', 'b'] as SideKey[]) if (isDirty(key)) ok = (await saveSide(key)) && ok;
    return ok;
  };

  // --- keys --------------------------------------------------------------------------------
  const editorKeys = [
    { key: 'Alt-ArrowDown', run: () => (go(1), true) },
    { key: 'Alt-ArrowUp', run: () => (go(-1), true) },
  ];
  const onKey = (event: Event) => {
    const e = event as KeyboardEvent;
    if (e.defaultPrevented || !view) return;
    const ctrl = e.ctrlKey || e.metaKey;
    let handled = true;
    if (e.key === 'F7' && !ctrl && !e.altKey) go(e.shiftKey ? -1 : 1);
    else if (e.altKey && !ctrl && !e.shiftKey && (e.key === 'ArrowDown' || e.key === 'ArrowUp')) go(e.key === 'ArrowDown' ? 1 : -1);
    else if (ctrl && !e.altKey && e.key.toLowerCase() === 's') {
      const focused = editorOf(lastFocused);
      if (focused?.hasFocus && isDirty(lastFocused)) void saveSide(lastFocused);
      else void saveAll();
    } else if (ctrl && e.altKey && e.key === 'ArrowRight') copyChunk('a');
    else if (ctrl && e.altKey && e.key === 'ArrowLeft') copyChunk('b');
    else handled = false;
    if (handled) e.preventDefault();
  };
  keyTarget.addEventListener('keydown', onKey);
  cleanups.push(() => keyTarget.removeEventListener('keydown', onKey));
  const onLeave = (e: BeforeUnloadEvent) => {
    if (isDirty('a') || isDirty('b')) {
      e.preventDefault();
      e.returnValue = t.leaveWarning;
    }
  };
  window.addEventListener('beforeunload', onLeave);
  cleanups.push(() => window.removeEventListener('beforeunload', onLeave));

  // --- building the view -------------------------------------------------------------------
  let changeTimer: ReturnType<typeof setTimeout> | undefined;
  let exactAlignment = true;
  let bytesIdentical = false;
  const onChange = () => {
    clearTimeout(changeTimer);
    changeTimer = setTimeout(() => {
      if (!view) return;
      renderHeads();
      updateButtons();
      scheduleOverview();
      verdict.textContent = currentVerdict();
    }, 150);
  };
  // The verdict for what the editors hold now, as it would be written.
  const currentVerdict = () => {
    const now = (key: SideKey): Loaded => {
      const s = sides[key]!;
      if (!isDirty(key) || !s.decoded?.unicode) return s;
      const bytes = encode(textOf(key), s.decoded, endingsOf(key));
      return { ...s, bytes, decoded: decode(bytes) ?? s.decoded };
    };
    const chunks = view?.chunks().length ?? 0;
    if (!isDirty('a') && !isDirty('b')) return describeVerdict(bytesIdentical, sides.a!, sides.b!, chunks, exactAlignment);
    const small = (sides.a?.size ?? 0) + (sides.b?.size ?? 0) < 16 << 20;
    if (!small) return chunks === 1 ? t.differOne : format(t.differ, number(chunks, lang));
    const a = now('a');
    const b = now('b');
    return describeVerdict(sameBytes(a.bytes, b.bytes), a, b, chunks, exactAlignment);
  };
  const extensionsFor = (key: SideKey, readOnly = !editable(key)): Extension =>
    editorExtensions({
      side: key,
      readOnly,
      label: `${key === 'a' ? SHARED[lang].left : SHARED[lang].right}: ${sideName(key)}`,
      words: t,
      phrases: lang === 'zh-CN' ? ZH_PHRASES : {},
      endings: endings[key],
      keys: editorKeys,
      language: languages[key],
      onFocus: () => {
        lastFocused = key;
        updateButtons();
      },
      onChange,
    });

  const diffOptions = (): DiffOptions => diffOptionsOf(settings);

  const describeVerdict = (identical: boolean, a: Loaded, b: Loaded, chunks: number, exact: boolean) => {
    if (identical) return t.identical;
    const da = a.decoded!;
    const db = b.decoded!;
    const names = (form: FormDifference[]) => {
      const words = form.map((f) =>
        f === 'lineEndings' && da.eol !== 'mixed' && db.eol !== 'mixed' && da.eol !== db.eol
          ? format(t.eolSides, da.eol, db.eol)
          : { lineEndings: t.formLineEndings, bom: t.formBom, finalNewline: t.formFinalNewline, encoding: t.formEncoding }[f],
      );
      return words.length > 1 ? `${words.slice(0, -1).join(t.listJoin)}${t.and}${words[words.length - 1]}` : words[0];
    };
    const form = formDifferences(da, db);
    let text: string;
    if (form && form.length) {
      text = format(t.onlyForm, names(form));
    } else {
      text = chunks === 1 ? t.differOne : format(t.differ, number(chunks, lang));
      // What the lines do not show: the text differs, and so may its form.
      const also: FormDifference[] = [];
      if (da.encoding !== db.encoding) also.push('encoding');
      if (da.bom !== db.bom) also.push('bom');
      if (da.eol !== db.eol && da.eol !== 'none' && db.eol !== 'none') also.push('lineEndings');
      if (also.length) text += t.sentenceGap + format(t.alsoForm, names(also));
    }
    return exact ? text : text + t.sentenceGap + t.approximate;
  };

  /** `first`: the diff of the sides as read, and `made`, their documents, when already there. */
  const rebuild = async (first?: DiffAnswer, made?: { a: Text; b: Text }) => {
    const a = sides.a!;
    const b = sides.b!;
    if (!a.decoded || !b.decoded) return;
    // Keep what was typed: the editors' documents go into the new view.
    // A side read again in another encoding starts from its new text.
    const keep = { a: !!view && !redecoded.a, b: !!view && !redecoded.b };
    const clean = { a: !keep.a || !isDirty('a'), b: !keep.b || !isDirty('b') };
    redecoded.a = redecoded.b = false;
    let docA = keep.a ? view!.leftDoc() : made?.a;
    let docB = keep.b ? view!.b.state.doc : made?.b;
    status.classList.remove('tc-status-error');
    status.textContent = t.diffing;
    const opts = diffOptions();
    let answer = first;
    const textA = keep.a ? docA!.toString() : a.decoded.text;
    const textB = keep.b ? docB!.toString() : b.decoded.text;
    try {
      answer ??= await worker.run(textA, textB, opts, ALIGN_LIMIT_MS, opts.ignoreLineEndings ? undefined : a.decoded.endings, opts.ignoreLineEndings ? undefined : b.decoded.endings);
    } catch (error) {
      if (destroyed) return;
      status.textContent = format(t.diffFailed, error instanceof Error ? error.message : String(error));
      status.classList.add('tc-status-error');
      return;
    }
    // Taking the worker's answer, making each document and building the view are tasks of
    // their own, so no one of them holds the page for long.
    await nextTask();
    if (destroyed) return;
    docA ??= await docInSteps(a.decoded.text, nextTask);
    if (destroyed) return;
    docB ??= await docInSteps(b.decoded.text, nextTask);
    await nextTask();
    if (destroyed) return;
    for (const key of ['a', 'b'] as SideKey[]) endings[key] = endingsOf(key);
    view?.destroy();
    view = null;
    editors.replaceChildren();
    performance.mark('qb-text-building');
    view = buildCompare({
      parent: editors,
      unified: settings.unified,
      collapse: settings.collapse,
      a: { doc: docA, extensions: extensionsFor('a') },
      b: { doc: docB, extensions: extensionsFor('b') },
      changes: answer.changes,
      texts: { a: textA, b: textB, startsA: answer.startsA, startsB: answer.startsB },
      // Edits re-diff the lines around them on the spot, within a short deadline.
      diff: (x, y) => computeChanges(x, y, opts, 150).changes,
    });
    // Built from the saved text, a document is unchanged until an edit.
    sides.a!.savedDoc = clean.a ? view.leftDoc() : undefined;
    sides.b!.savedDoc = clean.b ? view.b.state.doc : undefined;
    performance.mark('qb-text-built');
    view.b.dom.addEventListener('scroll', scheduleOverview);
    current = -1;
    exactAlignment = answer.exact;
    verdict.textContent = currentVerdict();
    status.textContent = '';
    renderHeads();
    updateButtons();
    // In a task of its own, not in the frame where the editors first lay out.
    clearTimeout(overviewTimer);
    overviewTimer = setTimeout(drawOverview, 0);
    // The unchanged runs past the first changes fold a batch a task.
    const built = view;
    void (async () => {
      while (built.foldMore) {
        await nextTask();
        if (destroyed || view !== built || !built.foldMore()) break;
      }
    })();
    for (const key of ['a', 'b'] as SideKey[]) {
      const editor = editorOf(key);
      const s = sides[key]!;
      if (!editor || s.size > 8 << 20) continue;
      void languageFor(s.source.label).then((support) => {
        if (support && !destroyed && editorOf(key) === editor) editor.dispatch({ effects: languages[key].reconfigure(support) });
      });
    }
  };

  const start = async () => {
    try {
      // While the files arrive, in a task of its own: the first formatter loads the locale's data.
      void nextTask().then(() => prepareFormats(lang));
      const progress = { a: '', b: '' };
      const show = () => (status.textContent = [progress.a, progress.b].filter(Boolean).join(' · ') || t.diffing);
      const [rawA, rawB] = await Promise.all([
        read(options.left, (text) => ((progress.a = text), show())),
        read(options.right, (text) => ((progress.b = text), show())),
      ]);
      if (destroyed) return;
      performance.mark('qb-text-read');
      status.textContent = t.diffing;
      // The early reads' bytes went to the worker with the early open: its reply brings them back.
      const early = options.early;
      const answer = early ? worker.adopt(early, ALIGN_LIMIT_MS) : worker.open(rawA.bytes, rawB.bytes, diffOptions(), ALIGN_LIMIT_MS, LINE_DIFF_LIMIT);
      const opened = await answer.opened;
      if (destroyed) return;
      performance.mark('qb-text-decoded');
      bytesIdentical = opened.identical;
      sides.a = { ...rawA, bytes: opened.bytesA, decoded: opened.a, savedText: opened.a?.text ?? '' };
      sides.b = { ...rawB, bytes: opened.bytesB, decoded: opened.b, savedText: opened.b?.text ?? '' };
      endings.a = initialEndings(opened.a);
      endings.b = initialEndings(opened.b);
      if (!opened.a || !opened.b) {
        const huge = sides.a.size > LINE_DIFF_LIMIT || sides.b.size > LINE_DIFF_LIMIT;
        status.textContent = '';
        root.append(heads, verdict);
        renderHeads();
        const hex = el('div', 'tc-binary');
        root.append(hex);
        verdict.textContent = renderBinary(hex, sides.a.bytes, sides.b.bytes, lang, huge);
        return;
      }
      // The headers and the documents are made while the worker diffs.
      renderHeads();
      const { a, b } = opened;
      // Each in tasks of their own, after the one that took the texts.
      const docs = (async () => {
        await nextTask();
        return { a: await docInSteps(a.text, nextTask), b: await docInSteps(b.text, nextTask) };
      })();
      let diffed = false;
      answer.diff.then(() => (diffed = true), () => {});
      const made = await docs;
      // Made before the diff is in, the editors' code runs once on a small compare, editable as
      // the real one mostly is; a diff already in is never kept waiting for it.
      if (!diffed) warmCompare(settings.unified, settings.collapse, { a: extensionsFor('a', false), b: extensionsFor('b', false) });
      const diff = await answer.diff;
      if (destroyed) return;
      performance.mark('qb-text-opened');
      toolbar.append(
        group(prevButton, nextButton, position),
        group(copyLeftButton, copyRightButton),
        group(undoButton, redoButton, saveButtons.a, saveButtons.b),
        group(layout, whitespace, ignoreCase.label, ignoreEol.label, collapseButton),
      );
      root.append(toolbar, heads, verdict, announce, body);
      // Settings changed in another page since this one started are diffed again under them.
      await rebuild(!early || sameDiffOptions(early.options, diffOptions()) ? (diff ?? undefined) : undefined, made);
    } catch (error) {
      if (destroyed) return;
      showError(error);
    }
  };
  const ready = start();

  return {
    ready,
    dirty: () => isDirty('a') || isDirty('b'),
    save: saveAll,
    destroy: () => {
      destroyed = true;
      clearTimeout(changeTimer);
      if (overviewFrame) cancelAnimationFrame(overviewFrame);
      clearTimeout(overviewTimer);
      for (const cleanup of cleanups) cleanup();
      worker.stop();
      view?.destroy();
      view = null;
      container.replaceChildren();
    },
  };
}


/** CodeMirror's own words (the collapsed lines, the search panel) in Chinese. */
const ZH_PHRASES: Record<string, string> = {
  '$ unchanged lines': TEXT['zh-CN'].unchangedLines,
  Find: '查找',
  Replace: '替换',
  next: '下一个',
  previous: '上一个',
  all: '全部',
  'match case': '区分大小写',
  regexp: '正则表达式',
  'by word': '全字匹配',
  replace: '替换',
  'replace all': '全部替换',
  close: '关闭',
  'current match': '当前匹配',
  'on line': '在行',
  'Go to line': '转到行',
  go: '转到',
};
