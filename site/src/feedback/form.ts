// The feedback form as the relay takes it: multipart/form-data, at most 13 MiB in all. The body
// is measured by serialising it the way the browser will send it, so a form that is too large is
// refused here, with the reason, instead of by the relay after the upload.
import { type Lang, byteSize, format } from '../shared/lang';
import { FEEDBACK } from './texts';

/** The relay's limit on the whole body, boundaries and headers included. */
export const MAX_FEEDBACK_BYTES = 13 * 1024 * 1024;

export interface FeedbackInput {
  message: string;
  email: string;
  files: File[];
  /** Which page it came from ("table", "data", "home" ...) and the page's language. */
  page: string;
  lang: Lang;
  version?: string;
}

/** A problem with what was typed, in words, or null. */
export function checkInput(input: Pick<FeedbackInput, 'message' | 'email' | 'lang'>): string | null {
  const t = FEEDBACK[input.lang];
  if (input.message.trim() === '') return t.emptyMessage;
  const email = input.email.trim();
  if (email !== '' && !/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(email)) return t.badEmail;
  return null;
}

export function buildForm(input: FeedbackInput): FormData {
  const form = new FormData();
  form.append('message', input.message.trim());
  if (input.email.trim()) form.append('email', input.email.trim());
  form.append('page', input.page);
  form.append('lang', input.lang);
  if (input.version) form.append('version', input.version);
  for (const file of input.files) form.append('attachment', file, file.name);
  return form;
}

/**
 * The size in bytes of the form as the browser sends it, boundaries and part headers included.
 * The form itself is sent, not this serialisation: a Blob's type is lower-cased, and with it the
 * boundary, which then no longer matches the body.
 */
export async function encodedSize(form: FormData): Promise<number> {
  return (await new Response(form).blob()).size;
}

/** Why a body of `size` bytes cannot be sent, or null when it can. */
export function sizeProblem(size: number, lang: Lang): string | null {
  return size > MAX_FEEDBACK_BYTES ? format(FEEDBACK[lang].tooLarge, byteSize(size, lang)) : null;
}

/**
 * What the relay's answer means for a person. `status` 0 is no answer at all; the relay's own
 * failures are small JSON objects ({"error":"too_large"}, {"error":"network"}); any other
 * status is the feedback endpoint's, passed on.
 */
export function describeAnswer(status: number, body: string, lang: Lang): { ok: boolean; message: string } {
  const t = FEEDBACK[lang];
  if (status >= 200 && status < 300) return { ok: true, message: t.sent };
  let code = '';
  try {
    const parsed = JSON.parse(body) as { error?: unknown };
    if (typeof parsed?.error === 'string') code = parsed.error;
  } catch {
    // Not the relay's JSON: the endpoint's own answer.
  }
  if (status === 413 || code === 'too_large') return { ok: false, message: t.relayTooLarge };
  if (code === 'network' || status === 502 || status === 504) return { ok: false, message: t.network };
  return { ok: false, message: format(t.refused, status) };
}
