// The folder compare, mounted by /code.html?mode=folders: the tree of both folders, and a pair
// of files opened in the text compare in a view of its own. Back and Forward move between the
// two through history entries whose fragment keeps the token (#qb=...&l=...&r=...).

import { type Api, ApiError, type DeletesGoTo, type Session, type Side, describeError } from '../shared/api';
import { showBanner } from '../shared/banner';
import { type Lang } from '../shared/lang';
import type { TextCompareHandle } from '../text/view';
import { copyItem, deleteItem, deleteWords, newFolder, type ActionContext } from './actions';
import { ask } from './dialog';
import { type FirstWalk, QUICK_KEY, quickSet, storage } from './first';
import { fmt } from './format';
import { fragmentFor, pairIn, pathLabel, type PairAddress } from './address';
import { FOLDERS } from './texts';
import { displayPath, findByPath, Tree, type Node } from './tree';
import { keyOf, TreeView } from './treeview';
import { affected, nest, Walker } from './walk';
import './folders.css';

export interface FolderCompareOptions {
  lang: Lang;
  api: Api;
  session: Session;
  /** The first `/__qb/walk` of both compared folders, when it was asked for early. */
  first?: FirstWalk;
}


export function mountFolderCompare(container: HTMLElement, options: FolderCompareOptions): { destroy(): void } {
  const { lang, api, session } = options;
  let first = options.first;
  const doc = container.ownerDocument;
  const win = doc.defaultView!;
  const t = FOLDERS[lang];
  // The service says where its deletes go; one that cannot say (an older one) is taken to use
  // its system's own place.
  let goesTo: Promise<DeletesGoTo> | undefined;
  const deletesGoTo = () => goesTo ??= api.deletesGoTo().catch(() => (/Windows/.test(win.navigator.userAgent) ? 'recycleBin' : 'trash'));

  const tree = new Tree();
  const describe = (error: unknown) => {
    const { message, detail } = describeError(error, lang);
    return detail ? `${message} (${detail})` : message;
  };
  const walker = new Walker(tree, {
    list: async (side, path, signal) => {
      const listing = nest(await api.tree(side, path, signal));
      if (!listing) throw new ApiError(500, 'the answer holds no listing');
      return listing;
    },
    entries: async (side, path, signal) => {
      const listing = nest(await api.tree(side, path, signal, 1));
      if (!listing) throw new ApiError(500, 'the answer holds no listing');
      return listing.entries;
    },
    walk: (leftPath, rightPath, content, signal, take) => {
      // An early answer serves the first walk of the compared folders, when it asked the same.
      const early = leftPath === '' && rightPath === '' && content === first?.content ? first : undefined;
      first = undefined;
      return early ? early.follow(take, signal) : api.walkPairs(leftPath, rightPath, content, take, signal);
    },
    // The service reads both files of each pair up to their first difference; a side it could
    // not read reads as any other failed call.
    compare: async (nodes, signal) => {
      const verdicts = await api.same(nodes.map((n) => [n.leftPath, n.rightPath]), signal);
      return verdicts.map((v) => ('error' in v ? { error: new ApiError(v.status, v.error) } : v));
    },
    describe,
  }, { quick: quickSet(), jobs: 4 });

  const dateFormat = new Intl.DateTimeFormat(lang, { dateStyle: 'medium', timeStyle: 'medium' });
  const ctx: ActionContext = {
    api, walker, root: tree.root, t, lang, deletesGoTo,
    tell: (text, failed) => {
      view.announce(text);
      if (failed) showBanner(text, 'error', lang, doc);
    },
    expand: (node) => view.expand(node),
    dateTime: (ms) => dateFormat.format(ms),
  };

  const view: TreeView = new TreeView(doc, tree, walker, t, lang, { left: session.left.name, right: session.right.name }, {
    open: (node) => openPair(node),
    copy: (node, to) => void copyItem(ctx, node, to),
    remove: (node) => void deleteItem(ctx, node),
    newFolder: (node) => void newFolder(ctx, node),
    refreshAll: () => {
      walker.stop();
      void walker.refresh(tree.root, [...(tree.root.children ?? [])]);
    },
    setQuick: (quick) => {
      walker.options.quick = quick;
      storage()?.setItem(QUICK_KEY, quick ? '1' : '0');
      walker.stop();
      void walker.refresh(tree.root, [...(tree.root.children ?? [])]);
    },
  });
  void deletesGoTo().then((to) => view.setDeleteTip(deleteWords(t, to).keys));
  walker.wasExpanded = (row) => view.expanded.size > 0 && view.expanded.has(keyOf(row));

  const pairArea = doc.createElement('section');
  pairArea.className = 'fc-pair';
  pairArea.hidden = true;
  container.replaceChildren(view.element, pairArea);

  let handle: TextCompareHandle | null = null;
  let pairSeq = 0;
  let pairNode: Node | null = null;

  function openPair(node: Node): void {
    const pair: PairAddress = {};
    if (node.left && !node.left.dir) pair.left = node.leftPath;
    if (node.right && !node.right.dir) pair.right = node.rightPath;
    if (pair.left === undefined && pair.right === undefined) return;
    pairNode = node;
    win.history.pushState({ fc: 'pair' }, '', fragmentFor(api.token, pair));
    void route();
  }

  function showPair(pair: PairAddress): void {
    handle?.destroy();
    handle = null;
    view.hide();
    view.element.hidden = true;
    pairArea.hidden = false;
    const node = pairNode && keyMatches(pairNode, pair) ? pairNode
      : (pair.left !== undefined ? findByPath(tree.root, 'left', pair.left) : findByPath(tree.root, 'right', pair.right!)) ?? null;
    pairNode = node;
    const name = node ? displayPath(node) : pathLabel(pair.left ?? pair.right ?? '');
    const bar = doc.createElement('div');
    bar.className = 'fc-pair-bar';
    const back = doc.createElement('button');
    back.type = 'button';
    back.textContent = t.back;
    back.title = t.backKeys;
    back.addEventListener('click', () => win.history.back());
    const title = doc.createElement('h2');
    title.textContent = name;
    bar.append(back, title);
    const body = doc.createElement('div');
    body.className = 'fc-pair-body';
    pairArea.replaceChildren(bar, body);
    // Each side is labelled with its own names (they may differ in letter case); the compare
    // view says which side is which.
    const side = (s: Side, path: string | undefined) => {
      if (path !== undefined) return { api, side: s, path, label: pathLabel(path) };
      return { text: '', label: node?.[s]?.dir ? t.folderSide : t.emptySide };
    };
    back.focus();
    // The text compare (CodeMirror) loads with the first pair opened, not with the tree.
    const shown = ++pairSeq;
    void import('../text/view').then(({ mountTextCompare }) => {
      if (shown !== pairSeq || pairArea.hidden) return;
      handle = mountTextCompare(body, { lang, left: side('left', pair.left), right: side('right', pair.right), keys: pairArea });
    }, (error: unknown) => {
      body.textContent = fmt(t.readFailed, describe(error));
    });
  }

  function showTree(): void {
    if (handle) {
      handle.destroy();
      handle = null;
      // The pair may have been edited and saved there: its row is compared again.
      if (pairNode && !pairNode.removed) {
        const { folder, row } = affected(pairNode);
        void walker.refresh(folder, [row]);
      }
    }
    pairArea.hidden = true;
    pairArea.replaceChildren();
    // At the start the tree has not been away: nothing to restore, and no layout forced before
    // its rows come.
    if (!view.element.hidden) return;
    view.element.hidden = false;
    view.show();
  }

  let shownPair: PairAddress | null = null;
  let asking = false;

  async function route(): Promise<void> {
    const pair = pairIn(win.location.hash);
    if (!pair && handle?.dirty() && shownPair) {
      // Back was pressed with unsaved edits: the pair stays unless a person lets them go.
      if (asking) return;
      asking = true;
      const leave = await ask({ title: t.unsavedTitle, lines: [t.unsavedBody], confirm: t.leave, cancel: t.stay });
      asking = false;
      if (!leave) {
        win.history.pushState({ fc: 'pair' }, '', fragmentFor(api.token, shownPair));
        return;
      }
    }
    shownPair = pair;
    if (pair) showPair(pair);
    else showTree();
  }

  const onKey = (ev: KeyboardEvent) => {
    if (pairArea.hidden) {
      if (ev.altKey && ev.key === 'ArrowRight' && !ev.ctrlKey) {
        ev.preventDefault();
        win.history.forward();
      }
      return;
    }
    const target = ev.target as HTMLElement | null;
    const editing = !!target?.closest('input, textarea, select, [contenteditable="true"], .cm-editor');
    if ((ev.altKey && ev.key === 'ArrowLeft' && !ev.ctrlKey) || (ev.key === 'Backspace' && !editing && !ev.altKey && !ev.ctrlKey)) {
      ev.preventDefault();
      win.history.back();
    }
  };
  doc.addEventListener('keydown', onKey);
  const onPop = () => void route();
  win.addEventListener('popstate', onPop);

  // A reload with a pair in the address: the tree goes first in history, so Back comes to it.
  const initial = pairIn(win.location.hash);
  if (initial) {
    win.history.replaceState(null, '', fragmentFor(api.token));
    win.history.pushState({ fc: 'pair' }, '', fragmentFor(api.token, initial));
  }
  walker.start();
  void route();

  return {
    destroy() {
      walker.stop();
      handle?.destroy();
      doc.removeEventListener('keydown', onKey);
      win.removeEventListener('popstate', onPop);
      container.replaceChildren();
    },
  };
}

function keyMatches(node: Node, pair: PairAddress): boolean {
  return (pair.left === undefined || node.leftPath === pair.left) && (pair.right === undefined || node.rightPath === pair.right);
}
