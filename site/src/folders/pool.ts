// A few Workers that compare file pairs by their bytes; the page asks, they answer.

import type { ByteVerdict } from './bytes';

export interface Job {
  id: number;
  token: string;
  /** Origin of the service ('' for the page's own). */
  base: string;
  left: string;
  right: string;
}

export type JobAnswer =
  | ({ id: number } & ByteVerdict)
  | { id: number; error: { status: number; text: string; side?: 'left' | 'right' } };

/** A failed read of one side: the service's status (0 when it could not be reached) and words. */
export class ReadError extends Error {
  constructor(readonly status: number, readonly text: string, readonly side?: 'left' | 'right') {
    super(text);
  }
}

export class ComparePool {
  private workers: Worker[] = [];
  private next = 0;
  private id = 0;
  private waiting = new Map<number, { resolve: (v: ByteVerdict) => void; reject: (e: unknown) => void }>();

  constructor(
    private readonly token: string,
    private readonly size = 2,
    private readonly makeWorker = () => new Worker(new URL('./compare-worker.ts', import.meta.url), { type: 'module' }),
    private readonly base = '',
  ) {}

  compare(left: string, right: string, signal?: AbortSignal): Promise<ByteVerdict> {
    if (this.workers.length < this.size) {
      const w = this.makeWorker();
      w.onmessage = (ev: MessageEvent<JobAnswer>) => this.answer(ev.data);
      this.workers.push(w);
    }
    const worker = this.workers[this.next++ % this.workers.length];
    const id = ++this.id;
    return new Promise<ByteVerdict>((resolve, reject) => {
      if (signal?.aborted) {
        reject(signal.reason);
        return;
      }
      this.waiting.set(id, { resolve, reject });
      signal?.addEventListener('abort', () => {
        worker.postMessage({ cancel: id });
        this.waiting.delete(id);
        reject(signal.reason);
      }, { once: true });
      worker.postMessage({ id, token: this.token, base: this.base, left, right } satisfies Job);
    });
  }

  private answer(a: JobAnswer): void {
    const w = this.waiting.get(a.id);
    if (!w) return;
    this.waiting.delete(a.id);
    if ('error' in a) w.reject(new ReadError(a.error.status, a.error.text, a.error.side));
    else w.resolve({ same: a.same, offset: a.offset });
  }

  close(): void {
    for (const w of this.workers) w.terminate();
    this.workers = [];
  }
}
