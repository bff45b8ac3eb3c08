/*
 * Checks FlagSet, a command-line parser. Each define* call registers an int, string, duration or
 * bool flag and returns a pointer to its value, which parse then fills from the arguments. After
 * parse, rest() holds what followed the flags, diagnostics() the error message with the usage
 * text, and usage() the flags sorted by name. The cases fix the accepted syntax and the exact
 * wording of each error.
 */
#include "service/flags.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

namespace qb::service {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// Joins the arguments with spaces to name a case in failure messages.
std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& arg : args) out += (out.empty() ? "" : " ") + arg;
  return out;
}

// The flags of the serve command, as it defines them.
struct ServeFlags {
  // `set` is declared before the pointers because members are initialised in declaration order,
  // and each define* call needs the set already built.
  FlagSet set{"serve"};
  std::int64_t* port = set.defineInt("port", 0, "port for tests");
  std::string* secret = set.defineString("secret", "", "secret for tests");
  nanoseconds* idle = set.defineDuration("idle", 10min, "idle time before exit");
  bool* permanentDelete = set.defineBool("permanent-delete", false, "delete for good");
};

// A value follows `=` or comes as the next argument, even when it looks like a flag ("-7",
// "--idle"), and the last repeat wins. Parsing stops at the first non-flag, at "-" (kept) or at
// "--" (dropped). A bool takes a value only after `=`, so "-permanent-delete false" sets true and
// leaves "false" in rest. "1h30m" parses to 90 minutes.
TEST(FlagSet, ParsesValuesAndStopsWhereFlagsEnd) {
  struct Case {
    std::vector<std::string> args;
    std::int64_t port;
    std::string secret;
    nanoseconds idle;
    bool permanentDelete;
    std::vector<std::string> rest;
  };
  const auto cases = std::to_array<Case>({
      {{}, 0, "", 10min, false, {}},
      {{"--idle=90s"}, 0, "", 90s, false, {}},
      {{"-idle", "1h30m"}, 0, "", 90min, false, {}},
      {{"--port", "-7"}, -7, "", 10min, false, {}},
      {{"-port=+42", "--secret", "s=1"}, 42, "s=1", 10min, false, {}},
      {{"--secret="}, 0, "", 10min, false, {}},
      {{"--secret", "--idle"}, 0, "--idle", 10min, false, {}},
      {{"--port", "1", "--port", "2"}, 2, "", 10min, false, {}},
      {{"extra", "--idle", "5m"}, 0, "", 10min, false, {"extra", "--idle", "5m"}},
      {{"--permanent-delete"}, 0, "", 10min, true, {}},
      {{"--permanent-delete=false"}, 0, "", 10min, false, {}},
      {{"-permanent-delete=T"}, 0, "", 10min, true, {}},
      {{"-permanent-delete", "false"}, 0, "", 10min, true, {"false"}},
      {{"--", "--port", "5"}, 0, "", 10min, false, {"--port", "5"}},
      {{"-", "--port", "5"}, 0, "", 10min, false, {"-", "--port", "5"}},
      {{"--idle", "0", "x"}, 0, "", 0s, false, {"x"}},
  });
  for (const auto& c : cases) {
    ServeFlags flags;
    auto parsed = flags.set.parse(c.args);
    ASSERT_TRUE(parsed) << "case: " << joined(c.args) << ": " << parsed.error().message;
    EXPECT_EQ(*flags.port, c.port) << "case: " << joined(c.args);
    EXPECT_EQ(*flags.secret, c.secret) << "case: " << joined(c.args);
    EXPECT_EQ(*flags.idle, c.idle) << "case: " << joined(c.args);
    EXPECT_EQ(*flags.permanentDelete, c.permanentDelete) << "case: " << joined(c.args);
    EXPECT_EQ(flags.set.rest(), c.rest) << "case: " << joined(c.args);
    EXPECT_EQ(flags.set.diagnostics(), "") << "case: " << joined(c.args);
  }
}

// Hex and doubly signed numbers fail to parse, and 9223372036854775808 is one above the largest
// int64, so it is out of range. A duration needs a unit except for 0. A help flag ends parsing
// with an error even before valid flags.
TEST(FlagSet, NamesTheBadFlagOrValue) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const auto cases = std::to_array<Case>({
      {{"--port", "0x10"}, R"(invalid value "0x10" for flag -port: parse error)"},
      {{"--port", "9223372036854775808"},
       R"(invalid value "9223372036854775808" for flag -port: value out of range)"},
      {{"--port", "+-1"}, R"(invalid value "+-1" for flag -port: parse error)"},
      {{"--port="}, R"(invalid value "" for flag -port: parse error)"},
      {{"--idle", "5"}, R"(invalid value "5" for flag -idle: parse error)"},
      {{"--permanent-delete=yes"},
       R"(invalid value "yes" for flag -permanent-delete: parse error)"},
      {{"--idle"}, "flag needs an argument: -idle"},
      {{"--verbose"}, "flag provided but not defined: -verbose"},
      {{"---port=1"}, "bad flag syntax: ---port=1"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"-h"}, "flag: help requested"},
      {{"--help", "--port", "1"}, "flag: help requested"},
  });
  for (const auto& c : cases) {
    ServeFlags flags;
    auto parsed = flags.set.parse(c.args);
    ASSERT_FALSE(parsed) << "case: " << joined(c.args);
    EXPECT_EQ(parsed.error().message, c.error) << "case: " << joined(c.args);
  }
}

// The message comes first, then "Usage of serve:" and the flags by name. A default is shown only
// when it is not the zero value, so only -idle has one, written 10m0s.
TEST(FlagSet, ErrorDiagnosticsShowTheMessageThenEveryFlagSortedWithKindDefaultAndUsage) {
  ServeFlags flags;
  ASSERT_FALSE(flags.set.parse({"--nope"}));
  EXPECT_EQ(flags.set.diagnostics(),
            "flag provided but not defined: -nope\n"
            "Usage of serve:\n"
            "  -idle duration\n"
            "    \tidle time before exit (default 10m0s)\n"
            "  -permanent-delete bool\n"
            "    \tdelete for good\n"
            "  -port int\n"
            "    \tport for tests\n"
            "  -secret string\n"
            "    \tsecret for tests\n");
}

// After help, the diagnostics hold only the heading and usage(), with no message line.
TEST(FlagSet, HelpGivesTheUsageSummaryWithoutAMessage) {
  ServeFlags flags;
  ASSERT_FALSE(flags.set.parse({"-help"}));
  EXPECT_EQ(flags.set.diagnostics(), "Usage of serve:\n" + flags.set.usage());
}

// String defaults are quoted with their inner quotes escaped, and a true bool shows its default.
TEST(FlagSet, UsageShowsNonZeroDefaultsOfEveryKind) {
  FlagSet set("t");
  set.defineInt("n", 5, "count");
  set.defineString("s", "a \"b\"", "name");
  set.defineBool("b", true, "on");
  EXPECT_EQ(set.usage(),
            "  -b bool\n    \ton (default true)\n"
            "  -n int\n    \tcount (default 5)\n"
            "  -s string\n    \tname (default \"a \\\"b\\\"\")\n");
}

// A defined help flag is set like any bool instead of ending parsing with help requested.
TEST(FlagSet, AHelpFlagItDefinesIsAnOrdinaryFlag) {
  FlagSet set("t");
  bool* help = set.defineBool("help", false, "show help");
  ASSERT_TRUE(set.parse({"-help"}));
  EXPECT_TRUE(*help);
}

}  // namespace
}  // namespace qb::service
