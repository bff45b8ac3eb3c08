// The CodeMirror side of the text compare: the editors' extensions, the gutter that says in
// words what each changed line is, the syntax highlighting picked by file name, and the merge
// view fed with changes computed elsewhere.
import { history, defaultKeymap, historyKeymap } from '@codemirror/commands';
import { HighlightStyle, LanguageDescription, syntaxHighlighting, defaultHighlightStyle } from '@codemirror/language';
import { languages } from '@codemirror/language-data';
import { Change, Chunk, type DiffConfig, MergeView, getChunks, presentableDiff, unifiedMergeView } from '@codemirror/merge';
import { highlightSelectionMatches, search, searchKeymap } from '@codemirror/search';
import { type Compartment, EditorState, type Extension, MapMode, Prec, RangeSet, RangeValue, StateEffect, StateField, Text } from '@codemirror/state';
import {
  Decoration,
  type DecorationSet,
  EditorView,
  GutterMarker,
  ViewPlugin,
  type ViewUpdate,
  drawSelection,
  gutter,
  highlightActiveLine,
  highlightActiveLineGutter,
  highlightSpecialChars,
  keymap,
  lineNumbers,
} from '@codemirror/view';
import { tags } from '@lezer/highlight';
import { alignNearViewport, spacers } from './align';
import { foldMore, foldUnchanged } from './collapse';
import type { CharChange } from './diff';

export type SideKey = 'a' | 'b';

/** Words for the gutter marks; each mark shows a symbol and carries its word as a label. */
export interface MarkWords {
  added: string;
  removed: string;
  changed: string;
  addedMark: string;
  removedMark: string;
  changedMark: string;
}

class LineMark extends GutterMarker {
  constructor(
    readonly symbol: string,
    readonly label: string,
    readonly kind: string,
  ) {
    super();
  }
  override eq(other: LineMark): boolean {
    return other.symbol === this.symbol && other.kind === this.kind;
  }
  override toDOM(): Node {
    const span = document.createElement('span');
    span.className = `tc-mark tc-mark-${this.kind}`;
    span.textContent = this.symbol;
    span.title = this.label;
    span.setAttribute('aria-label', this.label);
    return span;
  }
}

/** The chunk whose lines on `side` hold position `pos`, by binary search. */
export function chunkAt(chunks: readonly Chunk[], pos: number, side: SideKey): Chunk | null {
  let lo = 0;
  let hi = chunks.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    const c = chunks[mid];
    const from = side === 'a' ? c.fromA : c.fromB;
    const to = side === 'a' ? c.toA : c.toB;
    if (pos < from) hi = mid;
    else if (pos >= to) lo = mid + 1;
    else return c;
  }
  return null;
}

/** A gutter with a symbol and a spoken word for every added, removed or changed line. */
function changeMarks(side: SideKey, words: MarkWords): Extension {
  const marks = {
    added: new LineMark(words.addedMark, words.added, 'added'),
    removed: new LineMark(words.removedMark, words.removed, 'removed'),
    changed: new LineMark(words.changedMark, words.changed, 'changed'),
  };
  return gutter({
    class: 'tc-marks',
    lineMarker(view, line) {
      const chunks = getChunks(view.state)?.chunks;
      if (!chunks) return null;
      const kind = lineKind(chunks, line.from, side);
      return kind ? marks[kind] : null;
    },
    lineMarkerChange: (update) => getChunks(update.startState)?.chunks !== getChunks(update.state)?.chunks,
    initialSpacer: () => marks.changed,
  });
}

/** The kind of change a line of `side` is part of, or null for an unchanged line. */
function lineKind(chunks: readonly Chunk[], pos: number, side: SideKey): 'added' | 'removed' | 'changed' | null {
  const c = chunkAt(chunks, pos, side);
  if (!c) return null;
  if (side === 'a') return c.fromB === c.toB ? 'removed' : 'changed';
  return c.fromA === c.toA ? 'added' : 'changed';
}

/**
 * The gutter is hidden from screen readers, so each changed line on screen also carries its kind
 * in words, which the style sheet reads out of sight before the line's text.
 */
