/*
 * Checks that decodeFirstJSON reads only the first JSON value of a text and reports why it could
 * not, and that stringMember looks up a string member of an object. Each table case is decoded
 * alone and judged only by its error message.
 */
#include "service/json_decode.h"

#include <gtest/gtest.h>

#include <array>

namespace qb::service {
namespace {

TEST(DecodeFirstJSON, ReadsOneValueOrNamesTheProblem) {
  struct Case {
    std::string text;
    std::string error;  // "" for success
  };
  // Empty or all-whitespace text gives "EOF", while text that starts a value and stops early gives
  // "unexpected EOF"; whatever follows the first complete value, even a second object, is left
  // unread and still counts as success.
  const auto cases = std::to_array<Case>({
      {"", "EOF"},
      {" \r\n\t", "EOF"},
      {"{\"left\":\"a\"", "unexpected EOF"},
      {"{\"left\":\"a", "unexpected EOF"},
      {"[1,", "unexpected EOF"},
      {"{}", ""},
      {"{} trailing words are never read", ""},
      {"{\"a\":1}{\"b\":2}", ""},
      {"17", ""},
  });
  for (const auto& c : cases) {
    auto value = decodeFirstJSON(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(value) << "case: " << c.text << " gave " << value.error().message;
    } else {
      ASSERT_FALSE(value) << "case: " << c.text;
      EXPECT_EQ(value.error().message, c.error) << "case: " << c.text;
    }
  }
  // Bad input that is not at the end still fails, but with a message other than "EOF", which keeps
  // it apart from empty input.
  auto invalid = decodeFirstJSON("nonsense");
  ASSERT_FALSE(invalid);
  EXPECT_NE(invalid.error().message, "EOF");
}

TEST(StringMember, PrefersTheExactKeyAndIgnoresLetterCaseOtherwise) {
  auto object =
      decodeFirstJSON(R"({"LEFT":"upper","right":"exact","Right":"other","n":null,"x":5})")
          ->as_object();
  // No key is exactly "left", so the match that ignores letter case finds "LEFT".
  EXPECT_EQ(*stringMember(object, "left"), "upper");
  EXPECT_EQ(*stringMember(object, "right"), "exact");
  // A null member and a missing key both give an empty optional inside a successful result.
  EXPECT_EQ(*stringMember(object, "n"), std::nullopt);
  EXPECT_EQ(*stringMember(object, "missing"), std::nullopt);
  // A member that is not a string or null makes the result itself fail.
  EXPECT_FALSE(stringMember(object, "x"));
}

}  // namespace
}  // namespace qb::service
