// /data.html: two data documents (JSON, YAML, XML, plists) in the data compare.
import { mountDataCompare } from '../data/view';
import { startPage } from '../shared/page';

const page = startPage('data');
const { api } = page;
if (api) {
  // The compare reads the files and starts its worker while the session is asked for.
  mountDataCompare(page.main, { lang: page.lang, api, session: api.session(), keys: document });
}