function spokenLines(side: SideKey, words: MarkWords): Extension {
  const lines = {
    added: Decoration.line({ attributes: { 'data-tc-word': words.added } }),
    removed: Decoration.line({ attributes: { 'data-tc-word': words.removed } }),
    changed: Decoration.line({ attributes: { 'data-tc-word': words.changed } }),
  };
  const build = (view: EditorView): DecorationSet => {
    const chunks = getChunks(view.state)?.chunks;
    if (!chunks?.length) return Decoration.none;
    const ranges = [];
    for (const { from, to } of view.visibleRanges) {
      for (let pos = from; pos <= to; ) {
        const line = view.state.doc.lineAt(pos);
        const kind = lineKind(chunks, line.from, side);
        if (kind) ranges.push(lines[kind].range(line.from));
        pos = line.to + 1;
      }
    }
    return Decoration.set(ranges);
  };
  return ViewPlugin.fromClass(
    class {
      decorations: DecorationSet;
      constructor(view: EditorView) {
        this.decorations = build(view);
      }
      update(update: ViewUpdate) {
        if (update.docChanged || update.viewportChanged || getChunks(update.startState)?.chunks !== getChunks(update.state)?.chunks) {
          this.decorations = build(update.view);
        }
      }
    },
    { decorations: (plugin) => plugin.decorations },
  );
}

/**
 * The merge view's folded runs ("N unchanged lines", and "N more lines" inside a long removed
 * run) are clickable only: this makes each one on screen a stop for Tab that Enter or Space
 * opens, leaving the cursor where it was.
 */
const foldsByKeyboard = ViewPlugin.fromClass(
  class {
    private readonly observer: MutationObserver;
    constructor(readonly view: EditorView) {
      this.observer = new MutationObserver(() => this.mark());
      this.observer.observe(view.contentDOM, { childList: true, subtree: true });
      this.mark();
    }
    mark() {
      for (const fold of this.view.contentDOM.querySelectorAll<HTMLElement>('.cm-collapsedLines:not([tabindex])')) {
        fold.tabIndex = 0;
        fold.addEventListener('keydown', (event) => {
          if (event.key !== 'Enter' && event.key !== ' ') return;
          // Handled here, so the editor does not type the key too.
          event.preventDefault();
          const pos = this.view.posAtDOM(fold);
          fold.click();
          this.view.dispatch({ selection: { anchor: Math.min(pos, this.view.state.doc.length) } });
          this.view.focus();
        });
      }
    }
    destroy() {
      this.observer.disconnect();
    }
  },
);

const darkHighlight = HighlightStyle.define([
  { tag: tags.keyword, color: '#ff7b72' },
  { tag: [tags.name, tags.deleted, tags.character, tags.macroName], color: '#e6edf3' },
  { tag: [tags.function(tags.variableName), tags.labelName], color: '#d2a8ff' },
  { tag: [tags.color, tags.constant(tags.name), tags.standard(tags.name)], color: '#79c0ff' },
  { tag: [tags.definition(tags.name), tags.separator], color: '#ffa657' },
  { tag: [tags.typeName, tags.className, tags.number, tags.changed, tags.annotation, tags.modifier, tags.self, tags.namespace], color: '#79c0ff' },
  { tag: [tags.operator, tags.operatorKeyword, tags.url, tags.escape, tags.regexp, tags.link, tags.special(tags.string)], color: '#ff7b72' },
  { tag: [tags.meta, tags.comment], color: '#8b949e', fontStyle: 'italic' },
  { tag: tags.strong, fontWeight: 'bold' },
  { tag: tags.emphasis, fontStyle: 'italic' },
  { tag: tags.heading, fontWeight: 'bold', color: '#79c0ff' },
  { tag: [tags.atom, tags.bool, tags.special(tags.variableName)], color: '#79c0ff' },
  { tag: [tags.processingInstruction, tags.string, tags.inserted], color: '#a5d6ff' },
  { tag: tags.invalid, color: '#ffa198' },
]);

function prefersDark(): boolean {
  return typeof matchMedia === 'function' && matchMedia('(prefers-color-scheme: dark)').matches;
}

/** The language support for a file name, loaded on first use; null when none fits. */
export async function languageFor(name: string): Promise<Extension | null> {
  const description = LanguageDescription.matchFilename(languages, name);
  if (!description) return null;
  try {
    return await description.load();
  } catch {
    return null;
  }
}

