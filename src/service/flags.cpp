#include "service/flags.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <system_error>

namespace qb::service {

namespace {

using std::chrono::nanoseconds;

// `text` in double quotes with quotes, backslashes and control bytes escaped, so that an
// argument shows unambiguously in an error message.
std::string quoted(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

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

// Strict decimal: an optional sign and at least one digit, nothing else.
Status parseInt(std::string_view text, std::int64_t& out) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isDigit)) {
    return fail("parse error");
  }
  // from_chars takes "-" but not "+", so the plus sign is left out.
  std::string_view number = text.front() == '+' ? digits : text;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec == std::errc::result_out_of_range) return fail("value out of range");
  if (ec != std::errc{} || end != number.data() + number.size()) return fail("parse error");
  out = value;
  return {};
}

Status parseBool(std::string_view text, bool& out) {
  if (text == "1" || text == "t" || text == "T" || text == "true" || text == "TRUE" ||
      text == "True") {
    out = true;
    return {};
  }
  if (text == "0" || text == "f" || text == "F" || text == "false" || text == "FALSE" ||
      text == "False") {
    out = false;
    return {};
  }
  return fail("parse error");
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

struct FlagSet::Flag {
  enum class Kind { integer, string, boolean, duration };

  std::string name;
  std::string usage;
  std::variant<std::int64_t, std::string, bool, nanoseconds> value;
  std::string defaultText;  // empty for a zero default, which the summary does not show

  Kind kind() const { return static_cast<Kind>(value.index()); }

  std::string_view kindName() const {
    switch (kind()) {
      case Kind::integer:
        return "int";
      case Kind::string:
        return "string";
      case Kind::boolean:
        return "bool";
      case Kind::duration:
        return "duration";
    }
    return "value";
  }

  // Sets the value from its text; on failure the value stays and the reason is returned.
  Status set(std::string_view text) {
    switch (kind()) {
      case Kind::integer:
        return parseInt(text, std::get<std::int64_t>(value));
      case Kind::string:
        std::get<std::string>(value) = text;
        return {};
      case Kind::boolean:
        return parseBool(text, std::get<bool>(value));
      case Kind::duration: {
        auto d = parseDuration(text);
        if (!d) return fail("parse error");
        std::get<nanoseconds>(value) = *d;
        return {};
      }
    }
    return fail("parse error");
  }
};

FlagSet::FlagSet(std::string name) : name_(std::move(name)) {}

FlagSet::~FlagSet() = default;

std::int64_t* FlagSet::defineInt(std::string name, std::int64_t def, std::string usage) {
  auto flag = std::make_unique<Flag>(
      Flag{std::move(name), std::move(usage), def, def == 0 ? "" : std::to_string(def)});
  auto* value = &std::get<std::int64_t>(flag->value);
  flags_.push_back(std::move(flag));
  return value;
}

std::string* FlagSet::defineString(std::string name, std::string def, std::string usage) {
  std::string defaultText = def.empty() ? "" : quoted(def);
  auto flag = std::make_unique<Flag>(
      Flag{std::move(name), std::move(usage), std::move(def), std::move(defaultText)});
  auto* value = &std::get<std::string>(flag->value);
  flags_.push_back(std::move(flag));
  return value;
}

bool* FlagSet::defineBool(std::string name, bool def, std::string usage) {
  auto flag =
      std::make_unique<Flag>(Flag{std::move(name), std::move(usage), def, def ? "true" : ""});
  auto* value = &std::get<bool>(flag->value);
  flags_.push_back(std::move(flag));
  return value;
}

nanoseconds* FlagSet::defineDuration(std::string name, nanoseconds def, std::string usage) {
  auto flag = std::make_unique<Flag>(
      Flag{std::move(name), std::move(usage), def, def.count() == 0 ? "" : formatDuration(def)});
  auto* value = &std::get<nanoseconds>(flag->value);
  flags_.push_back(std::move(flag));
  return value;
}

std::string FlagSet::usage() const {
  std::vector<const Flag*> sorted;
  for (const auto& flag : flags_) sorted.push_back(flag.get());
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });

  std::string out;
  for (const Flag* flag : sorted) {
    out += "  -" + flag->name + " ";
    out += flag->kindName();
    out += "\n    \t" + flag->usage;
    if (!flag->defaultText.empty()) out += " (default " + flag->defaultText + ")";
    out += "\n";
  }
  return out;
}

Status FlagSet::parse(const std::vector<std::string>& args) {
  rest_.clear();
  diagnostics_.clear();
  const std::string usageSummary = "Usage of " + name_ + ":\n" + usage();
  auto failWith = [&](std::string message) {
    diagnostics_ = message + "\n" + usageSummary;
    return fail(std::move(message));
  };

  std::size_t next = 0;
  while (next < args.size()) {
    const std::string& arg = args[next];
    if (arg.size() < 2 || arg[0] != '-') break;  // a plain argument, or a lone "-"
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the flags and is consumed
        ++next;
        break;
      }
    }
    std::string_view name = std::string_view(arg).substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return failWith("bad flag syntax: " + arg);
    }
    ++next;

    std::optional<std::string_view> inlineValue;
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      inlineValue = name.substr(eq + 1);
      name = name.substr(0, eq);
    }

    auto found = std::find_if(flags_.begin(), flags_.end(),
                              [&](const auto& flag) { return flag->name == name; });
    if (found == flags_.end()) {
      if (name == "help" || name == "h") {
        diagnostics_ = usageSummary;
        return fail("flag: help requested");
      }
      return failWith("flag provided but not defined: -" + std::string(name));
    }
    Flag& flag = **found;

    std::string_view value;
    if (inlineValue) {
      value = *inlineValue;
    } else if (flag.kind() == Flag::Kind::boolean) {
      value = "true";  // a boolean alone never takes the next argument
    } else if (next < args.size()) {
      value = args[next++];
    } else {
      return failWith("flag needs an argument: -" + std::string(name));
    }
    if (auto set = flag.set(value); !set) {
      return failWith("invalid value " + quoted(value) + " for flag -" + std::string(name) + ": " +
                      set.error().message);
    }
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
  return {};
}

}  // namespace qb::service
