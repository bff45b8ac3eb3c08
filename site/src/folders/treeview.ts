// The folder compare's tree on screen: the toolbar, the totals and progress, the virtual list of
// rows with its keyboard, and the actions bar. It draws the state kept by Tree and Walker, and
// holds only what is on screen: the filters, the expanded folders and the selected row.

import { elementScroll, observeElementOffset, observeElementRect, Virtualizer } from '@tanstack/virtual-core';
import type { Lang } from '../shared/lang';
import { numbers, type Numbers } from './numbers';
import { fmt } from './format';
import { foldersWithDifferences, visibleRows, type Filter } from './rows';
import { isFolderPair, isFolderRow, type Node, type Tree } from './tree';
import type { Walker } from './walk';
import { rowLabel, stateWord, SYMBOL, type FolderTexts } from './words';

const ROW = 28;
/** While the walk runs, its news is drawn at most this often (ms): drawing takes the time that placing what comes needs. */
const NEWS_MS = 100;

export interface ViewHooks {
  /** Enter or double click on a file row (or a row with a file on one side). */
  open(node: Node): void;
  copy(node: Node, to: 'left' | 'right'): void;
  remove(node: Node): void;
  newFolder(node: Node | null): void;
  refreshAll(): void;
  setQuick(quick: boolean): void;
}

interface NameCell {
  cell: HTMLElement;
  twisty: HTMLElement;
  icon: HTMLElement;
  label: HTMLElement;
  err: HTMLElement;
}

interface RowCells {
  leftName: NameCell;
  leftSize: HTMLElement;
  leftTime: HTMLElement;
  state: HTMLElement;
  sym: HTMLElement;
  word: Text;
  rightName: NameCell;
  rightSize: HTMLElement;
  rightTime: HTMLElement;
}

/**
 * What was last written to an element, kept beside it: reading a property back from the DOM
 * (textContent, a style) costs more than the comparison saves.
 */
type Kept = Record<string, string | number | boolean>;

/**
 * Sets a property only when it changes: a scroll fills every row anew, and most cells (times,
 * sizes, icons, indents) show what they showed, which then costs no layout.
 */
function put<T extends object, K extends keyof T & string>(target: T, key: K, value: T[K] & (string | number | boolean)): void {
  const kept = ((target as T & { qbKept?: Kept }).qbKept ??= {});
  if (kept[key] === value) return;
  kept[key] = value;
  target[key] = value;
}

/** An attribute set only when it changes, as `put` does for properties. */
function attr(el: HTMLElement, name: string, value: string | null): void {
  const kept = ((el as HTMLElement & { qbAttrs?: Record<string, string | null> }).qbAttrs ??= {});
  if (kept[name] === value) return;
  kept[name] = value;
  if (value === null) el.removeAttribute(name);
  else el.setAttribute(name, value);
}

/** Stores `value` at `i` of `seen`; whether it was something else. */
function differs(seen: unknown[], i: number, value: unknown): boolean {
  if (seen[i] === value) return false;
  seen[i] = value;
  return true;
}

/** Whether every folder on both sides has been listed (or failed to be). */
function walkedAll(folder: Node): boolean {
  if (folder.listing !== 'done') return folder.listing === 'failed';
  for (const c of folder.children ?? []) if (isFolderPair(c) && !c.oneSided && !walkedAll(c)) return false;
  return true;
}

export function keyOf(node: Node): string {
  return `${node.leftPath}\0${node.rightPath}`;
}

