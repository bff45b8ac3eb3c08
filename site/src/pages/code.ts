// /code.html: two files in the text compare, or, with mode=folders, two folders.
import { startPage } from '../shared/page';
import { mountTextCompare } from '../text/view';

const page = startPage(new URLSearchParams(location.search).get('mode') === 'folders' ? 'folders' : 'code');
const { api } = page;
if (api) {
  try {
    const session = await api.session();
    if (session.kind === 'folders') {
      const { mountFolderCompare } = await import('../folders/view');
      mountFolderCompare(page.main, { lang: page.lang, api, session });
    } else {
      mountTextCompare(page.main, {
        lang: page.lang,
        left: { api, side: 'left', path: '', label: session.left.name },
        right: { api, side: 'right', path: '', label: session.right.name },
        keys: document,
      });
    }
  } catch (error) {
    page.showError(error);
  }
}
