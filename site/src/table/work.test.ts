import { MessageChannel } from 'node:worker_threads';
import { utils, write } from '@e965/xlsx';
import { describe, expect, test } from 'vitest';
import { WorkerFailed } from '../shared/worker';
import { type Port, TableClient } from './client';
import { decodeBytes, encodeText } from './encoding';
import { TABLE } from './texts';
import { type Layout, MAX_ROWS_PER_REQUEST, MOVED, type RowData, type TableReply, TableWork, serveTableWork } from './work';

const bytes = (s: string) => new TextEncoder().encode(s);
const file = (name: string, text: string | Uint8Array) => ({ name, bytes: typeof text === 'string' ? bytes(text) : text });

async function layoutOf(reply: Promise<{ reply: TableReply }>): Promise<Layout> {
  const { reply: r } = await reply;
  if (r.kind !== 'layout') throw new Error(`expected a layout, got ${JSON.stringify(r)}`);
  return r.layout;
}

async function rowsOf(work: TableWork, from: number, to: number): Promise<RowData[]> {
  const { reply } = await work.handle({ kind: 'rows', id: 9, from, to });
  if (reply.kind !== 'rows') throw new Error(`expected rows, got ${reply.kind}`);
  return reply.rows;
}

const LEFT = 'id,name,price\n1,apple,3\n2,pear,4\n3,fig,5\n';
const RIGHT = 'id,name,price,stock\n1,apple,3,9\n2,pear,4.5,1\n3,fig,5,0\n4,kiwi,2,7\n';

