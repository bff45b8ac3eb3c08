// Keeps the two sides of the merge view aligned: a spacer under a changed run on the shorter
// side, so the unchanged lines after it face each other. The merge view measures this over every
// chunk of the documents on each scroll step, which with thousands of chunks costs a frame's time
// many times over; here a pass while scrolling aligns only the chunks around the viewports and
// keeps the spacers elsewhere, and a whole pass runs when the documents or the view's settings
// change. Spacer, the pass's loop and the spacer comparison come from @codemirror/merge 6.13's
// updateSpacers, under its licence:
//
// MIT License
//
// Copyright (C) 2018-2022 by Marijn Haverbeke <marijn@haverbeke.berlin> and others
//
// Permission is hereby granted, free of charge, to any person obtaining a copy
// of this software and associated documentation files (the "Software"), to deal
// in the Software without restriction, including without limitation the rights
// to use, copy, modify, merge, publish, distribute, sublicense, and/or sell
// copies of the Software, and to permit persons to whom the Software is
// furnished to do so, subject to the following conditions:
//
// The above copyright notice and this permission notice shall be included in
// all copies or substantial portions of the Software.
//
// THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR
// IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,
// FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE
// AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER
// LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,
// OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN
// THE SOFTWARE.
import type { Chunk, MergeView } from '@codemirror/merge';
import { type Range, RangeSetBuilder, StateEffect, StateField } from '@codemirror/state';
import { Decoration, type DecorationSet, EditorView, WidgetType } from '@codemirror/view';

class Spacer extends WidgetType {
  constructor(readonly height: number) {
    super();
  }
  override eq(other: Spacer): boolean {
    return this.height === other.height;
  }
  override toDOM(): HTMLElement {
    const elt = document.createElement('div');
    elt.className = 'cm-mergeSpacer';
    elt.style.height = `${this.height}px`;
    return elt;
  }
  override updateDOM(dom: HTMLElement): boolean {
    dom.style.height = `${this.height}px`;
    return true;
  }
  override get estimatedHeight(): number {
    return this.height;
  }
  override ignoreEvent(): boolean {
    return false;
  }
}

const setSpacers = StateEffect.define<DecorationSet>({ map: (value, mapping) => value.map(mapping) });

/** The spacers of one side; each editor of a side-by-side compare carries it. */
export const spacers = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(set, tr) {
    for (const e of tr.effects) if (e.is(setSpacers)) return e.value;
    return set.map(tr.changes);
  },
  provide: (f) => EditorView.decorations.from(f),
});

const EPSILON = 0.01;
// Unchanged lines closer than a pixel count as aligned: the sides' heights differ by fractions
// of a pixel until both have measured the lines on screen, and spacers for those would come and
// go on every scroll step, each time redrawing both editors. The difference is carried to the
// next unchanged range, so it never adds up to a pixel.
const SNAP = 1;
const spacer = (height: number, side: number) => Decoration.widget({ widget: new Spacer(height), block: true, side });
const heightOf = (d: Decoration) => (d.spec.widget as Spacer).height;

function sameSpacers(a: DecorationSet, b: DecorationSet): boolean {
  if (a.size !== b.size) return false;
  const iA = a.iter();
  const iB = b.iter();
  while (iA.value) {
    if (iA.from !== iB.from || !iB.value || Math.abs(heightOf(iA.value) - heightOf(iB.value)) > 1) return false;
    iA.next();
    iB.next();
  }
  return true;
}

