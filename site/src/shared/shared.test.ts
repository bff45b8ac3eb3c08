import { afterEach, describe, expect, test, vi } from 'vitest';
import { readAddress } from './address';
import { Api, ApiError, childPath, describeError, parentPath } from './api';
import { startKeepAlive } from './keepalive';
import { catalogue, format, parseLang } from './lang';
import { SHARED } from './texts';

describe('the address', () => {
  test.each([
    ['?lang=en', '#qb=abc', 'en', 'abc', null],
    ['?mode=folders&lang=zh-CN', '#qb=abc', 'zh-CN', 'abc', 'folders'],
    ['?lang=zh', '#qb=abc', 'zh-CN', 'abc', null],
    ['?lang=ZH-cn', '', 'zh-CN', '', null],
    ['?lang=zh-Hans', '#qb=', 'zh-CN', '', null],
    ['?lang=zhx', '#qb=x', 'en', 'x', null],
    ['?lang=fr', '#other=abc', 'en', '', null],
    ['', '#qb=abc', 'en', 'abc', null],
  ])('%s %s', (search, hash, lang, token, mode) => {
    const address = readAddress(search, hash);
    expect([address.lang, address.token, address.mode]).toEqual([lang, token, mode]);
  });
});

describe('texts', () => {
  test('every shared text exists in both languages, and differs where it should', () => {
    expect(Object.keys(SHARED['zh-CN']).sort()).toEqual(Object.keys(SHARED.en).sort());
    expect(SHARED['zh-CN'].ended).not.toBe(SHARED.en.ended);
  });
  test('format fills each %s in order', () => {
    expect(format('%s of %s', 1, 'two')).toBe('1 of two');
    expect(format('none')).toBe('none');
  });
  test('a catalogue hands out the instance of the language', () => {
    const c = catalogue({ hi: 'hello' }, { hi: '你好' });
    expect(c[parseLang('zh')].hi).toBe('你好');
    expect(c[parseLang(null)].hi).toBe('hello');
  });
});

describe('paths', () => {
  test('elements come from rawName when present, else the encoded name', () => {
    expect(childPath('', { name: 'a b+c.txt' })).toBe('a%20b%2Bc.txt');
    expect(childPath('dir', { name: 'x/y' })).toBe('dir/x%2Fy');
    expect(childPath('dir', { name: '\ufffd.txt', rawName: '%FF.txt' })).toBe('dir/%FF.txt');
    expect(parentPath('a/b/c')).toBe('a/b');
    expect(parentPath('a')).toBe('');
  });
});

/** A fetch that answers each call from the list, recording what was asked. */
function fakeFetch(...replies: (Response | Error)[]) {
  const calls: { url: string; init: RequestInit }[] = [];
  const fn = async (url: string | URL | Request, init?: RequestInit) => {
    calls.push({ url: String(url), init: init ?? {} });
    const reply = replies.shift();
    if (!reply) throw new Error('no more replies');
    if (reply instanceof Error) throw reply;
    return reply;
  };
  return { fn: fn as typeof fetch, calls };
}

