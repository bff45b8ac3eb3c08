/*
 * Collects a reply header's fields line by line as ordered name/value pairs and copies them into
 * base::HeaderFields on request. parseReplyHeader splits a CR LF block and feeds each line to the
 * same collector, so both input shapes follow one set of rules.
 */
#include "platform/http_reply_header.h"

#include "base/ascii.h"
#include "base/http_syntax.h"

namespace qb::platform {

void ReplyHeaderLines::add(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    lines_.clear();
    return;
  }
  if (line.empty()) return;
  if (line.front() == ' ' || line.front() == '\t') {
    // A continuation with no field before it is dropped. Otherwise it joins the previous value
    // with one blank: "a" then "  b" gives "a b".
    if (!lines_.empty()) lines_.back().second += " " + std::string(base::trimFieldWhitespace(line));
    return;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  lines_.emplace_back(line.substr(0, colon), base::trimFieldWhitespace(line.substr(colon + 1)));
}

base::HeaderFields ReplyHeaderLines::fields() const {
  base::HeaderFields out;
  for (const auto& [name, value] : lines_) out.add(name, value);
  return out;
}

base::HeaderFields parseReplyHeader(std::string_view block) {
  ReplyHeaderLines lines;
  while (!block.empty()) {
    const auto end = block.find("\r\n");
    lines.add(block.substr(0, end));
    // A last line without CR LF is still added, and the loop then ends.
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 2);
  }
  return lines.fields();
}

void forgetDecodedCoding(base::HeaderFields& headers, bool decoding) {
  const std::string_view coding = headers.get("Content-Encoding");
  if (!decoding || coding.empty() || base::equalsIgnoringAsciiCase(coding, "identity")) return;
  headers.remove("Content-Encoding");
  headers.remove("Content-Length");
}

}  // namespace qb::platform