describe('TableWork', () => {
  test('opens two CSVs: the totals, the suggested key, the differing rows, and the rows in view by matched column', async () => {
    const work = new TableWork();
    const layout = await layoutOf(work.handle({ kind: 'open', id: 1, left: file('l.csv', LEFT), right: file('r.csv', RIGHT), settings: {} }));
    expect(layout.totals).toEqual({ changedCells: 1, changedRows: 1, addedRows: 1, removedRows: 0, addedColumns: 1, removedColumns: 0 });
    expect(layout.columns.map((c) => c.name)).toEqual(['id', 'name', 'price', 'stock']);
    expect(layout.suggested).toBe(0);
    expect(layout.key).toBe(0);
    expect(layout.settings.hasHeader).toBe(true);
    expect(layout.count).toBe(4);
    expect([...layout.differences]).toEqual([1, 3]);
    expect(layout.sides.map((s) => [s.rows, s.columns, s.encoding, s.sheets, s.dirty])).toEqual([
      [3, 3, 'utf-8', null, false],
      [4, 4, 'utf-8', null, false],
    ]);
    expect(await rowsOf(work, 1, 4)).toEqual([
      { index: 1, left: 1, right: 1, changed: [2], a: ['2', 'pear', '4', null], b: ['2', 'pear', '4.5', '1'] },
      { index: 2, left: 2, right: 2, changed: [], a: ['3', 'fig', '5', null], b: ['3', 'fig', '5', '0'] },
      { index: 3, left: null, right: 3, changed: [], a: [null, null, null, null], b: ['4', 'kiwi', '2', '7'] },
    ]);
    expect(await rowsOf(work, 4, 10)).toEqual([]);
    // A layout comes with the rows asked for beside it, of its own alignment.
    const { reply } = await work.handle({ kind: 'set', id: 3, settings: { onlyDifferences: true }, view: { from: 1, to: 9 } });
    expect(reply.kind === 'layout' && reply.rows.map((r) => [r.index, r.b[1]])).toEqual([[1, 'kiwi']]);
  });

  test('settings change the alignment; a new sheet or header row drops the chosen key for the suggestion', async () => {
    const work = new TableWork();
    const opened = await layoutOf(work.handle({ kind: 'open', id: 1, left: file('l.csv', LEFT), right: file('r.csv', RIGHT), settings: { numbers: true } }));
    expect(opened.totals.changedCells).toBe(1);
    const only = await layoutOf(work.handle({ kind: 'set', id: 2, settings: { onlyDifferences: true } }));
    expect(only.count).toBe(2);
    expect([...only.differences]).toEqual([0, 1]);
    expect((await rowsOf(work, 0, 2)).map((r) => r.b[1])).toEqual(['pear', 'kiwi']);
    // "stock" is only on the right: no key to match rows by.
    expect((await layoutOf(work.handle({ kind: 'set', id: 3, settings: { key: 3 } }))).key).toBeNull();
    const byOrder = await layoutOf(work.handle({ kind: 'set', id: 3, settings: { key: null, onlyDifferences: false } }));
    expect(byOrder.key).toBeNull();
    expect(byOrder.version).toBeGreaterThan(only.version);
    const noHeader = await layoutOf(work.handle({ kind: 'set', id: 4, settings: { hasHeader: false } }));
    expect(noHeader.columns.map((c) => c.name)).toEqual(['A', 'B', 'C', 'D']);
    // "A" holds "id" and 1..4 on the right: unique, so it is suggested again.
    expect(noHeader.key).toBe(0);
    expect(noHeader.sides[0].rows).toBe(4);
  });

  test('an edit marks the side dirty; a save writes the file in its dialect, and once written it is the file as read', async () => {
    const work = new TableWork();
    const text = '\uFEFF"id";"name"\r\n"1";"a; b"\r\n"2";"x"\r\n';
    const encoded = new Uint8Array([0xef, 0xbb, 0xbf, ...bytes(text.slice(1))]);
    await layoutOf(work.handle({ kind: 'open', id: 1, left: file('l.csv', encoded.slice()), right: file('r.csv', encoded.slice()), settings: {} }));
    const edited = await layoutOf(work.handle({ kind: 'edit', id: 2, side: 1, row: 2, col: 1, value: 'new "one"' }));
    expect(edited.sides.map((s) => s.dirty)).toEqual([false, true]);
    expect(edited.totals.changedCells).toBe(1);
    const { reply } = await work.handle({ kind: 'save', id: 3, side: 1 });
    expect(reply.kind === 'save' && reply.bytes && new TextDecoder('utf-8', { ignoreBOM: true }).decode(reply.bytes)).toBe(
      '\uFEFF"id";"name"\r\n"1";"a; b"\r\n"2";"new ""one"""\r\n',
    );
    const saved = await layoutOf(work.handle({ kind: 'saved', id: 4, side: 1 }));
    expect(saved.sides[1].dirty).toBe(false);
    expect((await rowsOf(work, 1, 2))[0].b).toEqual(['2', 'new "one"']);
    // Nothing left to write: the save says so rather than writing the same bytes.
    expect((await work.handle({ kind: 'save', id: 5, side: 1 })).reply).toEqual({ kind: 'clean', id: 5 });
    expect((await work.handle({ kind: 'save', id: 6, side: 0 })).reply).toEqual({ kind: 'clean', id: 6 });
  });

  test('an edit made while a save is being written stays an unsaved edit once that save is written', async () => {
    const work = new TableWork();
    await layoutOf(work.handle({ kind: 'open', id: 1, left: file('l.csv', LEFT), right: file('r.csv', LEFT), settings: {} }));
    await layoutOf(work.handle({ kind: 'edit', id: 2, side: 1, row: 1, col: 1, value: 'plum' }));
    const { reply } = await work.handle({ kind: 'save', id: 3, side: 1 });
    expect(reply.kind === 'save' && reply.bytes && new TextDecoder().decode(reply.bytes)).toBe('id,name,price\n1,plum,3\n2,pear,4\n3,fig,5\n');
    await layoutOf(work.handle({ kind: 'edit', id: 4, side: 1, row: 3, col: 2, value: '6' }));
    const saved = await layoutOf(work.handle({ kind: 'saved', id: 5, side: 1 }));
    expect(saved.sides[1].dirty).toBe(true);
    expect(saved.totals.changedCells).toBe(2);
    const { reply: again } = await work.handle({ kind: 'save', id: 6, side: 1 });
    expect(again.kind === 'save' && again.bytes && new TextDecoder().decode(again.bytes)).toBe('id,name,price\n1,plum,3\n2,pear,4\n3,fig,6\n');
  });

  test('a side whose encoding was a guess is read again in the one picked, unless it has edits; once saved it is no guess', async () => {
    // Shift_JIS whose bytes also read as GB18030 ideographs, which the guess prefers.
    const sjis = encodeText('id,名前\n1,かな\n', 'shift_jis', false)!;
    const work = new TableWork();
    const opened = await layoutOf(work.handle({ kind: 'open', id: 1, left: file('l.csv', sjis), right: file('r.csv', 'id,名前\n1,かな\n'), settings: {} }));
    expect(opened.sides.map((s) => [s.encoding, s.guessed])).toEqual([
      ['gb18030', true],
      ['utf-8', false],
    ]);
    expect(opened.totals).toMatchObject({ addedColumns: 1, removedColumns: 1 });
    const picked = await layoutOf(work.handle({ kind: 'set', id: 2, settings: { encodings: ['shift_jis', null] } }));
    expect(picked.sides[0].encoding).toBe('shift_jis');
    expect(picked.settings.encodings).toEqual(['shift_jis', 'utf-8']);
    expect(picked.columns.map((c) => c.name)).toEqual(['id', '名前']);
    expect(picked.totals.changedCells + picked.totals.addedColumns + picked.totals.removedColumns).toBe(0);
    await layoutOf(work.handle({ kind: 'edit', id: 3, side: 0, row: 1, col: 1, value: 'カナ' }));
    const kept = await layoutOf(work.handle({ kind: 'set', id: 4, settings: { encodings: ['gb18030', null] } }));
    expect(kept.sides[0].encoding).toBe('shift_jis');
    expect(kept.totals.changedCells).toBe(1);
    const { reply } = await work.handle({ kind: 'save', id: 5, side: 0 });
    expect(reply.kind === 'save' && reply.bytes && decodeBytes(reply.bytes, 'shift_jis').text).toBe('id,名前\n1,カナ\n');
    const saved = await layoutOf(work.handle({ kind: 'saved', id: 6, side: 0 }));
    expect(saved.sides[0]).toMatchObject({ encoding: 'shift_jis', guessed: false, dirty: false });
  });

  test('a spreadsheet against a CSV: its sheets are named and picked; bytes that are no workbook are unreadable', async () => {
    const book = utils.book_new();
    utils.book_append_sheet(book, utils.aoa_to_sheet([['notes'], ['none']]), 'Notes');
    utils.book_append_sheet(book, utils.aoa_to_sheet([['id', 'price'], [1, 0.5]]), 'Prices');
    const xlsx = new Uint8Array(write(book, { type: 'array', bookType: 'xlsx' }));
    const work = new TableWork();
    const opened = await layoutOf(work.handle({ kind: 'open', id: 1, left: file('p.xlsx', xlsx), right: file('p.csv', 'id,price\n1,0.50\n'), settings: {} }));
    expect(opened.sides[0].sheets).toEqual(['Notes', 'Prices']);
    const picked = await layoutOf(work.handle({ kind: 'set', id: 2, settings: { sheets: [1, 0], numbers: true } }));
    expect(picked.settings.sheets).toEqual([1, 0]);
    expect(picked.totals.changedCells).toBe(0);
    const { reply } = await work.handle({ kind: 'save', id: 3, side: 0 });
    expect(reply.kind).toBe('error');

    const { reply: bad } = await new TableWork().handle({ kind: 'open', id: 1, left: file('x.xlsx', bytes('PK\u0003\u0004 not a zip')), right: file('p.csv', 'a\n'), settings: {} });
    expect(bad.kind === 'unreadable' && bad.name).toBe('x.xlsx');
  });

  test('asking before a file is open is an error, not a throw', async () => {
    const { reply } = await new TableWork().handle({ kind: 'set', id: 1, settings: {} });
    expect(reply).toEqual({ kind: 'error', id: 1, message: 'nothing to compare' });
  });
});

