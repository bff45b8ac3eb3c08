// Compares two files of the session by their bytes, reading both through fetch streams chunk
// by chunk, off the page's thread. Messages in: a job or a cancel; out: a verdict or an error.

/// <reference lib="webworker" />
import { compareStreams } from './bytes';
import type { Job, JobAnswer } from './pool';

/** An error reply's body is a short line; no more of it is read. */
const ERROR_BODY_LIMIT = 4096;

const running = new Map<number, AbortController>();
const scope = self as unknown as DedicatedWorkerGlobalScope;

scope.onmessage = (ev: MessageEvent<Job | { cancel: number }>) => {
  const m = ev.data;
  if ('cancel' in m) {
    running.get(m.cancel)?.abort();
    return;
  }
  void run(m);
};

async function run(job: Job): Promise<void> {
  const ctl = new AbortController();
  running.set(job.id, ctl);
  let answer: JobAnswer;
  try {
    const [a, b] = await Promise.all([
      open(job, 'left', job.left, ctl.signal),
      open(job, 'right', job.right, ctl.signal),
    ]);
    answer = { id: job.id, ...(await compareStreams(a, b)) };
  } catch (error) {
    ctl.abort();
    const e = error as { status?: number; text?: string; side?: 'left' | 'right' };
    answer = { id: job.id, error: { status: e.status ?? 0, text: e.text ?? String(error), side: e.side } };
  } finally {
    running.delete(job.id);
  }
  scope.postMessage(answer);
}

async function open(job: Job, side: 'left' | 'right', path: string, signal: AbortSignal): Promise<ReadableStream<Uint8Array>> {
  const res = await fetch(`${job.base}/__qb/file?side=${side}&path=${path}`, {
    headers: { 'X-QB-Token': job.token },
    cache: 'no-store',
    signal,
  });
  if (!res.ok || !res.body) throw { status: res.status, text: await readLimited(res), side };
  return res.body;
}

async function readLimited(res: Response): Promise<string> {
  if (!res.body) return '';
  const reader = res.body.getReader();
  const parts: Uint8Array[] = [];
  let size = 0;
  while (size < ERROR_BODY_LIMIT) {
    const r = await reader.read();
    if (r.done) break;
    parts.push(r.value);
    size += r.value.length;
  }
  void reader.cancel().catch(() => {});
  const all = new Uint8Array(Math.min(size, ERROR_BODY_LIMIT));
  let at = 0;
  for (const p of parts) {
    const take = Math.min(p.length, all.length - at);
    all.set(p.subarray(0, take), at);
    at += take;
  }
  return new TextDecoder().decode(all).trim();
}
