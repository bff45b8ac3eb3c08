// What platform/ui.h promises on every platform without a person at the screen. The dialogs and
// the browser of the Linux backend are tested in ui_posix_test.cpp.

#include "platform/ui.h"

#include <gtest/gtest.h>

#include <string>

namespace qb::platform {
namespace {

TEST(OpenUrl, RefusesAUrlHoldingANul) {
  auto opened = openUrl(std::string("https://a.example/\0x", 20));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, "invalid URL: it contains a NUL");
}

}  // namespace
}  // namespace qb::platform
