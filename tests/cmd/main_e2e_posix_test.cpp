// The executable as users meet it: message boxes through a stand-in zenity, the browser through
// a stand-in xdg-open.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "settings/store.h"
#include "support/child_process.h"
#include "support/stand_in.h"
#include "support/temp_dir.h"

namespace qb::test {
namespace {

// Runs the built executable with recording zenity and xdg-open scripts first on PATH, so the tests
// read the arguments each one got instead of showing dialogs or a browser.
class MainProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    writeRecordingStandIn(bin.path().string(), "zenity");
    writeRecordingStandIn(bin.path().string(), "xdg-open");
    prependToPath(bin.path().string());
    // A display value plus an English LANG with LANGUAGE, LC_ALL and LC_MESSAGES cleared, so the
    // texts do not depend on the machine running the test.
    setenv("DISPLAY", ":99", 1);
    unsetenv("LANGUAGE");
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("LANG", "en_US.UTF-8", 1);
  }
  // zenity.log exists only once zenity has run, so its absence shows that no box was asked for.
  bool zenityRan() { return std::filesystem::exists(bin / "zenity.log"); }

  TempDir bin;
};

TEST_F(MainProgram, UnknownCommandShowsAnErrorBoxAndFails) {
  const RunResult run = runProgram({QB_EXE, "Install"});
  EXPECT_EQ(run.status, 1);
  const std::vector<std::string> expected{"--error", "--title=Quillbright Helper",
                                          "--text=Quillbright Helper: unknown command.",
                                          "--no-markup"};
  EXPECT_EQ(recordedArguments(bin.path().string(), "zenity"), expected);
}

TEST_F(MainProgram, ChineseFirstLanguageGivesChineseTexts) {
  // LANGUAGE puts zh_TW first and must win over LANG; select without a path is refused with the
  // Chinese unknown-command box.
  setenv("LANGUAGE", "zh_TW:en", 1);
  const RunResult run = runProgram({QB_EXE, "select"});
  EXPECT_EQ(run.status, 1);
  const auto args = recordedArguments(bin.path().string(), "zenity");
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(args[1], "--title=Quillbright 助手");
  EXPECT_EQ(args[2], "--text=Quillbright 助手：未知的命令。");
}

TEST_F(MainProgram, HomeOpensTheWebsiteInTheBrowser) {
  const RunResult run = runProgram({QB_EXE, "home", "extra", "words"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(recordedArguments(bin.path().string(), "xdg-open"),
            std::vector<std::string>{std::string(settings::defaultSite) + "/en/?from=explorer"});
  EXPECT_FALSE(zenityRan());
}

TEST_F(MainProgram, ServeErrorsGoToStandardErrorWithoutABox) {
  RunResult run = runProgram({QB_EXE, "serve", "--bogus"});
  EXPECT_EQ(run.status, 1);
  // The flag error names the flag with a single dash, and the output also carries Chinese usage
  // text despite the English locale.
  EXPECT_NE(run.errorOutput.find("flag provided but not defined: -bogus"), std::string::npos)
      << run.errorOutput;
  EXPECT_NE(run.errorOutput.find("空闲多久后退出"), std::string::npos) << run.errorOutput;

  run = runProgram({QB_EXE, "serve", "--port", "5000", "--secret", "s"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errorOutput, "--port needs --secret and --site\n");

  // Single-dash and name=value forms are read as the same flags, so the same rule about --secret
  // and --site applies.
  run = runProgram({QB_EXE, "serve", "-port=5000", "-site=http://127.0.0.1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errorOutput, "--port needs --secret and --site\n");

  // None of the serve runs asked zenity for a box, and the last one printed nothing to standard
  // output.
  EXPECT_FALSE(zenityRan());
  EXPECT_EQ(run.output, "");
}

}  // namespace
}  // namespace qb::test
