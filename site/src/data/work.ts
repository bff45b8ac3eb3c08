// The data compare's work, done off the page's thread by data.worker.ts: both documents read,
// parsed and diffed; then written in their canonical forms for the text view (asked for after the
// differences are shown), or diffed again under another id field.
import { decodeBytes } from '../table/encoding';
import { canonicalJson, canonicalXml } from './canonical';
import { type DataDiff, diffData } from './diff';
import { type Format, type ParseFailure, type Parsed, parseData } from './parse';

export type DataRequest =
  | { kind: 'open'; left: Uint8Array; right: Uint8Array; formats: [Format, Format]; idField: string | null }
  | { kind: 'diff'; idField: string | null }
  | { kind: 'canonical' };

export type DataReply =
  | { kind: 'failed'; errors: [ParseFailure | null, ParseFailure | null] }
  | { kind: 'open'; diff: DataDiff; xml: boolean }
  | { kind: 'canonical'; canonical: [string, string] }
  | { kind: 'diff'; diff: DataDiff }
  | { kind: 'error'; message: string };

/** One compare's state: the parsed documents stay here for the next diff. */
export class DataWork {
  private parsed: [Extract<Parsed, { ok: true }>, Extract<Parsed, { ok: true }>] | null = null;

  handle(request: DataRequest): DataReply {
    if (request.kind === 'open') {
      const l = parseData(decodeBytes(request.left).text, request.formats[0]);
      const r = parseData(decodeBytes(request.right).text, request.formats[1]);
      if (!l.ok || !r.ok) return { kind: 'failed', errors: [l.ok ? null : l.error, r.ok ? null : r.error] };
      this.parsed = [l, r];
      return { kind: 'open', diff: diffData(l.value, r.value, { idField: request.idField }), xml: this.xml() };
    }
    if (!this.parsed) return { kind: 'error', message: 'nothing to compare' };
    if (request.kind === 'canonical') {
      const xml = this.xml();
      const canonical = (p: Extract<Parsed, { ok: true }>) => (xml && p.xml ? canonicalXml(p.xml) : canonicalJson(p.value));
      return { kind: 'canonical', canonical: [canonical(this.parsed[0]), canonical(this.parsed[1])] };
    }
    return { kind: 'diff', diff: diffData(this.parsed[0].value, this.parsed[1].value, { idField: request.idField }) };
  }

  private xml(): boolean {
    return this.parsed !== null && this.parsed[0].format === 'xml' && this.parsed[1].format === 'xml';
  }
}
