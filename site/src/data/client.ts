// The page's side of the data worker, which answers in the order it was asked.
import { watchWorker } from '../shared/worker';
import type { DataReply, DataRequest } from './work';

/** A worker, or a stand-in for one in tests. */
export interface DataPort {
  onmessage: ((event: MessageEvent<DataReply>) => void) | null;
  postMessage(message: DataRequest, transfer: Transferable[]): void;
  addEventListener?(type: 'error' | 'messageerror', listener: (event: Event) => void): void;
}

type Pending = { resolve: (reply: DataReply) => void; reject: (error: Error) => void };

export class DataClient {
  private waiting: Pending[] = [];
  /** Set once the worker failed: every later request fails with it at once. */
  private failed: Error | null = null;

  /** `died` is what a person reads when the worker fails without answering. */
  constructor(
    private readonly port: DataPort,
    died: string,
  ) {
    port.onmessage = (event) => this.waiting.shift()?.resolve(event.data);
    watchWorker(port, died, (error) => this.fail(error));
  }

  ask(request: DataRequest, transfer: Transferable[] = []): Promise<DataReply> {
    if (this.failed) return Promise.reject(this.failed);
    return new Promise((resolve, reject) => {
      this.waiting.push({ resolve, reject });
      this.port.postMessage(request, transfer);
    });
  }

  /** Every request still waiting, and every later one, fails with `error`. */
  fail(error: Error): void {
    this.failed ??= error;
    for (const p of this.waiting.splice(0)) p.reject(error);
  }
}
