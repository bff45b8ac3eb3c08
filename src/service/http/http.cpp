#include "service/http/http.h"

#include <algorithm>
#include <array>
#include <memory>

namespace qb::service {

bool ResponseWriter::writeFile(platform::FileReader& file, std::uint64_t length) {
  return copyFile(file, length);
}

bool ResponseWriter::copyFile(platform::FileReader& file, std::uint64_t length) {
  // No larger than the file, and not filled with zeros first: a small file's reply would
  // otherwise cost the allocation and clearing of the whole piece.
  constexpr std::uint64_t largest = 512 * 1024;
  const auto piece = static_cast<std::size_t>(std::min(largest, length));
  auto buffer = std::make_unique_for_overwrite<char[]>(piece);
  while (length > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(piece, length));
    auto n = file.read(std::span(buffer.get(), want));
    if (!n || *n == 0) return false;
    if (!write(std::string_view(buffer.get(), *n))) return false;
    length -= *n;
  }
  return true;
}

Result<std::string> readBody(BodyReader& body, std::size_t limit) {
  // Each read is a trip to the connection's event loop and back, so it asks for a lot at a
  // time, straight into the result.
  constexpr std::size_t piece = 1024 * 1024;
  std::string out;
  // A declared length is known before a byte has come: the result is made that large at once
  // instead of growing (and being copied) as the body arrives, and no read asks for more, which
  // would grow it all the same.
  if (const auto declared = body.length()) {
    limit = static_cast<std::size_t>(std::min<std::uint64_t>(*declared, limit));
    out.reserve(limit);
  }
  while (out.size() < limit) {
    // Never ask for more than the limit leaves, so nothing past it is consumed.
    const std::size_t want = std::min(piece, limit - out.size());
    const std::size_t had = out.size();
    Result<std::size_t> n = 0;
    // Read straight into the string's new room, which is never filled with zeros first.
    out.resize_and_overwrite(had + want, [&](char* data, std::size_t) {
      n = body.read(std::span(data + had, want));
      return had + (n ? *n : 0);
    });
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) break;
  }
  return out;
}

Result<std::string> readWholeBody(BodyReader& body, std::size_t limit) {
  if (const auto declared = body.length(); declared && *declared > limit) {
    return fail(std::string(bodyTooLarge));
  }
  auto out = readBody(body, limit);
  if (!out) return out;
  char past = 0;
  auto more = body.read(std::span(&past, 1));
  if (!more) return std::unexpected(std::move(more.error()));
  if (*more != 0) return fail(std::string(bodyTooLarge));
  return out;
}

}  // namespace qb::service
