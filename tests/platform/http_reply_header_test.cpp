/*
 * Checks that a reply header gives the same ordered list of fields whether parseReplyHeader reads
 * it as one block or ReplyHeaderLines is fed it a line at a time. It also checks that
 * forgetDecodedCoding drops Content-Encoding and Content-Length only when the body is decoded from
 * a coding other than identity. Each test is a table of cases, and every failure names its case.
 */
#include "platform/http_reply_header.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qb::platform {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Copies the fields into a plain vector of pairs, so one comparison checks their order, the
// spelling of names and repeated names together.
Fields listed(const base::HeaderFields& fields) { return Fields(fields.begin(), fields.end()); }

TEST(ReplyHeader, ReadsFieldsFromABlockAndFromLines) {
  struct Case {
    std::string_view name;
    std::string_view block;
    Fields fields;
  };
  // Taken together, these cases say that a value loses leading and trailing spaces and tabs, and
  // only the first colon splits a line. A folded line joins the field before it with one space. A
  // fold with no field before it, or a line with no colon, is dropped. Fields read before a later
  // status line are thrown away.
  const auto cases = std::to_array<Case>({
      {"plain", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nETag: \"1\"\r\n\r\n",
       {{"Content-Type", "text/html"}, {"ETag", "\"1\""}}},
      {"blanks around a value", "HTTP/1.1 200 OK\r\nA: \t x y \t\r\n", {{"A", "x y"}}},
      {"empty value", "HTTP/1.1 200 OK\r\nA:\r\n", {{"A", ""}}},
      {"names kept as sent, repeats kept", "HTTP/1.1 200 OK\r\nset-cookie: a\r\nSet-Cookie: b\r\n",
       {{"set-cookie", "a"}, {"Set-Cookie", "b"}}},
      {"folded line", "HTTP/1.1 200 OK\r\nA: one\r\n  two\r\n\tthree\r\nB: c\r\n",
       {{"A", "one two three"}, {"B", "c"}}},
      {"fold with nothing before", "HTTP/1.1 200 OK\r\n cont\r\nA: b\r\n", {{"A", "b"}}},
      {"line without colon", "HTTP/1.1 200 OK\r\nnonsense\r\nA: b\r\n", {{"A", "b"}}},
      {"colon in the value", "HTTP/1.1 200 OK\r\nLocation: http://x:1/\r\n",
       {{"Location", "http://x:1/"}}},
      {"interim reply forgotten",
       "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\nHTTP/1.1 200 OK\r\nA: b\r\n\r\n",
       {{"A", "b"}}},
      {"no final line break", "HTTP/1.1 204 No Content\r\nA: b", {{"A", "b"}}},
      {"status line alone", "HTTP/2 200", {}},
  });
  for (const auto& c : cases) {
    EXPECT_EQ(listed(parseReplyHeader(c.block)), c.fields) << "case: " << c.name;
    // The same header as libcurl hands it over: a line at a time, each with its line break.
    ReplyHeaderLines lines;
    std::string_view rest = c.block;
    while (!rest.empty()) {
      const auto end = rest.find("\r\n");
      // Each piece keeps its \r\n, and a last piece without one is taken whole: "HTTP/1.1 204 No
      // Content\r\nA: b" becomes "HTTP/1.1 204 No Content\r\n" and then "A: b", and an empty line
      // arrives as "\r\n".
      const std::size_t take = end == std::string_view::npos ? rest.size() : end + 2;
      lines.add(rest.substr(0, take));
      rest.remove_prefix(take);
    }
    EXPECT_EQ(listed(lines.fields()), c.fields) << "case: " << c.name << " (lines)";
  }
}

TEST(ReplyHeader, ADecodedBodyLosesItsCodingAndLength) {
  struct Case {
    std::string_view name;
    std::string_view coding;  // empty: no Content-Encoding
    bool decoding;
    bool kept;
  };
  const auto cases = std::to_array<Case>({
      {"gzip decoded", "gzip", true, false},
      {"coding in other case", "GZip", true, false},
      {"not decoding", "gzip", false, true},
      {"identity", "identity", true, true},
      {"Identity", "Identity", true, true},
      {"no coding", "", true, true},
  });
  for (const auto& c : cases) {
    base::HeaderFields headers;
    // The name is added in lower case, so the lookups below show that names match without regard
    // to case.
    if (!c.coding.empty()) headers.add("content-encoding", c.coding);
    headers.add("Content-Length", "10");
    headers.add("Content-Type", "text/plain");
    forgetDecodedCoding(headers, c.decoding);
    EXPECT_EQ(headers.has("Content-Length"), c.kept) << "case: " << c.name;
    EXPECT_EQ(headers.has("Content-Encoding"), c.kept && !c.coding.empty()) << "case: " << c.name;
    EXPECT_EQ(headers.get("Content-Type"), "text/plain") << "case: " << c.name;
  }
}

}  // namespace
}  // namespace qb::platform
