// A page's watch over its compare worker: a worker whose script fails to load, that throws outside
// a request or whose reply cannot be read never answers, so whoever waits is told instead.

/** The worker ended or lost a reply: `message` is in the page's language, `detail` what the browser said. */
export class WorkerFailed extends Error {
  constructor(
    message: string,
    readonly detail: string,
  ) {
    super(message);
  }
}

/** Calls `fail` with a WorkerFailed saying `died` on the worker's `error` or `messageerror`. */
export function watchWorker(
  worker: { addEventListener?(type: 'error' | 'messageerror', listener: (event: Event) => void): void },
  died: string,
  fail: (error: WorkerFailed) => void,
): void {
  const listener = (event: Event) => {
    const said = (event as ErrorEvent).message;
    fail(new WorkerFailed(died, typeof said === 'string' && said ? said : event.type));
  };
  worker.addEventListener?.('error', listener);
  worker.addEventListener?.('messageerror', listener);
}
