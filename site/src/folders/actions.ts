// What a person does to the compared folders from the tree: copy an item to the other side,
// move one to the trash, make a folder. Each asks first, says how it went, and has the rows it
// touched compared again.

import { type Api, type DeletesGoTo, type Side, describeError } from '../shared/api';
import { type Lang, byteSize, number } from '../shared/lang';
import { copyPlan, gather, planSize, runPlan, type CopyDeps, type Item } from './copy';
import { ask, folderNameProblem } from './dialog';
import { fmt } from './format';
import { displayPath, isFolderPair, joinPath, type Node } from './tree';
import type { Walker } from './walk';
import { affected } from './walk';
import type { FolderTexts } from './words';

/** The service writes at most this much in one request. */
export const WRITE_LIMIT = 128 << 20;

export interface ActionContext {
  api: Api;
  walker: Walker;
  root: Node;
  t: FolderTexts;
  lang: Lang;
  /** Where the service's deletes go, as it says. */
  deletesGoTo(): Promise<DeletesGoTo>;
  /** Says how an action went (the live region), and shows a failure where a person sees it. */
  tell(text: string, failed?: boolean): void;
  /** The folder should show its rows (after a folder is made inside it). */
  expand(node: Node): void;
  dateTime(ms: number): string;
}

/** The words of a delete's question and outcome, for where the item goes. */
export function deleteWords(t: FolderTexts, to: DeletesGoTo) {
  if (to === 'permanent') {
    return {
      keys: t.deleteKeysPermanent,
      copyDeletes: (n: string, side: string) => fmt(t.copyDeletesPermanent, n, side),
      title: (name: string) => fmt(t.deleteTitlePermanent, name),
      body: (name: string, side: string, dir: boolean) => fmt(dir ? t.deleteFolderBodyPermanent : t.deleteBodyPermanent, name, side),
      choose: t.deleteChoosePermanent,
      go: t.deleteGoPermanent,
      deleted: (name: string) => fmt(t.deletedPermanent, name),
    };
  }
  const bin = to === 'recycleBin' ? t.recycleBin : t.trash;
  return {
    keys: fmt(t.deleteKeys, bin),
    copyDeletes: (n: string, side: string) => fmt(t.copyDeletes, n, side, bin),
    title: (name: string) => fmt(t.deleteTitle, name, bin),
    body: (name: string, side: string, dir: boolean) => fmt(dir ? t.deleteFolderBody : t.deleteBody, name, side, bin),
    choose: fmt(t.deleteChoose, bin),
    go: fmt(t.deleteGo, bin),
    deleted: (name: string) => fmt(t.deleted, name, bin),
  };
}

const other = (side: Side): Side => (side === 'left' ? 'right' : 'left');
const pathOn = (node: Node, side: Side) => (side === 'left' ? node.leftPath : node.rightPath);

function sideWord(ctx: ActionContext, side: Side): string {
  return side === 'left' ? ctx.t.sideLeft : ctx.t.sideRight;
}

function words(ctx: ActionContext, error: unknown): string {
  const { message, detail } = describeError(error, ctx.lang);
  return detail ? `${message} (${detail})` : message;
}

function copyDeps(api: Api): CopyDeps {
  return {
    list: (side, path) => api.list(side, path),
    stat: async (side, path) => {
      try {
        return await api.stat(side, path);
      } catch (error) {
        if ((error as { status?: number }).status === 404) return undefined;
        throw error;
      }
    },
    mkdir: (side, path) => api.mkdir(side, path),
    remove: (side, path) => api.remove(side, path),
    copyFile: async (from, fromPath, to, toPath) => {
      const data = await api.read(from, fromPath, { maxBytes: WRITE_LIMIT });
      await api.write(to, toPath, data.bytes);
    },
  };
}

/** Lists the row's folder again with the row walked afresh. */
async function recompare(ctx: ActionContext, node: Node): Promise<void> {
  const { folder, row } = affected(node);
  await ctx.walker.refresh(folder, [row]);
}

