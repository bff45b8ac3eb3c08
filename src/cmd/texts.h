#pragma once

// The user-facing texts in the two languages of the program. A text holding %s is a format.

#include <initializer_list>
#include <string>
#include <string_view>

namespace qb::cmd {

// Language tags: exactly one of these two.
inline constexpr std::string_view langEnglish = "en";
inline constexpr std::string_view langChinese = "zh-CN";

struct Texts {
  std::string_view menuSelect;
  std::string_view menuCompare;      // format: the left item's short name
  std::string_view menuCompareLeft;  // the compare label of menus read only once: names no item
  std::string_view menuHome;
  std::string_view title;
  std::string_view askInstall;  // format: version
  std::string_view askUpdate;   // format: installed version, version
  std::string_view installed;
  std::string_view askUninstallInstalled;  // format: version
  std::string_view askUninstall;
  std::string_view uninstalled;
  std::string_view noLeft;
  std::string_view leftGone;  // format: stored left path
  std::string_view notFound;  // format: absolute path
  std::string_view sameItem;
  std::string_view kindMismatch;
  std::string_view compareFailed;  // format: error text
  std::string_view selectFailed;   // format: error text
  std::string_view unknownCommand;
};

extern const Texts englishTexts;
extern const Texts chineseTexts;

// The Chinese catalogue for exactly "zh-CN", otherwise the English one.
const Texts& textsFor(std::string_view lang);

// Replaces each %s of `format`, in order, by the next argument; a %s without an argument stays.
std::string formatText(std::string_view format, std::initializer_list<std::string_view> args);

}  // namespace qb::cmd
