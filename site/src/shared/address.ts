import { type Lang, parseLang } from './lang';

/** What the compare address carries: "?lang=...&mode=..." and the session token after "#qb=". */
export interface Address {
  lang: Lang;
  token: string;
  /** "folders" on the folder page; null otherwise. */
  mode: string | null;
  query: URLSearchParams;
}

/** Reads the page's address; `search` and `hash` as `location` gives them. */
export function readAddress(search: string, hash: string): Address {
  const query = new URLSearchParams(search);
  const fragment = new URLSearchParams(hash.replace(/^#/, ''));
  return {
    lang: parseLang(query.get('lang')),
    token: fragment.get('qb') ?? '',
    mode: query.get('mode'),
    query,
  };
}