describe('the worker protocol', () => {
  test('replies find their requests by id, in the order asked; the bytes are handed over; rows come in bounded batches', async () => {
    const channel = new MessageChannel();
    serveTableWork(channel.port1 as unknown as Parameters<typeof serveTableWork>[0]);
    const client = new TableClient(channel.port2 as unknown as Port);
    try {
      const rows = Array.from({ length: 1200 }, (_, i) => `${i},${i % 7}`).join('\n');
      const left = file('l.csv', `k,v\n${rows}\n`);
      const right = file('r.csv', `k,v\n${rows.replace('5,5', '5,X')}\n`);
      const opened = client.ask({ kind: 'open', left, right, settings: {} }, [left.bytes.buffer, right.bytes.buffer]);
      // Asked before the open is answered: the worker takes it after the open.
      const batch = client.ask({ kind: 'rows', from: 0, to: 2000 });
      expect(left.bytes.byteLength).toBe(0);
      const [o, b] = await Promise.all([opened, batch]);
      expect(o.kind === 'layout' && o.layout.totals.changedCells).toBe(1);
      expect(b.kind === 'rows' && b.rows.length).toBe(MAX_ROWS_PER_REQUEST);
      expect(b.kind === 'rows' && o.kind === 'layout' && b.version).toBe(o.kind === 'layout' ? o.layout.version : -1);
      expect(b.kind === 'rows' && b.rows[5].changed).toEqual([1]);
    } finally {
      channel.port1.close();
      channel.port2.close();
    }
  });

  test('a failing worker fails every request still waiting', async () => {
    const sent: unknown[] = [];
    const client = new TableClient({ onmessage: null, postMessage: (m) => void sent.push(m) });
    const waiting = client.ask({ kind: 'rows', from: 0, to: 1 });
    client.fail(new Error('the table worker failed'));
    await expect(waiting).rejects.toThrow('the table worker failed');
    expect(sent).toEqual([{ kind: 'rows', from: 0, to: 1, id: 1 }]);
  });
});

