// install, update and uninstall as a user meets them: the real executable with a home and
// settings of the test's own, its questions answered by a stand-in zenity first on PATH. The
// install folder is the one the program picks, below the test's XDG_DATA_HOME.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cmd/texts.h"
#include "explorer/install.h"
#include "explorer/verbs.h"
#include "platform/fs.h"
#include "settings/store.h"
#include "settings/version.h"
#include "support/child_process.h"
#include "support/menu_verbs.h"
#include "support/registry_values.h"
#include "support/scoped_environment.h"
#include "support/stand_in.h"
#include "support/temp_dir.h"

namespace qb::explorer {
namespace {

namespace fs = std::filesystem;

const cmd::Texts& en = cmd::englishTexts;

class InstallProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {"HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
      env_.set(name, home_.folder(name));
    }
    qb::test::writeCallLoggingStandIn(bin(), "zenity");
    qb::test::writeRecordingStandIn(bin(), "xdg-open");
    const char* path = getenv("PATH");
    env_.set("PATH", bin() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    env_.set("DISPLAY", ":99");
    env_.set("WAYLAND_DISPLAY", std::nullopt);
    env_.set("LOCALAPPDATA", std::nullopt);
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) env_.set(name, std::nullopt);
    env_.set("LANG", "en_US.UTF-8");
  }

  std::string bin() const { return home_.folder("bin"); }

  // Runs the program with its questions answered Yes (or No) and expects it to end with 0.
  void run(const std::vector<std::string>& line, bool yes = true) {
    qb::test::ScopedEnvironment answer;
    answer.set("QB_STANDIN_STATUS", yes ? "0" : "1");
    const qb::test::RunResult result = qb::test::runProgram(line);
    EXPECT_EQ(result.status, 0) << line.back() << ": " << result.errorOutput;
  }

  // The message boxes shown since the last call, as zenity's arguments.
  std::vector<std::vector<std::string>> boxes() const {
    return qb::test::takeRecordedCalls(bin(), "zenity");
  }

  // zenity's arguments for a box: one line per line of the text.
  static std::vector<std::string> zenity(std::string_view dialog, std::string_view text) {
    std::vector<std::string> args{std::string(dialog), "--title=" + std::string(en.title)};
    std::string rest = "--text=" + std::string(text) + "\n";
    for (std::size_t end; (end = rest.find('\n')) != std::string::npos; rest.erase(0, end + 1)) {
      args.push_back(rest.substr(0, end));
    }
    args.push_back("--no-markup");
    return args;
  }

  bool hasEntry() const { return bool(qb::test::getValue(store_.Uninstall, "DisplayVersion")); }
  bool hasState() const { return bool(qb::test::getValue(store_.State, "Secret")); }
  std::optional<std::string> selectCommand() const {
    auto verb = qb::test::shownVerb(store_, "*", selectKey);
    if (!verb) return std::nullopt;
    return verb->command;
  }

  qb::test::TempDir home_;
  qb::test::ScopedEnvironment env_;
  const settings::Store store_;
  const std::string dir_ = home_.folder("XDG_DATA_HOME") + "/Programs/Quillbright";
  const std::string installed_ = dir_ + "/QuillbrightHelper";
};

