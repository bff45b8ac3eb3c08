// The side-by-side compare's folded unchanged runs, as the merge view's collapseUnchanged draws
// them, but not all at once: the merge view folds every run while it makes its editors, and
// with thousands of changes that alone held the page for a tenth of a second and more. Here the
// runs of the first changes fold as the editors are made, and the rest a batch at a time in
// tasks after (foldMore). A click on a fold opens it on both sides, as in the merge view.
import { type Chunk, getChunks, mergeViewSiblings, uncollapseUnchanged } from '@codemirror/merge';
import { type EditorState, type Extension, Facet, type Range, StateEffect, StateField } from '@codemirror/state';
import { Decoration, type DecorationSet, EditorView, WidgetType } from '@codemirror/view';

/** Unchanged runs folded as the editors are made, and then in each batch. */
export const FOLD_BATCH = 500;

class FoldWidget extends WidgetType {
  constructor(readonly lines: number) {
    super();
  }
  override eq(other: FoldWidget): boolean {
    return this.lines === other.lines;
  }
  override toDOM(view: EditorView): HTMLElement {
    const outer = document.createElement('div');
    outer.role = 'button';
    outer.className = 'cm-collapsedLines';
    outer.textContent = view.state.phrase('$ unchanged lines', this.lines);
    outer.addEventListener('click', (event) => {
      const pos = view.posAtDOM(event.target as Node);
      view.dispatch({ effects: uncollapseUnchanged.of(pos) });
      const siblings = mergeViewSiblings(view);
      const chunks = getChunks(view.state);
      if (!siblings || !chunks) return;
      const isA = siblings.a === view;
      (isA ? siblings.b : siblings.a).dispatch({ effects: uncollapseUnchanged.of(otherSide(pos, chunks.chunks, isA)) });
    });
    return outer;
  }
  override ignoreEvent(event: Event): boolean {
    return event instanceof MouseEvent;
  }
  override get estimatedHeight(): number {
    return 27;
  }
}

/** Where a position between changes on one side stands on the other. */
function otherSide(pos: number, chunks: readonly Chunk[], isA: boolean): number {
  let ours = 0;
  let theirs = 0;
  for (const chunk of chunks) {
    if ((isA ? chunk.fromA : chunk.fromB) >= pos) break;
    [ours, theirs] = isA ? [chunk.toA, chunk.toB] : [chunk.toB, chunk.toA];
  }
  return theirs + (pos - ours);
}

/** Folds the runs before changes [from, to) of the chunks (to = chunks.length + 1: the run after the last too). */
const foldRuns = StateEffect.define<{ from: number; to: number }>();

interface Folds {
  deco: DecorationSet;
  /** The runs before changes up to this one are folded (or left open on purpose). */
  done: number;
}

function runs(state: EditorState, side: 'a' | 'b', margin: number, minLines: number, from: number, to: number): Range<Decoration>[] {
  const chunks = getChunks(state)?.chunks ?? [];
  const isA = side === 'a';
  const out: Range<Decoration>[] = [];
  const doc = state.doc;
  for (let i = from; i < Math.min(to, chunks.length + 1); i++) {
    const chunk = i < chunks.length ? chunks[i] : null;
    const before = i > 0 ? chunks[i - 1] : null;
    const prevLine = before ? doc.lineAt(Math.min(doc.length, isA ? before.toA : before.toB)).number : 1;
    const foldFrom = i ? prevLine + margin : 1;
    const foldTo = chunk ? doc.lineAt(isA ? chunk.fromA : chunk.fromB).number - 1 - margin : doc.lines;
    const lines = foldTo - foldFrom + 1;
    if (lines >= minLines) {
      out.push(Decoration.replace({ widget: new FoldWidget(lines), block: true }).range(doc.line(foldFrom).from, doc.line(foldTo).to));
    }
  }
  return out;
}

/** The folds of one side of a side-by-side compare. */
export function foldUnchanged(side: 'a' | 'b', margin: number, minLines: number): Extension {
  const first = (state: EditorState): Folds =>
    getChunks(state) ? { deco: Decoration.set(runs(state, side, margin, minLines, 0, FOLD_BATCH)), done: FOLD_BATCH } : { deco: Decoration.none, done: 0 };
  const field = StateField.define<Folds>({
    create: (state) => first(state),
    update(folds, tr) {
      const chunks = getChunks(tr.state)?.chunks;
      // The merge view adds its chunks to the editors' states after making them.
      if (chunks && !getChunks(tr.startState)) return first(tr.state);
      let { deco, done } = folds;
      deco = deco.map(tr.changes);
      for (const e of tr.effects) {
        if (e.is(uncollapseUnchanged)) deco = deco.update({ filter: (from) => from !== e.value });
        else if (e.is(foldRuns) && e.value.from === done) {
          deco = deco.update({ add: runs(tr.state, side, margin, minLines, e.value.from, e.value.to) });
          done = e.value.to;
        }
      }
      if (chunks !== getChunks(tr.startState)?.chunks) {
        // An edit that reaches into a fold opens it; runs not yet folded stay open.
        done = Infinity;
        if (deco.size && chunks) {
          const touched: number[] = [];
          for (const c of chunks) deco.between(side === 'a' ? c.fromA : c.fromB, side === 'a' ? c.toA : c.toB, (from) => void touched.push(from));
          if (touched.length) deco = deco.update({ filter: (from) => !touched.includes(from) });
        }
      }
      return deco === folds.deco && done === folds.done ? folds : { deco, done };
    },
    provide: (f) => EditorView.decorations.from(f, (folds) => folds.deco),
  });
  return [field, foldsOf.of(field)];
}

const foldsOf = Facet.define<StateField<Folds>, StateField<Folds> | null>({ combine: (values) => values[0] ?? null });

/**
 * Folds the next batch of runs in both editors; answers whether runs remain. Nothing is folded
 * once an edit has changed the chunks.
 */
export function foldMore(a: EditorView, b: EditorView): boolean {
  const field = a.state.facet(foldsOf);
  const chunks = getChunks(a.state)?.chunks;
  if (!field || !chunks) return false;
  const done = a.state.field(field).done;
  if (done > chunks.length) return false;
  const batch = { from: done, to: done + FOLD_BATCH };
  a.dispatch({ effects: foldRuns.of(batch) });
  b.dispatch({ effects: foldRuns.of(batch) });
  return batch.to <= chunks.length;
}