// A worker that dies: it hears requests and never answers, then reports `type` as a worker would.
class DyingWorker extends EventTarget {
  onmessage: ((event: MessageEvent) => void) | null = null;
  sent: unknown[] = [];
  postMessage(message: unknown) {
    this.sent.push(message);
  }
  die(type: 'error' | 'messageerror', message?: string) {
    const event = new Event(type);
    if (message) Object.assign(event, { message });
    this.dispatchEvent(event);
  }
}

describe('a worker that dies without answering', () => {
  test.each([
    ['error', 'Uncaught RangeError: Array buffer allocation failed', 'Uncaught RangeError: Array buffer allocation failed'],
    ['error', undefined, 'error'],
    ['messageerror', undefined, 'messageerror'],
  ] as const)('its %s fails every waiting request and every later one with the page’s words (%s)', async (type, said, detail) => {
    const worker = new DyingWorker();
    const table = new TableClient(worker as unknown as Port, TABLE['zh-CN'].workerFailed);
    const opened = table.ask({ kind: 'open', left: file('l.csv', LEFT), right: file('r.csv', RIGHT), settings: {} });
    const rows = table.ask({ kind: 'rows', from: 0, to: 10 });
    worker.die(type, said);
    for (const waiting of [opened, rows, table.ask({ kind: 'rows', from: 0, to: 1 })]) {
      const error = await waiting.then(
        () => null,
        (e: unknown) => e,
      );
      expect(error).toBeInstanceOf(WorkerFailed);
      expect(error).toMatchObject({ message: TABLE['zh-CN'].workerFailed, detail });
    }
    // The request after the failure never reached the dead worker.
    expect(worker.sent).toHaveLength(2);
  });
});

