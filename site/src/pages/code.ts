// /code.html: two files in the text compare, or, with mode=folders, two folders.
import { firstWalk } from '../folders/first';
import { startPage } from '../shared/page';

const folders = new URLSearchParams(location.search).get('mode') === 'folders';
const page = startPage(folders ? 'folders' : 'code');
const { api } = page;
if (api) {
  try {
    // The folder page's code and the walk of both folders are asked for together with the
    // session, not each after the one before.
    const view = folders ? import('../folders/view') : undefined;
    const first = folders ? firstWalk(api) : undefined;
    // A session of two files refuses it; the folder page, which alone reads it, sees its own.
    first?.catch(() => {});
    const session = await api.session();
    if (session.kind === 'folders') {
      const { mountFolderCompare } = await (view ?? import('../folders/view'));
      mountFolderCompare(page.main, { lang: page.lang, api, session, first });
    } else {
      // Loaded here, not up front: the folder page shows its tree without the text compare.
      const { mountTextCompare } = await import('../text/view');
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
