/*
 * Checks that langFor gives zh-CN when the first preferred language is any zh variant, whatever
 * its case, and en for anything else or for no preference. It also checks that textsFor and
 * homePath give the Chinese catalogue and page for the exact tag zh-CN, while zh-cn, en and fr get
 * English.
 */
#include "cmd/language.h"

#include <gtest/gtest.h>

#include <array>

#include "cmd/texts.h"

namespace qb::cmd {
namespace {


TEST(Language, FirstPreferredLanguageDecides) {
  struct Case {
    std::vector<std::string> preferred;
    std::string_view lang;
  };
  const auto cases = std::to_array<Case>({
      {{"zh-CN"}, "zh-CN"},
      {{"zh-TW"}, "zh-CN"},
      {{"ZH-cn"}, "zh-CN"},
      {{"zh-Hant-TW", "en-US"}, "zh-CN"},
      {{"en-GB", "zh-CN"}, "en"},
      {{"fr-FR", "zh-CN"}, "en"},
      {{"ja-JP"}, "en"},
      {{}, "en"},
  });
  for (const auto& c : cases) {
    EXPECT_EQ(langFor(c.preferred), c.lang)
        << "case: " << (c.preferred.empty() ? "(none)" : c.preferred.front());
  }
}

TEST(Language, TagPicksCatalogueAndHomePage) {
  EXPECT_EQ(&textsFor("zh-CN"), &chineseTexts);
  EXPECT_EQ(&textsFor("zh-cn"), &englishTexts);
  EXPECT_EQ(&textsFor("en"), &englishTexts);
  EXPECT_EQ(homePath("zh-CN"), "/zh/?from=explorer");
  EXPECT_EQ(homePath("fr"), "/en/?from=explorer");
}

}  // namespace
}  // namespace qb::cmd
