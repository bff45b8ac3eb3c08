// How Linux opens a URL with a secret: through a private redirect page whose path, not the URL,
// is on xdg-open's command line; the page goes after its life or with a later call.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/private_page.h"
#include "support/scoped_environment.h"
#include "support/stand_in.h"
#include "support/temp_dir.h"

namespace qb::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char secretUrl[] =
    "http://127.0.0.1:4000/code.html?mode=folders&lang=en#qb=0123456789abcdef0123456789abcdef"
    "0123456789abcdef0123456789abcdef";
constexpr char token[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Waits up to a minute (a hang detector) for `done`.
template <class Done>
bool waitFor(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class SecretUrl : public ::testing::Test {
 protected:
  void SetUp() override {
    test::writeRecordingStandIn(bin(), "xdg-open");
    env_.set("PATH", bin() + ":/usr/bin:/bin");
    env_.set("XDG_RUNTIME_DIR", home_.folder("runtime"));
    env_.set("XDG_CACHE_HOME", home_.folder("cache"));
    env_.set("HOME", home_.folder("home"));
  }

  std::string bin() const { return home_.folder("bin"); }

  // The one argument xdg-open was started with.
  std::string opened() const {
    auto lines = test::recordedArguments(bin(), "xdg-open");
    fs::remove(bin() + "/xdg-open.log");
    return lines.size() == 1 ? lines[0] : "(" + std::to_string(lines.size()) + " arguments)";
  }

  test::TempDir home_;
  test::ScopedEnvironment env_;
};

TEST_F(SecretUrl, XdgOpenGetsAPrivatePageAndNoProcessShowsTheToken) {
  ASSERT_TRUE(openSecretUrl(secretUrl));
  const std::string page = opened();
  const std::string folder = home_ / "runtime/quillbright";
  EXPECT_EQ(fs::path(page).parent_path(), folder);
  EXPECT_TRUE(fs::path(page).filename().string().starts_with("compare-")) << page;
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(page), 0600u);
  EXPECT_EQ(test::openedUrl(page), secretUrl);
  // The page's remover is still waiting: neither it nor the browser has the token.
  EXPECT_EQ(test::commandLinesHolding(token), std::vector<std::string>{});
  // The stand-in may still be on its way out after writing its log; the remover stays.
  std::vector<std::string> holding;
  EXPECT_TRUE(waitFor([&] {
    holding = test::commandLinesHolding(page);
    return holding.size() == 1;
  })) << holding.size() << " processes hold " << page;
  if (holding.size() == 1) {
    EXPECT_TRUE(holding[0].starts_with("/bin/sh -c sleep ")) << holding[0];
  }

  // A new name each time.
  ASSERT_TRUE(openSecretUrl(secretUrl));
  EXPECT_NE(opened(), page);
}

TEST_F(SecretUrl, WithoutARuntimeFolderThePageGoesToTheUsersCache) {
  struct Case {
    bool runtime, cache;
    std::string folder;
  };
  const auto cases = std::to_array<Case>({
      {false, true, "cache/quillbright"},
      {false, false, "home/.cache/quillbright"},
  });
  for (const Case& c : cases) {
    test::ScopedEnvironment env;
    if (!c.runtime) env.set("XDG_RUNTIME_DIR", std::nullopt);
    if (!c.cache) env.set("XDG_CACHE_HOME", "");
    ASSERT_TRUE(openSecretUrl(secretUrl)) << "case: " << c.folder;
    const std::string page = opened();
    EXPECT_EQ(fs::path(page).parent_path(), home_ / c.folder);
    EXPECT_EQ(modeOf(home_ / c.folder), 0700u) << "case: " << c.folder;
    EXPECT_EQ(modeOf(page), 0600u) << "case: " << c.folder;
  }
}

TEST_F(SecretUrl, ThePageGoesAfterItsLife) {
  ASSERT_TRUE(openSecretUrl(secretUrl, 1s));
  const std::string page = opened();
  EXPECT_TRUE(waitFor([&] { return !fs::exists(page); })) << page;
}

TEST_F(SecretUrl, ALaterCallRemovesPagesLeftBehind) {
  ASSERT_TRUE(openSecretUrl(secretUrl));
  const std::string old = opened();
  ASSERT_TRUE(openSecretUrl(secretUrl));
  const std::string young = opened();
  // The first page's remover never ran, and its time has come.
  fs::last_write_time(old, fs::file_time_type::clock::now() - 1min);
  ASSERT_TRUE(openSecretUrl(secretUrl));
  const std::string latest = opened();
  EXPECT_FALSE(fs::exists(old));
  // One just opened may not have been read by its browser yet.
  EXPECT_TRUE(fs::exists(young));
  EXPECT_TRUE(fs::exists(latest));
}

TEST_F(SecretUrl, AFolderThatIsALinkOrOpenToOthersIsNotTakenAsItIs) {
  const std::string elsewhere = home_.folder("elsewhere");
  fs::create_directory_symlink(elsewhere, home_ / "runtime/quillbright");
  EXPECT_FALSE(openSecretUrl(secretUrl));
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_FALSE(fs::exists(bin() + "/xdg-open.log"));

  fs::remove(home_ / "runtime/quillbright");
  const std::string open = home_.folder("runtime/quillbright");
  fs::permissions(open, fs::perms::all);
  ASSERT_TRUE(openSecretUrl(secretUrl));
  EXPECT_EQ(modeOf(open), 0700u);
}

TEST_F(SecretUrl, ABrowserThatCannotStartLeavesNoPage) {
  test::ScopedEnvironment env;
  env.set("PATH", home_.folder("empty"));
  auto opened = openSecretUrl(secretUrl);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, "start xdg-open: No such file or directory");
  EXPECT_TRUE(fs::is_empty(home_ / "runtime/quillbright"));
}

}  // namespace
}  // namespace qb::platform
