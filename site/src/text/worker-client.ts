// The page's side of the diff worker: one worker per view, a generous hang detector, and the
// same work done on the page's thread where workers are missing (unit tests).
import { type Decoded, decode, sameBytes } from './bytes';
import { computeChanges, unpack } from './changes';
import type { CharChange, DiffOptions } from './diff';
import { diffWorker, withRightText } from './early';

export type WorkerRequest =
  | { kind: 'diff'; id: number; a: string; b: string; options: DiffOptions; timeLimitMs: number; endingsA?: Uint8Array; endingsB?: Uint8Array }
  | { kind: 'open'; id: number; bytesA: Uint8Array; bytesB: Uint8Array; options: DiffOptions; timeLimitMs: number; decodeLimit: number };

export type DiffReply =
  | { id: number; kind: 'diff'; changes: Int32Array; chunks: number; exact: boolean; startsA: Int32Array; startsB: Int32Array; error?: undefined }
  | { id: number; kind: 'diff'; error: string };

/** An open's first answer: both files as text, sent before their diff is done. */
export interface DecodedReply {
  id: number;
  kind: 'decoded';
  /** The bytes sent, handed back. */
  bytesA: Uint8Array;
  bytesB: Uint8Array;
  identical: boolean;
  a: Decoded | null;
  b: Decoded | null;
  error?: undefined;
}

/** Sent just before an open's first answer: the right file's text, which that answer leaves empty. */
export interface TextReply {
  id: number;
  kind: 'text';
  text: string;
  error?: undefined;
}

/** An open's last answer: the diff, when both files are text. */
export interface OpenReply {
  id: number;
  kind: 'open';
  changes?: Int32Array;
  chunks?: number;
  exact?: boolean;
  startsA?: Int32Array;
  startsB?: Int32Array;
  error?: undefined;
}

export interface DiffAnswer {
  changes: CharChange[];
  chunks: number;
  exact: boolean;
  /** Where each line of either text starts (see lineStarts). */
  startsA: Int32Array;
  startsB: Int32Array;
}

/** Two files read as text (null for a side that is not). */
export interface Opened {
  /** The bytes given to `open`, which moved to the worker and back without being copied. */
  bytesA: Uint8Array;
  bytesB: Uint8Array;
  identical: boolean;
  a: Decoded | null;
  b: Decoded | null;
}

/**
 * An open under way: the files as text come first, so the page can make its documents while the
 * worker diffs them; then the diff (null unless both are text).
 */
export interface OpenAnswer {
  opened: Promise<Opened>;
  diff: Promise<DiffAnswer | null>;
}

type Pending = {
  resolve: (reply: DiffReply | OpenReply) => void;
  reject: (e: Error) => void;
  timer: ReturnType<typeof setTimeout>;
  decoded?: (reply: DecodedReply) => void;
  /** The right file's text, come ahead of the open's first answer. */
  text?: string;
};

export class DiffWorker {
  private worker: Worker | null = null;
  private next = 1;
  private pending = new Map<number, Pending>();
  /** Rejects what adopt waits for. */
  private stopped: (() => void)[] = [];

  constructor() {
    // Started now, its code loads while the files are read.
    if (typeof Worker !== 'undefined') this.worker = this.start();
  }

  /** Diffs two texts. */
  async run(a: string, b: string, options: DiffOptions, timeLimitMs = 5_000, endingsA?: Uint8Array, endingsB?: Uint8Array): Promise<DiffAnswer> {
    if (typeof Worker === 'undefined') return computeChanges(a, b, options, timeLimitMs, endingsA, endingsB);
    const reply = (await this.send({ kind: 'diff', id: 0, a, b, options, timeLimitMs, endingsA, endingsB }, timeLimitMs)) as DiffReply;
    if (reply.error !== undefined) throw new Error(reply.error);
    return { changes: unpack(reply.changes), chunks: reply.chunks, exact: reply.exact, startsA: reply.startsA, startsB: reply.startsB };
  }

