#include "platform/http_client.h"

// The parts of the HTTP client that both backends share.

#include <algorithm>
#include <array>

#include "platform/http_target.h"

namespace qb::platform {
namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

bool isToken(std::string_view text) {
  if (text.empty()) return false;
  return std::ranges::all_of(text, [](char c) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return alnum || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

}  // namespace

std::string_view HttpFields::get(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    if (equalsIgnoringCase(key, name)) return value;
  }
  return {};
}

bool HttpFields::has(std::string_view name) const {
  return std::ranges::any_of(
      fields_, [&](const auto& field) { return equalsIgnoringCase(field.first, name); });
}

void HttpFields::add(std::string_view name, std::string_view value) {
  fields_.emplace_back(std::string(name), std::string(value));
}

void HttpFields::remove(std::string_view name) {
  std::erase_if(fields_, [&](const auto& field) { return equalsIgnoringCase(field.first, name); });
}

Status checkHttpRequest(const HttpRequest& request) {
  if (!isToken(request.method)) return fail("invalid method \"" + request.method + "\"");
  if (auto target = httpTarget(request.url); !target) return std::unexpected(target.error());
  for (const auto& [name, value] : request.headers) {
    if (!isToken(name)) return fail("invalid header name \"" + name + "\"");
    // A line break would end the field early and start another that nobody asked for.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return fail("invalid value of header " + name);
    }
  }
  return {};
}

Result<std::string> HttpReply::readBody(std::size_t limit) {
  std::string body;
  std::array<char, 16 * 1024> piece;
  while (body.size() < limit) {
    // Never more than the limit leaves, so nothing past it is taken from the connection.
    const std::size_t want = std::min(piece.size(), limit - body.size());
    auto n = read(std::span(piece.data(), want));
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) break;
    body.append(piece.data(), *n);
  }
  return body;
}

}  // namespace qb::platform
