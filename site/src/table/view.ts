// The table compare: two CSV files or spreadsheet sheets in one grid of matched columns and rows,
// virtualised both ways so 100,000 rows by 50 columns, or 500 columns, scroll as lightly as 10. Changed cells show the old
// and the new value, added and removed rows and columns are marked in words as well as colour.
// CSV sides can be edited cell by cell or a row at a time (copied across, or removed), undone,
// and saved in their own dialect and encoding. Reading,
// aligning and comparing happen in a worker (work.ts), which hands over the rows in view.
import { type Api, type Session, type Side, describeError } from '../shared/api';
import { elementsOf } from '../shared/dom';
import { type Lang, format, number } from '../shared/lang';
import { SHARED } from '../shared/texts';
import { WorkerFailed } from '../shared/worker';
import { type Port, TableClient, ownBuffer } from './client';
import { type ColumnSizes, columnWindow, scrollToColumn } from './columns';
import { ENCODINGS, type Encoding } from './encoding';
import { TABLE } from './texts';
import { type Layout, MOVED, type RowData, type RowRange, type Settings, type SideIndex, type SideInfo, type TableReply } from './work';
import { totalsInWords } from './words';
import './table.css';

export interface TableCompareOptions {
  lang: Lang;
  api: Api;
  /** The session, or the request for it: the files are read and the worker starts while it is on its way. */
  session: Session | Promise<Session>;
  /** Where F7, Alt+arrows, Ctrl+Alt+arrows, Ctrl+Z, Ctrl+Y and Ctrl+S are heard. */
  keys?: HTMLElement | Document;
}

export interface TableCompareHandle {
  ready: Promise<void>;
  dirty(): boolean;
  destroy(): void;
}

/** The most a page reads of one file: the service writes at most this much back. */
export const READ_LIMIT = 128 << 20;
const ROW_HEIGHT = 28;
const HEAD_HEIGHT = 32;
const GUTTER_WIDTH = 64;
/** Every matched column's width, and the columns drawn beyond those in view on each side. */
const COLUMNS: ColumnSizes = { column: 168, gutters: 2 * GUTTER_WIDTH, overscan: 3 };
/** Rows drawn beyond those in view, so a scroll shows no gap before the next frame. */
const OVERSCAN = 10;
/** Rows asked for beyond those drawn, so a short scroll finds them here already. */
const AHEAD = 40;
/** Rows kept from earlier requests before the oldest are let go. */
const KEPT_ROWS = 4_000;
const SETTINGS_KEY = 'qb.table.settings';

type Stored = Pick<Settings, 'ignoreCase' | 'trim' | 'numbers' | 'columnsBy' | 'onlyDifferences'>;

function loadSettings(): Stored {
  const base: Stored = { ignoreCase: false, trim: false, numbers: false, columnsBy: 'name', onlyDifferences: false };
  try {
    const saved = JSON.parse(localStorage.getItem(SETTINGS_KEY) ?? '{}') as Partial<Stored>;
    return {
      ignoreCase: saved.ignoreCase === true,
      trim: saved.trim === true,
      numbers: saved.numbers === true,
      columnsBy: saved.columnsBy === 'position' ? 'position' : 'name',
      onlyDifferences: saved.onlyDifferences === true,
    };
  } catch {
    return base;
  }
}

/** A file that is no table: its message is already in words. */
class ReadError extends Error {}

const SIDES = ['left', 'right'] as const;
const indexOf = (side: Side): SideIndex => (side === 'left' ? 0 : 1);