export class TreeView {
  readonly element: HTMLElement;
  private filter: Filter = 'all';
  private nameText = '';
  private rows: Node[] = [];
  private active: Node | null = null;
  private activeKey = '';
  readonly expanded = new Set<string>();
  private scheduled = false;
  /** When the rows were last drawn, and the timer that draws the walk's news after NEWS_MS. */
  private drawnAt = -Infinity;
  private newsTimer: ReturnType<typeof setTimeout> | undefined;
  private readonly scroller: HTMLElement;
  private readonly list: HTMLElement;
  private readonly pool: HTMLElement[] = [];
  private readonly virtualizer: Virtualizer<HTMLElement, HTMLElement>;
  private readonly status: HTMLElement;
  private readonly totalsEl: HTMLElement;
  private readonly live: HTMLElement;
  private readonly stopButton: HTMLButtonElement;
  private readonly emptyNote: HTMLElement;
  private readonly actionButtons: Record<'open' | 'copyRight' | 'copyLeft' | 'remove' | 'newFolder', HTMLButtonElement>;
  private readonly dateFormat: Intl.DateTimeFormat;
  private readonly times = new Map<number, string>();
  private readonly num: Numbers;
  private announcedDone = false;
  private startedFocus = false;
  private focusWanted = false;
  private savedScroll = 0;

