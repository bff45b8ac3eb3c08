// Runs the diff of two whole texts off the page's thread.
import { computeChanges, pack } from './changes';
import type { DiffRequest, DiffReply } from './worker-client';

self.onmessage = (event: MessageEvent<DiffRequest>) => {
  const { id, a, b, options, timeLimitMs, endingsA, endingsB } = event.data;
  try {
    const result = computeChanges(a, b, options, timeLimitMs, endingsA, endingsB);
    const changes = pack(result.changes);
    const reply: DiffReply = { id, changes, chunks: result.chunks, exact: result.exact };
    (self as unknown as Worker).postMessage(reply, [changes.buffer]);
  } catch (error) {
    const reply: DiffReply = { id, error: error instanceof Error ? error.message : String(error) };
    (self as unknown as Worker).postMessage(reply);
  }
};
