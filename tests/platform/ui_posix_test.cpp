// How the Linux backend of platform/ui.h speaks to the user: zenity on a desktop, the terminal
// without one, xdg-open for URLs and the locale variables for the language. The promises every
// backend keeps are tested in ui_test.cpp.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/ui.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

namespace qb::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::ScopedEnvironment;

// Puts another file on standard input for one test.
class ScopedStdin {
 public:
  // Saves a duplicate of the current standard input before dup2 puts fd on descriptor 0.
  // Descriptor 0 then holds its own reference, so the caller still owns fd and may close it right
  // away, as the terminal-less test does with /dev/null.
  explicit ScopedStdin(int fd) : saved_(::dup(STDIN_FILENO)) { ::dup2(fd, STDIN_FILENO); }
  // Puts the saved descriptor back on 0 before closing the duplicate; closing first would lose the
  // original standard input.
  ~ScopedStdin() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }

 private:
  // The duplicate of the standard input in place before construction, owned by this object until
  // the destructor.
  int saved_;
};

// A missing file yields an empty string: the failed stream adds nothing, so callers that check a
// file's content see "" rather than an exception.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A display and, first on PATH, a stand-in zenity that writes its arguments one per line to a
// log and exits with the status in QB_TEST_ZENITY_STATUS.
class MessageBoxTest : public ::testing::Test {
 protected:
  // dir_/bin comes first on PATH, so the script named zenity is found before any installed one.
  // DISPLAY is set and WAYLAND_DISPLAY unset so that only the X display counts. The status
  // variable is cleared, so the script exits 0 unless a test sets it.
  void SetUp() override {
    fs::create_directory(dir_ / "bin");
    // printf '%s\n' writes each argument verbatim on its own line, which takeZenityArguments
    // splits back into one string per argument.
    const std::string logLine = "printf '%s\\n' \"$arg\" >> '" + log_ + "'";
    writeScript("zenity", "for arg in \"$@\"; do " + logLine + "; done\n" +
                              "exit \"${QB_TEST_ZENITY_STATUS:-0}\"\n");
    env_.set("PATH", (dir_ / "bin") + ":/usr/bin:/bin");
    env_.set("DISPLAY", ":99");
    env_.set("WAYLAND_DISPLAY", std::nullopt);
    env_.set("QB_TEST_ZENITY_STATUS", std::nullopt);
  }

  // owner_all gives the owner read, write and execute permission; without execute the script could
  // not be started by name from PATH.
  void writeScript(const std::string& name, const std::string& body) {
    const std::string path = dir_ / ("bin/" + name);
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
  }

  // The arguments of the zenity calls so far, and a fresh log for the next.
  std::vector<std::string> takeZenityArguments() {
    std::vector<std::string> args;
    std::istringstream lines(readFile(log_));
    for (std::string line; std::getline(lines, line);) args.push_back(line);
    // Removing the log keeps one call's arguments apart from the next, and lets a test check that
    // no log exists, which means zenity never ran.
    fs::remove(log_);
    return args;
  }

  test::TempDir dir_;
  // Initialised from dir_, which is declared first and is therefore already constructed.
  std::string log_ = dir_ / "zenity.log";
  ScopedEnvironment env_;
};

