// The redirect page that carries a URL with a secret to the browser: pure text, the same on
// every platform.

#include <gtest/gtest.h>

#include <array>

#include "platform/private_page.h"

namespace qb::platform {
namespace {

// escapeHtml turns the five characters that could close or break a quoted attribute into entities,
// escapes an existing entity's ampersand again, and leaves empty and non-ASCII text as it is.
TEST(RedirectPage, EscapesWhatWouldEndTheAttribute) {
  struct Case {
    std::string text, expected;
  };
  const auto cases = std::to_array<Case>({
      {"http://127.0.0.1:4000/code.html?mode=folders&lang=en#qb=ab",
       "http://127.0.0.1:4000/code.html?mode=folders&amp;lang=en#qb=ab"},
      {"a\"b'c<d>e&amp;", "a&quot;b&#39;c&lt;d&gt;e&amp;amp;"},
      {"", ""},
      {"文件", "文件"},
  });
  for (const Case& c : cases) EXPECT_EQ(escapeHtml(c.text), c.expected) << "case: " << c.text;
}

// The page must carry a refresh with no delay inside the head, with its URL escaped as above, plus
// a no-referrer meta so the browser sends no Referer from the page.
TEST(RedirectPage, SendsTheBrowserOnAtOnceWithoutAReferrer) {
  const std::string page = redirectPage("http://127.0.0.1:4000/x?a=1&b=\"2\"#qb=t");
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>")) << page;
  const std::string refresh =
      "<meta http-equiv=\"refresh\" content=\"0;url=http://127.0.0.1:4000/x?a=1&amp;b=&quot;2&quot;"
      "#qb=t\">";
  const std::size_t at = page.find(refresh);
  ASSERT_NE(at, std::string::npos) << page;
  EXPECT_LT(at, page.find("</head>")) << page;
  EXPECT_NE(page.find("<meta name=\"referrer\" content=\"no-referrer\">"), std::string::npos);
}

}  // namespace
}  // namespace qb::platform