export interface EditorSetup {
  readOnly: boolean;
  label: string;
  words: MarkWords;
  side: SideKey;
  /** Keys the page handles that must win over the editor's own (moving lines on Alt+↑/↓). */
  keys: readonly { key: string; run: () => boolean }[];
  language: Compartment;
  /** CodeMirror's own words in the page's language. */
  phrases: Record<string, string>;
  /** Lines whose ending differs from the file's usual one. */
  endings: ReadonlyMap<number, number>;
  onFocus: () => void;
  onChange: () => void;
}

/** The extensions of one editor of the compare. */
export function editorExtensions(setup: EditorSetup): Extension {
  return [
    Prec.highest(keymap.of(setup.keys.map((k) => ({ key: k.key, run: k.run, preventDefault: true })))),
    lineNumbers(),
    changeMarks(setup.side, setup.words),
    spokenLines(setup.side, setup.words),
    foldsByKeyboard,
    highlightActiveLineGutter(),
    highlightSpecialChars(),
    history(),
    drawSelection(),
    highlightActiveLine(),
    highlightSelectionMatches(),
    search({ top: true }),
    keymap.of([...defaultKeymap, ...historyKeymap, ...searchKeymap]),
    syntaxHighlighting(prefersDark() ? darkHighlight : defaultHighlightStyle, { fallback: true }),
    EditorView.darkTheme.of(prefersDark()),
    EditorState.phrases.of(setup.phrases),
    setup.language.of([]),
    keepEndings(setup.endings),
    EditorState.readOnly.of(setup.readOnly),
    EditorView.contentAttributes.of({ 'aria-label': setup.label }),
    EditorView.domEventHandlers({ focus: () => void setup.onFocus() }),
    EditorView.updateListener.of((update) => {
      if (update.docChanged) setup.onChange();
    }),
  ];
}

/**
 * The merge view's diff function: the changes computed elsewhere for the documents it starts
 * from (its first diff, made while it is built), then `diff` for the surroundings of each edit.
 * The merge view hands its diff whole texts; their lengths tell the first diff from a later one
 * without comparing them.
 */
export function startingWith(
  changes: readonly CharChange[],
  lengthA: number,
  lengthB: number,
  diff: (a: string, b: string) => readonly CharChange[],
): (a: string, b: string) => readonly Change[] {
  const toChanges = (list: readonly CharChange[]) => list.map((c) => new Change(c.fromA, c.toA, c.fromB, c.toB));
  let first: readonly CharChange[] | null = changes;
  return (a, b) => {
    const initial = first;
    first = null;
    return toChanges(initial && a.length === lengthA && b.length === lengthB ? initial : diff(a, b));
  };
}

/** The ending of one line that differs from the file's usual one, kept at its line break. */
class EndingMark extends RangeValue {
  constructor(readonly code: number) {
    super();
  }
  override eq(other: EndingMark): boolean {
    return other.code === this.code;
  }
}
// Text typed at the end of the line goes before the break, and the mark stays with the break.
EndingMark.prototype.startSide = EndingMark.prototype.endSide = 1;
EndingMark.prototype.point = true;
EndingMark.prototype.mapMode = MapMode.TrackDel;

const marksOf = (exceptions: ReadonlyMap<number, number>) =>
  RangeSet.of([...exceptions].map(([pos, code]) => new EndingMark(code).range(pos)), true);

/** Replaces a document's ending marks (after it is read again). */
export const setEndings = StateEffect.define<ReadonlyMap<number, number>>();

const endingMarks = StateField.define<RangeSet<EndingMark>>({
  create: () => RangeSet.empty,
  update(set, tr) {
    for (const effect of tr.effects) if (effect.is(setEndings)) return marksOf(effect.value);
    return tr.docChanged ? set.map(tr.changes) : set;
  },
});

/** Keeps the lines' own endings (a file of mixed endings) through edits. */
export function keepEndings(exceptions: ReadonlyMap<number, number>): Extension {
  return endingMarks.init(() => marksOf(exceptions));
}

/** The line endings to write now: offset of a "\n" → its ending code, where not the usual. */
export function currentEndings(state: EditorState): Map<number, number> {
  const out = new Map<number, number>();
  const set = state.field(endingMarks, false);
  if (!set) return out;
  for (let it = set.iter(); it.value; it.next()) {
    if (state.doc.sliceString(it.from, it.from + 1) === '\n') out.set(it.from, it.value.code);
  }
  return out;
}

