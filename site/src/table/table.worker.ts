// Off the page's thread: see work.ts.
import { serveTableWork } from './work';

serveTableWork(self as unknown as Parameters<typeof serveTableWork>[0]);
