/*
 * Checks HeaderFields as an ordered list of name and value pairs. has and get ignore ASCII case
 * and give the first matching field, while iteration yields every field in the order added, with
 * its name spelled as written. set and remove act on every field with a matching name. get gives
 * "" for a missing name.
 */
#include "base/header_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace qb::base {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Copies the fields in iteration order so that a whole list can be checked with one EXPECT_EQ.
Fields listed(const HeaderFields& fields) { return Fields(fields.begin(), fields.end()); }

TEST(HeaderFields, LooksUpNamesWithoutRegardToCaseAndKeepsThemAsWritten) {
  HeaderFields fields;
  fields.add("Content-Type", "text/plain");
  fields.add("set-cookie", "a=1");
  fields.add("Set-Cookie", "b=2");
  EXPECT_EQ(fields.get("content-type"), "text/plain");
  EXPECT_EQ(fields.get("SET-COOKIE"), "a=1");  // the first of several
  EXPECT_TRUE(fields.has("CONTENT-type"));
  EXPECT_FALSE(fields.has("Content-Length"));
  // get gives the same "" for an absent field as for an empty one; only has tells them apart, as
  // the last test shows.
  EXPECT_EQ(fields.get("Content-Length"), "");
  EXPECT_EQ(fields.size(), 3u);
  EXPECT_EQ(listed(fields),
            (Fields{{"Content-Type", "text/plain"}, {"set-cookie", "a=1"}, {"Set-Cookie", "b=2"}}));
}

TEST(HeaderFields, SetReplacesEveryValueAndRemoveDropsThemAll) {
  HeaderFields fields;
  fields.add("Vary", "Origin");
  fields.add("ETag", "\"1\"");
  fields.add("vary", "Accept");
  fields.set("VARY", "Accept-Encoding");
  // set dropped both Vary fields and left its one field behind ETag, under the spelling passed to
  // set.
  EXPECT_EQ(listed(fields), (Fields{{"ETag", "\"1\""}, {"VARY", "Accept-Encoding"}}));
  fields.remove("etag");
  EXPECT_EQ(listed(fields), (Fields{{"VARY", "Accept-Encoding"}}));
  fields.remove("Absent");
  EXPECT_EQ(fields.size(), 1u);
  fields.remove("vary");
  EXPECT_TRUE(fields.empty());
}

TEST(HeaderFields, AnEmptyValueIsStillAField) {
  HeaderFields fields;
  fields.add("X-Empty", "");
  EXPECT_TRUE(fields.has("x-empty"));
  EXPECT_EQ(fields.get("x-empty"), "");
}

}  // namespace
}  // namespace qb::base
