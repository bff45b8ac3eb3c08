// The one caller of the local service's file-access API (/__qb/*). The session token goes in
// X-QB-Token on every request; a failure becomes an ApiError, which describeError turns into a
// sentence in the page's language, so no text of the service reaches a person untranslated.
import { type Lang, format } from './lang';
import { SHARED } from './texts';

export type Side = 'left' | 'right';

/** One file-system entry. `rawName` is present when the exact bytes of the name are not `name`. */
export interface Entry {
  name: string;
  rawName?: string;
  dir: boolean;
  size: number;
  mtime: number;
}

/** One verdict of `/__qb/same`: the pair's bytes compared, or why one side could not be read. */
export type SameVerdict =
  | { same: boolean; offset?: number }
  | { error: string; status: number; side: Side };

/** An entry in a walk's short form: name, size, mtime, then 1 for a folder, then the raw name. */
export type ShortEntry = [string, number, number, (0 | 1)?, string?];

/**
 * One folder pair of `/__qb/walk`: the first is the asked pair, each later one lists the
 * folders at `entry` ([left index, right index]) of pair `parent`. `same` and `differ` name
 * file pairs by their indexes in `left` and `right`: identical, or differing from the byte given.
 */
export interface WalkPair {
  parent?: number;
  entry?: [number, number];
  left: ShortEntry[];
  right: ShortEntry[];
  same?: [number, number][];
  differ?: [number, number, number][];
}

export type DeletesGoTo = 'trash' | 'recycleBin' | 'permanent';

export interface SessionSide {
  name: string;
  rawName?: string;
}

export interface Session {
  kind: 'files' | 'folders';
  tool: 'code' | 'table' | 'data';
  left: SessionSide;
  right: SessionSide;
  version: string;
}

/** A file's bytes with the size and modification time the service read them at. */
export interface FileData {
  bytes: Uint8Array;
  size: number;
  mtime: number;
}

/**
 * A failed call. `status` is the HTTP status, or 0 when the service could not be reached (or
 * took longer than the deadline); `text` is the service's own message, kept as a detail.
 */
export class ApiError extends Error {
  constructor(
    readonly status: number,
    readonly text: string,
  ) {
    super(status ? `${status} ${text}` : text || 'unreachable');
    this.name = 'ApiError';
  }
  /** The session is unknown to the service: it was restarted, or the token is wrong. */
  get ended(): boolean {
    return this.status === 401;
  }
  get unreachable(): boolean {
    return this.status === 0;
  }
}

/** A sentence in the page's language for any error, and the service's text as a detail. */
export function describeError(error: unknown, lang: Lang): { message: string; detail: string } {
  const t = SHARED[lang];
  if (!(error instanceof ApiError)) {
    return { message: t.failed, detail: error instanceof Error ? error.message : String(error) };
  }
  const messages: Record<number, string> = {
    0: t.unreachable,
    400: t.badPath,
    401: t.ended,
    403: t.denied,
    404: t.notFound,
    409: t.conflict,
    413: t.tooLarge,
    500: t.failed,
  };
  const message = messages[error.status] ?? format(t.unexpected, error.status);
  // The service's texts for 401 and unreachable add nothing a person can use.
  const detail = error.status === 0 || error.status === 401 ? '' : error.text;
  return { message, detail };
}

/**
 * One element of an API path: the exact bytes (`rawName`, already percent-encoded) when the
 * service gave them, else the display name encoded.
 */
export function pathElement(entry: { name: string; rawName?: string }): string {
  return entry.rawName ?? encodeURIComponent(entry.name);
}

/** An encoded API path with one more element; '' is the compared item itself. */
export function childPath(parent: string, entry: { name: string; rawName?: string }): string {
  const element = pathElement(entry);
  return parent ? `${parent}/${element}` : element;
}

/** The encoded path one level up, '' at the top. */
export function parentPath(path: string): string {
  const at = path.lastIndexOf('/');
  return at < 0 ? '' : path.slice(0, at);
}

export interface ApiOptions {
  /** Origin and prefix of the service; '' on the page itself. */
  base?: string;
  fetch?: typeof fetch;
  /** Deadline of a call that is not a file transfer, in milliseconds. */
  timeoutMs?: number;
  /** Deadline of a file read or write. */
  transferTimeoutMs?: number;
  /** Called once when a call finds the service gone (unreachable, or the session unknown). */
  onGone?: (error: ApiError) => void;
}

const JSON_LIMIT = 64 << 20;

/** The file-access API of one session. Paths are encoded API paths (see childPath). */
export class Api {
  private readonly base: string;
  private readonly fetchFn: typeof fetch;
  private readonly timeoutMs: number;
  private readonly transferTimeoutMs: number;
  private readonly onGone?: (error: ApiError) => void;
  private goneReported = false;