TEST_F(MessageBoxTest, ZenityGetsTheTextAsItIsWithoutAShell) {
  // If a shell ever saw this text, $(touch pwned) would create a file and `id` would run. The
  // expected arguments pass it whole as --text=, followed by --no-markup so that the tags are
  // shown as written.
  const std::string text = "Couldn’t start: $(touch pwned) `id` \"quoted\" <b>bold</b>";
  EXPECT_EQ(showMessageBox("Quillbright Helper", text, 16), idOk);
  EXPECT_EQ(takeZenityArguments(),
            (std::vector<std::string>{"--error", "--title=Quillbright Helper", "--text=" + text,
                                      "--no-markup"}));
  // Relative to the working directory, where the command substitution in the text would have
  // created the file.
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(MessageBoxTest, TheStyleChoosesTheDialogAndTheExitStatusTheAnswer) {
  struct Case {
    unsigned style;
    std::string exitStatus;
    std::string dialog;
    int result;
  };
  // A question dialog answers idYes only on exit status 0; 1 and 5 both give idNo. The other
  // dialogs answer idOk whatever the status, e.g. style 16 with exit 1. Styles 4 and 36 both give
  // --question, while 32 alone gives --info.
  const auto cases = std::to_array<Case>({
      {36, "0", "--question", idYes},
      {36, "1", "--question", idNo},
      {36, "5", "--question", idNo},  // zenity's timeout
      {4, "0", "--question", idYes},
      {16, "1", "--error", idOk},
      {48, "0", "--warning", idOk},
      {64, "0", "--info", idOk},
      {32, "0", "--info", idOk},  // a question icon with an OK button asks nothing
      {0, "0", "--info", idOk},
  });
  for (const auto& c : cases) {
    // Read by the script when it exits, so each case sets it before showing the box.
    env_.set("QB_TEST_ZENITY_STATUS", c.exitStatus);
    EXPECT_EQ(showMessageBox("title", "text", c.style), c.result)
        << "case: " << c.style << " exit " << c.exitStatus;
    const auto args = takeZenityArguments();
    ASSERT_FALSE(args.empty()) << "case: " << c.style << " exit " << c.exitStatus;
    EXPECT_EQ(args.front(), c.dialog) << "case: " << c.style << " exit " << c.exitStatus;
  }
}

TEST_F(MessageBoxTest, AWaylandDisplayIsADisplayToo) {
  // With only WAYLAND_DISPLAY set, zenity is still chosen over the terminal.
  env_.set("DISPLAY", std::nullopt);
  env_.set("WAYLAND_DISPLAY", "wayland-0");
  EXPECT_EQ(showMessageBox("title", "Install?", 36), idYes);
  EXPECT_EQ(takeZenityArguments().front(), "--question");
}

TEST_F(MessageBoxTest, WithoutDisplayOrZenityTheTextGoesToStandardErrorAndNoOneSaysYes) {
  // Standard input becomes /dev/null, so the fallback reads end of input at once instead of
  // waiting on the runner's own input.
  const int devNull = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(devNull, 0);
  ScopedStdin input(devNull);
  ::close(devNull);

  struct Case {
    std::string label;
    std::optional<std::string> display;
    std::string path;
    unsigned style;
    int result;
  };
  // Naming only dir_ itself on PATH leaves out dir_/bin, so no zenity is found. An empty DISPLAY
  // counts as no display. Questions get idNo from the empty input, OK boxes get idOk.
  const auto cases = std::to_array<Case>({
      {"no display", std::nullopt, (dir_ / "bin") + ":/usr/bin:/bin", 36, idNo},
      {"empty display", "", (dir_ / "bin") + ":/usr/bin:/bin", 36, idNo},
      {"no display, OK box", std::nullopt, (dir_ / "bin") + ":/usr/bin:/bin", 64, idOk},
      {"no zenity", ":99", dir_.path().string(), 36, idNo},
      {"no zenity, OK box", ":99", dir_.path().string(), 16, idOk},
  });
  for (const auto& c : cases) {
    env_.set("DISPLAY", c.display);
    env_.set("PATH", c.path);
    testing::internal::CaptureStderr();
    const int result = showMessageBox("Quillbright Helper", "Uninstall it?", c.style);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, c.result) << "case: " << c.label;
    // Title and text each end in a newline. No "[y/N] " prompt follows here, unlike the terminal
    // case, where standard input is a terminal.
    EXPECT_EQ(errors, "Quillbright Helper\nUninstall it?\n") << "case: " << c.label;
    // The fixture's log is only created by the script, so its absence shows zenity was never
    // started.
    EXPECT_FALSE(fs::exists(log_)) << "case: " << c.label;
  }
}

TEST_F(MessageBoxTest, OnATerminalTheQuestionIsAskedAndAnswered) {
  env_.set("DISPLAY", std::nullopt);
  struct Case {
    std::string typed;
    int result;
  };
  const auto cases = std::to_array<Case>({
      {"y\n", idYes},
      {"yes\n", idYes},
      {" Yes \n", idYes},
      {"\n", idNo},
      {"n\n", idNo},
      {"yess\n", idNo},
  });
  for (const auto& c : cases) {
    // A pseudo-terminal pair: the test writes to this side, and the other side, opened through
    // ptsname, becomes standard input. grantpt and unlockpt must succeed before that side can be
    // opened.
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::grantpt(terminal), 0);
    ASSERT_EQ(::unlockpt(terminal), 0);
    const int user = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY);
    ASSERT_GE(user, 0);
    // The answer is queued before showMessageBox runs, so the read finds a whole line waiting.
    ASSERT_EQ(::write(terminal, c.typed.data(), c.typed.size()),
              static_cast<ssize_t>(c.typed.size()));
    int result = 0;
    std::string errors;
    {
      // The inner block ends ScopedStdin, restoring descriptor 0, before either end of the
      // pseudo-terminal is closed.
      ScopedStdin input(user);
      testing::internal::CaptureStderr();
      result = showMessageBox("Quillbright Helper", "Uninstall it?", 36);
      errors = testing::internal::GetCapturedStderr();
    }
    ::close(user);
    ::close(terminal);
    // "y" and "yes" are accepted with case and surrounding blanks ignored (" Yes " gives idYes).
    // An empty line, "n" or "yess" gives idNo, the capital N of the prompt.
    EXPECT_EQ(result, c.result) << "case: " << c.typed;
    EXPECT_EQ(errors, "Quillbright Helper\nUninstall it?\n[y/N] ") << "case: " << c.typed;
  }
}