  /** Reads two files' bytes as text (each up to `decodeLimit` bytes) and diffs them. */
  open(bytesA: Uint8Array, bytesB: Uint8Array, options: DiffOptions, timeLimitMs: number, decodeLimit: number): OpenAnswer {
    if (typeof Worker === 'undefined') {
      const a = bytesA.length <= decodeLimit ? decode(bytesA) : null;
      const b = bytesB.length <= decodeLimit ? decode(bytesB) : null;
      const endings = !options.ignoreLineEndings;
      const diff = a && b ? computeChanges(a.text, b.text, options, timeLimitMs, endings ? a.endings : undefined, endings ? b.endings : undefined) : null;
      return { opened: Promise.resolve({ bytesA, bytesB, identical: sameBytes(bytesA, bytesB), a, b }), diff: Promise.resolve(diff) };
    }
    let decoded!: (reply: DecodedReply) => void;
    const first = new Promise<DecodedReply>((resolve) => (decoded = resolve));
    // Copying tens of megabytes to the worker would hold the page; moved, they cost nothing.
    const last = this.send({ kind: 'open', id: 0, bytesA, bytesB, options, timeLimitMs, decodeLimit }, timeLimitMs, buffersOf(bytesA, bytesB), decoded);
    return answerOf(Promise.race([first, last]), last);
  }

  /** The answers to an open asked of this worker before it was handed over (see openEarly). */
  adopt(early: { decoded: Promise<DecodedReply>; reply: Promise<OpenReply | DiffReply> }, timeLimitMs: number): OpenAnswer {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const hang = new Promise<never>((_, reject) => {
      timer = setTimeout(() => reject(new Error('the diff did not finish')), Math.max(60_000, timeLimitMs * 4));
    });
    let stop: (() => void) | undefined;
    const stopped = new Promise<never>((_, reject) => this.stopped.push((stop = () => reject(new Error('stopped')))));
    const last = Promise.race([early.reply, hang, stopped]);
    const done = () => {
      clearTimeout(timer);
      this.stopped = this.stopped.filter((s) => s !== stop);
    };
    last.then(done, done);
    return answerOf(Promise.race([early.decoded, last]), last);
  }

  stop(): void {
    this.worker?.terminate();
    this.worker = null;
    for (const reject of this.stopped.splice(0)) reject();
    for (const p of this.pending.values()) {
      clearTimeout(p.timer);
      p.reject(new Error('stopped'));
    }
    this.pending.clear();
  }

  private send(request: WorkerRequest, timeLimitMs: number, transfer: Transferable[] = [], decoded?: (reply: DecodedReply) => void): Promise<DiffReply | OpenReply> {
    this.worker ??= this.start();
    const id = this.next++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error('the diff did not finish'));
      }, Math.max(60_000, timeLimitMs * 4));
      this.pending.set(id, { resolve, reject, timer, decoded });
      this.worker!.postMessage({ ...request, id }, transfer);
    });
  }

  private start(): Worker {
    const worker = diffWorker();
    worker.onmessage = (event: MessageEvent<DiffReply | OpenReply | DecodedReply | TextReply>) => {
      const reply = event.data;
      const p = this.pending.get(reply.id);
      if (!p) return;
      if (reply.kind === 'text') {
        p.text = reply.text;
        return;
      }
      if (reply.kind === 'decoded') {
        p.decoded?.(withRightText(reply, p.text));
        p.text = undefined;
        return;
      }
      this.pending.delete(reply.id);
      clearTimeout(p.timer);
      p.resolve(reply);
    };
    worker.onerror = (event) => {
      for (const p of this.pending.values()) {
        clearTimeout(p.timer);
        p.reject(new Error(event.message || 'the diff worker failed'));
      }
      this.pending.clear();
    };
    return worker;
  }
}

/**
 * An open's answers from the worker's two messages. The last may come alone: an error, or a
 * worker that stopped, answers both.
 */
function answerOf(first: Promise<DecodedReply | OpenReply | DiffReply>, last: Promise<OpenReply | DiffReply>): OpenAnswer {
  const opened = first.then((reply): Opened => {
    if (reply.error !== undefined) throw new Error(reply.error);
    if (reply.kind !== 'decoded') throw new Error('the diff worker answered out of turn');
    return { bytesA: reply.bytesA, bytesB: reply.bytesB, identical: reply.identical, a: reply.a, b: reply.b };
  });
  const diff = last.then((reply): DiffAnswer | null => {
    if (reply.error !== undefined) throw new Error(reply.error);
    if (reply.kind !== 'open') throw new Error('the diff worker answered out of turn');
    return reply.changes ? { changes: unpack(reply.changes), chunks: reply.chunks!, exact: reply.exact!, startsA: reply.startsA!, startsB: reply.startsB! } : null;
  });
  // Whoever finds the files are not both text never asks for the diff.
  diff.catch(() => {});
  return { opened, diff };
}

/** The buffers behind two byte arrays, each once: what can move to or from the worker. */
export function buffersOf(...arrays: Uint8Array[]): Transferable[] {
  return [...new Set(arrays.map((a) => a.buffer as ArrayBuffer))];
}
