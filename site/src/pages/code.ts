// /code.html: two files in the text compare, or, with mode=folders, two folders.
import { firstWalk } from '../folders/first';
import { readAddress } from '../shared/address';
import { Api } from '../shared/api';
import { startPage } from '../shared/page';
import { openEarly, startDiffWorker, stopDiffWorker } from '../text/early';

performance.mark('qb-code-start');
const folders = new URLSearchParams(location.search).get('mode') === 'folders';
// The walk of both folders takes longest: it is asked for before the page is built. The page's
// own requests answer a failure of it.
const token = readAddress(location.search, location.hash).token;
const first = folders && token ? firstWalk(new Api(token)) : undefined;
// Of all the text compare needs, the diff worker takes longest to start: it goes first.
if (!folders) startDiffWorker();
const page = startPage(folders ? 'folders' : 'code');
const { api } = page;
if (!api) stopDiffWorker();
if (api) {
  try {
    // The folder page's code is asked for together with the session, not after it.
    const view = folders ? import('../folders/view') : undefined;
    // Likewise both files, then the text compare's code start with the session, and the
    // worker decodes and diffs the files as soon as both are in.
    const early = folders ? undefined : openEarly(api);
    const textView = folders ? undefined : import('../text/view');
    textView?.catch(() => {});
    const session = await api.session();
    performance.mark('qb-code-session');
    if (session.kind === 'folders') {
      stopDiffWorker();
      const { mountFolderCompare } = await (view ?? import('../folders/view'));
      mountFolderCompare(page.main, { lang: page.lang, api, session, first });
    } else {
      // Loaded here, not up front: the folder page shows its tree without the text compare.
      const { mountTextCompare } = await (textView ?? import('../text/view'));
      performance.mark('qb-code-text-loaded');
      mountTextCompare(page.main, {
        lang: page.lang,
        left: { api, side: 'left', path: '', label: session.left.name, early: early?.left },
        right: { api, side: 'right', path: '', label: session.right.name, early: early?.right },
        early: early?.open,
        keys: document,
      });
    }
  } catch (error) {
    page.showError(error);
  }
}