  constructor(
    readonly token: string,
    options: ApiOptions = {},
  ) {
    this.base = options.base ?? '';
    const fetchFn = options.fetch ?? globalThis.fetch;
    this.fetchFn = (input, init) => fetchFn(input, init);
    this.timeoutMs = options.timeoutMs ?? 60_000;
    this.transferTimeoutMs = options.transferTimeoutMs ?? 10 * 60_000;
    this.onGone = options.onGone;
  }

  session(): Promise<Session> {
    return this.json<Session>('GET', '/__qb/session');
  }

  /** Keeps the service from its idle exit. */
  async ping(): Promise<void> {
    await this.call('POST', '/__qb/ping');
  }

  stat(side: Side, path: string): Promise<Entry> {
    return this.json<Entry>('GET', `/__qb/stat?${query(side, path)}`);
  }

  list(side: Side, path: string): Promise<Entry[]> {
    return this.json<Entry[]>('GET', `/__qb/list?${query(side, path)}`);
  }

  /**
   * A folder's listing and, breadth first, those of the folders below it, as many as one answer
   * holds: the first is the folder's own, each later one lists entry `entry` of listing `parent`.
   */
  tree(side: Side, path: string, signal?: AbortSignal, limit?: number): Promise<{ parent?: number; entry?: number; entries: Entry[] }[]> {
    return this.json('GET', `/__qb/tree?${query(side, path)}${limit ? `&limit=${limit}` : ''}`, undefined, undefined, signal);
  }

  /**
   * A folder of each side and the pairs of folders of one name below them, breadth first, with
   * their files of one name and size compared by bytes when `content` is set (see WalkPair).
   * The service sends each pair on a line of its own while it walks on: `take` hears them as
   * they arrive. Resolves once the answer has ended.
   */
  async walkPairs(left: string, right: string, content: boolean, take: (pairs: WalkPair[]) => void, signal?: AbortSignal): Promise<void> {
    const path = `/__qb/walk?left=${left}&right=${right}${content ? '&content=1' : ''}`;
    const reply = await this.call('GET', path, undefined, this.transferTimeoutMs, signal);
    await readLines(reply, JSON_LIMIT, (lines) => {
      const pairs: WalkPair[] = [];
      for (let line of lines) {
        if (line.endsWith(',')) line = line.slice(0, -1);
        if (line === '' || line === '[' || line === ']') continue;
        let value: WalkPair | WalkPair[];
        try {
          value = JSON.parse(line) as WalkPair | WalkPair[];
        } catch {
          throw new ApiError(reply.status, 'the answer is not JSON');
        }
        // An answer all on one line is an array of them all.
        if (Array.isArray(value)) pairs.push(...value);
        else pairs.push(value);
      }
      if (pairs.length > 0) take(pairs);
    });
  }

  /** Where a delete sends an item. */
  async deletesGoTo(): Promise<DeletesGoTo> {
    return (await this.json<{ to: DeletesGoTo }>('GET', '/__qb/deletes')).to;
  }

  /**
   * A file's bytes. A file longer than `maxBytes` is refused with status 413 before its body is
   * read; `onProgress` hears the bytes received so far.
   */
  async read(
    side: Side,
    path: string,
    options: { maxBytes?: number; onProgress?: (received: number, total: number) => void } = {},
  ): Promise<FileData> {
    const maxBytes = options.maxBytes ?? 1 << 30;
    const reply = await this.call('GET', `/__qb/file?${query(side, path)}`, undefined, this.transferTimeoutMs);
    const size = Number(reply.headers.get('Content-Length') ?? '-1');
    const mtime = Number(reply.headers.get('X-QB-Mtime') ?? '0');
    if (size > maxBytes) {
      await reply.body?.cancel();
      throw new ApiError(413, `file of ${size} bytes`);
    }
    const bytes = await readBody(reply, maxBytes, (received) => options.onProgress?.(received, size));
    return { bytes, size: bytes.length, mtime };
  }

  /** Rewrites a file in place with `bytes`; answers its new entry. */
  write(side: Side, path: string, bytes: Uint8Array): Promise<Entry> {
    return this.json<Entry>('PUT', `/__qb/file?${query(side, path)}`, bytes as Uint8Array<ArrayBuffer>, this.transferTimeoutMs);
  }

  async mkdir(side: Side, path: string): Promise<void> {
    await this.call('POST', `/__qb/mkdir?${query(side, path)}`);
  }

  /** Moves an item to the trash (or deletes it, when the service was told to). */
  async remove(side: Side, path: string): Promise<void> {
    await this.call('POST', `/__qb/delete?${query(side, path)}`);
  }

