#include "service/duration.h"

#include <cstdint>
#include <limits>
#include <optional>

#include "service/quote.h"

namespace qb::service {

namespace {

using std::chrono::nanoseconds;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

constexpr std::uint64_t maxMagnitude = std::uint64_t{1} << 63;  // |min int64|

// The leading run of digits of `s` as a number; nullopt when it exceeds 2^63.
std::optional<std::uint64_t> leadingInt(std::string_view& s) {
  std::uint64_t x = 0;
  std::size_t i = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    if (x > maxMagnitude / 10) return std::nullopt;
    x = x * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (x > maxMagnitude) return std::nullopt;
  }
  s.remove_prefix(i);
  return x;
}

// The digits after a decimal point as a numerator over `scale`; digits beyond the precision of
// 63 bits are read and dropped.
struct Fraction {
  std::uint64_t digits = 0;
  double scale = 1;
};
Fraction leadingFraction(std::string_view& s) {
  Fraction f;
  bool overflow = false;
  std::size_t i = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    if (overflow) continue;
    if (f.digits > (maxMagnitude - 1) / 10) {
      overflow = true;
      continue;
    }
    std::uint64_t next = f.digits * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (next > maxMagnitude) {
      overflow = true;
      continue;
    }
    f.digits = next;
    f.scale *= 10;
  }
  s.remove_prefix(i);
  return f;
}

// Nanoseconds per unit; 0 for an unknown unit.
std::uint64_t unitNanoseconds(std::string_view unit) {
  if (unit == "ns") return 1;
  if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") return 1'000;
  if (unit == "ms") return 1'000'000;
  if (unit == "s") return 1'000'000'000;
  if (unit == "m") return 60'000'000'000;
  if (unit == "h") return 3'600'000'000'000;
  return 0;
}

// Writes v / 10^prec's fraction (".25", no trailing zeros, nothing when zero) before `end`;
// returns the new start and leaves v / 10^prec in `v`.
char* formatFraction(char* end, std::uint64_t& v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    auto digit = static_cast<char>(v % 10);
    print = print || digit != 0;
    if (print) *--end = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) *--end = '.';
  return end;
}

char* formatInteger(char* end, std::uint64_t v) {
  do {
    *--end = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  return end;
}

}  // namespace

Result<nanoseconds> parseDuration(std::string_view text) {
  const std::string_view original = text;
  auto invalid = [&] { return fail("time: invalid duration " + quoted(original)); };

  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text == "0") return nanoseconds{0};
  if (text.empty()) return invalid();

  std::uint64_t total = 0;
  while (!text.empty()) {
    if (!(text.front() == '.' || isDigit(text.front()))) return invalid();

    const std::size_t before = text.size();
    std::optional<std::uint64_t> whole = leadingInt(text);
    if (!whole) return invalid();
    const bool hasWhole = text.size() != before;

    Fraction fraction;
    bool hasFraction = false;
    if (!text.empty() && text.front() == '.') {
      text.remove_prefix(1);
      const std::size_t afterPoint = text.size();
      fraction = leadingFraction(text);
      hasFraction = text.size() != afterPoint;
    }
    if (!hasWhole && !hasFraction) return invalid();  // ".s", "-.s"

    std::size_t unitLength = 0;
    while (unitLength < text.size() && text[unitLength] != '.' && !isDigit(text[unitLength])) {
      ++unitLength;
    }
    if (unitLength == 0) return fail("time: missing unit in duration " + quoted(original));
    const std::string_view unitText = text.substr(0, unitLength);
    text.remove_prefix(unitLength);
    const std::uint64_t unit = unitNanoseconds(unitText);
    if (unit == 0) {
      return fail("time: unknown unit " + quoted(unitText) + " in duration " + quoted(original));
    }

    std::uint64_t v = *whole;
    if (v > maxMagnitude / unit) return invalid();
    v *= unit;
    if (fraction.digits > 0) {
      // Floating point keeps fractions of hours exact to the nanosecond.
      v += static_cast<std::uint64_t>(static_cast<double>(fraction.digits) *
                                      (static_cast<double>(unit) / fraction.scale));
      if (v > maxMagnitude) return invalid();
    }
    total += v;
    if (total > maxMagnitude) return invalid();
  }
  if (negative) {
    // 2^63 itself is the magnitude of the smallest int64.
    return nanoseconds{total == maxMagnitude ? std::numeric_limits<std::int64_t>::min()
                                             : -static_cast<std::int64_t>(total)};
  }
  if (total > maxMagnitude - 1) return invalid();
  return nanoseconds{static_cast<std::int64_t>(total)};
}

std::string formatDuration(nanoseconds d) {
  // The longest result is "-2562047h47m16.854775808s".
  char buffer[32];
  char* const end = buffer + sizeof buffer;
  char* w = end;

  const bool negative = d.count() < 0;
  std::uint64_t u = static_cast<std::uint64_t>(d.count());
  if (negative) u = 0 - u;  // two's complement magnitude, right for the minimum too

  if (u < 1'000'000'000) {
    // Under a second the unit shrinks: "1.5ms", "250µs", "3ns".
    *--w = 's';
    int prec = 0;
    if (u == 0) {
      *--w = '0';
      return std::string(w, end);
    } else if (u < 1'000) {
      *--w = 'n';
    } else if (u < 1'000'000) {
      prec = 3;
      w -= 2;
      w[0] = '\xc2';  // U+00B5 µ
      w[1] = '\xb5';
    } else {
      prec = 6;
      *--w = 'm';
    }
    w = formatFraction(w, u, prec);
    w = formatInteger(w, u);
  } else {
    *--w = 's';
    w = formatFraction(w, u, 9);
    w = formatInteger(w, u % 60);  // u is now whole seconds
    u /= 60;
    if (u > 0) {
      *--w = 'm';
      w = formatInteger(w, u % 60);
      u /= 60;
      // Hours are the largest unit: days differ in length.
      if (u > 0) {
        *--w = 'h';
        w = formatInteger(w, u);
      }
    }
  }
  if (negative) *--w = '-';
  return std::string(w, end);
}

}  // namespace qb::service
