// What the code page starts before it knows the session and before the text compare's code has
// arrived: both files' reads and the diff worker, so none of them waits for the others. Small on
// purpose: the page's entry carries it.
import type { Api, FileData, Side } from '../shared/api';

/** The most a page reads of one file. */
export const READ_LIMIT = 1 << 30;

/** A file read already under way; whoever takes it hears its progress from then on. */
export interface EarlyRead {
  data: Promise<FileData>;
  onProgress(listener: (received: number, total: number) => void): void;
}

export function readEarly(api: Api, side: Side, path = ''): EarlyRead {
  let listener: ((received: number, total: number) => void) | undefined;
  const data = api.read(side, path, { maxBytes: READ_LIMIT, onProgress: (received, total) => listener?.(received, total) });
  // Not taken when the session turns out to be of folders: its failure is nobody's then.
  data.catch(() => {});
  return { data, onProgress: (l) => (listener = l) };
}

let spare: Worker | null = null;

/** A diff worker, the one started early when there is one. */
export function diffWorker(): Worker {
  const worker = spare ?? new Worker(new URL('./diff.worker.ts', import.meta.url), { type: 'module' });
  spare = null;
  return worker;
}

/** Starts a diff worker now, so its code is fetched and compiled while the files arrive. */
export function startDiffWorker(): void {
  if (typeof Worker !== 'undefined') spare ??= new Worker(new URL('./diff.worker.ts', import.meta.url), { type: 'module' });
}

/** Ends the diff worker started early, when no text compare will take it. */
export function stopDiffWorker(): void {
  spare?.terminate();
  spare = null;
}