TEST_F(InstallProgram, InstallUpdateAndUninstallFromElsewhere) {
  const std::string ours(version);

  // Declined: nothing happens.
  run({QB_EXE}, false);
  EXPECT_EQ(boxes(), (std::vector<std::vector<std::string>>{
                         zenity("--question", cmd::formatText(en.askInstall, {ours}))}));
  EXPECT_FALSE(fs::exists(dir_));
  EXPECT_FALSE(hasEntry());

  run({QB_EXE, "install"});
  EXPECT_EQ(boxes(),
            (std::vector<std::vector<std::string>>{zenity("--info", std::string(en.installed))}));
  EXPECT_EQ(qb::test::contentOf(installed_), qb::test::contentOf(QB_EXE));
  struct stat st {};
  ASSERT_EQ(::stat(installed_.c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IXUSR, 0u);
  EXPECT_EQ(selectCommand(), qb::test::verbCommand(installed_, "select"));
  EXPECT_TRUE(hasState());
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"DisplayVersion", ours},
           {"InstallLocation", dir_},
           {"DisplayIcon", installed_ + ",0"},
           {"UninstallString", "\"" + installed_ + "\" uninstall"},
           {"QuietUninstallString", "\"" + installed_ + "\" uninstall --quiet"}}) {
    auto value = qb::test::getValue(store_.Uninstall, name);
    ASSERT_TRUE(value) << name;
    EXPECT_EQ(value->text, text) << name;
  }
  auto size = qb::test::getValue(store_.Uninstall, "EstimatedSize");
  ASSERT_TRUE(size);
  EXPECT_EQ(size->number, fs::file_size(QB_EXE) / 1024);

  // Run again from elsewhere: an update, even of the same version.
  run({QB_EXE});
  EXPECT_EQ(boxes(), (std::vector<std::vector<std::string>>{
                         zenity("--question", cmd::formatText(en.askUpdate, {ours, ours})),
                         zenity("--info", std::string(en.installed))}));

  // The installed copy installing itself copies nothing, and quietly shows nothing.
  const auto before = platform::statPath(installed_);
  ASSERT_TRUE(before);
  run({installed_, "install", "--quiet"});
  EXPECT_EQ(boxes(), std::vector<std::vector<std::string>>{});
  const auto after = platform::statPath(installed_);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->fileId, before->fileId);
  EXPECT_TRUE(hasEntry());

  // Uninstalled from elsewhere: the folder, the service's cache included, goes at once.
  fs::create_directories(dir_ + "/cache");
  std::ofstream(dir_ + "/cache/page.body") << "cached";
  run({QB_EXE, "uninstall"});
  EXPECT_EQ(boxes(), (std::vector<std::vector<std::string>>{
                         zenity("--question", std::string(en.askUninstall)),
                         zenity("--info", std::string(en.uninstalled))}));
  EXPECT_FALSE(fs::exists(dir_));
  EXPECT_FALSE(hasEntry());
  EXPECT_FALSE(hasState());
  EXPECT_FALSE(selectCommand());
  // The menus, the desktop entry, the icon and the folders made for them are gone with it.
  for (const std::string made :
       {"XDG_DATA_HOME/kio", "XDG_DATA_HOME/nemo", "XDG_DATA_HOME/file-manager",
        "XDG_DATA_HOME/nautilus", "XDG_DATA_HOME/caja", "XDG_DATA_HOME/applications",
        "XDG_DATA_HOME/icons", "XDG_CONFIG_HOME/Thunar"}) {
    EXPECT_FALSE(fs::exists(home_.path() / made)) << made;
  }
}

TEST_F(InstallProgram, UninstallFromTheInstalledCopyRemovesItsFolderAfterItEnds) {
  run({QB_EXE, "install", "--quiet"});
  ASSERT_TRUE(fs::exists(installed_));
  fs::create_directories(dir_ + "/cache");
  std::ofstream(dir_ + "/cache/page.body") << "cached";
  EXPECT_EQ(boxes(), std::vector<std::vector<std::string>>{});

  run({installed_});
  EXPECT_EQ(boxes(), (std::vector<std::vector<std::string>>{
                         zenity("--question", cmd::formatText(en.askUninstallInstalled, {version})),
                         zenity("--info", std::string(en.uninstalled))}));
  EXPECT_FALSE(hasEntry());
  EXPECT_FALSE(hasState());
  EXPECT_FALSE(selectCommand());

  // A generous bound for slow machines; the removal waits about two seconds first.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (fs::exists(dir_) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_FALSE(fs::exists(dir_));
  EXPECT_TRUE(fs::exists(home_.path() / "XDG_DATA_HOME"));
}

}  // namespace
}  // namespace qb::explorer
