/*
 * Checks parseMediaType against a table. Type and subtype come out lowercased, parameter names
 * lowercased and values kept as written. Every malformed text must fail outright rather than yield
 * a partial result.
 */
#include "service/media_type.h"

#include <gtest/gtest.h>

#include <array>

namespace qb::service {
namespace {

TEST(MediaType, ParsesTypeAndParameters) {
  using Parameters = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string text;
    std::string type;  // "" when the text must not parse
    Parameters parameters;
  };
  // Quoted values may hold ';' and backslash escapes, which are removed. Whitespace is allowed
  // around the whole text and around ';', but not around '/' or '='. An unquoted value may not
  // hold a space or '/'. A trailing ';' is accepted; an empty parameter between two ';' is not.
  const auto cases = std::to_array<Case>({
      {"multipart/form-data", "multipart/form-data", {}},
      {"Multipart/Form-DATA; Boundary=AbC", "multipart/form-data", {{"boundary", "AbC"}}},
      {"  text/plain ;charset=utf-8 ; format=flowed  ",
       "text/plain",
       {{"charset", "utf-8"}, {"format", "flowed"}}},
      {"a/b; q=\"x; y=\\\"z\\\"\"", "a/b", {{"q", "x; y=\"z\""}}},
      {"a/b; empty=\"\"", "a/b", {{"empty", ""}}},
      {"a/b;", "a/b", {}},
      {"application/vnd.x+json; v={1}", "application/vnd.x+json", {{"v", "{1}"}}},
      {"", "", {}},
      {"multipart", "", {}},
      {"multipart/", "", {}},
      {"/form-data", "", {}},
      {"multipart /form-data", "", {}},
      {"multipart/ form-data", "", {}},
      {"multipart/form-data boundary=x", "", {}},
      {"multipart/form-data; boundary", "", {}},
      {"multipart/form-data; boundary=", "", {}},
      {"multipart/form-data; boundary =x", "", {}},
      {"multipart/form-data; boundary=a b", "", {}},
      {"multipart/form-data; boundary=\"unclosed", "", {}},
      {"multipart/form-data; boundary=a/b", "", {}},
      {"multipart/form-data;; boundary=x", "", {}},
      {"text/plain, text/html", "", {}},
      {"te(x)t/plain", "", {}},
      {"text/plain; a=\"line\r\nbreak\"", "", {}},
  });
  for (const auto& c : cases) {
    const auto parsed = parseMediaType(c.text);
    if (c.type.empty()) {
      EXPECT_FALSE(parsed) << "case: " << c.text;
      continue;
    }
    ASSERT_TRUE(parsed) << "case: " << c.text;
    EXPECT_EQ(parsed->type, c.type) << "case: " << c.text;
    // Parameters are compared as an ordered list of pairs, so each case expects them in the order
    // they appear in the text.
    EXPECT_EQ(parsed->parameters, c.parameters) << "case: " << c.text;
  }
}

}  // namespace
}  // namespace qb::service
