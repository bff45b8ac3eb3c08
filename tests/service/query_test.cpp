#include "service/query.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace qb::service {
namespace {

TEST(QueryValue, DecodesFormValuesAndTakesTheFirst) {
  struct Case {
    std::string query;
    std::string side;
    std::string path;
  };
  const auto cases = std::to_array<Case>({
      {"", "", ""},
      {"side=left&path=a/b.txt", "left", "a/b.txt"},
      {"path=a%20b%2Bc&side=right", "right", "a b+c"},
      {"path=a+b", "", "a b"},  // a bare plus is a space
      {"side=left&side=right", "left", ""},
      {"side", "", ""},                          // no value
      {"%73ide=left", "left", ""},               // the key is decoded too
      {"side=%zz&side=right", "right", ""},      // a broken escape skips the pair
      {"side=left;path=x&path=y", "", "y"},      // ";" is no separator, and spoils its pair
      {"other=1&&side=left&path=", "left", ""},  // empty pairs and values
      {"path=%E5%B7%A6%E4%BE%A7", "", "左侧"},
      {"path=%00", "", std::string(1, '\0')},
  });
  for (const auto& c : cases) {
    EXPECT_EQ(queryValue(c.query, "side"), c.side) << "case: " << c.query;
    EXPECT_EQ(queryValue(c.query, "path"), c.path) << "case: " << c.query;
  }
}

}  // namespace
}  // namespace qb::service
