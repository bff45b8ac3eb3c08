// /code.html: two files in the text compare, or, with mode=folders, two folders.
import { firstWalk } from '../folders/first';
import { startPage } from '../shared/page';
import { readEarly, startDiffWorker, stopDiffWorker } from '../text/early';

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
    // Likewise the text compare's code, both files and the diff worker start with the session.
    const textView = folders ? undefined : import('../text/view');
    const early = folders ? undefined : { left: readEarly(api, 'left'), right: readEarly(api, 'right') };
    if (!folders) startDiffWorker();
    textView?.catch(() => {});
    const session = await api.session();
    if (session.kind === 'folders') {
      stopDiffWorker();
      const { mountFolderCompare } = await (view ?? import('../folders/view'));
      mountFolderCompare(page.main, { lang: page.lang, api, session, first });
    } else {
      // Loaded here, not up front: the folder page shows its tree without the text compare.
      const { mountTextCompare } = await (textView ?? import('../text/view'));
      mountTextCompare(page.main, {
        lang: page.lang,
        left: { api, side: 'left', path: '', label: session.left.name, early: early?.left },
        right: { api, side: 'right', path: '', label: session.right.name, early: early?.right },
        keys: document,
      });
    }
  } catch (error) {
    page.showError(error);
  }
}