/** The first chunk index whose `key` is not below `pos` (chunks are in document order). */
function firstFrom(chunks: readonly Chunk[], pos: number, key: (c: Chunk) => number): number {
  let lo = 0;
  let hi = chunks.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (key(chunks[mid]) < pos) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

export interface Span {
  from: number;
  to: number;
}

/**
 * The chunks [from, to) a pass aligns for these viewports: every chunk that reaches into either
 * viewport and one more on each side, so the unchanged lines at both edges of the screen are
 * aligned too. A window starting on the first line of either document starts at the first chunk.
 */
export function chunkWindow(chunks: readonly Chunk[], vpA: Span, vpB: Span): { from: number; to: number } {
  let from = Math.max(0, Math.min(firstFrom(chunks, vpA.from, (c) => c.toA), firstFrom(chunks, vpB.from, (c) => c.toB)) - 1);
  const to = Math.min(chunks.length, Math.max(firstFrom(chunks, vpA.to + 1, (c) => c.fromA), firstFrom(chunks, vpB.to + 1, (c) => c.fromB)) + 1);
  if (from > 0 && (chunks[from - 1].toA === 0 || chunks[from - 1].toB === 0)) from = 0;
  return { from, to };
}

/**
 * Aligns the sides over the chunks near the viewports, or over all of them when `whole`. Old
 * spacers outside the aligned stretch stay.
 */
export function alignSides(a: EditorView, b: EditorView, chunks: readonly Chunk[], whole: boolean): void {
  const span = whole ? { from: 0, to: chunks.length } : chunkWindow(chunks, a.viewport, b.viewport);
  const throughEnd = span.to === chunks.length;
  const vpA = a.viewport;
  const vpB = b.viewport;
  const oldA = a.state.field(spacers);
  const oldB = b.state.field(spacers);
  const newA: Range<Decoration>[] = [];
  const newB: Range<Decoration>[] = [];
  let posA = span.from === 0 ? 0 : chunks[span.from - 1].toA;
  let posB = span.from === 0 ? 0 : chunks[span.from - 1].toB;
  const startA = posA;
  const startB = posB;
  let offA = 0;
  let offB = 0;
  if (span.from === 0) {
    const diffTop = b.documentTop - a.documentTop;
    if (diffTop > 0.5) newA.push(spacer(diffTop, -1).range(0));
    else if (diffTop < -0.5) newB.push(spacer(-diffTop, -1).range(0));
  }
  const spacersA = oldA.iter(startA);
  const spacersB = oldB.iter(startB);
  for (let chunkI = span.from; ; chunkI++) {
    const chunk = chunkI < chunks.length ? chunks[chunkI] : null;
    const endA = chunk ? chunk.fromA : a.state.doc.length;
    const endB = chunk ? chunk.fromB : b.state.doc.length;
    // A range at posA/posB is unchanged, must be aligned.
    if (posA < endA) {
      const heightA = a.lineBlockAt(posA).top + offA;
      const heightB = b.lineBlockAt(posB).top + offB;
      const diff = heightA - heightB;
      if (diff <= -SNAP) {
        offA -= diff;
        newA.push(spacer(-diff, -1).range(posA));
      } else if (diff >= SNAP) {
        offB += diff;
        newB.push(spacer(diff, -1).range(posB));
      }
    }
    // A viewport that starts inside a long unchanged range (on both sides) gets a sync of its
    // own, so estimated heights above it cannot misalign it.
    if (endA > posA + 1000 && posA < vpA.from && endA > vpA.from && posB < vpB.from && endB > vpB.from) {
      const off = Math.max(vpA.from - posA, vpB.from - posB);
      posA += off;
      posB += off;
      chunkI--;
    } else if (!chunk || chunkI >= span.to) {
      break;
    } else {
      posA = chunk.toA;
      posB = chunk.toB;
    }
    while (spacersA.value && spacersA.from < posA) {
      offA -= heightOf(spacersA.value);
      spacersA.next();
    }
    while (spacersB.value && spacersB.from < posB) {
      offB -= heightOf(spacersB.value);
      spacersB.next();
    }
  }
  // The aligned stretch on each side: old spacers in it are replaced, the others kept.
  const lastA = throughEnd ? a.state.doc.length : posA;
  const lastB = throughEnd ? b.state.doc.length : posB;
  const keptA = kept(oldA, startA, lastA, a.state.doc.length);
  const keptB = kept(oldB, startB, lastB, b.state.doc.length);
  // The spacer after the last line, so both sides end together: measured again when the pass
  // reaches the end, kept while it aligns a stretch above (the heights below the screen are
  // estimates until seen, and chasing them would redraw both editors on every step).
  let endA = keptA.end;
  let endB = keptB.end;
  if (throughEnd) {
    // The height each side has without any spacer, plus the spacers it keeps and gains.
    const heightA = a.contentHeight - total(oldA) + total(keptA.before) + total(keptA.after) + total(newA);
    const heightB = b.contentHeight - total(oldB) + total(keptB.before) + total(keptB.after) + total(newB);
    const docDiff = heightA - heightB;
    endA = docDiff < -EPSILON ? [spacer(-docDiff, 1).range(a.state.doc.length)] : [];
    endB = docDiff > EPSILON ? [spacer(docDiff, 1).range(b.state.doc.length)] : [];
  }
  const decoA = build([keptA.before, newA, keptA.after, endA]);
  const decoB = build([keptB.before, newB, keptB.after, endB]);
  if (!sameSpacers(decoA, oldA)) a.dispatch({ effects: setSpacers.of(decoA) });
  if (!sameSpacers(decoB, oldB)) b.dispatch({ effects: setSpacers.of(decoB) });
}

/** The old spacers before `from` and after `to`, and the one after the last line. */
function kept(set: DecorationSet, from: number, to: number, length: number): Record<'before' | 'after' | 'end', Range<Decoration>[]> {
  const before: Range<Decoration>[] = [];
  const after: Range<Decoration>[] = [];
  const end: Range<Decoration>[] = [];
  for (const it = set.iter(); it.value; it.next()) {
    if (it.from === length && it.value.startSide > 0) end.push(it.value.range(it.from));
    else if (it.from < from) before.push(it.value.range(it.from));
    else if (it.from > to) after.push(it.value.range(it.from));
  }
  return { before, after, end };
}

function total(ranges: DecorationSet | Range<Decoration>[]): number {
  let sum = 0;
  if (Array.isArray(ranges)) {
    for (const r of ranges) sum += heightOf(r.value);
  } else {
    for (const it = ranges.iter(); it.value; it.next()) sum += heightOf(it.value);
  }
  return sum;
}

function build(parts: Range<Decoration>[][]): DecorationSet {
  const builder = new RangeSetBuilder<Decoration>();
  for (const part of parts) for (const r of part) builder.add(r.from, r.to, r.value);
  return builder.finish();
}

/**
 * Has `merge` align its sides with `alignSides` instead of its own pass over every chunk. The
 * merge view measures through its `measure` method, from its frame callback and from each
 * editor's update listener, and says in `mustMeasure` when the documents or its settings
 * changed; this replaces that method on the one instance, so the library stays as shipped. Both
 * editors must carry `spacers`.
 */
export function alignNearViewport(merge: MergeView): void {
  const inner = merge as unknown as { measure?: () => void; mustMeasure: boolean; topA: number; topB: number };
  if (typeof inner.measure !== 'function' || typeof inner.mustMeasure !== 'boolean') {
    throw new Error('the merge view no longer measures through measure(): check alignNearViewport');
  }
  let aligning = false;
  let later: ReturnType<typeof setTimeout> | undefined;
  let frame = 0;
  const align = (whole: boolean) => {
    aligning = true;
    try {
      alignSides(merge.a, merge.b, merge.chunks, whole);
    } finally {
      aligning = false;
    }
  };
  inner.measure = () => {
    // Our own spacer change comes back through the update listener: nothing more to align.
    if (aligning) return;
    const whole = inner.mustMeasure || inner.topA !== merge.a.scrollDOM.offsetTop || inner.topB !== merge.b.scrollDOM.offsetTop;
    inner.topA = merge.a.scrollDOM.offsetTop;
    inner.topB = merge.b.scrollDOM.offsetTop;
    inner.mustMeasure = false;
    if (!whole) {
      // Called when either editor's viewport or heights changed: on a scroll, the first editor
      // has measured its new lines and the other not yet, and aligning now would put spacers
      // for the difference, to take them out again a moment later, redrawing both each time.
      // Both have measured by the frame's callbacks, which run before it is painted.
      if (!frame) {
        frame = requestAnimationFrame(() => {
          frame = 0;
          if (merge.dom.isConnected) align(false);
        });
      }
      return;
    }
    if (merge.chunks.length <= WHOLE_AT_ONCE) {
      align(true);
      return;
    }
    // Many chunks: what is on screen now, the rest in a task of its own, so the frame that
    // shows the compare does not also measure every chunk of the file.
    align(false);
    clearTimeout(later);
    later = setTimeout(() => {
      if (merge.dom.isConnected) align(true);
    }, 0);
  };
}

/** Up to this many chunks, a whole pass runs in the frame that asks for it. */
export const WHOLE_AT_ONCE = 500;
