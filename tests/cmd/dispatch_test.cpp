/*
 * Drives dispatch with a Commands table whose command entries record each call as one line instead
 * of doing any work. Each case then checks which single command ran, which message box appeared
 * and the exit status. failCommands makes every entry that returns a Status fail with "it broke".
 * With it the tests see how dispatch reports failures: mostly as an error box, for select as a
 * prefixed box with status 0, and for serve on standard error. The language argument picks the
 * texts, the home page path and the tag passed to compare.
 */
#include "cmd/dispatch.h"

#include <gtest/gtest.h>

#include <array>

#include "settings/store.h"

namespace qb::cmd {
namespace {

// Records what the dispatcher ran, as one line per call.
struct Recorder {
  // One line per command call, with its arguments joined by spaces.
  std::vector<std::string> calls;
  // One "caption|text|style" line per message box, so caption, text and style are checked
  // together.
  std::vector<std::string> boxes;
  // Everything dispatch wrote through writeStderr, joined without separators.
  std::string stderrText;
  bool failCommands = false;

  // What each entry that returns a Status gives: success, or with failCommands set a failure
  // reading "it broke".
  Status result() { return failCommands ? fail("it broke") : Status(); }

  Commands commands() {
    // Adds " quiet" to the recorded line only when dispatch passed quiet as true.
    auto quietText = [](bool quiet) { return std::string(quiet ? " quiet" : ""); };
    return Commands{
        .interactive =
            [this](const settings::Store&, const Texts&) {
              calls.push_back("interactive");
              return result();
            },
        .install =
            [this, quietText](const settings::Store&, const std::string& dir, const Texts&,
                              bool quiet) {
              calls.push_back("install " + dir + quietText(quiet));
              return result();
            },
        .uninstall =
            [this, quietText](const settings::Store&, const std::string& dir, const Texts&,
                              bool quiet) {
              calls.push_back("uninstall " + dir + quietText(quiet));
              return result();
            },
        .selectLeft =
            [this](const settings::Store&, const Texts&, const std::string& path) {
              calls.push_back("select " + path);
              return result();
            },
        .compare =
            [this](const settings::Store&, const Texts&, std::string_view lang,
                   const std::string& path) {
              // compare returns nothing, so failCommands cannot make it fail and no compare case
              // expects a box.
              calls.push_back("compare " + std::string(lang) + " " + path);
            },
        .serve =
            [this](const settings::Store&, const std::vector<std::string>& args) {
              std::string line = "serve";
              for (const auto& a : args) line += " " + a;
              calls.push_back(line);
              return result();
            },
        .openURL =
            [this](std::string_view url) {
              calls.push_back("open " + std::string(url));
              return result();
            },
        .messageBox =
            [this](std::string_view caption, std::string_view text, unsigned style) {
              boxes.push_back(std::string(caption) + "|" + std::string(text) + "|" +
                              std::to_string(style));
              // Returns a fixed 1; the tests only check what was shown.
              return 1;
            },
        .installDir = [] { return std::string("DIR"); },
        .writeStderr = [this](std::string_view line) { stderrText += line; },
    };
  }
};

// One command line: the arguments after the program name, whether the commands fail, and the
// expected call, box and exit status.
struct Case {
  std::vector<std::string> args;  // after the program name
  bool failing;
  std::string call;  // "" when nothing runs
  std::string box;   // "" when no box is shown
  int status;
};

// The box for a command line dispatch does not recognise, with the style value 16 that every error
// box in these cases carries.
const std::string unknownBox = "Quillbright Helper|Quillbright Helper: unknown command.|16";
// The home page on the site this program was built for.
const std::string openEnglishHome =
    "open " + std::string(settings::defaultSite) + "/en/?from=explorer";

TEST(Dispatch, CommandLines) {
  // The rules these cases fix: an empty first argument acts like none, and command names match
  // case-sensitively. --quiet counts only directly after install or uninstall, and later words are
  // ignored. select and compare need exactly one path, which may follow "--". home ignores extra
  // words, and serve gets all of them.
  const auto cases = std::to_array<Case>({
      {{}, false, "interactive", "", 0},
      {{""}, false, "interactive", "", 0},
      {{"", "extra"}, false, "interactive", "", 0},
      {{}, true, "interactive", "Quillbright Helper|it broke|16", 1},
      {{"install"}, false, "install DIR", "", 0},
      {{"install", "--quiet"}, false, "install DIR quiet", "", 0},
      {{"install", "--quiet", "extra"}, false, "install DIR quiet", "", 0},
      {{"install", "extra", "--quiet"}, false, "install DIR", "", 0},
      {{"install"}, true, "install DIR", "Quillbright Helper|it broke|16", 1},
      {{"uninstall", "--quiet"}, false, "uninstall DIR quiet", "", 0},
      {{"uninstall"}, true, "uninstall DIR", "Quillbright Helper|it broke|16", 1},
      {{"--quiet", "install"}, false, "", unknownBox, 1},
      {{"Install"}, false, "", unknownBox, 1},
      {{"SELECT", "a"}, false, "", unknownBox, 1},
      {{"select", "C:\\a b"}, false, "select C:\\a b", "", 0},
      {{"select"}, false, "", unknownBox, 1},
      {{"select", "a", "b"}, false, "", unknownBox, 1},
      {{"select", "a"},
       true,
       "select a",
       "Quillbright Helper|Couldn’t select the left side: it broke|16",
       0},
      {{"compare", "b"}, false, "compare en b", "", 0},
      {{"compare"}, false, "", unknownBox, 1},
      {{"compare", "a", "b"}, false, "", unknownBox, 1},
      // The menus put "--" before the path, which may then begin with a dash or be "--" itself.
      {{"select", "--", "-a b"}, false, "select -a b", "", 0},
      {{"compare", "--", "--"}, false, "compare en --", "", 0},
      {{"select", "--", "a", "b"}, false, "", unknownBox, 1},
      {{"compare", "--"}, false, "compare en --", "", 0},
      {{"home"}, false, openEnglishHome, "", 0},
      {{"home", "extra", "words"}, false, openEnglishHome, "", 0},
      {{"home"}, true, openEnglishHome, "Quillbright Helper|it broke|16", 1},
      {{"serve", "--idle", "5m", "x"}, false, "serve --idle 5m x", "", 0},
      {{"serve"}, true, "serve", "", 1},
      {{"nonsense"}, false, "", unknownBox, 1},
  });
  for (const auto& c : cases) {
    std::string name;
    for (const auto& a : c.args) name += "[" + a + "]";
    Recorder recorder;
    recorder.failCommands = c.failing;
    // dispatch receives the full argument list with the program name first, so the cases list only
    // what follows it.
    std::vector<std::string> args{"QuillbrightHelper.exe"};
    args.insert(args.end(), c.args.begin(), c.args.end());

    // With langEnglish the boxes carry the English texts and compare receives the tag en.
    const int status = dispatch(args, langEnglish, recorder.commands());

    EXPECT_EQ(status, c.status) << "case: " << name;
    // At most one command runs per command line; an empty expected call means none may run.
    EXPECT_EQ(recorder.calls,
              c.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call})
        << "case: " << name;
    EXPECT_EQ(recorder.boxes,
              c.box.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.box})
        << "case: " << name;
  }
}

