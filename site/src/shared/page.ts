// What every page does first: read the address, set the document's language and title, build
// the header, and, with a token, make the session's Api, start the keep-alive and show the
// banner when the service has gone.
import './base.css';
import { type Address, readAddress } from './address';
import { Api, describeError } from './api';
import { mountFeedback } from '../feedback/view';
import { showServiceGone } from './banner';
import { startKeepAlive } from './keepalive';
import { type Lang } from './lang';
import { SHARED } from './texts';

export type Tool = 'code' | 'folders' | 'table' | 'data';

export interface Page {
  address: Address;
  lang: Lang;
  /** The shared texts in the page's language. */
  t: (typeof SHARED)['en'];
  /** null when the address has no token: the page then shows how to start a comparison. */
  api: Api | null;
  header: HTMLElement;
  /** Where the tool draws. */
  main: HTMLElement;
  /** Replaces the tool's area with a translated error (and the service's text as a detail). */
  showError(error: unknown): void;
}

export function startPage(tool: Tool, win: Window = window): Page {
  const doc = win.document;
  const address = readAddress(win.location.search, win.location.hash);
  const lang = address.lang;
  const t = SHARED[lang];
  doc.documentElement.lang = lang;
  doc.title = `${t[tool]} · ${t.brand}`;

  const header = doc.createElement('header');
  header.className = 'qb-header';
  const brand = doc.createElement('a');
  brand.className = 'qb-brand';
  brand.href = t.home;
  brand.textContent = t.brand;
  const title = doc.createElement('h1');
  title.textContent = t[tool];
  header.append(brand, title);
  const main = doc.createElement('main');
  main.id = 'qb-main';
  doc.body.replaceChildren(header, main);

  const showError = (error: unknown) => {
    const { message, detail } = describeError(error, lang);
    const box = doc.createElement('div');
    box.className = 'qb-error';
    box.setAttribute('role', 'alert');
    const text = doc.createElement('p');
    text.textContent = message;
    box.append(text);
    if (detail) {
      const small = doc.createElement('p');
      small.className = 'qb-detail';
      small.textContent = detail;
      box.append(small);
    }
    main.replaceChildren(box);
  };

  // The home page gets the token too, so that its feedback form can go through the relay.
  if (address.token) brand.href = `${t.home}#qb=${address.token}`;

  if (!address.token) {
    mountFeedback(header, { lang, api: null, page: tool });
    const hint = doc.createElement('p');
    hint.className = 'qb-hint';
    hint.textContent = t.noToken;
    main.replaceChildren(hint);
    return { address, lang, t, api: null, header, main, showError };
  }
  const api = new Api(address.token, { onGone: () => showServiceGone(lang, doc) });
  mountFeedback(header, { lang, api, page: tool });
  startKeepAlive(api, doc);
  return { address, lang, t, api, header, main, showError };
}
