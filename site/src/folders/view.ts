// The folder compare: both folders' entries side by side, one level at a time; a pair of files
// opens in the text compare in a view of its own.
import { type Api, type Entry, type Session, childPath, parentPath } from '../shared/api';
import { type Lang, byteSize, catalogue, dateTime } from '../shared/lang';
import { SHARED } from '../shared/texts';
import { mountTextCompare, type TextCompareHandle } from '../text/view';

const FOLDERS = catalogue(
  {
    name: 'Name',
    up: 'Up one level',
    back: 'Back to the folders',
    empty: 'Both folders are empty here.',
    same: 'Same size and time',
    differs: 'Size or time differs',
    folder: 'Folder on both sides',
    leftOnly: 'Only on the left',
    rightOnly: 'Only on the right',
    state: 'State',
  },
  {
    name: '名称',
    up: '上一级',
    back: '返回文件夹',
    empty: '两个文件夹在此处都是空的。',
    same: '大小和时间相同',
    differs: '大小或时间不同',
    folder: '两侧都是文件夹',
    leftOnly: '仅在左侧',
    rightOnly: '仅在右侧',
    state: '状态',
  },
);

interface Row {
  name: string;
  left?: Entry;
  right?: Entry;
}

export function mergeListings(left: Entry[], right: Entry[]): Row[] {
  const rows = new Map<string, Row>();
  for (const e of left) rows.set(e.rawName ?? e.name, { name: e.name, left: e });
  for (const e of right) {
    const key = e.rawName ?? e.name;
    rows.set(key, { ...(rows.get(key) ?? { name: e.name }), right: e });
  }
  return [...rows.values()].sort((x, y) => x.name.localeCompare(y.name));
}

export function mountFolderCompare(container: HTMLElement, options: { lang: Lang; api: Api; session: Session }): void {
  const { lang, api } = options;
  const t = FOLDERS[lang];
  const shared = SHARED[lang];
  let path = '';
  let open: TextCompareHandle | null = null;

  const show = async () => {
    open?.destroy();
    open = null;
    try {
      const [left, right] = await Promise.all([api.list('left', path), api.list('right', path)]);
      render(mergeListings(left, right));
    } catch (error) {
      container.textContent = '';
      const p = document.createElement('p');
      p.className = 'qb-error';
      p.setAttribute('role', 'alert');
      p.textContent = error instanceof Error ? error.message : String(error);
      container.append(p);
    }
  };

  const render = (rows: Row[]) => {
    const wrap = document.createElement('div');
    wrap.className = 'fc';
    if (path) {
      const up = document.createElement('button');
      up.type = 'button';
      up.textContent = `↑ ${t.up}`;
      up.addEventListener('click', () => {
        path = parentPath(path);
        void show();
      });
      wrap.append(up);
    }
    const table = document.createElement('table');
    table.className = 'fc-table';
    const head = table.createTHead().insertRow();
    for (const text of [shared.left, shared.right, t.state]) {
      const th = document.createElement('th');
      th.textContent = text;
      head.append(th);
    }
    const body = table.createTBody();
    for (const row of rows) {
      const tr = body.insertRow();
      for (const e of [row.left, row.right]) {
        const td = tr.insertCell();
        if (e) td.textContent = e.dir ? `${e.name}/` : `${e.name} · ${byteSize(e.size, lang)} · ${dateTime(e.mtime, lang)}`;
      }
      const state = !row.left ? t.rightOnly : !row.right ? t.leftOnly : row.left.dir && row.right.dir ? t.folder : row.left.size === row.right.size && row.left.mtime === row.right.mtime ? t.same : t.differs;
      const cell = tr.insertCell();
      const { left, right } = row;
      if (left && right && left.dir === right.dir) {
        const b = document.createElement('button');
        b.type = 'button';
        b.textContent = state;
        b.addEventListener('click', () => {
          if (left.dir) {
            path = childPath(path, left);
            void show();
          } else {
            openPair(left, right);
          }
        });
        cell.append(b);
      } else {
        cell.textContent = state;
      }
    }
    if (!rows.length) {
      const p = document.createElement('p');
      p.textContent = t.empty;
      wrap.append(p);
    }
    wrap.append(table);
    container.replaceChildren(wrap);
  };

  const openPair = (left: Entry, right: Entry) => {
    const back = document.createElement('button');
    back.type = 'button';
    back.textContent = `← ${t.back}`;
    back.addEventListener('click', () => void show());
    const area = document.createElement('div');
    area.className = 'fc-pair';
    container.replaceChildren(back, area);
    open = mountTextCompare(area, {
      lang,
      left: { api, side: 'left', path: childPath(path, left), label: left.name },
      right: { api, side: 'right', path: childPath(path, right), label: right.name },
      keys: document,
    });
  };

  void show();
}
