// The page's side of the table worker: each request gets its own id and the reply bearing it.
// The worker answers in the order it was asked, so a later layout always follows an earlier one.
import { watchWorker } from '../shared/worker';
import type { TableReply, TableRequest } from './work';

/** A worker, or one end of a MessageChannel in tests. */
export interface Port {
  onmessage: ((event: MessageEvent<TableReply>) => void) | null;
  postMessage(message: TableRequest, transfer: Transferable[]): void;
  /** A worker's `error` and `messageerror`: heard so a worker that dies never leaves a request waiting. */
  addEventListener?(type: 'error' | 'messageerror', listener: (event: Event) => void): void;
}

type Pending = { resolve: (reply: TableReply) => void; reject: (error: Error) => void };

// Requests without their id, each kind keeping its own fields.
type Ask = TableRequest extends infer R ? (R extends TableRequest ? Omit<R, 'id'> : never) : never;

export class TableClient {
  private next = 1;
  private pending = new Map<number, Pending>();
  /** Set once the worker failed: every later request fails with it at once. */
  private failed: Error | null = null;

  /** `died` is what a person reads when the worker fails without answering. */
  constructor(
    private readonly port: Port,
    died = 'the table worker failed',
  ) {
    port.onmessage = (event) => {
      const reply = event.data;
      const p = this.pending.get(reply.id);
      if (!p) return;
      this.pending.delete(reply.id);
      p.resolve(reply);
    };
    watchWorker(port, died, (error) => this.fail(error));
  }

  ask(request: Ask, transfer: Transferable[] = []): Promise<TableReply> {
    if (this.failed) return Promise.reject(this.failed);
    const id = this.next++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.port.postMessage({ ...request, id } as TableRequest, transfer);
    });
  }

  /** Every request still waiting, and every later one, fails with `error` (the worker died, or the page is closing). */
  fail(error: Error): void {
    this.failed ??= error;
    for (const p of this.pending.values()) p.reject(error);
    this.pending.clear();
  }
}

/** The bytes' own buffer when they fill it (handed over at no cost), else a copy of them. */
export function ownBuffer(bytes: Uint8Array): Uint8Array {
  return bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength ? bytes : bytes.slice();
}
