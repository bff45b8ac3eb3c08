// Off the page's thread: reading two files' bytes as text and diffing them ("open": the texts
// are sent as soon as they are read, the diff after), or diffing two texts again under other
// options ("diff").
import { decode, sameBytes } from './bytes';
import { computeChanges, pack } from './changes';
import { type DecodedReply, type DiffReply, type OpenReply, type TextReply, type WorkerRequest, buffersOf } from './worker-client';

const post = (reply: DiffReply | OpenReply | DecodedReply | TextReply, transfer: Transferable[] = []) => (self as unknown as Worker).postMessage(reply, transfer);

self.onmessage = (event: MessageEvent<WorkerRequest>) => {
  const request = event.data;
  try {
    if (request.kind === 'open') {
      const { bytesA, bytesB, options, timeLimitMs, decodeLimit } = request;
      const identical = sameBytes(bytesA, bytesB);
      const a = bytesA.length <= decodeLimit ? decode(bytesA) : null;
      const b = bytesB.length <= decodeLimit ? decode(bytesB) : null;
      // The texts first: the page makes its documents from them while the diff runs here. The
      // right one goes in a message of its own, so a large pair is taken in two tasks, not one.
      if (b) post({ id: request.id, kind: 'text', text: b.text });
      post({ id: request.id, kind: 'decoded', bytesA, bytesB, identical, a, b: b && { ...b, text: '' } }, buffersOf(bytesA, bytesB));
      if (!a || !b) {
        post({ id: request.id, kind: 'open' });
        return;
      }
      const endings = !options.ignoreLineEndings;
      const result = computeChanges(a.text, b.text, options, timeLimitMs, endings ? a.endings : undefined, endings ? b.endings : undefined);
      const changes = pack(result.changes);
      const { startsA, startsB } = result;
      post({ id: request.id, kind: 'open', changes, chunks: result.chunks, exact: result.exact, startsA, startsB }, [changes.buffer, startsA.buffer, startsB.buffer]);
      return;
    }
    const { id, a, b, options, timeLimitMs, endingsA, endingsB } = request;
    const result = computeChanges(a, b, options, timeLimitMs, endingsA, endingsB);
    const changes = pack(result.changes);
    const { startsA, startsB } = result;
    post({ id, kind: 'diff', changes, chunks: result.chunks, exact: result.exact, startsA, startsB }, [changes.buffer, startsA.buffer, startsB.buffer]);
  } catch (error) {
    post({ id: request.id, kind: 'diff', error: error instanceof Error ? error.message : String(error) });
  }
};