const LINE_BREAK = Text.of(['', '']);

/**
 * A document from a text with "\n" between lines, made a piece of about `step` characters at a
 * time with `pause` between pieces, so a large file never holds the page for long. Splitting on
 * the one character is quicker than the editor's own split on every kind of line break, and
 * the lines share the text's memory.
 */
export async function docInSteps(text: string, pause: () => Promise<void>, step = 1 << 20): Promise<Text> {
  let doc: Text | null = null;
  for (let from = 0; ; ) {
    const to = from + step >= text.length ? -1 : text.indexOf('\n', from + step);
    const piece = Text.of(text.slice(from, to < 0 ? undefined : to).split('\n'));
    doc = doc ? doc.append(LINE_BREAK).append(piece) : piece;
    if (to < 0) return doc;
    from = to + 1;
    await pause();
  }
}

/** The line of `starts` (see lineStarts) that holds `pos`: its start and its end. */
function lineOf(starts: Int32Array, pos: number): { from: number; to: number } {
  let lo = 0;
  let hi = starts.length - 2;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (starts[mid] <= pos) lo = mid;
    else hi = mid - 1;
  }
  return { from: starts[lo], to: starts[lo + 1] - 1 };
}

/**
 * Changes grouped into the merge view's chunks as Chunk.build groups them, with each change's
 * lines found in the texts' line starts: Chunk.build finds them in the documents' trees, which
 * in a file of many changes takes a good part of a frame's time many times over.
 */
export function chunksOf(changes: readonly Change[], startsA: Int32Array, startsB: Int32Array, lengthA: number, lengthB: number): Chunk[] {
  const fromLine = (fromA: number, fromB: number): [number, number] => {
    const lineA = lineOf(startsA, fromA);
    const lineB = lineOf(startsB, fromB);
    return lineA.to === fromA && lineB.to === fromB && fromA < lengthA && fromB < lengthB ? [fromA + 1, fromB + 1] : [lineA.from, lineB.from];
  };
  const toLine = (toA: number, toB: number): [number, number] => {
    const lineA = lineOf(startsA, toA);
    const lineB = lineOf(startsB, toB);
    return lineA.from === toA && lineB.from === toB ? [toA, toB] : [lineA.to + 1, lineB.to + 1];
  };
  const chunks: Chunk[] = [];
  for (let i = 0; i < changes.length; i++) {
    const change = changes[i];
    const [fromA, fromB] = fromLine(change.fromA, change.fromB);
    let [toA, toB] = toLine(change.toA, change.toB);
    const inner = [new Change(change.fromA - fromA, change.toA - fromA, change.fromB - fromB, change.toB - fromB)];
    while (i < changes.length - 1) {
      const next = changes[i + 1];
      const [nextA, nextB] = fromLine(next.fromA, next.fromB);
      if (nextA > toA + 1 && nextB > toB + 1) break;
      inner.push(new Change(next.fromA - fromA, next.toA - fromA, next.fromB - fromB, next.toB - fromB));
      [toA, toB] = toLine(next.toA, next.toB);
      i++;
    }
    chunks.push(new Chunk(inner, fromA, Math.max(fromA, toA), fromB, Math.max(fromB, toB)));
  }
  return chunks;
}

/** The texts the compare starts from, as the diff saw them, with their line starts. */
export interface StartingTexts {
  a: string;
  b: string;
  startsA: Int32Array;
  startsB: Int32Array;
}

/**
 * Runs `make` (which builds the merge view) with Chunk.build answering the starting documents'
 * chunks from their texts (chunksOf), so the view is spared turning the documents back into
 * strings and looking every change up in them. The merge view calls Chunk.build while it is
 * built, so the library stays as shipped outside this call; documents other than the starting
 * ones go to the library's own.
 */
export function withStartingChunks<T>(texts: StartingTexts, make: () => T): T {
  const holder = Chunk as unknown as { build: (a: Text, b: Text, conf?: DiffConfig) => readonly Chunk[] };
  const build = holder.build;
  if (typeof build !== 'function') throw new Error('the merge view no longer builds chunks through Chunk.build: check withStartingChunks');
  holder.build = (a, b, conf) =>
    a.length === texts.a.length && b.length === texts.b.length
      ? chunksOf(presentableDiff(texts.a, texts.b, conf), texts.startsA, texts.startsB, texts.a.length, texts.b.length)
      : build.call(Chunk, a, b, conf);
  try {
    return make();
  } finally {
    holder.build = build;
  }
}