export async function copyItem(ctx: ActionContext, node: Node, to: Side): Promise<void> {
  const { t } = ctx;
  const from = other(to);
  const source = node[from];
  if (!source) return;
  const fromPath = pathOn(node, from), toPath = pathOn(node, to);
  const deps = copyDeps(ctx.api);
  let src: Item, dst: Item | undefined;
  try {
    if (source.dir) ctx.tell(t.copyPreparing);
    src = source.dir ? (await gather(deps, from, fromPath, source))! : { entry: source };
    const there = node[to];
    dst = there ? (there.dir && source.dir ? await gather(deps, to, toPath, there) : { entry: there }) : undefined;
  } catch (error) {
    ctx.tell(fmt(t.copyFailed, node.name, words(ctx, error)), true);
    return;
  }
  const steps = copyPlan(src, from, fromPath, dst, to, toPath);
  const tooLarge = steps.find((s) => s.op === 'file' && s.size > WRITE_LIMIT);
  if (tooLarge && tooLarge.op === 'file') {
    ctx.tell(fmt(t.tooLargeCopy, decodeURIComponent(tooLarge.fromPath.split('/').pop() ?? '')), true);
    return;
  }
  const sum = planSize(steps);
  const lines: string[] = [];
  const there = node[to];
  if (!source.dir) {
    if (there && !there.dir) {
      lines.push(fmt(t.copyFileReplace, sideWord(ctx, to), byteSize(there.size, ctx.lang), ctx.dateTime(there.mtime),
        sideWord(ctx, from), byteSize(source.size, ctx.lang), ctx.dateTime(source.mtime)));
    } else {
      lines.push(fmt(t.copyFileNew, sideWord(ctx, to), there?.name ?? source.name));
    }
  } else {
    lines.push(fmt(t.copyFolder, number(sum.files, ctx.lang), byteSize(sum.bytes, ctx.lang), number(sum.folders, ctx.lang), sideWord(ctx, to)));
  }
  if (sum.deletes > 0) lines.push(deleteWords(t, await ctx.deletesGoTo()).copyDeletes(number(sum.deletes, ctx.lang), sideWord(ctx, to)));
  const answer = await ask({ title: fmt(t.copyTitle, displayPath(node), sideWord(ctx, to)), lines, confirm: t.copyGo, cancel: t.cancel });
  if (!answer) {
    ctx.tell('');
    return;
  }
  try {
    await runPlan(deps, steps, (n) => ctx.tell(fmt(t.copying, number(n, ctx.lang), number(steps.length, ctx.lang))));
    ctx.tell(fmt(t.copied, displayPath(node), sideWord(ctx, to)));
  } catch (error) {
    ctx.tell(fmt(t.copyFailed, displayPath(node), words(ctx, error)), true);
  }
  await recompare(ctx, node);
}

export async function deleteItem(ctx: ActionContext, node: Node): Promise<void> {
  const { t } = ctx;
  const sides = (['left', 'right'] as const).filter((s) => node[s]);
  if (sides.length === 0) return;
  const name = displayPath(node);
  const said = deleteWords(t, await ctx.deletesGoTo());
  const body = (side: Side) => said.body(name, sideWord(ctx, side), node[side]!.dir);
  const answer = await ask({
    title: said.title(name),
    lines: sides.length === 1 ? [body(sides[0])] : [said.choose],
    choice: sides.length === 2 ? {
      legend: t.deleteWhich,
      options: [{ value: 'left', label: t.leftSide }, { value: 'right', label: t.rightSide }, { value: 'both', label: t.bothSides }],
      value: 'left',
    } : undefined,
    confirm: said.go,
    cancel: t.cancel,
  });
  if (!answer) return;
  const chosen: Side[] = sides.length === 1 ? [sides[0]] : answer.choice === 'both' ? ['left', 'right'] : [answer.choice as Side];
  try {
    for (const side of chosen) await ctx.api.remove(side, pathOn(node, side));
    ctx.tell(said.deleted(name));
  } catch (error) {
    ctx.tell(fmt(t.deleteFailed, name, words(ctx, error)), true);
  }
  await recompare(ctx, node);
}

/** A new folder inside the selected folder row (else beside the selected row). */
export async function newFolder(ctx: ActionContext, selected: Node | null): Promise<void> {
  const { t } = ctx;
  const folder = selected && (selected.left?.dir || selected.right?.dir) && (selected.expanded || !selected.parent) ? selected
    : selected?.parent ?? ctx.root;
  const sides = (['left', 'right'] as const).filter((s) => folder.depth < 0 || folder[s]?.dir);
  const answer = await ask({
    title: t.newFolderTitle,
    lines: [folder.depth < 0 ? t.newFolderTop : fmt(t.newFolderIn, displayPath(folder))],
    input: { label: t.name, value: '', check: (v) => (folderNameProblem(v) ? t.badName : null) },
    choice: {
      legend: t.sideChoice,
      options: [
        ...sides.map((s) => ({ value: s, label: s === 'left' ? t.leftSide : t.rightSide })),
        ...(sides.length === 2 ? [{ value: 'both', label: t.bothSides }] : []),
      ],
      value: sides.length === 2 ? 'both' : sides[0],
    },
    confirm: t.create,
    cancel: t.cancel,
  });
  if (!answer?.input) return;
  const name = answer.input;
  const chosen: Side[] = answer.choice === 'both' ? ['left', 'right'] : [answer.choice as Side];
  try {
    for (const side of chosen) await ctx.api.mkdir(side, joinPath(pathOn(folder, side), encodeURIComponent(name)));
    ctx.tell(fmt(t.created, name));
  } catch (error) {
    ctx.tell(fmt(t.createFailed, name, words(ctx, error)), true);
  }
  if (folder.depth >= 0) ctx.expand(folder);
  if (folder.depth < 0 || (isFolderPair(folder) && !folder.oneSided)) await ctx.walker.refresh(folder);
  else await recompare(ctx, folder);
}
