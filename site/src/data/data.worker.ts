// Off the page's thread: see work.ts.
import { type DataRequest, DataWork } from './work';

const work = new DataWork();
self.onmessage = (event: MessageEvent<DataRequest>) => {
  let reply;
  try {
    reply = work.handle(event.data);
  } catch (error) {
    reply = { kind: 'error', message: error instanceof Error ? error.message : String(error) };
  }
  (self as unknown as Worker).postMessage(reply);
};