  /**
   * Whether each pair of files (left path, right path) holds the same bytes, read by the service
   * up to the first difference. The answer may hold fewer verdicts than pairs: the service left
   * the rest for another request.
   */
  same(pairs: [string, string][], signal?: AbortSignal): Promise<SameVerdict[]> {
    return this.json<SameVerdict[]>('POST', '/__qb/same', JSON.stringify(pairs), this.transferTimeoutMs, signal);
  }

  /** Sends a feedback form; the reply is the feedback endpoint's, passed on. */
  feedback(form: FormData): Promise<Response> {
    return this.call('POST', '/__qb/feedback', form, this.transferTimeoutMs);
  }

  private async json<T>(method: string, path: string, body?: BodyInit, timeout?: number, signal?: AbortSignal): Promise<T> {
    const reply = await this.call(method, path, body, timeout, signal);
    const bytes = await readBody(reply, JSON_LIMIT);
    try {
      return JSON.parse(new TextDecoder().decode(bytes)) as T;
    } catch {
      throw new ApiError(reply.status, 'the answer is not JSON');
    }
  }

  /** One request; any status but 2xx becomes an ApiError with the service's text. */
  private async call(method: string, path: string, body?: BodyInit, timeout = this.timeoutMs, signal?: AbortSignal): Promise<Response> {
    let reply: Response;
    try {
      reply = await this.fetchFn(this.base + path, {
        method,
        body,
        headers: { 'X-QB-Token': this.token },
        cache: 'no-store',
        signal: signal ? AbortSignal.any([signal, AbortSignal.timeout(timeout)]) : AbortSignal.timeout(timeout),
      });
    } catch (error) {
      if (signal?.aborted) throw signal.reason;
      throw this.gone(new ApiError(0, error instanceof Error ? error.message : String(error)));
    }
    if (reply.ok) return reply;
    let text = '';
    try {
      text = new TextDecoder().decode(await readBody(reply, 64 << 10)).trim();
    } catch {
      // The status says enough.
    }
    const error = new ApiError(reply.status, text);
    throw reply.status === 401 ? this.gone(error) : error;
  }

  private gone(error: ApiError): ApiError {
    if (!this.goneReported && this.onGone) {
      this.goneReported = true;
      this.onGone(error);
    }
    return error;
  }
}

function query(side: Side, path: string): string {
  return `side=${side}&path=${path}`;
}

/** Reads a body of at most `limit` bytes as UTF-8 lines, handing each arrival's whole lines to `take`. */
async function readLines(reply: Response, limit: number, take: (lines: string[]) => void): Promise<void> {
  if (!reply.body) return;
  const reader = reply.body.getReader();
  const decoder = new TextDecoder();
  let rest = '';
  let length = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      const text = rest + (done ? decoder.decode() : decoder.decode(value, { stream: true }));
      const end = done ? text.length : text.lastIndexOf('\n');
      if (end >= 0) {
        rest = text.slice(end + 1);
        take(text.slice(0, end).split('\n'));
      } else {
        rest = text;
      }
      if (done) break;
      length += value.length;
      if (length > limit) throw new ApiError(413, `more than ${limit} bytes`);
    }
  } catch (error) {
    reader.cancel().catch(() => {});
    if (error instanceof ApiError) throw error;
    throw new ApiError(0, error instanceof Error ? error.message : String(error));
  }
}

/** Reads a body up to `limit` bytes; one byte more is a 413 of the page's own. */
async function readBody(reply: Response, limit: number, onProgress?: (received: number) => void): Promise<Uint8Array> {
  if (!reply.body) return new Uint8Array(0);
  const declared = Number(reply.headers.get('Content-Length') ?? '-1');
  // A body of a declared, allowed length that is not compressed is taken whole: the browser stops
  // at that length, and one buffer filled natively beats a copy per chunk.
  if (!onProgress && declared >= 0 && declared <= limit && !reply.headers.has('Content-Encoding')) {
    try {
      return new Uint8Array(await reply.arrayBuffer());
    } catch (error) {
      throw new ApiError(0, error instanceof Error ? error.message : String(error));
    }
  }
  const reader = reply.body.getReader();
  let buffer = new Uint8Array(declared >= 0 && declared <= limit ? declared : 64 << 10);
  let length = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      if (length + value.length > limit) {
        await reader.cancel();
        throw new ApiError(413, `more than ${limit} bytes`);
      }
      if (length + value.length > buffer.length) {
        const grown = new Uint8Array(Math.min(limit, Math.max(buffer.length * 2, length + value.length)));
        grown.set(buffer.subarray(0, length));
        buffer = grown;
      }
      buffer.set(value, length);
      length += value.length;
      onProgress?.(length);
    }
  } catch (error) {
    if (error instanceof ApiError) throw error;
    throw new ApiError(0, error instanceof Error ? error.message : String(error));
  }
  return length === buffer.length ? buffer : buffer.slice(0, length);
}
