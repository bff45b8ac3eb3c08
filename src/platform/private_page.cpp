#include "platform/private_page.h"

namespace qb::platform {

std::string escapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string redirectPage(std::string_view url) {
  const std::string escaped = escapeHtml(url);
  // No referrer: the next page is on another origin and must not learn where it came from.
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
         "<meta name=\"referrer\" content=\"no-referrer\">"
         "<meta http-equiv=\"refresh\" content=\"0;url=" + escaped + "\">"
         "<title>Quillbright</title></head>"
         "<body><a href=\"" + escaped + "\">Quillbright</a></body></html>\n";
}

}  // namespace qb::platform
