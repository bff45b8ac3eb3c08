// The feedback button every page has in its header, and the dialog it opens: a message, an
// optional e-mail address and attachments, sent through the helper's relay. Without a session
// (the home pages opened from the website) there is no relay to send through: the dialog says so.
import { type Api, ApiError } from '../shared/api';
import { elementsOf } from '../shared/dom';
import { type Lang, byteSize, format } from '../shared/lang';
import { SHARED } from '../shared/texts';
import { buildForm, checkInput, describeAnswer, encodedSize, sizeProblem } from './form';
import { FEEDBACK } from './texts';
import './feedback.css';

export interface FeedbackOptions {
  lang: Lang;
  api: Api | null;
  /** Which page the form is sent from ("code", "table", "data", "home"). */
  page: string;
  version?: string;
}

export function mountFeedback(header: HTMLElement, options: FeedbackOptions): void {
  const doc = header.ownerDocument;
  const t = FEEDBACK[options.lang];
  const el = elementsOf(doc);

  const open = el('button', { type: 'button', className: 'qb-feedback-open', textContent: t.open });
  header.append(open);

  const dialog = el('dialog', { className: 'qb-feedback' });
  dialog.setAttribute('aria-labelledby', 'qb-feedback-title');
  const form = el('form', { method: 'dialog', noValidate: true });
  const title = el('h2', { id: 'qb-feedback-title', textContent: t.title });
  const intro = el('p', { className: 'qb-feedback-intro', textContent: options.api ? t.intro : t.noSession });
  const field = (label: string, control: HTMLElement) => {
    const wrap = el('label', { className: 'qb-feedback-field' });
    wrap.append(el('span', { textContent: label }), control);
    return wrap;
  };
  const message = el('textarea', { name: 'message', rows: 6, required: true });
  const email = el('input', { type: 'email', name: 'email', autocomplete: 'email' });
  const files = el('input', { type: 'file', name: 'attachment', multiple: true });
  const size = el('p', { className: 'qb-feedback-size' });
  const status = el('p', { className: 'qb-feedback-status' });
  status.setAttribute('role', 'status');
  const send = el('button', { type: 'submit', textContent: t.send, className: 'qb-primary' });
  const cancel = el('button', { type: 'button', textContent: t.cancel });
  const buttons = el('div', { className: 'qb-feedback-buttons' });
  buttons.append(send, cancel);
  form.append(title, intro, field(t.message, message), field(t.email, email), field(t.attachments, files), size, status, buttons);
  dialog.append(form);
  doc.body.append(dialog);
  for (const control of [message, email, files, send]) control.disabled = !options.api;

  const say = (text: string, kind: 'info' | 'error' | 'ok') => {
    status.textContent = text;
    status.dataset.kind = kind;
    status.setAttribute('role', kind === 'error' ? 'alert' : 'status');
  };
  const showSize = () => {
    const total = [...(files.files ?? [])].reduce((sum, f) => sum + f.size, 0);
    size.textContent = total ? format(t.size, byteSize(total, options.lang)) : '';
  };
  files.addEventListener('change', showSize);
  open.addEventListener('click', () => {
    say('', 'info');
    dialog.showModal();
    (options.api ? message : cancel).focus();
  });
  cancel.addEventListener('click', () => dialog.close());

  let busy = false;
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    if (busy || !options.api) return;
    const input = { message: message.value, email: email.value, files: [...(files.files ?? [])], page: options.page, lang: options.lang, version: options.version };
    const problem = checkInput(input);
    if (problem) return say(problem, 'error');
    busy = true;
    send.disabled = true;
    say(t.sending, 'info');
    try {
      const form = buildForm(input);
      const tooLarge = sizeProblem(await encodedSize(form), options.lang);
      if (tooLarge) return say(tooLarge, 'error');
      const reply = await options.api.feedback(form);
      const answer = describeAnswer(reply.status, '', options.lang);
      say(answer.message, answer.ok ? 'ok' : 'error');
      if (answer.ok) {
        message.value = '';
        files.value = '';
        showSize();
      }
    } catch (error) {
      if (error instanceof ApiError && error.status === 0) say(SHARED[options.lang].unreachable, 'error');
      else if (error instanceof ApiError && error.status === 401) say(SHARED[options.lang].ended, 'error');
      else if (error instanceof ApiError) say(describeAnswer(error.status, error.text, options.lang).message, 'error');
      else say(describeAnswer(0, String(error), options.lang).message, 'error');
    } finally {
      busy = false;
      send.disabled = false;
    }
  });
}
