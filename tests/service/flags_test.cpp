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

std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& arg : args) out += (out.empty() ? "" : " ") + arg;
  return out;
}

// The flags of the serve command, as it defines them.
struct ServeFlags {
  FlagSet set{"serve"};
  std::int64_t* port = set.defineInt("port", 0, "port for tests");
  std::string* secret = set.defineString("secret", "", "secret for tests");
  nanoseconds* idle = set.defineDuration("idle", 10min, "idle time before exit");
  bool* permanentDelete = set.defineBool("permanent-delete", false, "delete for good");
};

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

TEST(FlagSet, HelpGivesTheUsageSummaryWithoutAMessage) {
  ServeFlags flags;
  ASSERT_FALSE(flags.set.parse({"-help"}));
  EXPECT_EQ(flags.set.diagnostics(), "Usage of serve:\n" + flags.set.usage());
}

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

TEST(FlagSet, AHelpFlagItDefinesIsAnOrdinaryFlag) {
  FlagSet set("t");
  bool* help = set.defineBool("help", false, "show help");
  ASSERT_TRUE(set.parse({"-help"}));
  EXPECT_TRUE(*help);
}

TEST(Duration, ParsesGoStyleTextAndFormatsItBack) {
  struct Case {
    std::string text;
    nanoseconds parsed;
    std::string formatted;
  };
  const auto cases = std::to_array<Case>({
      {"0", 0ns, "0s"},
      {"+0", 0ns, "0s"},
      {"-0", 0ns, "0s"},
      {"0s", 0ns, "0s"},
      {"90s", 90s, "1m30s"},
      {"10m", 10min, "10m0s"},
      {"1h30m", 90min, "1h30m0s"},
      {"2.5m", 150s, "2m30s"},
      {"1.5s", 1500ms, "1.5s"},
      {".5s", 500ms, "500ms"},
      {"5.s", 5s, "5s"},
      {"-1m", -1min, "-1m0s"},
      {"1h1m1s1ms1us1ns", 3661001001001ns, "1h1m1.001001001s"},
      {"3ns", 3ns, "3ns"},
      {"250us", 250us, "250\u00b5s"},
      {"250\u00b5s", 250us, "250\u00b5s"},
      {"250\u03bcs", 250us, "250\u00b5s"},
      {"1.2ms", 1200us, "1.2ms"},
      {"0.0000000001h", 360ns, "360ns"},
      {"0.1ns", 0ns, "0s"},  // below a nanosecond
      {"1.00000000000000000000001s", 1s, "1s"},
      {"9223372036854775807ns", nanoseconds::max(), "2562047h47m16.854775807s"},
      {"-9223372036854775808ns", nanoseconds::min(), "-2562047h47m16.854775808s"},
  });
  for (const auto& c : cases) {
    auto parsed = parseDuration(c.text);
    ASSERT_TRUE(parsed) << "case: " << c.text << ": " << parsed.error().message;
    EXPECT_EQ(*parsed, c.parsed) << "case: " << c.text;
    EXPECT_EQ(formatDuration(*parsed), c.formatted) << "case: " << c.text;
  }
}

TEST(Duration, RefusesMalformedAndOverflowingText) {
  struct Case {
    std::string text;
    std::string error;
  };
  const auto cases = std::to_array<Case>({
      {"", "time: invalid duration \"\""},
      {"-", "time: invalid duration \"-\""},
      {"s", "time: invalid duration \"s\""},
      {".s", "time: invalid duration \".s\""},
      {"1", "time: missing unit in duration \"1\""},
      {"1h30", "time: missing unit in duration \"1h30\""},
      {"1d", "time: unknown unit \"d\" in duration \"1d\""},
      {"1 s", "time: unknown unit \" s\" in duration \"1 s\""},
      {"1s-1s", "time: unknown unit \"s-\" in duration \"1s-1s\""},
      {"9223372036854775808ns", "time: invalid duration \"9223372036854775808ns\""},
      {"2562048h", "time: invalid duration \"2562048h\""},
      {"2562047h48m", "time: invalid duration \"2562047h48m\""},
      {"99999999999999999999s", "time: invalid duration \"99999999999999999999s\""},
      {"1\ns", "time: unknown unit \"\\x0as\" in duration \"1\\x0as\""},
  });
  for (const auto& c : cases) {
    auto parsed = parseDuration(c.text);
    ASSERT_FALSE(parsed) << "case: " << c.text;
    EXPECT_EQ(parsed.error().message, c.error) << "case: " << c.text;
  }
}

}  // namespace
}  // namespace qb::service