describe('copying rows to the other side', () => {
  // Keys told apart by case only: with "ignore case" they pair up, and each side keeps its own.
  const L = 'id,name,price\nA-1,apple,3\nA-2,pear,4\nA-3,fig,5\n';
  const R = 'id,name,price,stock\na-1,apple,3,9\na-4,kiwi,2,7\na-2,pear,4.5,1\n';
  const byKey = { ignoreCase: true, key: 0 };
  const before = { changedCells: 1, changedRows: 1, addedRows: 1, removedRows: 1, addedColumns: 1, removedColumns: 0 };
  const text = async (work: TableWork, side: 0 | 1) => {
    const { reply } = await work.handle({ kind: 'save', id: 90, side });
    if (reply.kind !== 'save' || !reply.bytes) throw new Error(`expected bytes, got ${JSON.stringify(reply)}`);
    return new TextDecoder().decode(reply.bytes);
  };

  test.each([
    ['a row only the right has, to the left: added at its aligned place with its key', L, R, byKey, 0, [1, 2], 'id,name,price\nA-1,apple,3\na-4,kiwi,2\nA-2,pear,4\nA-3,fig,5\n', { addedRows: 0 }],
    ['a changed row, to the left: its cells replaced, its key kept', L, R, byKey, 0, [2, 3], 'id,name,price\nA-1,apple,3\nA-2,pear,4.5\nA-3,fig,5\n', { changedCells: 0, changedRows: 0 }],
    ['a row only the left has, to the right: added after the last right row, its column the left lacks empty', L, R, byKey, 1, [3, 4], 'id,name,price,stock\na-1,apple,3,9\na-4,kiwi,2,7\na-2,pear,4.5,1\nA-3,fig,5,\n', { removedRows: 0 }],
    ['a row only the right has, to the left of it… from the left: removed on the right', L, R, byKey, 1, [1, 2], 'id,name,price,stock\na-1,apple,3,9\na-2,pear,4.5,1\n', { addedRows: 0 }],
    ['every row at once, a same row left as it was', L, R, byKey, 0, [0, 4], 'id,name,price\nA-1,apple,3\na-4,kiwi,2\nA-2,pear,4.5\n', { changedCells: 0, changedRows: 0, addedRows: 0, removedRows: 0 }],
    ['shown rows of the differences only', L, R, { ...byKey, onlyDifferences: true }, 1, [2, 3], 'id,name,price,stock\na-1,apple,3,9\na-4,kiwi,2,7\na-2,pear,4.5,1\nA-3,fig,5,\n', { removedRows: 0 }],
    ['rows by order without a header: an added row lands between the rows around it', 'a,1\nb,2\nc,3\n', 'a,1\nx,9\nb,2\nc,4\n', { hasHeader: false, key: null }, 0, [1, 2], 'a,1\nx,9\nb,2\nc,3\n', null],
  ] as const)('%s; undo brings the side back', async (_, left, right, settings, side, [from, to], written, totals) => {
    const work = new TableWork();
    const opened = await layoutOf(work.handle({ kind: 'open', id: 1, left: file('l.csv', left), right: file('r.csv', right), settings }));
    const copied = await layoutOf(work.handle({ kind: 'copy', id: 2, side, rows: { from, to }, version: opened.version }));
    if (totals) {
      expect(opened.totals).toEqual(before);
      expect(copied.totals).toEqual({ ...before, ...totals });
    } else expect(copied.differences.length).toBe(opened.differences.length - 1);
    expect(copied.sides.map((s) => s.dirty)).toEqual([side === 0, side === 1]);
    expect(copied.undo).toBe(1);
    expect(await text(work, side)).toBe(written);
    const undone = await layoutOf(work.handle({ kind: 'undo', id: 3 }));
    expect(undone.totals).toEqual(opened.totals);
    expect(undone.sides.map((s) => s.dirty)).toEqual([false, false]);
    expect(undone.undo).toBe(0);
    expect((await work.handle({ kind: 'save', id: 4, side })).reply).toEqual({ kind: 'clean', id: 4 });
  });

  test('a copy or edit addressed to rows that have moved since is refused; undo takes edits back latest first, redo makes them again', async () => {
    const work = new TableWork();
    const opened = await layoutOf(work.handle({ kind: 'open', id: 1, left: file('l.csv', L), right: file('r.csv', R), settings: byKey }));
    const copied = await layoutOf(work.handle({ kind: 'copy', id: 2, side: 0, rows: { from: 1, to: 2 }, version: opened.version }));
    expect(copied.shape).toBeGreaterThan(opened.shape);
    // Row 2 of the left file was pear, and is kiwi now: an edit meant for pear must not land.
    const stale = [
      { kind: 'edit', id: 3, side: 0, row: 2, col: 2, value: '9', shape: opened.shape },
      { kind: 'copy', id: 4, side: 0, rows: { from: 2, to: 3 }, version: opened.version },
    ] as const;
    for (const request of stale) expect((await work.handle(request)).reply).toEqual({ kind: 'error', id: request.id, message: MOVED });
    const edited = await layoutOf(work.handle({ kind: 'edit', id: 5, side: 0, row: 3, col: 2, value: '4.5', shape: copied.shape }));
    expect(edited.totals).toEqual({ ...before, addedRows: 0, changedCells: 0, changedRows: 0 });
    expect(edited.undo).toBe(2);
    expect((await layoutOf(work.handle({ kind: 'undo', id: 6 }))).totals).toEqual({ ...before, addedRows: 0 });
    const first = await layoutOf(work.handle({ kind: 'undo', id: 7 }));
    expect(first.totals).toEqual(before);
    expect(first.sides[0].dirty).toBe(false);
    // Nothing left to undo: the layout stays as it is.
    const none = await layoutOf(work.handle({ kind: 'undo', id: 8 }));
    expect([none.totals, none.undo, none.redo]).toEqual([before, 0, 2]);
    expect((await layoutOf(work.handle({ kind: 'redo', id: 9 }))).totals).toEqual({ ...before, addedRows: 0 });
    const redone = await layoutOf(work.handle({ kind: 'redo', id: 10 }));
    expect([redone.totals, redone.undo, redone.redo]).toEqual([edited.totals, 2, 0]);
    expect(await text(work, 0)).toBe('id,name,price\nA-1,apple,3\na-4,kiwi,2\nA-2,pear,4.5\nA-3,fig,5\n');
    // A new edit after an undo drops what redo could have made again.
    await layoutOf(work.handle({ kind: 'undo', id: 11 }));
    const fig = await layoutOf(work.handle({ kind: 'copy', id: 12, side: 1, rows: { from: 3, to: 4 }, version: (await layoutOf(work.handle({ kind: 'set', id: 13, settings: {} }))).version }));
    expect([fig.undo, fig.redo]).toEqual([2, 0]);
  });

  test('rows copied while a save is being written stay unsaved once it is; undo past the save makes the side dirty again', async () => {
    const work = new TableWork();
    const opened = await layoutOf(work.handle({ kind: 'open', id: 1, left: file('l.csv', L), right: file('r.csv', R), settings: byKey }));
    const pear = await layoutOf(work.handle({ kind: 'copy', id: 2, side: 0, rows: { from: 2, to: 3 }, version: opened.version }));
    expect(await text(work, 0)).toBe('id,name,price\nA-1,apple,3\nA-2,pear,4.5\nA-3,fig,5\n');
    const kiwi = await layoutOf(work.handle({ kind: 'copy', id: 3, side: 0, rows: { from: 1, to: 2 }, version: pear.version }));
    expect(kiwi.totals).toEqual({ ...before, addedRows: 0, changedCells: 0, changedRows: 0 });
    const saved = await layoutOf(work.handle({ kind: 'saved', id: 4, side: 0 }));
    expect(saved.sides[0].dirty).toBe(true);
    expect(await text(work, 0)).toBe('id,name,price\nA-1,apple,3\na-4,kiwi,2\nA-2,pear,4.5\nA-3,fig,5\n');
    expect((await layoutOf(work.handle({ kind: 'saved', id: 5, side: 0 }))).sides[0].dirty).toBe(false);
    // The file now holds both copies: taking one back is a change to save.
    const undone = await layoutOf(work.handle({ kind: 'undo', id: 6 }));
    expect(undone.sides[0].dirty).toBe(true);
    expect(await text(work, 0)).toBe('id,name,price\nA-1,apple,3\nA-2,pear,4.5\nA-3,fig,5\n');
  });
});
