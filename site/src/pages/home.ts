// /en/ and /zh/: the product's home pages. Their texts are the pages' own, one page per language;
// the script adds the feedback button, which sends through the helper when the page was opened
// from a comparison (the token then travels in the address's fragment).
import { mountFeedback } from '../feedback/view';
import { readAddress } from '../shared/address';
import { Api } from '../shared/api';
import { parseLang } from '../shared/lang';
import '../shared/base.css';
import './home.css';

const lang = parseLang(document.documentElement.lang);
const { token } = readAddress(location.search, location.hash);
const header = document.querySelector<HTMLElement>('.qb-header');
if (header) mountFeedback(header, { lang, api: token ? new Api(token) : null, page: 'home' });
if (new URLSearchParams(location.search).get('from') === 'explorer') document.body.classList.add('qb-from-explorer');
