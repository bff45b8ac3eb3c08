/*
 * Holds the English and Chinese text catalogues as constant Texts objects, with the two helpers
 * over them. textsFor picks a catalogue by exact tag match, and formatText fills the %s
 * placeholders of a chosen text from its arguments in order. The placeholders each text holds are
 * those its Texts field notes, and callers pass the same argument list whichever catalogue is in
 * use.
 */
#include "cmd/texts.h"

namespace qb::cmd {

// String literals back every view, so the catalogues live for the whole program and textsFor can
// hand out references to them.
const Texts englishTexts{
    .menuSelect = "Select as left to compare",
    .menuCompare = "Compare with “%s”",
    .menuCompareLeft = "Compare with left item",
    .menuHome = "Visit Quillbright website",
    .title = "Quillbright Helper",
    .askInstall =
        "Install Quillbright Helper %s?\n\nAfter installing, right-click a file or folder in File "
        "Explorer and choose “Select as left to compare”, then right-click another one of the same "
        "kind and choose “Compare with …” to compare them in Quillbright.\n\nOn Windows 11 these "
        "items are under “Show more options”. Installs for the current user only; no administrator "
        "rights needed.",
    .askUpdate = "Quillbright Helper %s is installed. Update to %s?",
    .installed =
        "Installed.\n\nRight-click a file or folder in File Explorer to try it (on Windows 11, "
        "under “Show more options”).\nYou can uninstall it from Settings → Apps.",
    .askUninstallInstalled = "Quillbright Helper %s is installed.\n\nUninstall it?",
    .askUninstall = "Uninstall Quillbright Helper? The context menu items will be removed.",
    .uninstalled = "Quillbright Helper has been uninstalled.",
    .noLeft =
        "Nothing is selected as left yet. Right-click a file or folder and choose “Select as left "
        "to compare” first.",
    .leftGone =
        "The left file or folder no longer exists (it may have been deleted or moved):\n%s\n\nThe "
        "left selection has been cleared. Please select again.",
    .notFound = "Cannot find this file or folder:\n%s",
    .sameItem = "An item can’t be compared with itself. Choose another file or folder.",
    .kindMismatch = "Files can only be compared with files, and folders with folders.",
    .compareFailed = "Couldn’t start the comparison: %s",
    .selectFailed = "Couldn’t select the left side: %s",
    .unknownCommand = "Quillbright Helper: unknown command.",
};

// Each text must carry the same %s placeholders in the same order as its English counterpart,
// since callers format both with one argument list.
const Texts chineseTexts{
    .menuSelect = "选为左侧对比窗口",
    .menuCompare = "与“%s”对比",
    .menuCompareLeft = "与左侧项对比",
    .menuHome = "访问 Quillbright 主页",
    .title = "Quillbright 助手",
    .askInstall =
        "安装 Quillbright 助手 "
        "%s？\n\n安装后，在资源管理器中右键文件或文件夹，先“选为左侧对比窗口”，再右键另一个同类的项"
        "选“与 … 对比”，就会用 Quillbright 比较这两项。\n\nWindows 11 "
        "中这几项在“显示更多选项”里。只为当前用户安装，不需要管理员权限。",
    .askUpdate = "已安装 Quillbright 助手 %s，要更新为 %s 吗？",
    .installed =
        "安装完成。\n\n在资源管理器中右键文件或文件夹试试（Windows 11 "
        "中在“显示更多选项”里）。\n可以在“设置 → 应用”中卸载。",
    .askUninstallInstalled = "Quillbright 助手 %s 已安装。\n\n要卸载吗？",
    .askUninstall = "卸载 Quillbright 助手？右键菜单将被删除。",
    .uninstalled = "Quillbright 助手已卸载。",
    .noLeft = "还没有选择左侧。请先右键一个文件或文件夹，选“选为左侧对比窗口”。",
    .leftGone =
        "左侧的文件或文件夹已不存在（可能被删除或移走）：\n%s\n\n已清除左侧的选择，请重新选择。",
    .notFound = "找不到这个文件或文件夹：\n%s",
    .sameItem = "不能与自身对比，请选择另一个文件或文件夹。",
    .kindMismatch = "文件只能与文件对比，文件夹只能与文件夹对比。",
    .compareFailed = "无法启动比较：%s",
    .selectFailed = "无法选择左侧：%s",
    .unknownCommand = "Quillbright 助手：未知的命令。",
};

// Any tag other than exactly langChinese, such as "zh" alone or "ZH-CN", gets the English
// catalogue.
const Texts& textsFor(std::string_view lang) {
  return lang == langChinese ? chineseTexts : englishTexts;
}

std::string formatText(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string out;
  auto arg = args.begin();
  // Scans byte by byte and replaces only the pair %s while an argument is left, skipping the s
  // afterwards. Example: "a %s b %s" with {"x"} gives "a x b %s"; a lone % or %d is copied as is,
  // extra arguments are dropped, and a % inside an argument is never rescanned.
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' && arg != args.end()) {
      out += *arg++;
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

}  // namespace qb::cmd
