// What the code page starts before it knows the session and before the text compare's code has
// arrived: both files' reads and the diff worker, and once both files are in, their decoding and
// diff in that worker, so none of them waits for the others. Small on purpose: the page's entry
// carries it.
import type { Api, FileData, Side } from '../shared/api';
import type { DiffOptions } from './diff';
import { diffOptionsOf, loadSettings } from './settings';
import type { DecodedReply, DiffReply, OpenReply, TextReply } from './worker-client';

/** The most a page reads of one file. */
export const READ_LIMIT = 1 << 30;
/** Above this size a line diff cannot help: the files are compared byte by byte. */
export const LINE_DIFF_LIMIT = 64 << 20;
/** How long the exact line alignment may take before the approximate one is used. */
export const ALIGN_LIMIT_MS = 10_000;

/** A file read already under way; whoever takes it hears its progress from then on. */
export interface EarlyRead {
  data: Promise<FileData>;
  onProgress(listener: (received: number, total: number) => void): void;
}

/**
 * Both files' decoding and diff, asked of the diff worker as soon as both early reads are in.
 * The reads' bytes move to the worker: whoever takes the reads takes this too, and gets the
 * bytes back in the reply.
 */
export interface EarlyOpen {
  /** The options the diff ran under: the saved settings when the page started. */
  options: DiffOptions;
  /** The worker's first answer, the files as text, and its last. */
  decoded: Promise<DecodedReply>;
  reply: Promise<OpenReply | DiffReply>;
}

/** The id of the early open's request; the view's own count from 1. */
const EARLY_ID = 0;

function readEarly(api: Api, side: Side, path = ''): EarlyRead {
  let listener: ((received: number, total: number) => void) | undefined;
  const data = api.read(side, path, { maxBytes: READ_LIMIT, onProgress: (received, total) => listener?.(received, total) });
  // Not taken when the session turns out to be of folders: its failure is nobody's then.
  data.catch(() => {});
  return { data, onProgress: (l) => (listener = l) };
}

/** Both files' reads and, where workers exist, the open that follows them. */
export function openEarly(api: Api): { left: EarlyRead; right: EarlyRead; open?: EarlyOpen } {
  const left = readEarly(api, 'left');
  const right = readEarly(api, 'right');
  startDiffWorker();
  const worker = spare;
  if (!worker) return { left, right };
  const options = diffOptionsOf(loadSettings());
  let decoded!: (reply: DecodedReply) => void;
  const first = new Promise<DecodedReply>((resolve) => (decoded = resolve));
  const reply = new Promise<OpenReply | DiffReply>((resolve, reject) => {
    let text: string | undefined;
    const onMessage = (event: MessageEvent<OpenReply | DiffReply | DecodedReply | TextReply>) => {
      const answer = event.data;
      if (answer.id !== EARLY_ID) return;
      if (answer.kind === 'text') return void (text = answer.text);
      if (answer.kind === 'decoded') return decoded(withRightText(answer, text));
      worker.removeEventListener('message', onMessage);
      resolve(answer);
    };
    worker.addEventListener('message', onMessage);
    worker.addEventListener('error', (event) => reject(new Error(event.message || 'the diff worker failed')));
    Promise.all([left.data, right.data]).then(([a, b]) => {
      const buffers = [...new Set([a.bytes.buffer as ArrayBuffer, b.bytes.buffer as ArrayBuffer])];
      worker.postMessage(
        { kind: 'open', id: EARLY_ID, bytesA: a.bytes, bytesB: b.bytes, options, timeLimitMs: ALIGN_LIMIT_MS, decodeLimit: LINE_DIFF_LIMIT },
        buffers,
      );
    }, reject);
  });
  // Not taken when the session turns out to be of folders.
  reply.catch(() => {});
  return { left, right, open: { options, decoded: first, reply } };
}

/** An open's first answer with the right file's text, sent ahead of it (see TextReply), put back. */
export function withRightText(reply: DecodedReply, text: string | undefined): DecodedReply {
  return reply.b && text !== undefined ? { ...reply, b: { ...reply.b, text } } : reply;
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
