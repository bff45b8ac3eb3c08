// The page's side of the diff worker: one worker per view, one request at a time (a newer
// request makes the older one's answer stale), and a generous hang detector.
import type { CharChange, DiffOptions } from './diff';
import { computeChanges, unpack } from './changes';

export interface DiffRequest {
  id: number;
  a: string;
  b: string;
  options: DiffOptions;
  timeLimitMs: number;
  endingsA?: Uint8Array;
  endingsB?: Uint8Array;
}

export type DiffReply =
  | { id: number; changes: Int32Array; chunks: number; exact: boolean; error?: undefined }
  | { id: number; error: string };

export interface DiffAnswer {
  changes: CharChange[];
  chunks: number;
  exact: boolean;
}

export class DiffWorker {
  private worker: Worker | null = null;
  private next = 1;
  private pending = new Map<number, { resolve: (a: DiffAnswer) => void; reject: (e: Error) => void; timer: ReturnType<typeof setTimeout> }>();

  /** Diffs off the page's thread; where workers are missing (tests), on it. */
  run(a: string, b: string, options: DiffOptions, timeLimitMs = 5_000, endingsA?: Uint8Array, endingsB?: Uint8Array): Promise<DiffAnswer> {
    if (typeof Worker === 'undefined') {
      const r = computeChanges(a, b, options, timeLimitMs, endingsA, endingsB);
      return Promise.resolve(r);
    }
    this.worker ??= this.start();
    const id = this.next++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error('the diff did not finish'));
      }, Math.max(60_000, timeLimitMs * 4));
      this.pending.set(id, { resolve, reject, timer });
      const request: DiffRequest = { id, a, b, options, timeLimitMs, endingsA, endingsB };
      this.worker!.postMessage(request);
    });
  }

  stop(): void {
    this.worker?.terminate();
    this.worker = null;
    for (const p of this.pending.values()) {
      clearTimeout(p.timer);
      p.reject(new Error('stopped'));
    }
    this.pending.clear();
  }

  private start(): Worker {
    const worker = new Worker(new URL('./diff.worker.ts', import.meta.url), { type: 'module' });
    worker.onmessage = (event: MessageEvent<DiffReply>) => {
      const reply = event.data;
      const p = this.pending.get(reply.id);
      if (!p) return;
      this.pending.delete(reply.id);
      clearTimeout(p.timer);
      if (reply.error !== undefined) p.reject(new Error(reply.error));
      else p.resolve({ changes: unpack(reply.changes), chunks: reply.chunks, exact: reply.exact });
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
