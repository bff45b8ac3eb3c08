// /workspace.html: two tables (CSV, .xlsx, .xls) in the table compare.
import { startPage } from '../shared/page';
import { mountTableCompare } from '../table/view';

const page = startPage('table');
const { api } = page;
if (api) {
  // The compare reads the files and starts its worker while the session is asked for.
  mountTableCompare(page.main, { lang: page.lang, api, session: api.session(), keys: document });
}