TEST(Dispatch, ServeFailureGoesToStandardErrorWithoutABox) {
  Recorder recorder;
  recorder.failCommands = true;
  EXPECT_EQ(
      dispatch({"QuillbrightHelper.exe", "serve", "--bogus"}, langEnglish, recorder.commands()), 1);
  // The failure text reaches standard error with a newline added.
  EXPECT_EQ(recorder.stderrText, "it broke\n");
  EXPECT_TRUE(recorder.boxes.empty());
}

TEST(Dispatch, ChineseRunsUseChineseTextsAndHomePage) {
  Recorder recorder;
  EXPECT_EQ(dispatch({"QuillbrightHelper.exe", "home"}, langChinese, recorder.commands()), 0);
  // Only the language segment of the path changes; the origin is still defaultSite.
  EXPECT_EQ(recorder.calls, std::vector<std::string>{"open " + std::string(settings::defaultSite) +
                                                     "/zh/?from=explorer"});

  // The recorder is reused, so boxes holds only this run's box, because home showed none.
  EXPECT_EQ(dispatch({"QuillbrightHelper.exe", "what"}, langChinese, recorder.commands()), 1);
  EXPECT_EQ(recorder.boxes,
            std::vector<std::string>{"Quillbright 助手|Quillbright 助手：未知的命令。|16"});
}

TEST(Dispatch, CompareReceivesTheLanguageTag) {
  Recorder recorder;
  dispatch({"QuillbrightHelper.exe", "compare", "x"}, langChinese, recorder.commands());
  // compare receives the full tag zh-CN, not the zh used in the home path.
  EXPECT_EQ(recorder.calls, std::vector<std::string>{"compare zh-CN x"});
}

}  // namespace
}  // namespace qb::cmd
