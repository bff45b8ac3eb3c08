/*
 * Parses command-line flags into variables that callers get from the define* methods. Each define*
 * puts a Flag on the heap and returns a pointer into its value, which parse() later overwrites in
 * place. parse() walks the arguments, finds each flag by name and sets it through Flag::set, which
 * picks the parser for the flag's kind. The usage summary is built from the flags defined so far,
 * so flags must be defined before parse().
 */
#include "service/flags.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <system_error>

#include "service/quote.h"

namespace qb::service {

namespace {

using std::chrono::nanoseconds;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Strict decimal: an optional sign and at least one digit, nothing else.
Status parseInt(std::string_view text, std::int64_t& out) {
  // The sign is stripped only for the digit check; "+", "-" or "" alone fail here.
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isDigit)) {
    return fail("parse error");
  }
  // from_chars takes "-" but not "+", so the plus sign is left out.
  std::string_view number = text.front() == '+' ? digits : text;
  std::int64_t value = 0;
  // A number past int64, such as "9223372036854775808", gives result_out_of_range.
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec == std::errc::result_out_of_range) return fail("value out of range");
  if (ec != std::errc{} || end != number.data() + number.size()) return fail("parse error");
  // `out` is written only on success, so a failed parse leaves the flag's old value.
  out = value;
  return {};
}

// Only these six spellings each way are accepted; "yes" or "tRue" fail.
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

struct FlagSet::Flag {
  enum class Kind { integer, string, boolean, duration };

  std::string name;
  std::string usage;
  std::variant<std::int64_t, std::string, bool, nanoseconds> value;
  std::string defaultText;  // empty for a zero default, which the summary does not show

  // This cast holds only while the variant's alternatives are declared in the same order as Kind.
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
        // A failed parse leaves the stored duration as it was.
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
  // For example, a default of 8080 is shown as "(default 8080)", and a default of 0 shows nothing.
  auto flag = std::make_unique<Flag>(
      Flag{std::move(name), std::move(usage), def, def == 0 ? "" : std::to_string(def)});
  // The Flag stays at this heap address when flags_ grows, so the pointer stays valid.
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
  // For a flag "port" of kind int, usage "listen port" and default 8080, the entry reads "  -port
  // int\n    \tlisten port (default 8080)\n".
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
  // Both are cleared, so a failed parse leaves rest() empty.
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
    // For example, "file.txt" or "-" stops parsing, and it stays in rest().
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
    // Rejects "---x", "-=x" and "--=x".
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return failWith("bad flag syntax: " + arg);
    }
    // The index moves past the flag first, so a separate value is args[next].
    ++next;

    std::optional<std::string_view> inlineValue;
    // The split is at the first '=', so "-name=a=b" sets name to "a=b".
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      inlineValue = name.substr(eq + 1);
      name = name.substr(0, eq);
    }

    auto found = std::find_if(flags_.begin(), flags_.end(),
                              [&](const auto& flag) { return flag->name == name; });
    if (found == flags_.end()) {
      // Help applies only when no flag of that name is defined. The diagnostics then hold the
      // summary alone.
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
      // With "-v false", "false" is a plain argument, so parsing stops there and "false" goes to
      // rest().
      value = "true";  // a boolean alone never takes the next argument
    } else if (next < args.size()) {
      // The next argument is taken even if it starts with '-', so "-n -5" sets n to -5.
      value = args[next++];
    } else {
      return failWith("flag needs an argument: -" + std::string(name));
    }
    // Flags set earlier in this call keep their new values when a later one fails.
    if (auto set = flag.set(value); !set) {
      return failWith("invalid value " + quoted(value) + " for flag -" + std::string(name) + ": " +
                      set.error().message);
    }
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
  return {};
}

}  // namespace qb::service
