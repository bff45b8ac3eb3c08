#include "platform/text.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>

namespace qb::platform {

namespace {

// The code points first, first + step, ... up to last map to themselves plus delta; those
// between the steps of a run of step 2 have no mapping of their own.
struct CaseRun {
  char32_t first;
  char32_t last;
  std::uint8_t step;
  std::int32_t delta;
};

#include "platform/case_table.inc"

constexpr char32_t kMaxCodePoint = 0x10FFFF;

constexpr bool isScalar(std::int64_t c) {
  return c >= 0 && c <= kMaxCodePoint && (c < 0xD800 || c > 0xDFFF);
}

// The lookup relies on runs sorted by their first code point, not overlapping, each ending on a
// step, and mapping only to scalar values.
constexpr bool wellFormed(std::span<const CaseRun> runs) {
  std::int64_t next = 0;
  for (const CaseRun& run : runs) {
    if (run.first < next || run.last < run.first || run.last > kMaxCodePoint) return false;
    if ((run.step != 1 && run.step != 2) || (run.last - run.first) % run.step != 0) return false;
    const std::int64_t low = std::int64_t{run.first} + run.delta;
    const std::int64_t high = std::int64_t{run.last} + run.delta;
    if (!isScalar(low) || !isScalar(high) || (low < 0xD800 && high > 0xDFFF)) return false;
    next = std::int64_t{run.last} + 1;
  }
  return true;
}
static_assert(wellFormed(kLowerRuns));
static_assert(wellFormed(kUpperRuns));

char32_t mapCodePoint(std::span<const CaseRun> runs, char32_t c) {
  // The last run that starts at or before c.
  const auto after =
      std::upper_bound(runs.begin(), runs.end(), c,
                       [](char32_t value, const CaseRun& run) { return value < run.first; });
  if (after == runs.begin()) return c;
  const CaseRun& run = *std::prev(after);
  if (c > run.last || (c - run.first) % run.step != 0) return c;
  return static_cast<char32_t>(static_cast<std::int32_t>(c) + run.delta);
}

struct Decoded {
  char32_t codePoint;
  std::size_t length;
};

// The code point of the well-formed UTF-8 sequence at the start of `text`, or nothing when
// the first byte does not start one: an overlong form, a surrogate, a value past U+10FFFF or a
// sequence cut off by the end or by a byte that is no continuation byte.
std::optional<Decoded> decode(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return Decoded{lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  // The second byte's range excludes the overlong forms, the surrogates and values past
  // U+10FFFF; the bytes after it take any continuation byte.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return std::nullopt;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  return Decoded{value, length};
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Maps each code point through `runs`; a byte that does not start a well-formed sequence is
// copied and the scan goes on at the next byte.
// The code points below 0x80 mapped through `runs`, worked out once: most paths are ASCII, and
// their letters are then looked up directly instead of searched for in the runs.
using AsciiMap = std::array<char32_t, 0x80>;
AsciiMap asciiThrough(std::span<const CaseRun> runs) {
  AsciiMap map{};
  for (char32_t c = 0; c < 0x80; ++c) map[c] = mapCodePoint(runs, c);
  return map;
}

std::string mapCodePoints(std::string_view text, std::span<const CaseRun> runs,
                          const AsciiMap& ascii) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (const auto byte = static_cast<unsigned char>(text[i]); byte < 0x80) {
      appendUtf8(out, ascii[byte]);
      ++i;
      continue;
    }
    const std::optional<Decoded> decoded = decode(text.substr(i));
    if (!decoded) {
      out += text[i];
      ++i;
      continue;
    }
    appendUtf8(out, mapCodePoint(runs, decoded->codePoint));
    i += decoded->length;
  }
  return out;
}

}  // namespace

std::string toLowerUnicode(std::string_view text) {
  static const AsciiMap ascii = asciiThrough(kLowerRuns);
  return mapCodePoints(text, kLowerRuns, ascii);
}

std::string toUpperUnicode(std::string_view text) {
  static const AsciiMap ascii = asciiThrough(kUpperRuns);
  return mapCodePoints(text, kUpperRuns, ascii);
}

}  // namespace qb::platform
