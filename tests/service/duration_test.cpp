/*
 * Checks parseDuration and formatDuration against each other. Text made of numbers with units (ns,
 * us and both micro signs, ms, s, m, h), an optional sign and fractions parses to
 * std::chrono::nanoseconds, and formatDuration writes it back with hours and minutes split out.
 * Text that is malformed, lacks a unit, names an unknown unit or falls outside the range of
 * nanoseconds is refused with an error message that quotes the text.
 */
#include "service/duration.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>

namespace qb::service {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// Each case parses, then formats the parsed value, so it tests both ways at once: "90s" is 90
// seconds and comes back as "1m30s", and "0.0000000001h" is 360 ns. A fraction below a nanosecond
// is dropped, and the two extremes reach nanoseconds::max() and min() exactly.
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

// "2562047h48m" is refused because the largest value formats as 2562047h47m16.854775807s. In
// "1\ns" the message shows the line feed escaped as \x0a.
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
