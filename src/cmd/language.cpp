/*
 * Maps the user's preferred UI languages to one of the two language tags and gives each tag's home
 * page path.
 */
#include "cmd/language.h"

#include "cmd/texts.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace qb::cmd {

std::string_view langFor(const std::vector<std::string>& preferred) {
  // An empty list falls back to English.
  if (preferred.empty()) return langEnglish;
  return platform::toLowerUnicode(preferred.front()).starts_with("zh") ? langChinese : langEnglish;
}

std::string_view uiLang() { return langFor(platform::preferredUILanguages()); }

std::string_view homePath(std::string_view lang) {
  return lang == langChinese ? "/zh/?from=explorer" : "/en/?from=explorer";
}

}  // namespace qb::cmd