export function mountTableCompare(container: HTMLElement, options: TableCompareOptions): TableCompareHandle {
  const { lang, api, session } = options;
  performance.mark('qb-table-mounted');
  const t = TABLE[lang];
  const shared = SHARED[lang];
  const doc = container.ownerDocument;
  const el = elementsOf(doc);
  const cleanups: (() => void)[] = [];
  const root = el('div', { className: 'qb-table' });
  // The widths the drawn columns are worked out with are the ones the grid is drawn in.
  root.style.setProperty('--qb-gutter', `${GUTTER_WIDTH}px`);
  root.style.setProperty('--qb-col', `${COLUMNS.column}px`);
  const status = el('p', { className: 'qb-table-status', textContent: shared.loading });
  status.setAttribute('role', 'status');
  root.append(status);
  container.replaceChildren(root);

  // Started at once, so it loads while the files are read.
  const worker = new Worker(new URL('./table.worker.ts', import.meta.url), { type: 'module' });
  const client = new TableClient(worker as unknown as Port, t.workerFailed);
  /** Each file's time and size as read or last written, to tell whether it changed since. */
  const files: Record<Side, { mtime: number; size: number }> = { left: { mtime: 0, size: 0 }, right: { mtime: 0, size: 0 } };
  // Both files are asked for at once, beside the session (only their names wait for it), and
  // before the settings: the first use of the browser's storage waits on the browser.
  const reads = Promise.all([load('left'), load('right')]);
  let arrived = false;
  reads.then(() => (arrived = true), () => undefined);

  const stored = loadSettings();
  /** The layout drawn, and the rows of it the page holds, by shown index. */
  let layout: Layout | null = null;
  /** The newest layout the worker answered, drawn or not: it holds every edit answered so far. */
  let latest: Layout | null = null;
  let rows = new Map<number, RowData>();
  let fetching = false;
  // The grid's scroll offset and height as last heard from its scroll events and a resize
  // observer: never read from the page's layout, which would force one in the middle of a draw.
  // Until the first observation the window's height stands in for the grid's.
  let viewTop = 0;
  let viewHeight = 0;
  let viewLeft = 0;
  let viewWidth = 0;
  /** The matched columns drawn, header and rows alike; a new range is a new object. */
  let cols: RowRange = { from: 0, to: 0 };
  /** The rows in the grid's body by shown index, with what they were drawn from. */
  const drawn = new Map<number, { row: HTMLElement; pair: RowData | undefined; current: boolean; col: number; picked: boolean; cols: RowRange }>();
  /** Layout requests not yet answered: only the last answer is drawn. */
  let asked = 0;
  /** Waiting for every layout asked to be answered and drawn (see quiet). */
  let idle: (() => void)[] = [];
  const pendingEdits: [number, number] = [0, 0];
  let current = -1;
  let selected: { row: number; col: number } | null = null;
  /** The other end of a range of selected rows (Shift+click, Shift+↑↓), or null for the selected row alone. */
  let anchor: number | null = null;
  /** Said before the totals until the next edit or setting: a save's outcome, or a problem. */
  let notice = '';
  /** Commits what is typed in the cell detail's boxes and not yet sent. */
  let commitTyped = () => {};
  /** Whether a side's box in the cell detail holds text not yet sent: a change like any other. */
  let typedUnsent: Partial<Record<Side, () => boolean>> = {};

  // Toolbar and layout, built once the files are read.
  const toolbar = el('div', { className: 'qb-table-toolbar' });
  toolbar.setAttribute('role', 'toolbar');
  toolbar.setAttribute('aria-label', t.toolbar);
  const names = el('div', { className: 'qb-table-names' });
  const summary = el('div', { className: 'qb-table-summary' });
  summary.setAttribute('role', 'status');
  const notes = el('div', { className: 'qb-table-notes' });
  const scroller = el('div', { className: 'qb-grid', tabIndex: 0 });
  scroller.setAttribute('role', 'grid');
  // Shift+click and Shift+↑↓ select several rows, for copying them across at once.
  scroller.setAttribute('aria-multiselectable', 'true');
  const head = el('div', { className: 'qb-grid-head' });
  head.setAttribute('role', 'row');
  const body = el('div', { className: 'qb-grid-body' });
  scroller.append(head, body);
  const detail = el('div', { className: 'qb-cell-detail' });

  const check = (label: string, value: boolean, onChange: (v: boolean) => void) => {
    const box = el('input', { type: 'checkbox', checked: value });
    box.addEventListener('change', () => onChange(box.checked));
    return el('label', { className: 'qb-check' }, box, label);
  };
  const select = (label: string, choices: [string, string][], value: string, onChange: (v: string) => void) => {
    const menu = el('select');
    for (const [v, text] of choices) menu.append(el('option', { value: v, textContent: text }));
    menu.value = value;
    menu.addEventListener('change', () => onChange(menu.value));
    return el('label', { className: 'qb-select' }, `${label} `, menu);
  };
  const prev = el('button', { type: 'button', textContent: `↑ ${t.previous}`, title: t.previousKeys });
  const next = el('button', { type: 'button', textContent: `↓ ${t.next}`, title: t.nextKeys });
  const position = el('span', { className: 'qb-table-position' });
  prev.addEventListener('click', () => void go(-1));
  next.addEventListener('click', () => void go(1));
  const saveButtons: Record<Side, HTMLButtonElement> = {
    left: el('button', { type: 'button', hidden: true }),
    right: el('button', { type: 'button', hidden: true }),
  };
  for (const side of SIDES) saveButtons[side].addEventListener('click', () => void save(side));
  const copyButtons: Record<Side, HTMLButtonElement> = {
    right: el('button', { type: 'button', textContent: t.copyRowsRight, title: t.copyRowsRightKeys }),
    left: el('button', { type: 'button', textContent: t.copyRowsLeft, title: t.copyRowsLeftKeys }),
  };
  for (const side of SIDES) copyButtons[side].addEventListener('click', () => void copyRows(side));
  const undoButton = el('button', { type: 'button', textContent: t.undo, title: t.undoKeys });
  undoButton.addEventListener('click', () => history('undo'));
  const redoButton = el('button', { type: 'button', textContent: t.redo, title: t.redoKeys });
  redoButton.addEventListener('click', () => history('redo'));
  const rowsMenuHolder = el('span');
  /** The encoding menus of CSV sides whose encoding was a guess, kept to follow each layout. */
  const encodingMenus: Partial<Record<Side, { label: HTMLElement; menu: HTMLSelectElement }>> = {};

  function buildToolbar(l: Layout) {
    const parts: HTMLElement[] = [];
    for (const side of SIDES) {
      const sheets = l.sides[indexOf(side)].sheets;
      if (sheets && sheets.length > 1) {
        parts.push(
          select(format(t.sheet, side === 'left' ? shared.left : shared.right), sheets.map((name, i) => [String(i), name]), String(l.settings.sheets[indexOf(side)]), (v) => {
            const chosen: [number, number] = [...(layout ?? l).settings.sheets];
            chosen[indexOf(side)] = Number(v);
            change({ sheets: chosen });
          }),
        );
      }
    }
    for (const side of SIDES) {
      const s = l.sides[indexOf(side)];
      if (!s.guessed || !s.encoding) continue;
      const label = select(format(t.encoding, side === 'left' ? shared.left : shared.right), ENCODINGS.map((e) => [e, e.toUpperCase()]), s.encoding, (v) => {
        const chosen: [Encoding | null, Encoding | null] = [null, null];
        chosen[indexOf(side)] = v as Encoding;
        change({ encodings: chosen });
      });
      encodingMenus[side] = { label, menu: label.querySelector('select')! };
      parts.push(label);
    }
    parts.push(
      check(t.header, l.settings.hasHeader, (v) => change({ hasHeader: v })),
      select(t.columnsBy, [['name', t.byName], ['position', t.byPosition]], stored.columnsBy, (v) => remember({ columnsBy: v as Stored['columnsBy'] })),
      rowsMenuHolder,
      check(t.ignoreCase, stored.ignoreCase, (v) => remember({ ignoreCase: v })),
      check(t.trim, stored.trim, (v) => remember({ trim: v })),
      check(t.numbers, stored.numbers, (v) => remember({ numbers: v })),
      check(t.onlyDifferences, stored.onlyDifferences, (v) => remember({ onlyDifferences: v })),
      prev,
      next,
      position,
      copyButtons.left,
      copyButtons.right,
      undoButton,
      redoButton,
      saveButtons.left,
      saveButtons.right,
    );
    toolbar.replaceChildren(...parts);
  }

  function rowsMenu(l: Layout) {
    const choices: [string, string][] = [['', t.byOrder]];
    l.columns.forEach((c, i) => {
      if (c.left === null || c.right === null) return;
      choices.push([String(i), i === l.suggested ? format(t.suggested, format(t.byKey, c.name)) : format(t.byKey, c.name)]);
    });
    rowsMenuHolder.replaceChildren(select(t.rowsBy, choices, l.key === null ? '' : String(l.key), (v) => change({ key: v === '' ? null : Number(v) })));
  }

  function remember(part: Partial<Stored>) {
    Object.assign(stored, part);
    try {
      localStorage.setItem(SETTINGS_KEY, JSON.stringify(stored));
    } catch {
      // Private windows may refuse storage; the settings then last as long as the page.
    }
    change(part);
  }

  // Asks the worker to align again; the answer is drawn unless a later question is on its way.
  function change(settings: Partial<Settings>) {
    notice = '';
    void awaitLayout(client.ask({ kind: 'set', settings, view: wanted() }), { keepSelection: false });
  }

  async function awaitLayout(question: Promise<TableReply>, how: { keepSelection: boolean }): Promise<boolean> {
    asked++;
    let reply: TableReply;
    try {
      reply = await question;
    } catch (error) {
      answered();
      showProblem(error);
      return false;
    }
    answered();
    if (reply.kind !== 'layout') {
      if (reply.kind === 'error') showProblem(new Error(reply.message === MOVED ? t.moved : reply.message));
      return false;
    }
    latest = reply.layout;
    updateSaveButtons();
    return show(reply.layout, reply.rows, how.keepSelection);
  }

  // The last answer is drawn before anyone waiting hears of it: their turn comes after this task.
  function answered() {
    asked--;
    if (asked > 0) return;
    const waiting = idle;
    idle = [];
    for (const resolve of waiting) resolve();
  }

  /** Resolves once every layout asked for is answered and the last one drawn. */
  async function quiet() {
    while (asked > 0) await new Promise<void>((resolve) => idle.push(resolve));
  }

  function showProblem(error: unknown, about = '') {
    const { message, detail: more } = explain(error);
    const text = more ? `${message} (${more})` : message;
    tell(about ? format(t.saveFailed, about, text) : text);
  }

  // A layout drawn later keeps the notice before its totals.
  function tell(text: string) {
    notice = text;
    showSummary();
  }

  function showSummary() {
    const d = layout;
    let words = '';
    if (d) {
      const anyOption = d.settings.ignoreCase || d.settings.trim || d.settings.numbers;
      words = totalsInWords(d.totals, lang) || (anyOption ? t.identicalWithOptions : t.identical);
    }
    summary.textContent = notice && words ? `${notice} ${words}` : notice || words;
  }

  // Draws a new layout together with the rows in view that came with it, so the totals and the
  // grid change at once; not when a later question is on its way, whose answer is drawn instead.
  function show(next: Layout, inView: RowData[], keepSelection: boolean): boolean {
    if (asked > 0) return false;
    const firstLayout = layout === null;
    layout = next;
    rows = new Map(inView.map((r) => [r.index, r]));
    if (firstLayout) buildToolbar(next);
    relayout(keepSelection && selected && selected.row < next.count ? selected : null);
    return true;
  }

  // Our own errors are in words already; the service's are translated.
  function explain(error: unknown): { message: string; detail: string } {
    if (error instanceof ReadError) return { message: error.message, detail: '' };
    if (error instanceof WorkerFailed) return { message: error.message, detail: error.detail };
    return describeError(error, lang);
  }

  function describeSide(s: SideInfo, sheet: number): string {
    const enc = s.encoding ? ` · ${s.encoding.toUpperCase()}${s.bom ? ' BOM' : ''}` : '';
    const sheetName = s.sheets ? ` · ${s.sheets[sheet] ?? ''}` : '';
    return `${s.name}${sheetName} — ${format(t.rows, number(s.rows, lang), number(s.columns, lang))}${enc}`;
  }

  function relayout(keep: { row: number; col: number } | null) {
    const d = layout!;
    const [l, r] = d.sides;
    names.replaceChildren(
      el('span', { className: 'qb-side-name' }, el('b', { textContent: `${shared.left}: ` }), describeSide(l, d.settings.sheets[0])),
      el('span', { className: 'qb-side-name' }, el('b', { textContent: `${shared.right}: ` }), describeSide(r, d.settings.sheets[1])),
    );
    rowsMenu(d);
    showSummary();
    const noteList: string[] = [];
    if (l.sheets || r.sheets) noteList.push(t.readOnly);
    for (const s of [l, r]) if (s.problem) noteList.push(format(t.problems, s.name, s.problem));
    if (d.duplicateKeys > 0) noteList.push(format(t.duplicateKeys, number(d.duplicateKeys, lang)));
    if (d.capped) noteList.push(t.capped);
    notes.replaceChildren(...noteList.map((n) => el('p', { textContent: n })));

    current = -1;
    selected = keep;
    if (!keep || (anchor !== null && anchor >= d.count)) anchor = null;
    const template = `var(--qb-gutter) var(--qb-gutter) repeat(${d.columns.length}, var(--qb-col))`;
    scroller.style.setProperty('--qb-template', template);
    scroller.setAttribute('aria-rowcount', String(d.count + 1));
    scroller.setAttribute('aria-colcount', String(d.columns.length + 2));
    cols = { from: 0, to: 0 };
    placeColumns(true);
    body.style.height = `${d.count * ROW_HEIGHT}px`;
    updatePosition();
    renderRows();
    renderDetail();
    updateSaveButtons();
  }

  // The grid's template holds every column, so its width is the whole table's; only the columns
  // of `cols` have cells, each put in its own track.
  function placeColumns(force = false): boolean {
    const d = layout;
    if (!d) return false;
    const width = viewWidth || (doc.defaultView?.innerWidth ?? 1200);
    const next = columnWindow(force ? null : cols, d.columns.length, viewLeft, width, COLUMNS);
    if (!force && next === cols) return false;
    cols = next;
    const cells: HTMLElement[] = [];
    for (let ci = cols.from; ci < cols.to; ci++) {
      const c = d.columns[ci];
      const mark = c.left === null ? t.added : c.right === null ? t.removed : '';
      const cell = headCell(c.name, c.left === null ? 'qb-added' : c.right === null ? 'qb-removed' : '');
      if (mark) cell.append(el('span', { className: 'qb-badge', textContent: mark }));
      cell.title = mark ? `${c.name} (${mark})` : c.name;
      placeCell(cell, ci);
      cells.push(cell);
    }
    head.replaceChildren(headCell(shared.left, 'qb-gutter-cell'), headCell(shared.right, 'qb-gutter-cell qb-gutter-right'), ...cells);
    return true;
  }

  // Cells from the first column on fall in their tracks by themselves, after the row numbers.
  function placeCell(cell: HTMLElement, ci: number) {
    if (cols.from === 0) return;
    cell.style.gridColumn = String(ci + 3);
    cell.setAttribute('aria-colindex', String(ci + 3));
  }

  // Brings a matched column into view, scrolled just far enough.
  function revealColumn(ci: number) {
    const width = viewWidth || (doc.defaultView?.innerWidth ?? 1200);
    const left = Math.round(Math.max(0, scrollToColumn(ci, viewLeft, width, COLUMNS)));
    if (left === viewLeft) return;
    viewLeft = left;
    scroller.scrollLeft = left;
    placeColumns();
  }

  function headCell(text: string, className: string) {
    const cell = el('div', { className: `qb-cell qb-head-cell ${className}`, textContent: text });
    cell.setAttribute('role', 'columnheader');
    return cell;
  }

  // Fixed-height rows: which are in view is arithmetic on the last offset and height heard.
  const gridHeight = () => viewHeight || (doc.defaultView?.innerHeight ?? 800);

  /** The rows to draw: those in view and a few beyond, within the layout's rows. */
  function drawnRange(): RowRange {
    const count = layout?.count ?? 0;
    const first = Math.floor(viewTop / ROW_HEIGHT);
    const last = Math.ceil((viewTop + gridHeight() - HEAD_HEIGHT) / ROW_HEIGHT);
    return { from: Math.max(0, first - OVERSCAN), to: Math.min(count, last + OVERSCAN) };
  }

  /** The rows a layout should come with: those drawn and some beyond (the worker keeps to its count). */
  function wanted(): RowRange {
    const first = Math.floor(viewTop / ROW_HEIGHT);
    const last = Math.ceil((viewTop + gridHeight() - HEAD_HEIGHT) / ROW_HEIGHT);
    return { from: Math.max(0, first - OVERSCAN - AHEAD), to: last + OVERSCAN + AHEAD };
  }

  // Brings a shown row into view: centred, or scrolled just far enough ('nearest').
  function scrollToRow(index: number, align: 'center' | 'nearest') {
    const band = gridHeight() - HEAD_HEIGHT;
    const rowTop = index * ROW_HEIGHT;
    let top = viewTop;
    if (align === 'center') top = rowTop - (band - ROW_HEIGHT) / 2;
    else if (rowTop < viewTop) top = rowTop;
    else if (rowTop + ROW_HEIGHT > viewTop + band) top = rowTop + ROW_HEIGHT - band;
    const most = Math.max(0, (layout?.count ?? 0) * ROW_HEIGHT - band);
    top = Math.round(Math.min(most, Math.max(0, top)));
    if (top === viewTop) return;
    viewTop = top;
    scroller.scrollTop = top;
  }

  scroller.addEventListener('scroll', () => {
    viewTop = scroller.scrollTop;
    viewLeft = scroller.scrollLeft;
    placeColumns();
    renderRows();
  }, { passive: true });
  const resizes = new ResizeObserver((entries) => {
    const box = entries[entries.length - 1]?.contentRect;
    if (!box || box.height <= 0 || (box.height === viewHeight && box.width === viewWidth)) return;
    viewHeight = box.height;
    viewWidth = box.width;
    placeColumns();
    renderRows();
  });
  resizes.observe(scroller);
  cleanups.push(() => resizes.disconnect());

  // Rows in view that the page does not hold yet are asked for, with some beyond them; one
  // question at a time, and again when the answer did not cover what is now in view.
  function fetchMissing({ from, to }: RowRange) {
    if (fetching || !layout) return;
    let low = -1;
    let high = -1;
    for (let i = from; i < to; i++) {
      if (rows.has(i)) continue;
      if (low < 0) low = i;
      high = i;
    }
    if (low < 0) return;
    const version = layout.version;
    fetching = true;
    client.ask({ kind: 'rows', from: Math.max(0, low - AHEAD), to: high + 1 + AHEAD }).then(
      (reply) => {
        fetching = false;
        if (reply.kind !== 'rows' || !layout || reply.version !== version || layout.version !== version) return;
        if (rows.size > KEPT_ROWS) rows = new Map();
        for (const row of reply.rows) rows.set(row.index, row);
        renderRows();
        renderDetail();
      },
      () => {
        fetching = false;
      },
    );
  }

  const cellText = (value: string | null) => value ?? '';

  // The body holds the rows of drawnRange() in order. A row drawn from the same data, with the
  // same marks, stays as it is: a scroll adds and removes rows at the edges, and a draw that
  // changes nothing touches nothing. Rows just past the range are let be, so that the first
  // measurement of the grid, a little smaller than the window, removes none.
  function renderRows() {
    if (!layout) return;
    const d = layout;
    const { from, to } = drawnRange();
    const selectedCol = (index: number) => (selected && selected.row === index ? selected.col : -1);
    // A range of rows is marked as one; a row alone shows its selected cell.
    const range = anchor === null ? null : selectedRows();
    const picked = (index: number) => range !== null && index >= range.from && index < range.to;
    for (const [index, held] of drawn) {
      const outside = index < from - OVERSCAN || index >= to + OVERSCAN || index >= d.count;
      const stale = held.pair !== rows.get(index) || held.current !== (d.differences[current] === index) || held.col !== selectedCol(index) || held.picked !== picked(index) || held.cols !== cols;
      if (outside || stale) {
        held.row.remove();
        drawn.delete(index);
      }
    }
    let next = body.firstChild;
    for (let index = Math.max(0, from - OVERSCAN); index < Math.min(d.count, to + OVERSCAN); index++) {
      const held = drawn.get(index);
      if (held) {
        next = held.row.nextSibling;
        continue;
      }
      if (index < from || index >= to) continue;
      const pair = rows.get(index);
      const isCurrent = d.differences[current] === index;
      const col = selectedCol(index);
      const row = drawRow(d, index, pair, isCurrent, col);
      if (picked(index)) {
        row.classList.add('qb-picked');
        row.setAttribute('aria-selected', 'true');
      }
      body.insertBefore(row, next);
      drawn.set(index, { row, pair, current: isCurrent, col, picked: picked(index), cols });
    }
    fetchMissing({ from, to });
  }

  function drawRow(d: Layout, index: number, pair: RowData | undefined, isCurrent: boolean, selectedCol: number): HTMLElement {
    const offset = d.settings.hasHeader ? 2 : 1;
    const row = el('div', { className: 'qb-row' });
    row.setAttribute('role', 'row');
    row.setAttribute('aria-rowindex', String(index + 2));
    row.dataset.row = String(index);
    // The header row sits in the flow above the body, so the body starts below it.
    row.style.transform = `translateY(${index * ROW_HEIGHT}px)`;
    if (!pair) {
      row.setAttribute('aria-busy', 'true');
      return row;
    }
    const changed = new Set(pair.changed);
    if (pair.left === null) {
      row.classList.add('qb-added');
      row.setAttribute('aria-label', t.addedRowLabel);
    } else if (pair.right === null) {
      row.classList.add('qb-removed');
      row.setAttribute('aria-label', t.removedRowLabel);
    } else if (changed.size) row.classList.add('qb-changed-row');
    if (isCurrent) row.classList.add('qb-current');
    const gutter = (text: string, className: string) => {
      const cell = el('div', { className, textContent: text });
      cell.setAttribute('role', 'rowheader');
      return cell;
    };
    const marker = pair.left === null ? '+ ' : pair.right === null ? '− ' : changed.size ? '~ ' : '';
    row.append(
      gutter(`${marker}${pair.left === null ? '' : pair.left + offset}`, 'qb-cell qb-gutter-cell'),
      gutter(pair.right === null ? '' : String(pair.right + offset), 'qb-cell qb-gutter-cell qb-gutter-right'),
    );
    for (let ci = cols.from; ci < cols.to; ci++) {
      const c = d.columns[ci];
      const a = pair.a[ci];
      const b = pair.b[ci];
      const cell = el('div', { className: 'qb-cell' });
      cell.setAttribute('role', 'gridcell');
      cell.dataset.col = String(ci);
      placeCell(cell, ci);
      if (changed.has(ci)) {
        cell.classList.add('qb-changed');
        cell.append(el('del', { textContent: cellText(a) || t.empty }), el('span', { className: 'qb-arrow', textContent: ' → ' }), el('ins', { textContent: cellText(b) || t.empty }));
        cell.setAttribute('aria-label', format(t.changedFromTo, a ?? '', b ?? ''));
      } else {
        cell.textContent = cellText(b ?? a);
        if (c.left === null) cell.classList.add('qb-added');
        else if (c.right === null) cell.classList.add('qb-removed');
      }
      if (ci === selectedCol) cell.classList.add('qb-selected');
      row.append(cell);
    }
    return row;
  }

  // A cell's whole value as its tooltip, made when the pointer first comes to it.
  body.addEventListener('mouseover', (event) => {
    const cell = (event.target as HTMLElement).closest<HTMLElement>('.qb-cell[data-col]');
    const pair = cell && rows.get(Number(cell.parentElement?.dataset.row));
    if (!cell || !pair || cell.title) return;
    const col = Number(cell.dataset.col);
    const a = pair.a[col];
    const b = pair.b[col];
    cell.title = pair.changed.includes(col) ? `${a ?? ''}\n→\n${b ?? ''}` : cellText(b ?? a);
  });

  function updatePosition() {
    const count = layout?.differences.length ?? 0;
    prev.disabled = next.disabled = count === 0;
    position.textContent = count === 0 ? '' : current < 0 ? format(t.position, '–', number(count, lang)) : format(t.position, number(current + 1, lang), number(count, lang));
  }

  async function go(step: 1 | -1) {
    const d = layout;
    if (!d || d.differences.length === 0) return;
    const count = d.differences.length;
    current = current < 0 ? (step > 0 ? 0 : count - 1) : (current + step + count) % count;
    const index = d.differences[current];
    updatePosition();
    scrollToRow(index, 'center');
    let pair = rows.get(index);
    if (!pair) {
      const reply = await client.ask({ kind: 'rows', from: Math.max(0, index - AHEAD), to: index + AHEAD });
      if (layout !== d || reply.kind !== 'rows' || reply.version !== d.version) return;
      for (const row of reply.rows) rows.set(row.index, row);
      pair = rows.get(index);
    }
    selected = { row: index, col: pair?.changed[0] ?? 0 };
    if (pair?.changed.length) revealColumn(selected.col);
    renderRows();
    renderDetail();
  }

  // The selected cell's two values, editable on a CSV side. Drawn again with every layout: a box
  // being typed in keeps its text, caret and focus when it still shows the same cell. Otherwise
  // what it holds is sent before it goes: a browser need not say "blur" for a removed box.
  function renderDetail() {
    updateSaveButtons();
    const d = layout;
    const pair = selected && rows.get(selected.row);
    const typing = doc.activeElement instanceof HTMLTextAreaElement && detail.contains(doc.activeElement) ? doc.activeElement : null;
    const kept = typing && { cell: typing.dataset.cell, value: typing.value, start: typing.selectionStart, end: typing.selectionEnd, direction: typing.selectionDirection };
    const leaving = commitTyped;
    commitTyped = () => {};
    if (!d || !selected || !pair) {
      leaving();
      typedUnsent = {};
      detail.replaceChildren(el('p', { className: 'qb-muted', textContent: t.selectCell }));
      return;
    }
    const column = d.columns[selected.col];
    const offset = d.settings.hasHeader ? 1 : 0;
    const boxes: Partial<Record<Side, HTMLTextAreaElement>> = {};
    const editable = (side: Side) => d.sides[indexOf(side)].sheets === null;
    const part = (side: Side) => {
      const r = side === 'left' ? pair.left : pair.right;
      const c = side === 'left' ? column.left : column.right;
      const value = (side === 'left' ? pair.a : pair.b)[selected!.col];
      const label = side === 'left' ? t.leftValue : t.rightValue;
      if (r === null || c === null || value === null) return el('div', { className: 'qb-detail-side qb-muted', textContent: `${label}: —` });
      const box = el('textarea', { rows: 2, value, readOnly: !editable(side) });
      box.setAttribute('aria-label', `${label} (${column.name})`);
      box.dataset.cell = `${side}:${r}:${c}`;
      // Sent once per new text: on change, on leaving the box, and before a save.
      let sent = value;
      const commit = () => {
        if (box.readOnly || box.value === sent) return;
        sent = box.value;
        setCell(side, r + offset, c, box.value, d.shape);
      };
      box.addEventListener('change', commit);
      box.addEventListener('blur', commit);
      box.addEventListener('input', updateSaveButtons);
      commits.push(commit);
      unsent[side] = () => !box.readOnly && box.value !== sent;
      boxes[side] = box;
      return el('label', { className: 'qb-detail-side' }, el('span', { textContent: label }), box);
    };
    const commits: (() => void)[] = [];
    const unsent: Partial<Record<Side, () => boolean>> = {};
    const title = el('p', { className: 'qb-detail-title', textContent: `${column.name}` });
    const left = part('left');
    const right = part('right');
    const buttons = el('div', { className: 'qb-detail-buttons' });
    if (boxes.left && boxes.right) {
      if (editable('right')) {
        const use = el('button', { type: 'button', textContent: t.useLeft });
        use.addEventListener('click', () => setCell('right', pair.right! + offset, column.right!, boxes.left!.value, d.shape));
        buttons.append(use);
      }
      if (editable('left')) {
        const use = el('button', { type: 'button', textContent: t.useRight });
        use.addEventListener('click', () => setCell('left', pair.left! + offset, column.left!, boxes.right!.value, d.shape));
        buttons.append(use);
      }
    }
    const again = kept && Object.values(boxes).find((box) => box.dataset.cell === kept.cell && !box.readOnly);
    if (!again) leaving();
    detail.replaceChildren(title, left, buttons, right);
    commitTyped = () => {
      for (const commit of commits) commit();
    };
    typedUnsent = unsent;
    if (again && kept) {
      again.value = kept.value;
      again.focus();
      again.setSelectionRange(kept.start, kept.end, kept.direction);
    }
  }

  // `shape` is the layout's the row was found in: the worker refuses the edit if rows have moved since.
  function setCell(side: Side, fullRow: number, col: number, value: string, shape: number) {
    edit(indexOf(side), { kind: 'edit', side: indexOf(side), row: fullRow, col, value, shape, view: wanted() });
  }

  function edit(i: SideIndex, request: Parameters<TableClient['ask']>[0]) {
    notice = '';
    // Counted until the layout that holds the edit is drawn (or a later one replaced it).
    pendingEdits[i]++;
    updateSaveButtons();
    // The same place stays selected when the row is still shown.
    void awaitLayout(client.ask(request), { keepSelection: true }).finally(() => {
      pendingEdits[i]--;
      updateSaveButtons();
    });
  }

  /** The selected rows: from the selected row to the range's other end, if any. */
  function selectedRows(): RowRange {
    const row = selected?.row ?? 0;
    const other = anchor ?? row;
    return { from: Math.min(row, other), to: Math.max(row, other) + 1 };
  }

  // The selected rows of side `to` become the other side's, as the layout drawn shows them:
  // what is typed goes first, and the copy waits for every answer on its way to be drawn.
  async function copyRows(to: Side) {
    commitTyped();
    await quiet();
    const d = layout;
    if (!d || !selected || d.sides[indexOf(to)].sheets !== null) return;
    const rows = selectedRows();
    // The range is used up: its rows are the same now, or gone.
    anchor = null;
    edit(indexOf(to), { kind: 'copy', side: indexOf(to), rows, version: d.version, view: wanted() });
  }

  function history(kind: 'undo' | 'redo') {
    notice = '';
    void awaitLayout(client.ask({ kind, view: wanted() }), { keepSelection: true });
  }

  // An edit's answer may go undrawn while a later question is on its way: the side is dirty
  // from that answer on, not from when a layout showing it is drawn.
  const sideDirty = (side: Side) => pendingEdits[indexOf(side)] > 0 || (latest?.sides[indexOf(side)].dirty ?? false) || (typedUnsent[side]?.() ?? false);

  function updateSaveButtons() {
    for (const side of SIDES) {
      // Another encoding reads the file again, which edits cannot survive.
      const encoding = encodingMenus[side];
      const info = latest?.sides[indexOf(side)];
      if (encoding && info) {
        encoding.label.hidden = !info.guessed;
        encoding.menu.value = info.encoding ?? '';
        encoding.menu.disabled = sideDirty(side);
        encoding.label.title = encoding.menu.disabled ? t.encodingLocked : '';
      }
      const s = layout?.sides[indexOf(side)];
      const button = saveButtons[side];
      const word = side === 'left' ? shared.left : shared.right;
      button.hidden = !s || s.sheets !== null;
      button.disabled = !s || !sideDirty(side);
      button.textContent = format(t.save, word);
      button.title = format(t.saveKeys, word);
      copyButtons[side].hidden = button.hidden;
      copyButtons[side].disabled = !s || !selected;
    }
    undoButton.hidden = redoButton.hidden = saveButtons.left.hidden && saveButtons.right.hidden;
    undoButton.disabled = !latest || latest.undo === 0;
    redoButton.disabled = !latest || latest.redo === 0;
  }

  /** Saves run one after another, so a second Ctrl+S never checks the file mid-write. */
  let saving: Promise<unknown> = Promise.resolve();

  function save(side: Side): Promise<boolean> {
    // What is being typed is part of the save, though its box may keep the focus.
    commitTyped();
    const run = saving.then(() => saveNow(side));
    saving = run;
    return run;
  }

  // Never rejects: whatever stops a save is said in the summary.
  async function saveNow(side: Side): Promise<boolean> {
    const s = layout?.sides[indexOf(side)];
    if (!s || s.sheets !== null) return true;
    try {
      // Only the worker knows whether the side has edits: it answers after every edit asked
      // before, while the page's layout may not show the latest of them yet.
      const written = await client.ask({ kind: 'save', side: indexOf(side) });
      if (written.kind === 'clean') return true;
      if (written.kind === 'error') throw new Error(written.message);
      if (written.kind !== 'save') throw new Error('the table worker answered out of turn');
      if (!written.bytes) {
        tell(format(t.cannotEncode, s.name, s.encoding ?? ''));
        return false;
      }
      tell(format(t.saving, s.name));
      const now = await api.stat(side, '');
      if ((now.mtime !== files[side].mtime || now.size !== files[side].size) && !confirm(format(t.changedOnDisk, s.name))) {
        tell(format(t.notSaved, s.name));
        return false;
      }
      const entry = await api.write(side, '', written.bytes);
      files[side] = { mtime: entry.mtime, size: entry.size };
      tell(format(t.saved, s.name));
      await awaitLayout(client.ask({ kind: 'saved', side: indexOf(side), view: wanted() }), { keepSelection: true });
      return true;
    } catch (error) {
      showProblem(error, s.name);
      return false;
    }
  }

  // Clicks and keys.
  scroller.addEventListener('click', (event) => {
    const cell = (event.target as HTMLElement).closest<HTMLElement>('.qb-cell[data-col]');
    const row = cell?.parentElement?.dataset.row;
    if (!cell || row === undefined) return;
    if (!event.shiftKey) anchor = null;
    else if (selected && anchor === null) anchor = selected.row;
    selected = { row: Number(row), col: Number(cell.dataset.col) };
    renderRows();
    renderDetail();
  });
  scroller.addEventListener('keydown', (event) => {
    if (!layout || !selected) return;
    const moves: Record<string, [number, number]> = { ArrowUp: [-1, 0], ArrowDown: [1, 0], ArrowLeft: [0, -1], ArrowRight: [0, 1] };
    const move = moves[event.key];
    if (move && !event.altKey && !event.ctrlKey) {
      event.preventDefault();
      // Shift+↑↓ selects a range of rows; any other move, a cell again.
      if (!event.shiftKey || move[0] === 0) anchor = null;
      else if (anchor === null) anchor = selected.row;
      selected = {
        row: Math.min(layout.count - 1, Math.max(0, selected.row + move[0])),
        col: Math.min(layout.columns.length - 1, Math.max(0, selected.col + move[1])),
      };
      scrollToRow(selected.row, 'nearest');
      revealColumn(selected.col);
      renderRows();
      renderDetail();
    } else if (event.key === 'Enter') {
      event.preventDefault();
      detail.querySelector<HTMLTextAreaElement>('textarea:not([readonly])')?.focus();
    }
  });
  const keyTarget = options.keys ?? root;
  const onKey = (event: Event) => {
    const e = event as KeyboardEvent;
    const ctrl = e.ctrlKey || e.metaKey;
    if (e.key === 'F7' && !ctrl && !e.altKey) {
      e.preventDefault();
      void go(e.shiftKey ? -1 : 1);
    } else if (e.altKey && !ctrl && !e.shiftKey && (e.key === 'ArrowDown' || e.key === 'ArrowUp')) {
      e.preventDefault();
      void go(e.key === 'ArrowDown' ? 1 : -1);
    } else if (ctrl && e.altKey && !e.shiftKey && (e.key === 'ArrowRight' || e.key === 'ArrowLeft')) {
      e.preventDefault();
      void copyRows(e.key === 'ArrowRight' ? 'right' : 'left');
    } else if (ctrl && !e.altKey && (e.key.toLowerCase() === 'z' || e.key.toLowerCase() === 'y') && !(e.target instanceof Element && e.target.closest('textarea, input, select'))) {
      // A box being typed in undoes its own typing. Ctrl+Shift+Z redoes, as Ctrl+Y does.
      e.preventDefault();
      history(e.key.toLowerCase() === 'z' && !e.shiftKey ? 'undo' : 'redo');
    } else if (ctrl && !e.altKey && e.key.toLowerCase() === 's') {
      e.preventDefault();
      void save('left').then(() => save('right'));
    }
  };
  keyTarget.addEventListener('keydown', onKey);
  cleanups.push(() => keyTarget.removeEventListener('keydown', onKey));
  const beforeUnload = (event: BeforeUnloadEvent) => {
    if (dirty()) {
      event.preventDefault();
      event.returnValue = t.leaveUnsaved;
    }
  };
  doc.defaultView?.addEventListener('beforeunload', beforeUnload);
  cleanups.push(() => doc.defaultView?.removeEventListener('beforeunload', beforeUnload));

  const dirty = () => SIDES.some(sideDirty);

  async function load(side: Side) {
    const file = await api.read(side, '', { maxBytes: READ_LIMIT });
    performance.mark(`qb-table-read-${side}`);
    files[side] = { mtime: file.mtime, size: file.size };
    return ownBuffer(file.bytes);
  }

  const ready = (async () => {
    try {
      const { left, right } = await session;
      status.textContent = format(t.reading, `${left.name}, ${right.name}`);
      // The first number written loads the language's formats: while the files are still on
      // their way when they are, else beside the worker's compare (whose CPU it then shares).
      if (!arrived) number(0, lang);
      const [lb, rb] = await reads;
      const l = { name: left.name, bytes: lb };
      const r = { name: right.name, bytes: rb };
      status.textContent = t.comparing;
      asked++;
      const opening = client.ask({ kind: 'open', left: l, right: r, settings: stored, view: wanted() }, [l.bytes.buffer, r.bytes.buffer]);
      number(0, lang);
      const opened = await opening;
      asked--;
      performance.mark('qb-table-parsed');
      if (opened.kind === 'unreadable') throw new ReadError(format(t.unreadable, opened.name, opened.message));
      if (opened.kind === 'error') throw new Error(opened.message);
      if (opened.kind !== 'layout') throw new Error('the table worker answered out of turn');
      root.replaceChildren(names, toolbar, summary, notes, scroller, detail);
      latest = opened.layout;
      show(opened.layout, opened.rows, false);
      performance.mark('qb-table-shown');
      root.dataset.ready = 'true';
    } catch (error) {
      const { message, detail: more } = explain(error);
      const box = el('div', { className: 'qb-error' }, el('p', { textContent: message }));
      box.setAttribute('role', 'alert');
      if (more) box.append(el('p', { className: 'qb-detail', textContent: format(shared.detail, more) }));
      root.replaceChildren(box);
    }
  })();

  return {
    ready,
    dirty,
    destroy() {
      for (const c of cleanups) c();
      client.fail(new Error('closed'));
      worker.terminate();
      root.remove();
    },
  };
}
