// /data.html: two data documents (JSON, YAML, XML, plists) in the data compare.
import { mountDataCompare } from '../data/view';
import { startPage } from '../shared/page';

const page = startPage('data');
const { api } = page;
if (api) {
  try {
    const session = await api.session();
    mountDataCompare(page.main, { lang: page.lang, api, session, keys: document });
  } catch (error) {
    page.showError(error);
  }
}