  constructor(
    private readonly doc: Document,
    private readonly tree: Tree,
    private readonly walker: Walker,
    private readonly t: FolderTexts,
    lang: Lang,
    sides: { left: string; right: string },
    private readonly hooks: ViewHooks,
  ) {
    this.num = numbers(lang);
    this.dateFormat = new Intl.DateTimeFormat(lang, { year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', second: '2-digit' });
    const el = (tag: string, cls: string, text?: string) => {
      const e = doc.createElement(tag);
      if (cls) e.className = cls;
      if (text !== undefined) e.textContent = text;
      return e;
    };
    const button = (text: string, title: string, onClick: () => void) => {
      const b = el('button', '', text) as HTMLButtonElement;
      b.type = 'button';
      if (title) b.title = title;
      b.addEventListener('click', onClick);
      return b;
    };

    this.element = el('section', 'fc-view');

    // The compared folders' names, over their columns.
    const names = el('div', 'fc-sides');
    const leftName = el('div', 'fc-side-name', sides.left);
    const rightName = el('div', 'fc-side-name', sides.right);
    leftName.prepend(el('span', 'fc-side-tag', `${t.leftSide}: `));
    rightName.prepend(el('span', 'fc-side-tag', `${t.rightSide}: `));
    names.append(leftName, el('div', ''), rightName);

    // Filters and the walk's controls.
    const bar = el('div', 'fc-toolbar');
    bar.setAttribute('role', 'toolbar');
    bar.setAttribute('aria-label', t.toolbar);
    const showLabel = el('label', 'fc-inline', `${t.show} `);
    const show = doc.createElement('select');
    for (const [value, text] of [['all', t.showAll], ['differences', t.showDiffs]] as const) {
      const o = doc.createElement('option');
      o.value = value;
      o.textContent = text;
      show.append(o);
    }
    show.addEventListener('change', () => {
      this.filter = show.value as Filter;
      this.schedule();
    });
    showLabel.append(show);
    const search = doc.createElement('input');
    search.type = 'search';
    search.placeholder = t.nameFilter;
    search.setAttribute('aria-label', t.nameFilter);
    search.addEventListener('input', () => {
      this.nameText = search.value;
      this.schedule();
    });
    const quickLabel = el('label', 'fc-inline');
    const quick = doc.createElement('input');
    quick.type = 'checkbox';
    quick.checked = walker.options.quick;
    quick.addEventListener('change', () => hooks.setQuick(quick.checked));
    quickLabel.append(quick, ` ${t.quick}`);
    this.stopButton = button(t.stop, '', () => {
      if (this.walker.progress().running) this.walker.stop();
      else this.walker.start();
      this.schedule();
    });
    bar.append(
      showLabel,
      search,
      button(t.expandDiffs, '', () => this.expandDifferences()),
      button(t.expandAll, '', () => this.expandAll()),
      button(t.collapseAll, '', () => this.collapseAll()),
      quickLabel,
      this.stopButton,
      button(t.refresh, t.refreshKeys, () => hooks.refreshAll()),
    );

    // Totals and progress; the live region says only what finished, not every step.
    const statusBar = el('div', 'fc-status');
    this.totalsEl = el('div', 'fc-totals');
    this.totalsEl.setAttribute('aria-label', t.totals);
    this.status = el('div', 'fc-progress');
    this.live = el('div', 'fc-live');
    this.live.setAttribute('role', 'status');
    this.live.setAttribute('aria-live', 'polite');
    statusBar.append(this.totalsEl, this.status, this.live);

    // What can be done with the selected row.
    const actions = el('div', 'fc-actions');
    actions.setAttribute('role', 'toolbar');
    actions.setAttribute('aria-label', t.actions);
    this.actionButtons = {
      open: button(t.open, t.openKeys, () => this.active && hooks.open(this.active)),
      copyRight: button(t.copyRight, t.copyRightKeys, () => this.active && hooks.copy(this.active, 'right')),
      copyLeft: button(t.copyLeft, t.copyLeftKeys, () => this.active && hooks.copy(this.active, 'left')),
      remove: button(t.delete, '', () => this.active && hooks.remove(this.active)),
      newFolder: button(t.newFolder, t.newFolderKeys, () => hooks.newFolder(this.active)),
    };
    actions.append(...Object.values(this.actionButtons));

    // Column heads, then the rows.
    const head = el('div', 'fc-row fc-head');
    head.setAttribute('aria-hidden', 'true');
    for (const text of [t.colName, t.colSize, t.colTime, t.colState, t.colName, t.colSize, t.colTime]) head.append(el('span', '', text));
    this.scroller = el('div', 'fc-scroll');
    this.list = el('div', 'fc-tree');
    this.list.setAttribute('role', 'tree');
    this.list.setAttribute('aria-label', t.treeLabel);
    this.list.tabIndex = -1;
    this.emptyNote = el('p', 'fc-empty');
    this.scroller.append(this.list, this.emptyNote);
    this.element.append(names, bar, statusBar, actions, head, this.scroller);

    this.list.addEventListener('keydown', (ev) => this.onKey(ev));
    this.list.addEventListener('click', (ev) => this.onClick(ev, false));
    this.list.addEventListener('dblclick', (ev) => this.onClick(ev, true));
    this.list.addEventListener('focus', () => this.focusActive());

    this.virtualizer = new Virtualizer<HTMLElement, HTMLElement>({
      count: 0,
      getScrollElement: () => this.scroller,
      estimateSize: () => ROW,
      overscan: 4,
      scrollToFn: elementScroll,
      observeElementRect,
      observeElementOffset,
      onChange: () => this.draw(),
    });
    this.virtualizer._didMount();

    tree.changed = () => this.news();
    walker.progressed = () => this.news();
  }

  /** Redraws once in the next frame, however many changes came before it. */
  schedule(): void {
    if (this.scheduled) return;
    this.scheduled = true;
    requestAnimationFrame(() => {
      if (!this.scheduled) return;
      this.scheduled = false;
      this.refreshRows();
    });
  }

  /**
   * Redraws for what the walk found: the first news and the end at once, and in between no
   * more often than every NEWS_MS.
   */
  private news(): void {
    if (this.scheduled) return;
    const running = this.walker.progress().running;
    if (this.newsTimer !== undefined) {
      if (running) return;
      clearTimeout(this.newsTimer);
      this.newsTimer = undefined;
    } else {
      const wait = this.drawnAt + NEWS_MS - performance.now();
      if (wait > 0 && running) {
        this.newsTimer = setTimeout(() => {
          this.newsTimer = undefined;
          this.schedule();
        }, wait);
        return;
      }
    }
    this.schedule();
  }

  /** Draws now what a scheduled redraw would: a key acts on the rows as they are. */
  private flush(): void {
    if (!this.scheduled) return;
    this.scheduled = false;
    this.refreshRows();
  }

  /** The delete button's tip, once the service has said where deletes go. */
  setDeleteTip(text: string): void {
    this.actionButtons.remove.title = text;
  }

  /** The row a person has selected, if any. */
  selected(): Node | null {
    return this.active;
  }

  /** Says something in the live region (an action's outcome). */
  announce(text: string): void {
    this.live.textContent = text;
  }

  /** Before the tree is hidden: remembers where it was scrolled. */
  hide(): void {
    this.savedScroll = this.scroller.scrollTop;
  }

  /** Back to the tree: the same place, and focus on the row it left from. */
  show(): void {
    this.scroller.scrollTop = this.savedScroll;
    // The list learns its size again a moment after it shows: focus waits for the row.
    this.focusWanted = true;
    this.virtualizer._willUpdate();
    this.draw();
  }

  expand(node: Node): void {
    if (!isFolderRow(node)) return;
    node.expanded = true;
    this.expanded.add(keyOf(node));
    if (node.listing !== 'done') this.walker.open(node);
    this.schedule();
  }

  collapse(node: Node): void {
    node.expanded = false;
    this.expanded.delete(keyOf(node));
    this.schedule();
  }

  private expandDifferences(): void {
    for (const n of foldersWithDifferences(this.tree.root)) this.expand(n);
  }

  private expandAll(): void {
    const walk = (folder: Node) => {
      for (const c of folder.children ?? []) {
        if (c.children || (isFolderPair(c) && !c.oneSided)) {
          if (!c.expanded) this.expand(c);
          walk(c);
        }
      }
    };
    walk(this.tree.root);
  }

  private collapseAll(): void {
    const walk = (folder: Node) => {
      for (const c of folder.children ?? []) {
        c.expanded = false;
        walk(c);
      }
    };
    walk(this.tree.root);
    this.expanded.clear();
    if (this.active) {
      let top = this.active;
      while (top.parent && top.parent.depth >= 0) top = top.parent;
      this.setActive(top);
    }
    this.schedule();
  }

  private refreshRows(): void {
    this.drawnAt = performance.now();
    this.rows = visibleRows(this.tree.root, this.filter, this.nameText);
    if (this.active?.removed) {
      this.active = this.rows.find((r) => keyOf(r) === this.activeKey) ?? null;
    }
    if (this.active && !this.rows.includes(this.active)) {
      // The selected row is filtered out or folded away: select its nearest shown folder.
      let up: Node | null = this.active.parent;
      while (up && up.depth >= 0 && !this.rows.includes(up)) up = up.parent;
      this.active = up && up.depth >= 0 ? up : null;
    }
    if (!this.active && this.rows.length > 0) this.active = this.rows[0];
    this.activeKey = this.active ? keyOf(this.active) : '';
    this.virtualizer.setOptions({ ...this.virtualizer.options, count: this.rows.length });
    this.virtualizer._willUpdate();
    this.draw();
    this.drawStatus();
  }

  private draw(): void {
    const items = this.virtualizer.getVirtualItems();
    put(this.list.style, 'height', `${this.virtualizer.getTotalSize()}px`);
    const hadFocus = this.list.contains(this.doc.activeElement);
    while (this.pool.length < items.length) {
      const row = this.doc.createElement('div');
      row.setAttribute('role', 'treeitem');
      this.list.append(row);
      this.pool.push(row);
    }
    items.forEach((item, i) => this.fill(this.pool[i], this.rows[item.index], item.start));
    for (let i = items.length; i < this.pool.length; i++) put(this.pool[i], 'hidden', true);
    put(this.emptyNote, 'textContent', this.rows.length > 0 ? ''
      : this.tree.root.listing === 'done' && (this.tree.root.children?.length ?? 0) === 0 ? this.t.empty
      : this.tree.root.listing === 'done' ? this.t.noMatch : '');
    this.updateActions();
    // Focus starts on the first row once there is one, unless a person has put it elsewhere.
    const idle = this.doc.activeElement === this.doc.body || this.doc.activeElement === null;
    if (hadFocus || (this.focusWanted && idle) || (idle && !this.element.hidden && this.active && !this.startedFocus)) {
      this.startedFocus = true;
      if (this.focusActive()) this.focusWanted = false;
    }
  }

  private fill(row: HTMLElement, node: Node, top: number): void {
    put(row, 'hidden', false);
    put(row.style, 'transform', `translateY(${top}px)`);
    const active = node === this.active;
    put(row, 'tabIndex', active ? 0 : -1);
    // Rows are redrawn only when what they show changed: a click's target stays in place, and
    // scrolling costs a few comparisons per row, with nothing made to compare.
    const r = row as HTMLElement & { node?: Node; seen?: unknown[] };
    const seen = r.seen ??= [];
    // Every part is compared (|, not ||), so that `seen` holds them all for the next time.
    const changed = +(r.node !== node) | +differs(seen, 0, node.state) | +differs(seen, 1, node.reason) |
      +differs(seen, 2, node.offset) | +differs(seen, 3, node.expanded) | +differs(seen, 4, active) |
      +differs(seen, 5, node.error?.message) | +differs(seen, 6, node.left?.size) | +differs(seen, 7, node.left?.mtime) |
      +differs(seen, 8, node.right?.size) | +differs(seen, 9, node.right?.mtime) | +differs(seen, 10, this.walker.options.quick);
    if (!changed) return;
    r.node = node;
    const folder = isFolderRow(node);
    put(row, 'className', `fc-row fc-s-${node.state}${active ? ' fc-active' : ''}${node.error ? ' fc-has-error' : ''}`);
    attr(row, 'aria-level', String(node.depth + 1));
    attr(row, 'aria-selected', String(active));
    attr(row, 'aria-expanded', folder ? String(node.expanded) : null);
    const siblings = node.parent?.children ?? [];
    attr(row, 'aria-setsize', String(siblings.length));
    attr(row, 'aria-posinset', String((node.position ?? siblings.indexOf(node)) + 1));
    attr(row, 'aria-label', rowLabel(node, this.t, this.walker.options.quick, this.num.count, this.num.size));
    put(row, 'title', node.error ? node.error.message : '');
    const cells = this.cellsOf(row);
    this.nameInto(cells.leftName, node, 'left');
    put(cells.leftSize, 'textContent', node.left && !node.left.dir ? this.num.size(node.left.size) : '');
    put(cells.leftTime, 'textContent', node.left ? this.timeText(node.left.mtime) : '');
    put(cells.sym, 'textContent', SYMBOL[node.state]);
    put(cells.word, 'data', ` ${stateWord(node, this.t)}`);
    put(cells.state, 'title', node.caseDiffers ? this.t.caseNote : '');
    this.nameInto(cells.rightName, node, 'right');
    put(cells.rightSize, 'textContent', node.right && !node.right.dir ? this.num.size(node.right.size) : '');
    put(cells.rightTime, 'textContent', node.right ? this.timeText(node.right.mtime) : '');
  }

  /** A time as the rows show it; formatting is the dearest part of filling a row, so each is kept. */
  private timeText(ms: number): string {
    let text = this.times.get(ms);
    if (text === undefined) {
      if (this.times.size >= 20_000) this.times.clear();
      text = this.dateFormat.format(ms);
      this.times.set(ms, text);
    }
    return text;
  }

  /** A row's cells, made once per pooled row and then only filled: scrolling makes no elements. */
  private cellsOf(row: HTMLElement): RowCells {
    const r = row as HTMLElement & { cells?: RowCells };
    if (r.cells) return r.cells;
    const span = (cls: string) => {
      const e = this.doc.createElement('span');
      put(e, 'className', cls);
      return e;
    };
    const name = (): NameCell => {
      const cell = span('fc-name');
      const parts = { cell, twisty: span('fc-twisty'), icon: span('fc-icon'), label: span('fc-label'), err: span('fc-err') };
      cell.append(parts.twisty, parts.icon, parts.label, parts.err);
      return parts;
    };
    const state = span('fc-state');
    const sym = span('fc-sym');
    const word = this.doc.createTextNode('');
    state.append(sym, word);
    const cells: RowCells = {
      leftName: name(), leftSize: span('fc-size'), leftTime: span('fc-time'), state, sym, word,
      rightName: name(), rightSize: span('fc-size'), rightTime: span('fc-time'),
    };
    row.append(cells.leftName.cell, cells.leftSize, cells.leftTime, state, cells.rightName.cell, cells.rightSize, cells.rightTime);
    r.cells = cells;
    return cells;
  }

  private nameInto(parts: NameCell, node: Node, side: 'left' | 'right'): void {
    const entry = node[side];
    put(parts.cell.style, 'paddingLeft', `${node.depth * 16 + 4}px`);
    // One twisty per row, on the first side that holds a folder.
    const twistySide = node.left?.dir ? 'left' : node.right?.dir ? 'right' : null;
    put(parts.twisty, 'textContent', twistySide === side ? (node.expanded ? '▾' : '▸') : '');
    put(parts.icon, 'className', entry ? (entry.dir ? 'fc-icon fc-dir' : 'fc-icon fc-file') : 'fc-icon');
    put(parts.label, 'textContent', entry ? entry.name : '');
    // The service's words for a failure, on the side that failed (the right when both read).
    const err = node.error && (node.error.side ?? 'right') === side ? node.error.message : '';
    put(parts.err, 'textContent', err);
    put(parts.err, 'hidden', err === '');
  }


  private drawStatus(): void {
    const t = this.t, n = this.num.count;
    const tot = this.tree.totals;
    const chips: [string, number, string][] = [
      [t.tSame, tot.same, 'same'],
      [t.tDifferent, tot.different, 'different'],
      [t.tLeftOnly, tot.leftOnly, 'leftOnly'],
      [t.tRightOnly, tot.rightOnly, 'rightOnly'],
      [t.tKind, tot.kindDiffers, 'kindDiffers'],
      [t.tError, tot.error, 'error'],
    ];
    this.totalsEl.replaceChildren(...chips.filter(([, v, k]) => v > 0 || k === 'same' || k === 'different').map(([text, v, k]) => {
      const chip = this.doc.createElement('span');
      chip.className = `fc-chip fc-s-${k}`;
      chip.textContent = fmt(text, n(v));
      return chip;
    }));
    const p = this.walker.progress();
    const listed = n(p.listed), compared = n(p.compared);
    if (p.running) {
      this.status.textContent = fmt(t.progress, listed, compared, n(p.toList + this.tree.totals.pending));
      this.stopButton.textContent = t.stop;
      this.announcedDone = false;
    } else {
      const complete = this.tree.totals.pending === 0 && walkedAll(this.tree.root);
      this.status.textContent = fmt(complete ? t.finished : t.stopped, listed, compared);
      this.stopButton.textContent = complete ? t.stop : t.resume;
      this.stopButton.disabled = complete;
      if (complete && !this.announcedDone) {
        this.announcedDone = true;
        const diffs = tot.different + tot.leftOnly + tot.rightOnly + tot.kindDiffers;
        this.live.textContent = diffs === 0 && tot.error === 0 ? t.doneSame : fmt(t.doneDiffer, n(diffs));
      }
      return;
    }
    this.stopButton.disabled = false;
  }

  private updateActions(): void {
    const a = this.active;
    const b = this.actionButtons;
    put(b.open, 'disabled', !a || (isFolderRow(a) && a.state !== 'kindDiffers'));
    put(b.copyRight, 'disabled', !a || !a.left);
    put(b.copyLeft, 'disabled', !a || !a.right);
    put(b.remove, 'disabled', !a);
    put(b.newFolder, 'disabled', false);
  }

  private setActive(node: Node | null, scroll = true): void {
    this.active = node;
    this.activeKey = node ? keyOf(node) : '';
    if (node && scroll) {
      const i = this.rows.indexOf(node);
      if (i >= 0) this.virtualizer.scrollToIndex(i, { align: 'auto' });
    }
    this.draw();
    this.focusActive();
  }

  /** Puts the focus on the selected row's element, when it is drawn. */
  focusActive(): boolean {
    const el = this.pool.find((r) => !r.hidden && (r as HTMLElement & { node?: Node }).node === this.active);
    if (el && this.doc.activeElement !== el) el.focus({ preventScroll: true });
    return !!el;
  }

  private onClick(ev: MouseEvent, double: boolean): void {
    // A target replaced since the press is found again under the pointer.
    const target = (ev.target as HTMLElement).isConnected ? ev.target as HTMLElement
      : this.doc.elementFromPoint(ev.clientX, ev.clientY) as HTMLElement | null;
    const row = target?.closest('.fc-row') as (HTMLElement & { node?: Node }) | null;
    const node = row?.node;
    if (!node) return;
    const onTwisty = !!target?.classList.contains('fc-twisty');
    this.setActive(node, false);
    if (onTwisty || (double && isFolderRow(node) && node.state !== 'kindDiffers')) {
      if (node.expanded) this.collapse(node); else this.expand(node);
    } else if (double) {
      this.hooks.open(node);
    }
  }

  private onKey(ev: KeyboardEvent): void {
    this.flush();
    const a = this.active;
    const i = a ? this.rows.indexOf(a) : -1;
    const page = Math.max(1, Math.floor(this.scroller.clientHeight / ROW) - 1);
    const go = (j: number) => {
      if (this.rows.length === 0) return;
      this.setActive(this.rows[Math.max(0, Math.min(this.rows.length - 1, j))]);
    };
    let handled = true;
    if (ev.ctrlKey && !ev.altKey && ev.key === 'ArrowRight') { if (a?.left) this.hooks.copy(a, 'right'); }
    else if (ev.ctrlKey && !ev.altKey && ev.key === 'ArrowLeft') { if (a?.right) this.hooks.copy(a, 'left'); }
    else if (ev.ctrlKey && ev.shiftKey && (ev.key === 'N' || ev.key === 'n')) this.hooks.newFolder(a);
    else if (ev.altKey || ev.ctrlKey || ev.metaKey) handled = false;
    else switch (ev.key) {
      case 'ArrowDown': go(i + 1); break;
      case 'ArrowUp': go(i - 1); break;
      case 'Home': go(0); break;
      case 'End': go(this.rows.length - 1); break;
      case 'PageDown': go(i + page); break;
      case 'PageUp': go(i - page); break;
      case 'ArrowRight':
        if (a && isFolderRow(a)) {
          if (!a.expanded) this.expand(a);
          else if (this.rows[i + 1]?.parent === a) go(i + 1);
        }
        break;
      case 'ArrowLeft':
      case 'Backspace':
        if (a && a.expanded && ev.key === 'ArrowLeft') this.collapse(a);
        else if (a?.parent && a.parent.depth >= 0) this.setActive(a.parent);
        break;
      case 'Enter':
        if (a) {
          if (isFolderRow(a) && a.state !== 'kindDiffers') {
            if (a.expanded) this.collapse(a); else this.expand(a);
          } else {
            this.hooks.open(a);
          }
        }
        break;
      case 'Delete':
        if (a) this.hooks.remove(a);
        break;
      case 'F5':
        this.hooks.refreshAll();
        break;
      default:
        handled = false;
    }
    if (handled) ev.preventDefault();
  }
}
