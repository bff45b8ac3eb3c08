import { catalogue } from './lang';

// What every page shares: titles, the address errors, the service's answers and the banner.
export const SHARED = catalogue(
  {
    brand: 'Quillbright',
    home: '/en/',
    code: 'Code compare',
    folders: 'Folder compare',
    table: 'Table compare',
    data: 'Data compare',
    loading: 'Loading…',
    noToken:
      'This page shows a comparison started from the file manager. Right-click an item, ' +
      '“Select as left to compare”, then right-click another and “Compare with …”.',
    left: 'Left',
    right: 'Right',
    version: 'Helper %s',
    badPath: 'The local service refused this item’s path.',
    ended: 'This comparison has ended: start it again from the file manager.',
    denied: 'Access to this item was denied.',
    notFound: 'This item no longer exists.',
    conflict: 'A folder is in the way: nothing was written.',
    tooLarge: 'Too large: the local service takes at most 128 MiB at a time.',
    failed: 'The local service could not do this.',
    unexpected: 'The local service gave an unexpected answer (%s).',
    unreachable:
      'Cannot reach the local service. It may have stopped: start the comparison again from ' +
      'the file manager.',
    gone: 'The local service has stopped, so this page can no longer read or save the files. ' +
      'Start the comparison again from the file manager.',
    dismiss: 'Dismiss',
    detail: 'Details: %s',
  },
  {
    brand: 'Quillbright',
    home: '/zh/',
    code: '代码比较',
    folders: '文件夹比较',
    table: '表格比较',
    data: '数据比较',
    loading: '正在加载…',
    noToken:
      '此页面显示从文件管理器开始的比较。请先右键一个文件或文件夹，选“选为左侧对比窗口”，' +
      '再右键另一个同类的项，选“与 … 对比”。',
    left: '左侧',
    right: '右侧',
    version: '助手 %s',
    badPath: '本地服务拒绝了此项的路径。',
    ended: '此比较已结束：请在文件管理器中重新开始。',
    denied: '没有访问此项的权限。',
    notFound: '此项已不存在。',
    conflict: '目标位置是一个文件夹：没有写入任何内容。',
    tooLarge: '太大：本地服务一次最多接受 128 MiB。',
    failed: '本地服务无法完成此操作。',
    unexpected: '本地服务返回了意外的应答（%s）。',
    unreachable: '无法连接本地服务。它可能已经退出：请在文件管理器中重新开始比较。',
    gone: '本地服务已停止，此页面无法再读取或保存文件。请在文件管理器中重新开始比较。',
    dismiss: '关闭',
    detail: '详情：%s',
  },
);
