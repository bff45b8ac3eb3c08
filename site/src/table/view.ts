// The table compare: two CSV files or spreadsheet sheets in one grid of matched columns and rows,
// virtualised so 100,000 rows by 50 columns scroll as lightly as 10. Changed cells show the old
// and the new value, added and removed rows and columns are marked in words as well as colour.
// CSV sides can be edited cell by cell and saved in their own dialect and encoding.
import { Virtualizer, elementScroll, observeElementOffset, observeElementRect } from '@tanstack/virtual-core';
import { type Api, type Session, type Side, describeError } from '../shared/api';
import { type Lang, format, number } from '../shared/lang';
import { SHARED } from '../shared/texts';
import { type CompareOptions, type TableDiff, type Table, DEFAULT_OPTIONS, compareTables, matchColumns, suggestKey } from './compare';
import { type CsvFile, guessHeader, readCsv, writeCsv } from './csv';
import { type Decoded, decodeBytes, encodeText } from './encoding';
import { type Sheet, readWorkbook } from './sheet';
import { TABLE } from './texts';
import { totalsInWords } from './words';
import './table.css';

export interface TableCompareOptions {
  lang: Lang;
  api: Api;
  session: Session;
  /** Where F7, Alt+arrows and Ctrl+S are heard. */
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
const SETTINGS_KEY = 'qb.table.settings';

interface SideData {
  side: Side;
  name: string;
  /** Every row of the chosen sheet or file, the header included; edits change them in place. */
  full: string[][];
  csv: CsvFile | null;
  decoded: Decoded | null;
  sheets: Sheet[] | null;
  sheet: number;
  mtime: number;
  size: number;
  dirtyRows: Set<number>;
}

type Settings = Pick<CompareOptions, 'ignoreCase' | 'trim' | 'numbers' | 'columnsBy'> & { onlyDifferences: boolean };

function loadSettings(): Settings {
  const base: Settings = { ignoreCase: false, trim: false, numbers: false, columnsBy: 'name', onlyDifferences: false };
  try {
    return { ...base, ...(JSON.parse(localStorage.getItem(SETTINGS_KEY) ?? '{}') as Partial<Settings>) };
  } catch {
    return base;
  }
}

/** A file that is no table: its message is already in words. */
class ReadError extends Error {}

function isSpreadsheet(name: string): boolean {
  return /\.(xlsx|xls)$/i.test(name);
}

export function mountTableCompare(container: HTMLElement, options: TableCompareOptions): TableCompareHandle {
  const { lang, api, session } = options;
  const t = TABLE[lang];
  const shared = SHARED[lang];
  const doc = container.ownerDocument;
  const el = <K extends keyof HTMLElementTagNameMap>(tag: K, props: Partial<HTMLElementTagNameMap[K]> = {}, ...kids: (Node | string)[]): HTMLElementTagNameMap[K] => {
    const node = doc.createElement(tag);
    Object.assign(node, props);
    node.append(...kids);
    return node;
  };
  const cleanups: (() => void)[] = [];
  const root = el('div', { className: 'qb-table' });
  const status = el('p', { className: 'qb-table-status', textContent: shared.loading });
  status.setAttribute('role', 'status');
  root.append(status);
  container.replaceChildren(root);

  const settings = loadSettings();
  let hasHeader = true;
  let key: number | null = null;
  let keyChosen = false;
  let diff: TableDiff | null = null;
  let shown: number[] = [];
  let differences: number[] = [];
  let current = -1;
  let selected: { row: number; col: number } | null = null;
  const sides: Record<Side, SideData | null> = { left: null, right: null };

  const tableOf = (s: SideData): Table => (hasHeader ? { header: s.full[0] ?? [], rows: s.full.slice(1) } : { header: null, rows: s.full });
  const options_ = (): CompareOptions => ({ ...DEFAULT_OPTIONS, ...settings, key });

  async function load(side: Side): Promise<SideData> {
    const name = session[side].name;
    const file = await api.read(side, '', { maxBytes: READ_LIMIT });
    performance.mark(`qb-table-read-${side}`);
    const data: SideData = { side, name, full: [], csv: null, decoded: null, sheets: null, sheet: 0, mtime: file.mtime, size: file.size, dirtyRows: new Set() };
    if (isSpreadsheet(name)) {
      try {
        data.sheets = readWorkbook(file.bytes);
      } catch (error) {
        throw new ReadError(format(t.unreadable, name, error instanceof Error ? error.message : String(error)));
      }
      data.full = data.sheets[0]?.rows ?? [];
    } else {
      data.decoded = decodeBytes(file.bytes);
      data.csv = readCsv(data.decoded.text);
      data.full = data.csv.rows;
    }
    return data;
  }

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
  prev.addEventListener('click', () => go(-1));
  next.addEventListener('click', () => go(1));
  const saveButtons: Record<Side, HTMLButtonElement> = {
    left: el('button', { type: 'button', hidden: true }),
    right: el('button', { type: 'button', hidden: true }),
  };
  for (const side of ['left', 'right'] as const) saveButtons[side].addEventListener('click', () => void save(side));
  const rowsMenuHolder = el('span');

  function buildToolbar() {
    const parts: HTMLElement[] = [];
    for (const side of ['left', 'right'] as const) {
      const s = sides[side]!;
      if (s.sheets && s.sheets.length > 1) {
        parts.push(
          select(format(t.sheet, side === 'left' ? shared.left : shared.right), s.sheets.map((sh, i) => [String(i), sh.name]), String(s.sheet), (v) => {
            s.sheet = Number(v);
            s.full = s.sheets![s.sheet].rows;
            keyChosen = false;
            recompare();
          }),
        );
      }
    }
    parts.push(
      check(t.header, hasHeader, (v) => {
        hasHeader = v;
        keyChosen = false;
        recompare();
      }),
      select(t.columnsBy, [['name', t.byName], ['position', t.byPosition]], settings.columnsBy, (v) => {
        settings.columnsBy = v as Settings['columnsBy'];
        keyChosen = false;
        recompare();
      }),
      rowsMenuHolder,
      check(t.ignoreCase, settings.ignoreCase, (v) => ((settings.ignoreCase = v), recompare())),
      check(t.trim, settings.trim, (v) => ((settings.trim = v), recompare())),
      check(t.numbers, settings.numbers, (v) => ((settings.numbers = v), recompare())),
      check(t.onlyDifferences, settings.onlyDifferences, (v) => ((settings.onlyDifferences = v), relayout())),
      prev,
      next,
      position,
      saveButtons.left,
      saveButtons.right,
    );
    toolbar.replaceChildren(...parts);
  }

  function rowsMenu() {
    const l = tableOf(sides.left!);
    const r = tableOf(sides.right!);
    const columns = matchColumns(l, r, options_());
    const suggested = suggestKey(l, r, columns);
    if (!keyChosen) key = suggested;
    const choices: [string, string][] = [['', t.byOrder]];
    columns.forEach((c, i) => {
      if (c.left === null || c.right === null) return;
      choices.push([String(i), i === suggested ? format(t.suggested, format(t.byKey, c.name)) : format(t.byKey, c.name)]);
    });
    rowsMenuHolder.replaceChildren(
      select(t.rowsBy, choices, key === null ? '' : String(key), (v) => {
        key = v === '' ? null : Number(v);
        keyChosen = true;
        recompare();
      }),
    );
  }

  function describeSide(s: SideData): string {
    const rows = Math.max(0, s.full.length - (hasHeader ? 1 : 0));
    const cols = s.full.reduce((w, row) => Math.max(w, row.length), 0);
    const enc = s.decoded ? ` · ${s.decoded.encoding.toUpperCase()}${s.decoded.bom ? ' BOM' : ''}` : '';
    const sheet = s.sheets ? ` · ${s.sheets[s.sheet]?.name ?? ''}` : '';
    return `${s.name}${sheet} — ${format(t.rows, number(rows, lang), number(cols, lang))}${enc}`;
  }

  function recompare() {
    try {
      localStorage.setItem(SETTINGS_KEY, JSON.stringify(settings));
    } catch {
      // Private windows may refuse storage; the settings then last as long as the page.
    }
    rowsMenu();
    diff = compareTables(tableOf(sides.left!), tableOf(sides.right!), options_());
    selected = null;
    relayout();
  }

  function relayout() {
    const d = diff!;
    const l = sides.left!;
    const r = sides.right!;
    names.replaceChildren(
      el('span', { className: 'qb-side-name' }, el('b', { textContent: `${shared.left}: ` }), describeSide(l)),
      el('span', { className: 'qb-side-name' }, el('b', { textContent: `${shared.right}: ` }), describeSide(r)),
    );
    const words = totalsInWords(d.totals, lang);
    const anyOption = settings.ignoreCase || settings.trim || settings.numbers;
    summary.textContent = words || (anyOption ? t.identicalWithOptions : t.identical);
    const noteList: string[] = [];
    if (l.sheets || r.sheets) noteList.push(t.readOnly);
    for (const s of [l, r]) if (s.csv && s.csv.problems.length) noteList.push(format(t.problems, s.name, s.csv.problems[0]));
    if (d.duplicateKeys > 0) noteList.push(format(t.duplicateKeys, number(d.duplicateKeys, lang)));
    if (d.capped) noteList.push(t.capped);
    notes.replaceChildren(...noteList.map((n) => el('p', { textContent: n })));

    differences = [];
    shown = [];
    d.rows.forEach((row, i) => {
      const differs = row.left === null || row.right === null || row.changed.length > 0;
      if (settings.onlyDifferences && !differs) return;
      if (differs) differences.push(shown.length);
      shown.push(i);
    });
    current = -1;
    const template = `var(--qb-gutter) var(--qb-gutter) repeat(${d.columns.length}, var(--qb-col))`;
    scroller.style.setProperty('--qb-template', template);
    scroller.setAttribute('aria-rowcount', String(shown.length + 1));
    scroller.setAttribute('aria-colcount', String(d.columns.length + 2));
    head.replaceChildren(
      headCell(shared.left, 'qb-gutter-cell'),
      headCell(shared.right, 'qb-gutter-cell qb-gutter-right'),
      ...d.columns.map((c) => {
        const mark = c.left === null ? t.added : c.right === null ? t.removed : '';
        const cell = headCell(c.name, c.left === null ? 'qb-added' : c.right === null ? 'qb-removed' : '');
        if (mark) cell.append(el('span', { className: 'qb-badge', textContent: mark }));
        cell.title = mark ? `${c.name} (${mark})` : c.name;
        return cell;
      }),
    );
    virtualizer.setOptions({ ...virtualizer.options, count: shown.length });
    virtualizer._willUpdate();
    virtualizer.measure();
    updatePosition();
    renderRows();
    renderDetail();
    updateSaveButtons();
  }

  function headCell(text: string, className: string) {
    const cell = el('div', { className: `qb-cell qb-head-cell ${className}`, textContent: text });
    cell.setAttribute('role', 'columnheader');
    return cell;
  }

  const virtualizer = new Virtualizer<HTMLDivElement, HTMLDivElement>({
    count: 0,
    getScrollElement: () => scroller,
    estimateSize: () => ROW_HEIGHT,
    overscan: 10,
    paddingStart: HEAD_HEIGHT,
    scrollPaddingStart: HEAD_HEIGHT,
    scrollToFn: elementScroll,
    observeElementRect,
    observeElementOffset,
    onChange: () => renderRows(),
  });

  const cellText = (value: string | undefined) => (value === undefined || value === '' ? '' : value);

  function renderRows() {
    if (!diff) return;
    const d = diff;
    const l = tableOf(sides.left!);
    const r = tableOf(sides.right!);
    const offset = hasHeader ? 2 : 1;
    body.style.height = `${virtualizer.getTotalSize() - HEAD_HEIGHT}px`;
    const rows = virtualizer.getVirtualItems().map((item) => {
      const pair = d.rows[shown[item.index]];
      const row = el('div', { className: 'qb-row' });
      row.setAttribute('role', 'row');
      row.setAttribute('aria-rowindex', String(item.index + 2));
      // The header row sits in the flow above the body, so the body starts below it.
      row.style.transform = `translateY(${item.start - HEAD_HEIGHT}px)`;
      const changed = new Set(pair.changed);
      if (pair.left === null) {
        row.classList.add('qb-added');
        row.setAttribute('aria-label', t.addedRowLabel);
      } else if (pair.right === null) {
        row.classList.add('qb-removed');
        row.setAttribute('aria-label', t.removedRowLabel);
      } else if (changed.size) row.classList.add('qb-changed-row');
      if (differences[current] === item.index) row.classList.add('qb-current');
      const gutter = (n: number | null, extra: string) => {
        const cell = el('div', { className: `qb-cell qb-gutter-cell ${extra}`, textContent: n === null ? '' : String(n + offset) });
        cell.setAttribute('role', 'rowheader');
        return cell;
      };
      const marker = pair.left === null ? '+ ' : pair.right === null ? '− ' : changed.size ? '~ ' : '';
      const first = gutter(pair.left, '');
      first.textContent = `${marker}${first.textContent}`;
      row.append(first, gutter(pair.right, 'qb-gutter-right'));
      d.columns.forEach((c, ci) => {
        const a = pair.left !== null && c.left !== null ? l.rows[pair.left][c.left] : undefined;
        const b = pair.right !== null && c.right !== null ? r.rows[pair.right][c.right] : undefined;
        const cell = el('div', { className: 'qb-cell' });
        cell.setAttribute('role', 'gridcell');
        cell.dataset.row = String(item.index);
        cell.dataset.col = String(ci);
        if (changed.has(ci)) {
          cell.classList.add('qb-changed');
          cell.append(el('del', { textContent: cellText(a) || t.empty }), el('span', { className: 'qb-arrow', textContent: ' → ' }), el('ins', { textContent: cellText(b) || t.empty }));
          cell.setAttribute('aria-label', format(t.changedFromTo, a ?? '', b ?? ''));
          cell.title = `${a ?? ''}\n→\n${b ?? ''}`;
        } else {
          const value = cellText(b ?? a);
          cell.textContent = value;
          if (value) cell.title = value;
          if (c.left === null) cell.classList.add('qb-added');
          else if (c.right === null) cell.classList.add('qb-removed');
        }
        if (selected && selected.row === item.index && selected.col === ci) cell.classList.add('qb-selected');
        row.append(cell);
      });
      return row;
    });
    body.replaceChildren(...rows);
  }

  function updatePosition() {
    const count = differences.length;
    prev.disabled = next.disabled = count === 0;
    position.textContent = count === 0 ? '' : current < 0 ? format(t.position, '–', number(count, lang)) : format(t.position, number(current + 1, lang), number(count, lang));
  }

  function go(step: 1 | -1) {
    if (differences.length === 0) return;
    current = current < 0 ? (step > 0 ? 0 : differences.length - 1) : (current + step + differences.length) % differences.length;
    const index = differences[current];
    const pair = diff!.rows[shown[index]];
    selected = { row: index, col: pair.changed[0] ?? 0 };
    virtualizer.scrollToIndex(index, { align: 'center' });
    updatePosition();
    renderRows();
    renderDetail();
  }

  // The selected cell's two values, editable on a CSV side.
  function renderDetail() {
    if (!selected || !diff || shown[selected.row] === undefined) {
      detail.replaceChildren(el('p', { className: 'qb-muted', textContent: t.selectCell }));
      return;
    }
    const pair = diff.rows[shown[selected.row]];
    const column = diff.columns[selected.col];
    const offset = hasHeader ? 1 : 0;
    const boxes: Partial<Record<Side, HTMLTextAreaElement>> = {};
    const part = (side: Side) => {
      const s = sides[side]!;
      const r = side === 'left' ? pair.left : pair.right;
      const c = side === 'left' ? column.left : column.right;
      const label = side === 'left' ? t.leftValue : t.rightValue;
      if (r === null || c === null) return el('div', { className: 'qb-detail-side qb-muted', textContent: `${label}: —` });
      const box = el('textarea', { rows: 2, value: s.full[r + offset][c] ?? '', readOnly: !s.csv });
      box.setAttribute('aria-label', `${label} (${column.name})`);
      box.addEventListener('change', () => setCell(side, r + offset, c, box.value));
      boxes[side] = box;
      return el('label', { className: 'qb-detail-side' }, el('span', { textContent: label }), box);
    };
    const title = el('p', { className: 'qb-detail-title', textContent: `${column.name}` });
    const left = part('left');
    const right = part('right');
    const buttons = el('div', { className: 'qb-detail-buttons' });
    if (boxes.left && boxes.right) {
      if (sides.right!.csv) {
        const use = el('button', { type: 'button', textContent: t.useLeft });
        use.addEventListener('click', () => setCell('right', pair.right! + offset, column.right!, boxes.left!.value));
        buttons.append(use);
      }
      if (sides.left!.csv) {
        const use = el('button', { type: 'button', textContent: t.useRight });
        use.addEventListener('click', () => setCell('left', pair.left! + offset, column.left!, boxes.right!.value));
        buttons.append(use);
      }
    }
    detail.replaceChildren(title, left, buttons, right);
  }

  function setCell(side: Side, fullRow: number, col: number, value: string) {
    const s = sides[side]!;
    const row = s.full[fullRow];
    while (row.length <= col) row.push('');
    if (row[col] === value) return;
    row[col] = value;
    s.dirtyRows.add(fullRow);
    const keep = selected;
    diff = compareTables(tableOf(sides.left!), tableOf(sides.right!), options_());
    relayout();
    // The same place stays selected when the row is still shown.
    if (keep && keep.row < shown.length) {
      selected = keep;
      renderRows();
      renderDetail();
    }
  }

  function updateSaveButtons() {
    for (const side of ['left', 'right'] as const) {
      const s = sides[side];
      const button = saveButtons[side];
      const word = side === 'left' ? shared.left : shared.right;
      button.hidden = !s?.csv;
      button.disabled = !s || s.dirtyRows.size === 0;
      button.textContent = format(t.save, word);
      button.title = format(t.saveKeys, word);
    }
  }

  async function save(side: Side): Promise<boolean> {
    const s = sides[side];
    if (!s?.csv || !s.decoded || s.dirtyRows.size === 0) return true;
    const text = writeCsv(s.csv, s.full.map((row, i) => (s.dirtyRows.has(i) || i >= s.csv!.rows.length ? row : i)));
    const bytes = encodeText(text, s.decoded.encoding, s.decoded.bom);
    if (!bytes) {
      summary.textContent = format(t.cannotEncode, s.name, s.decoded.encoding);
      return false;
    }
    summary.textContent = format(t.saving, s.name);
    try {
      const now = await api.stat(side, '');
      if ((now.mtime !== s.mtime || now.size !== s.size) && !confirm(format(t.changedOnDisk, s.name))) {
        summary.textContent = totalsInWords(diff!.totals, lang);
        return false;
      }
      const entry = await api.write(side, '', bytes);
      s.mtime = entry.mtime;
      s.size = entry.size;
      // What was written is now the file as read: rows keep their new text from here on.
      s.csv = readCsv(text);
      s.full = s.csv.rows;
      s.dirtyRows.clear();
      recompare();
      summary.textContent = `${format(t.saved, s.name)} ${summary.textContent}`;
      return true;
    } catch (error) {
      const { message, detail: more } = describeError(error, lang);
      summary.textContent = more ? `${message} (${more})` : message;
      return false;
    }
  }

  // Clicks and keys.
  scroller.addEventListener('click', (event) => {
    const cell = (event.target as HTMLElement).closest<HTMLElement>('.qb-cell[data-row]');
    if (!cell) return;
    selected = { row: Number(cell.dataset.row), col: Number(cell.dataset.col) };
    renderRows();
    renderDetail();
  });
  scroller.addEventListener('keydown', (event) => {
    if (!diff || !selected) return;
    const moves: Record<string, [number, number]> = { ArrowUp: [-1, 0], ArrowDown: [1, 0], ArrowLeft: [0, -1], ArrowRight: [0, 1] };
    const move = moves[event.key];
    if (move && !event.altKey && !event.ctrlKey) {
      event.preventDefault();
      selected = {
        row: Math.min(shown.length - 1, Math.max(0, selected.row + move[0])),
        col: Math.min(diff.columns.length - 1, Math.max(0, selected.col + move[1])),
      };
      virtualizer.scrollToIndex(selected.row);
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
      go(e.shiftKey ? -1 : 1);
    } else if (e.altKey && !ctrl && !e.shiftKey && (e.key === 'ArrowDown' || e.key === 'ArrowUp')) {
      e.preventDefault();
      go(e.key === 'ArrowDown' ? 1 : -1);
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

  const dirty = () => (['left', 'right'] as const).some((side) => (sides[side]?.dirtyRows.size ?? 0) > 0);

  const ready = (async () => {
    try {
      status.textContent = format(t.reading, `${session.left.name}, ${session.right.name}`);
      const [l, r] = await Promise.all([load('left'), load('right')]);
      performance.mark('qb-table-parsed');
      sides.left = l;
      sides.right = r;
      hasHeader = guessHeader(l.full) || guessHeader(r.full);
      status.textContent = t.comparing;
      // Let the status paint before the comparison takes the thread.
      await new Promise((resolve) => setTimeout(resolve, 0));
      root.replaceChildren(names, toolbar, summary, notes, scroller, detail);
      buildToolbar();
      cleanups.push(virtualizer._didMount());
      recompare();
      performance.mark('qb-table-shown');
      root.dataset.ready = 'true';
    } catch (error) {
      const { message, detail: more } = error instanceof ReadError ? { message: error.message, detail: '' } : describeError(error, lang);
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
      root.remove();
    },
  };
}
