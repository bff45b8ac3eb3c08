#include "service/media_type.h"

#include "base/ascii.h"

// Written out here because neither the standard library nor the HTTP library at hand parses
// media types, and the grammar is a few lines.

namespace qb::service {
namespace {

// Printable ASCII other than the blank and the separators "tspecials": a MIME token, which
// unlike an HTTP token may hold "{" and "}".
bool isTokenChar(char c) {
  return c > ' ' && c < 0x7f &&
         std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool atEnd() const { return pos_ == text_.size(); }
  bool take(char c) {
    if (atEnd() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  void skipBlanks() {
    while (!atEnd() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }
  // A token in lower case; empty when none starts here.
  std::string token() {
    std::string out;
    while (!atEnd() && isTokenChar(text_[pos_])) out += base::toLowerAscii(text_[pos_++]);
    return out;
  }
  // A token kept as written, or a quoted-string without its quotes and escapes.
  std::optional<std::string> value() {
    if (!take('"')) {
      std::string out;
      while (!atEnd() && isTokenChar(text_[pos_])) out += text_[pos_++];
      if (out.empty()) return std::nullopt;
      return out;
    }
    std::string out;
    while (!atEnd()) {
      const char c = text_[pos_++];
      if (c == '"') return out;
      if (c == '\r' || c == '\n') return std::nullopt;
      if (c == '\\') {
        if (atEnd()) return std::nullopt;
        out += text_[pos_++];
      } else {
        out += c;
      }
    }
    return std::nullopt;  // no closing quote
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<MediaType> parseMediaType(std::string_view text) {
  Scanner in(text);
  in.skipBlanks();
  MediaType media;
  const std::string type = in.token();
  if (type.empty() || !in.take('/')) return std::nullopt;
  const std::string subtype = in.token();
  if (subtype.empty()) return std::nullopt;
  media.type = type + "/" + subtype;
  for (;;) {
    in.skipBlanks();
    if (in.atEnd()) return media;
    if (!in.take(';')) return std::nullopt;
    in.skipBlanks();
    if (in.atEnd()) return media;  // a final ";" adds nothing
    std::string name = in.token();
    if (name.empty() || !in.take('=')) return std::nullopt;
    auto value = in.value();
    if (!value) return std::nullopt;
    media.parameters.emplace_back(std::move(name), std::move(*value));
  }
}

}  // namespace qb::service
