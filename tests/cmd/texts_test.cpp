#include "cmd/texts.h"

#include <gtest/gtest.h>

#include "settings/version.h"

namespace qb::cmd {
namespace {

TEST(Texts, FormatsFillEachPlaceholderInOrder) {
  EXPECT_EQ(formatText(englishTexts.askUpdate, {"0.0.9", version}),
            "Quillbright Helper 0.0.9 is installed. Update to " + std::string(version) + "?");
  EXPECT_EQ(formatText(chineseTexts.menuCompare, {"a.txt"}), "与“a.txt”对比");
  // Text substituted in is never read as a format itself.
  EXPECT_EQ(formatText(englishTexts.compareFailed, {"%s broke"}),
            "Couldn’t start the comparison: %s broke");
}

}  // namespace
}  // namespace qb::cmd