export interface CompareView {
  /** The editors: both in side-by-side, B alone in unified (A is then null). */
  a: EditorView | null;
  b: EditorView;
  dom: HTMLElement;
  chunks(): readonly Chunk[];
  /** The left text: A's document, or the original that the unified view compares with. */
  leftDoc(): Text;
  /** Side by side, folds the next batch of unchanged runs; answers whether runs remain. */
  foldMore?: () => boolean;
  destroy(): void;
}

export interface CompareSetup {
  /** Where the view goes; without one it is made off the page (see warmCompare). */
  parent?: HTMLElement;
  unified: boolean;
  collapse: boolean;
  a: { doc: Text; extensions: Extension };
  b: { doc: Text; extensions: Extension };
  /** The changes between the two documents, computed elsewhere. */
  changes: readonly CharChange[];
  /** The documents' texts and line starts. */
  texts: StartingTexts;
  /** How an edit's surroundings are diffed again. */
  diff: (a: string, b: string) => readonly CharChange[];
}

/**
 * Builds a compare of two three-line documents off the page and drops it. A first build costs
 * about twice what later ones do (the engine compiles the editors' code on its first use, and
 * the styles are mounted once), so this is done while the files are diffed, and the build that
 * waits on the diff is the quicker second one.
 */
export function warmCompare(unified: boolean, collapse: boolean, extensions: { a: Extension; b: Extension }): void {
  const a = 'one\ntwo\nthree';
  const b = 'one\nTWO\nthree';
  const starts = Int32Array.of(0, 4, 8, 14);
  buildCompare({
    unified,
    collapse,
    a: { doc: Text.of(a.split('\n')), extensions: extensions.a },
    b: { doc: Text.of(b.split('\n')), extensions: extensions.b },
    changes: [{ fromA: 4, toA: 7, fromB: 4, toB: 7 }],
    texts: { a, b, startsA: starts, startsB: starts },
    diff: () => [],
  }).destroy();
}

/** Builds the merge view, side by side or unified. */
export function buildCompare(setup: CompareSetup): CompareView {
  const collapseUnchanged = setup.collapse ? { margin: 3, minSize: 6 } : undefined;
  const diffConfig = { override: startingWith(setup.changes, setup.a.doc.length, setup.b.doc.length, setup.diff) };
  if (!setup.unified) {
    // The merge view's own folds come all at once; these a batch at a time (foldMore).
    const folds = (side: 'a' | 'b') => (collapseUnchanged ? foldUnchanged(side, collapseUnchanged.margin, collapseUnchanged.minSize) : []);
    const merge = withStartingChunks(setup.texts, () => new MergeView({
      a: { doc: setup.a.doc, extensions: [setup.a.extensions, spacers, folds('a')] },
      b: { doc: setup.b.doc, extensions: [setup.b.extensions, spacers, folds('b')] },
      parent: setup.parent,
      highlightChanges: true,
      gutter: true,
      diffConfig,
    }));
    alignNearViewport(merge);
    return {
      a: merge.a,
      b: merge.b,
      dom: merge.dom,
      chunks: () => merge.chunks,
      leftDoc: () => merge.a.state.doc,
      foldMore: collapseUnchanged ? () => foldMore(merge.a, merge.b) : undefined,
      destroy: () => merge.destroy(),
    };
  }
  const original = setup.a.doc;
  const view = withStartingChunks(setup.texts, () => new EditorView({
    parent: setup.parent,
    state: EditorState.create({
      doc: setup.b.doc,
      extensions: [
        setup.b.extensions,
        unifiedMergeView({
          original,
          highlightChanges: true,
          gutter: true,
          mergeControls: false,
          collapseUnchanged,
          diffConfig,
        }),
      ],
    }),
  }));
  view.dom.classList.add('tc-unified');
  return {
    a: null,
    b: view,
    dom: view.dom,
    chunks: () => getChunks(view.state)?.chunks ?? [],
    leftDoc: () => original,
    destroy: () => view.destroy(),
  };
}