describe('the API client', () => {
  test('sends the token and side and path, and reads a file with its time', async () => {
    const { fn, calls } = fakeFetch(
      new Response(new Uint8Array([1, 2, 3]), { headers: { 'Content-Length': '3', 'X-QB-Mtime': '1700000000123' } }),
    );
    const api = new Api('t0k', { fetch: fn });
    const file = await api.read('right', 'dir/a%20b.txt');
    expect(file).toEqual({ bytes: new Uint8Array([1, 2, 3]), size: 3, mtime: 1700000000123 });
    expect(calls[0].url).toBe('/__qb/file?side=right&path=dir/a%20b.txt');
    expect(new Headers(calls[0].init.headers).get('X-QB-Token')).toBe('t0k');
  });

  test('refuses a file over the limit before reading it', async () => {
    const { fn } = fakeFetch(new Response(new Uint8Array(10), { headers: { 'Content-Length': '10' } }));
    await expect(new Api('t', { fetch: fn }).read('left', '', { maxBytes: 9 })).rejects.toMatchObject({ status: 413 });
  });

  test('a write sends the bytes with PUT and answers the entry', async () => {
    const entry = { name: 'a.txt', dir: false, size: 2, mtime: 5 };
    const { fn, calls } = fakeFetch(Response.json(entry));
    expect(await new Api('t', { fetch: fn }).write('left', 'a.txt', new Uint8Array([104, 105]))).toEqual(entry);
    expect(calls[0].init.method).toBe('PUT');
    expect(calls[0].init.body).toEqual(new Uint8Array([104, 105]));
  });

  test('a walk hands its pairs over line by line as they arrive, whatever the pieces the bytes come in', async () => {
    const bytes = new TextEncoder().encode('[\n{"left":[["é",1,2]],"right":[]},\n{"parent":0,"entry":[0,0],"left":[],"right":[]}\n]\n');
    // Cut inside the first pair's "é" (two bytes) and inside the second pair.
    const pieces = [bytes.subarray(0, 14), bytes.subarray(14, 40), bytes.subarray(40, 60), bytes.subarray(60)];
    const body = new ReadableStream<Uint8Array>({ pull(c) { const p = pieces.shift(); if (p) c.enqueue(p); else c.close(); } });
    const { fn, calls } = fakeFetch(new Response(body), new Response('[{"left":[],"right":[]},{"left":[],"right":[]}]\n'), new Response('[\n{"left":\n'));
    const api = new Api('t', { fetch: fn });
    const taken: unknown[][] = [];
    await api.walkPairs('a', 'b', true, (pairs) => taken.push(pairs));
    expect(calls[0].url).toBe('/__qb/walk?left=a&right=b&content=1');
    expect(taken).toEqual([[{ left: [['é', 1, 2]], right: [] }], [{ parent: 0, entry: [0, 0], left: [], right: [] }]]);
    // An answer all on one line is taken whole.
    taken.length = 0;
    await api.walkPairs('', '', false, (pairs) => taken.push(pairs));
    expect(taken).toEqual([[{ left: [], right: [] }, { left: [], right: [] }]]);
    await expect(api.walkPairs('', '', false, () => {})).rejects.toMatchObject({ text: 'the answer is not JSON' });
  });

  test('statuses become errors with the service text, and the service gone is reported once', async () => {
    const gone = vi.fn();
    const { fn } = fakeFetch(
      new Response('file does not exist\n', { status: 404 }),
      new Response('unknown session\n', { status: 401 }),
      new TypeError('Failed to fetch'),
    );
    const api = new Api('t', { fetch: fn, onGone: gone });
    await expect(api.stat('left', 'x')).rejects.toMatchObject({ status: 404, text: 'file does not exist' });
    expect(gone).not.toHaveBeenCalled();
    await expect(api.session()).rejects.toMatchObject({ status: 401, ended: true });
    await expect(api.ping()).rejects.toMatchObject({ status: 0, unreachable: true });
    expect(gone).toHaveBeenCalledTimes(1);
  });

  test.each([
    [0, 'unreachable'],
    [400, 'badPath'],
    [401, 'ended'],
    [403, 'denied'],
    [404, 'notFound'],
    [409, 'conflict'],
    [413, 'tooLarge'],
    [500, 'failed'],
  ] as const)('status %s reads as its own sentence in both languages', (status, key) => {
    for (const lang of ['en', 'zh-CN'] as const) {
      expect(describeError(new ApiError(status, 'x'), lang).message).toBe(SHARED[lang][key]);
    }
  });

  test('the service text is a detail, except where it tells a person nothing', () => {
    expect(describeError(new ApiError(404, 'open /a: no such file'), 'zh-CN')).toEqual({ message: SHARED['zh-CN'].notFound, detail: 'open /a: no such file' });
    expect(describeError(new ApiError(401, 'unknown session'), 'zh-CN').detail).toBe('');
    expect(describeError(new ApiError(418, 'teapot'), 'en').message).toBe('The local service gave an unexpected answer (418).');
    expect(SHARED.en.ended).toBe('This comparison has ended: start it again from the file manager.');
  });
});

describe('the keep-alive', () => {
  afterEach(() => vi.useRealTimers());

  function fakeDocument(state: 'visible' | 'hidden') {
    const target = new EventTarget();
    return Object.assign(target, { visibilityState: state }) as unknown as Document & { visibilityState: string };
  }

  test('pings every minute while visible, not while hidden, and at once on return after a minute', async () => {
    vi.useFakeTimers();
    const doc = fakeDocument('visible');
    const ping = vi.fn(async () => {});
    const alive = startKeepAlive({ ping }, doc);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(ping).toHaveBeenCalledTimes(1);
    (doc as { visibilityState: string }).visibilityState = 'hidden';
    doc.dispatchEvent(new Event('visibilitychange'));
    await vi.advanceTimersByTimeAsync(5 * 60_000);
    expect(ping).toHaveBeenCalledTimes(1);
    (doc as { visibilityState: string }).visibilityState = 'visible';
    doc.dispatchEvent(new Event('visibilitychange'));
    expect(ping).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(ping).toHaveBeenCalledTimes(3);
    alive.stop();
    await vi.advanceTimersByTimeAsync(5 * 60_000);
    expect(ping).toHaveBeenCalledTimes(3);
  });

  test('stops once the service is gone', async () => {
    vi.useFakeTimers();
    const ping = vi.fn(async () => {
      throw new ApiError(0, 'Failed to fetch');
    });
    startKeepAlive({ ping }, fakeDocument('visible'));
    await vi.advanceTimersByTimeAsync(5 * 60_000);
    expect(ping).toHaveBeenCalledTimes(1);
  });
});
