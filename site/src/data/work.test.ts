import { describe, expect, test } from 'vitest';
import { WorkerFailed } from '../shared/worker';
import { DataClient, type DataPort } from './client';
import { DATA } from './texts';
import { DataWork } from './work';

const bytes = (s: string) => new TextEncoder().encode(s);

describe('DataWork', () => {
  test('opens two documents, diffs them, writes both canonically when asked, and diffs again by another field', () => {
    const work = new DataWork();
    const left = bytes('[{"id":1,"sku":"a","v":1},{"id":2,"sku":"b","v":2},{"id":3,"sku":"c","v":3}]');
    const right = bytes('\uFEFF- {id: 9, sku: b, v: 2}\n- {id: 8, sku: a, v: 1}\n- {id: 7, sku: c, v: 3}\n');
    const opened = work.handle({ kind: 'open', left, right, formats: ['json', 'yaml'], idField: null });
    expect(opened.kind).toBe('open');
    if (opened.kind !== 'open') return;
    expect(opened.diff.counts).toEqual({ added: 3, removed: 3, changed: 0 });
    expect(opened.xml).toBe(false);
    const canonical = work.handle({ kind: 'canonical' });
    expect(canonical.kind === 'canonical' && canonical.canonical[0].split('\n').slice(0, 3)).toEqual(['[', '  {', '    "id": 1,']);
    const again = work.handle({ kind: 'diff', idField: 'sku' });
    expect(again.kind === 'diff' && again.diff.counts).toEqual({ added: 0, removed: 0, changed: 3 });
  });

  test('a document that does not parse is reported with its side', () => {
    const reply = new DataWork().handle({ kind: 'open', left: bytes('{}'), right: bytes('<a>'), formats: ['json', 'xml'], idField: null });
    expect(reply.kind).toBe('failed');
    if (reply.kind === 'failed') {
      expect(reply.errors[0]).toBeNull();
      expect(reply.errors[1]?.line).toBe(1);
    }
  });
});

describe('the data client', () => {
  test('a worker that dies without answering fails the waiting request and every later one with the page’s words', async () => {
    const sent: unknown[] = [];
    const worker = Object.assign(new EventTarget(), { onmessage: null, postMessage: (m: unknown) => void sent.push(m) });
    const client = new DataClient(worker as unknown as DataPort, DATA['zh-CN'].workerFailed);
    const waiting = client.ask({ kind: 'canonical' });
    worker.dispatchEvent(Object.assign(new Event('error'), { message: 'Uncaught RangeError: Invalid string length' }));
    await expect(waiting).rejects.toMatchObject({ message: DATA['zh-CN'].workerFailed, detail: 'Uncaught RangeError: Invalid string length' });
    await expect(client.ask({ kind: 'canonical' })).rejects.toBeInstanceOf(WorkerFailed);
    expect(sent).toHaveLength(1);
  });
});
