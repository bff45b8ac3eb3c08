// The table and data pages until their own tools arrive: the two files in the text compare.
import { type Tool, startPage } from '../shared/page';
import { mountTextCompare } from '../text/view';

export async function startFilesPage(tool: Tool): Promise<void> {
  const page = startPage(tool);
  const { api } = page;
  if (!api) return;
  try {
    const session = await api.session();
    mountTextCompare(page.main, {
      lang: page.lang,
      left: { api, side: 'left', path: '', label: session.left.name },
      right: { api, side: 'right', path: '', label: session.right.name },
      keys: document,
    });
  } catch (error) {
    page.showError(error);
  }
}