TEST_F(MessageBoxTest, OpenUrlStartsXdgOpenWithTheUrl) {
  const std::string opened = dir_ / "opened";
  const std::string partial = opened + ".tmp";
  // The script writes to a .tmp file and renames it, so opened appears only with the whole URL in
  // it and the poll never reads half of it.
  writeScript("xdg-open",
              "printf '%s' \"$1\" > '" + partial + "' && mv '" + partial + "' '" + opened + "'\n");
  // The & and $(id) would split or expand the URL in a shell, so the file must hold it byte for
  // byte.
  const std::string url = "https://a.example/en/?from=explorer&x=$(id)";
  ASSERT_TRUE(openUrl(url));
  bool appeared = false;
  // Polls up to 1000 times with a 10 ms pause, about ten seconds, without assuming the script has
  // finished when openUrl returns.
  for (int attempt = 0; attempt < 1000 && !appeared; ++attempt) {
    appeared = fs::exists(opened);
    if (!appeared) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(appeared) << "xdg-open was not started";
  EXPECT_EQ(readFile(opened), url);
}

TEST(PreferredUILanguages, TakesTheFirstSetLocaleVariable) {
  struct Case {
    std::optional<std::string> language, lcAll, lcMessages, lang;
    std::vector<std::string> expected;
  };
  const std::optional<std::string> unset;
  // LANGUAGE wins and gives only its first non-empty entry (":en_GB:fr" gives en-GB). An empty
  // variable counts as unset. Underscores become hyphens, and the codeset after "." or modifier
  // after "@" is dropped. C, C.UTF-8 and POSIX give no language, and an LC_ALL of POSIX hides
  // LANG.
  const auto cases = std::to_array<Case>({
      {"zh_TW:en", "fr_FR.UTF-8", unset, "de_DE.UTF-8", {"zh-TW"}},
      {":en_GB:fr", unset, unset, unset, {"en-GB"}},
      {"", unset, unset, "zh_TW.UTF-8", {"zh-TW"}},
      {unset, "fr_FR.UTF-8", "de_DE.UTF-8", "zh_TW.UTF-8", {"fr-FR"}},
      {unset, "", "de_DE.UTF-8", "zh_TW.UTF-8", {"de-DE"}},
      {unset, unset, unset, "zh_CN.GB18030", {"zh-CN"}},
      {unset, unset, unset, "sr_RS@latin", {"sr-RS"}},
      {unset, unset, unset, "en", {"en"}},
      {unset, unset, unset, "C", {}},
      {unset, unset, unset, "C.UTF-8", {}},
      {unset, "POSIX", unset, "zh_CN.UTF-8", {}},
      {unset, unset, unset, unset, {}},
  });
  for (const auto& c : cases) {
    // A fresh ScopedEnvironment each case; the unset entries are passed as nullopt, so the
    // runner's own locale variables do not leak in.
    ScopedEnvironment env;
    env.set("LANGUAGE", c.language);
    env.set("LC_ALL", c.lcAll);
    env.set("LC_MESSAGES", c.lcMessages);
    env.set("LANG", c.lang);
    EXPECT_EQ(preferredUILanguages(), c.expected)
        << "case: LANGUAGE=" << c.language.value_or("(unset)")
        << " LC_ALL=" << c.lcAll.value_or("(unset)")
        << " LC_MESSAGES=" << c.lcMessages.value_or("(unset)")
        << " LANG=" << c.lang.value_or("(unset)");
  }
}

}  // namespace
}  // namespace qb::platform
