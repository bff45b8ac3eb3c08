// /workspace.html: two tables (CSV, .xlsx, .xls) in the table compare.
import { startPage } from '../shared/page';
import { mountTableCompare } from '../table/view';

const page = startPage('table');
const { api } = page;
if (api) {
  try {
    const session = await api.session();
    mountTableCompare(page.main, { lang: page.lang, api, session, keys: document });
  } catch (error) {
    page.showError(error);
  }
}
