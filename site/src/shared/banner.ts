// A notice fixed at the top of the page, read out by screen readers when it appears.
import { type Lang } from './lang';
import { SHARED } from './texts';

export type BannerKind = 'error' | 'warning' | 'info';

/** Shows `message` in the page's banner, replacing what it showed; returns a function that hides it. */
export function showBanner(message: string, kind: BannerKind, lang: Lang, doc: Document = document): () => void {
  let banner = doc.getElementById('qb-banner');
  if (!banner) {
    banner = doc.createElement('div');
    banner.id = 'qb-banner';
    doc.body.prepend(banner);
  }
  banner.className = `qb-banner qb-banner-${kind}`;
  banner.setAttribute('role', kind === 'error' ? 'alert' : 'status');
  banner.replaceChildren();
  const text = doc.createElement('p');
  text.textContent = message;
  const close = doc.createElement('button');
  close.type = 'button';
  close.className = 'qb-banner-close';
  close.textContent = SHARED[lang].dismiss;
  const hide = () => banner?.remove();
  close.addEventListener('click', hide);
  banner.append(text, close);
  return hide;
}

/** The banner that says the service has gone and the page can no longer read or save. */
export function showServiceGone(lang: Lang, doc: Document = document): void {
  showBanner(SHARED[lang].gone, 'error', lang, doc);
}
