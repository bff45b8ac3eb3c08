// install, uninstall and the run without a command, with fake effects over settings of the
// test's own and temporary folders: the questions asked, the executable copied, the settings,
// verbs and uninstall entry written and removed, and the install folder removed at once or later.

#include "explorer/install.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>

#include "cmd/shell.h"
#include "platform/fs.h"
#include "platform/path_syntax.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "settings/version.h"
#include "support/explorer_world.h"
#include "support/menu_verbs.h"
#include "support/registry_values.h"
#include "support/temp_dir.h"

namespace qb::explorer {
namespace {

namespace fs = std::filesystem;
using platform::RegType;
using platform::RegValue;
using test::World;

const cmd::Texts& en = cmd::englishTexts;

// The box the fake records: text and style.
std::string box(std::string_view text, unsigned style) {
  // Joins the text and the style with "|" so that each recorded box compares as one string, for
  // example question(en.askUninstall) gives the text of askUninstall, then "|", then
  // cmd::styleQuestion in decimal.
  return std::string(text) + "|" + std::to_string(style);
}
std::string question(std::string_view text) { return box(text, cmd::styleQuestion); }
std::string info(std::string_view text) { return box(text, cmd::styleInfo); }

// A world with an executable to install, running from outside the install folder.
struct Rig {
  // The executable is exeSize bytes of 'q', 1000 by default. Tests choose the size to check
  // EstimatedSize, which they expect in whole KiB rounded down.
  explicit Rig(std::size_t exeSize = 1000) {
    world.dir.folder("download");
    // The source sits in download/, outside dir, so install and interactive see a run from
    // elsewhere and copy it.
    source = world.dir.file("download/QuillbrightHelper" + std::string(platform::executableSuffix),
                            std::string(exeSize, 'q'));
    // world.exe is what the effects report as the running executable. Tests reassign it to act as
    // the installed copy or as other paths.
    world.exe = source;
  }

  // Installs quietly, as the run without a command does, and forgets the boxes and pauses.
  void installNow() {
    // Installs quietly, so no question is asked. Clearing the boxes afterwards means later
    // comparisons see only the boxes of the step under test.
    auto installed = install(world.store, dir, en, true, world.effects());
    ASSERT_TRUE(installed) << installed.error().message;
    world.boxes.clear();
  }

  bool hasEntry() const {
    return bool(qb::test::getValue(world.store.Uninstall, "DisplayVersion"));
  }
  // Port is one of the values install writes under State, next to Secret, so its presence shows
  // that install wrote the settings.
  bool hasState() const { return bool(qb::test::getValue(world.store.State, "Port")); }
  bool hasSelectVerb() const {
    return qb::test::shownVerb(world.store, "*", selectKey).has_value();
  }
  std::optional<std::string> command(std::string_view className, std::string_view key) const {
    auto verb = qb::test::shownVerb(world.store, className, key);
    if (!verb) return std::nullopt;
    return verb->command;
  }

  World world;
  std::string source;
  // dir and target must stay declared after world, because members initialise in declaration
  // order. target needs dir and dir needs world.dir.
  const std::string dir = platform::native_path::join(world.dir.path().string(), "Quillbright");
  const std::string target = installedExe(dir);
};

// Every value of the uninstall entry, as a person reading the registry would expect it.
void expectEntry(const settings::Store& store, const std::string& exe, const std::string& dir,
                 std::string_view title, std::uint64_t kib) {
  struct Value {
    std::string name;
    RegValue expected;
  };
  // The expected fields are compared one by one, including the unused ones. A string value must
  // read back with number 0, and a dword with empty text.
  const auto sz = [](std::string text) { return RegValue{RegType::sz, std::move(text), 0}; };
  const auto dword = [](std::uint64_t n) { return RegValue{RegType::dword, "", n}; };
  const auto values = std::to_array<Value>({
      {"DisplayName", sz(std::string(title))},
      {"DisplayVersion", sz(std::string(version))},
      {"Publisher", sz("Quillbright")},
      {"URLInfoAbout", sz(std::string(settings::defaultSite) + "/")},
      {"DisplayIcon", sz(exe + ",0")},
      {"InstallLocation", sz(dir)},
      {"UninstallString", sz("\"" + exe + "\" uninstall")},
      {"QuietUninstallString", sz("\"" + exe + "\" uninstall --quiet")},
      {"NoModify", dword(1)},
      {"NoRepair", dword(1)},
      {"EstimatedSize", dword(kib)},
  });
  // ASSERT_TRUE here leaves only expectEntry on a missing value. The calling test goes on and its
  // other checks still run.
  for (const Value& v : values) {
    auto read = qb::test::getValue(store.Uninstall, v.name);
    ASSERT_TRUE(read) << v.name << ": " << read.error().message;
    EXPECT_EQ(read->type, v.expected.type) << v.name;
    EXPECT_EQ(read->text, v.expected.text) << v.name;
    EXPECT_EQ(read->number, v.expected.number) << v.name;
  }
}

// leftIsDir picks what is stored before install: nothing, a file or a folder. quiet decides
// whether the closing info box appears.
TEST(Install, CopiesTheExecutableAndWritesSettingsVerbsAndTheEntry) {
  struct Case {
    std::string name;
    std::optional<bool> leftIsDir;  // the stored left side's kind; none stored
    bool quiet;
    std::vector<std::string> boxes;
  };
  const auto cases = std::to_array<Case>({
      {"no left side, quiet", std::nullopt, true, {}},
      {"left file, not quiet", false, false, {info(en.installed)}},
      {"left folder, quiet", true, true, {}},
  });
  for (const Case& c : cases) {
    // 1,536,500 bytes is 1500 × 1024 + 500, so EstimatedSize is expected as 1500 KiB, as checked
    // by expectEntry below.
    Rig s(1'536'500);
    if (c.leftIsDir) {
      const std::string left = *c.leftIsDir ? s.world.dir.folder("left") : s.world.dir.file("left");
      ASSERT_TRUE(s.world.store.SaveLeft(settings::Left{.Path = left, .IsDir = *c.leftIsDir}));
    }

    auto installed = install(s.world.store, s.dir, en, c.quiet, s.world.effects());

    ASSERT_TRUE(installed) << "case: " << c.name << ": " << installed.error().message;
    EXPECT_EQ(s.world.boxes, c.boxes) << "case: " << c.name;
    EXPECT_EQ(qb::test::contentOf(s.target), std::string(1'536'500, 'q')) << "case: " << c.name;
    // A file named target + ".tmp" left beside the executable after a successful install fails
    // this check.
    EXPECT_FALSE(fs::exists(s.target + ".tmp")) << "case: " << c.name;
    auto port = qb::test::getValue(s.world.store.State, "Port");
    ASSERT_TRUE(port) << "case: " << c.name;
    EXPECT_EQ(port->type, RegType::dword);
    EXPECT_TRUE(qb::test::getValue(s.world.store.State, "Secret")) << "case: " << c.name;
    // The verbs run the installed copy; a compare verb only for a stored left side's kind.
    EXPECT_EQ(s.command("Drive", selectKey), qb::test::verbCommand(s.target, "select"));
    // A stored file gets a compare verb on "*" and a stored folder one on "Directory". Comparing
    // the optional with false or true keeps nullopt from matching either.
    EXPECT_EQ(s.command("*", compareKey).has_value(), c.leftIsDir == false) << "case: " << c.name;
    EXPECT_EQ(s.command("Directory", compareKey).has_value(), c.leftIsDir == true)
        << "case: " << c.name;
    expectEntry(s.world.store, s.target, s.dir, en.title, 1500);
    // The left side stays stored.
    auto left = s.world.store.LoadLeft();
    ASSERT_TRUE(left);
    EXPECT_EQ(left->has_value(), c.leftIsDir.has_value()) << "case: " << c.name;
  }
}

// A second install from a new executable must replace the copy and keep the existing Secret. It
// must add the compare verb for the left side saved in between, and recompute the size: 4096 bytes
// is 4 KiB.
TEST(Install, UpdatesTheInstalledCopyInPlace) {
  Rig s;
  s.installNow();
  ASSERT_TRUE(s.world.store.SaveLeft(settings::Left{.Path = s.source, .IsDir = false}));
  const auto secret = qb::test::getValue(s.world.store.State, "Secret");
  ASSERT_TRUE(secret);
  qb::test::TempDir newer;
  // The newer executable lives in its own temporary folder, so it is still outside dir and gets
  // copied.
  s.world.exe = newer.file("QuillbrightHelper", std::string(4096, 'n'));

  ASSERT_TRUE(install(s.world.store, s.dir, en, true, s.world.effects()));

  EXPECT_EQ(qb::test::contentOf(s.target), std::string(4096, 'n'));
  EXPECT_EQ(qb::test::getValue(s.world.store.State, "Secret")->text, secret->text);
  EXPECT_TRUE(s.command("*", compareKey));
  EXPECT_EQ(qb::test::getValue(s.world.store.Uninstall, "EstimatedSize")->number, 4u);
}

TEST(Install, FromTheInstalledCopyCopiesNothing) {
  struct Case {
    std::string name;
    // Each case spells the running executable differently, yet all of them name the installed
    // copy.
    std::function<std::string(const Rig&)> exe;  // how the running executable is spelt
  };
  auto cases = std::vector<Case>({
      {"the same path", [](const Rig& s) { return s.target; }},
      {"a path that cleans to it",
       [](const Rig& s) {
         // Builds dir/./QuillbrightHelper with the platform's separator. Install must clean the
         // path before it compares it with the target.
         return s.dir + platform::pathSeparator + "." + platform::pathSeparator +
                platform::native_path::baseName(s.target);
       }},
  });
  // Only platforms whose names ignore letter case treat an upper-cased path as the same file.
  if (platform::namesIgnoreCase) {
    cases.push_back(
        {"in other letter case", [](const Rig& s) { return platform::toUpperUnicode(s.target); }});
  }
  for (const Case& c : cases) {
    Rig s;
    fs::create_directories(s.dir);
    std::ofstream(s.target, std::ios::binary) << "the installed copy";
    const auto before = platform::statPath(s.target);
    ASSERT_TRUE(before);
    s.world.exe = c.exe(s);

    auto installed = install(s.world.store, s.dir, en, true, s.world.effects());

    ASSERT_TRUE(installed) << "case: " << c.name << ": " << installed.error().message;
    const auto after = platform::statPath(s.target);
    ASSERT_TRUE(after);
    // An unchanged fileId shows the file was not replaced, not even by an identical copy.
    EXPECT_EQ(after->fileId, before->fileId) << "case: " << c.name;
    EXPECT_EQ(qb::test::contentOf(s.target), "the installed copy") << "case: " << c.name;
    EXPECT_FALSE(fs::exists(s.target + ".tmp")) << "case: " << c.name;
    EXPECT_TRUE(s.command("*", selectKey)) << "case: " << c.name;
    EXPECT_TRUE(s.hasState()) << "case: " << c.name;
    // The kept copy holds the 18 bytes written above, and 18 / 1024 rounds down to 0 KiB.
    expectEntry(s.world.store, s.target, s.dir, en.title, 0);
  }
}

// 21 attempts mean 20 pauses of 250 ms between them. After the last attempt fails, its error,
// which names the target, is returned.
TEST(Install, TriesTheCopy21TimesThenGivesTheLastError) {
  Rig s;
  // A folder where the executable goes cannot be replaced by a file.
  fs::create_directories(s.target);

  auto installed = install(s.world.store, s.dir, en, false, s.world.effects());

  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().message.find(s.target), std::string::npos)
      << installed.error().message;
  // A failed copy stops before any verb or entry is written, and before any box appears, even
  // though quiet is false here.
  EXPECT_EQ(s.world.pauses, std::vector<long long>(20, 250));
  EXPECT_TRUE(fs::is_directory(s.target));
  EXPECT_FALSE(s.hasSelectVerb());
  EXPECT_FALSE(s.hasEntry());
  EXPECT_TRUE(s.world.boxes.empty());
}

TEST(Install, ACopyThatSucceedsLaterGoesOn) {
  Rig s;
  fs::create_directories(s.target);
  Effects fx = s.world.effects();
  // The folder in the way goes during the third pause, as a program holding the old file ends.
  fx.sleep = [&, record = fx.sleep](std::chrono::milliseconds pause) {
    record(pause);
    if (s.world.pauses.size() == 3) fs::remove(s.target);
  };

  auto installed = install(s.world.store, s.dir, en, true, fx);

  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(s.world.pauses, std::vector<long long>(3, 250));
  EXPECT_EQ(qb::test::contentOf(s.target), std::string(1000, 'q'));
  EXPECT_TRUE(s.hasEntry());
}

// Failures before the copy do not retry: no pauses are recorded. folderMade tells whether creating
// dir already happened when the step failed.
TEST(Install, StopsAtTheStepThatFails) {
  struct Case {
    std::string name;
    std::function<void(Rig&)> arrange;
    bool folderMade;
  };
  const auto cases = std::to_array<Case>({
      {"a file where the folder goes", [](Rig& s) { std::ofstream(s.dir) << "in the way"; }, false},
      {"the running executable cannot be read",
       [](Rig& s) { s.world.exe = s.world.dir / "missing"; }, true},
  });
  for (const Case& c : cases) {
    Rig s;
    c.arrange(s);

    auto installed = install(s.world.store, s.dir, en, false, s.world.effects());

    ASSERT_FALSE(installed) << "case: " << c.name;
    EXPECT_EQ(fs::is_directory(s.dir), c.folderMade) << "case: " << c.name;
    EXPECT_FALSE(fs::exists(s.target)) << "case: " << c.name;
    EXPECT_FALSE(s.hasSelectVerb()) << "case: " << c.name;
    EXPECT_FALSE(s.hasEntry()) << "case: " << c.name;
    EXPECT_TRUE(s.world.boxes.empty()) << "case: " << c.name;
    EXPECT_TRUE(s.world.pauses.empty()) << "case: " << c.name;
  }
}

TEST(WriteUninstallEntry, TheCatalogueNamesTheEntry) {
  World world;
  const std::string exe = world.dir / "Quillbright/QuillbrightHelper.exe";
  // 2047 bytes rounds down to 1 KiB. The title comes from the chosen catalogue, here the Chinese
  // one.
  ASSERT_TRUE(
      writeUninstallEntry(world.store, exe, cmd::chineseTexts, world.dir / "Quillbright", 2047));
  expectEntry(world.store, exe, world.dir / "Quillbright", "Quillbright 助手", 1);
  // installedVersion reads back the DisplayVersion just written.
  EXPECT_EQ(installedVersion(world.store), version);
}

TEST(InstalledVersion, IsTheEntrysDisplayVersionWhenItIsAString) {
  World world;
  EXPECT_EQ(installedVersion(world.store), "");
  // A DisplayVersion of dword type counts as no version, so the result stays "".
  qb::test::putValue(world.store.Uninstall, "DisplayVersion", RegValue{RegType::dword, "", 1});
  EXPECT_EQ(installedVersion(world.store), "");
  qb::test::putValue(world.store.Uninstall, "DisplayVersion", RegValue{RegType::sz, "2.0", 0});
  EXPECT_EQ(installedVersion(world.store), "2.0");
}

TEST(Interactive, AsksAccordingToWhereItRunsAndWhatIsInstalled) {
  const std::string ours(version);
  struct Case {
    std::string name;
    bool installedCopy;
    // An empty recorded value writes no entry at all, which differs from an entry with an empty
    // DisplayVersion.
    std::string recorded;  // DisplayVersion of the entry; none when empty
    std::string question;
  };
  auto cases = std::vector<Case>({
      {"nothing installed", false, "", cmd::formatText(en.askInstall, {ours})},
      {"the same version installed", false, ours, cmd::formatText(en.askUpdate, {ours, ours})},
      {"a later version installed", false, "9.9.9", cmd::formatText(en.askUpdate, {"9.9.9", ours})},
      {"the installed copy", true, ours, cmd::formatText(en.askUninstallInstalled, {ours})},
      {"the installed copy without an entry", true, "",
       cmd::formatText(en.askUninstallInstalled, {ours})},
  });
  for (const Case& c : cases) {
    Rig s;
    fs::create_directories(s.dir);
    std::ofstream(s.target) << "installed";
    if (!c.recorded.empty()) {
      qb::test::putValue(s.world.store.Uninstall, "DisplayVersion",
                         RegValue{RegType::sz, c.recorded, 0});
    }
    // Only when world.exe is exactly the target does interactive offer to uninstall. It does so
    // even with no entry recorded.
    if (c.installedCopy) s.world.exe = s.target;
    // Every question is answered No, so each case checks only which question was chosen, and that
    // nothing was installed, updated or removed.
    s.world.answer = platform::idNo;

    auto ran = interactive(s.world.store, en, s.dir, s.world.effects());

    ASSERT_TRUE(ran) << "case: " << c.name << ": " << ran.error().message;
    EXPECT_EQ(s.world.boxes, std::vector<std::string>{question(c.question)}) << "case: " << c.name;
    // No: nothing changes.
    EXPECT_EQ(qb::test::contentOf(s.target), "installed") << "case: " << c.name;
    EXPECT_EQ(installedVersion(s.world.store), c.recorded) << "case: " << c.name;
    EXPECT_FALSE(s.hasSelectVerb()) << "case: " << c.name;
    EXPECT_TRUE(s.world.removalsLater.empty()) << "case: " << c.name;
  }
}

TEST(Interactive, TheInstalledCopyIsKnownByItsExactPath) {
  Rig s;
  s.installNow();
  s.world.answer = platform::idNo;
  const std::string ours(version);
  struct Case {
    std::string name, exe, question;
  };
  auto cases = std::vector<Case>({
      {"a copy beside it", s.dir + platform::pathSeparator + "QuillbrightHelper-copy",
       cmd::formatText(en.askUpdate, {ours, ours})},
      {"a copy below it",
       platform::native_path::join(s.dir, "cache") + platform::pathSeparator + "QuillbrightHelper" +
           std::string(platform::executableSuffix),
       cmd::formatText(en.askUpdate, {ours, ours})},
  });
  if (platform::namesIgnoreCase) {
    // A lower-cased target counts as the installed copy only where names ignore case.
    cases.push_back({"in other letter case", platform::toLowerUnicode(s.target),
                     cmd::formatText(en.askUninstallInstalled, {ours})});
  }
  for (const Case& c : cases) {
    // s is shared across cases, so the boxes from the previous case are cleared first.
    s.world.boxes.clear();
    s.world.exe = c.exe;
    ASSERT_TRUE(interactive(s.world.store, en, s.dir, s.world.effects()));
    EXPECT_EQ(s.world.boxes, std::vector<std::string>{question(c.question)}) << "case: " << c.name;
  }
}

TEST(Interactive, YesInstallsThenYesFromTheInstalledCopyUninstalls) {
  const std::string ours(version);
  Rig s;
  s.world.answer = platform::idYes;

  ASSERT_TRUE(interactive(s.world.store, en, s.dir, s.world.effects()));
  EXPECT_EQ(s.world.boxes,
            (std::vector<std::string>{question(cmd::formatText(en.askInstall, {ours})),
                                      info(en.installed)}));
  EXPECT_EQ(qb::test::contentOf(s.target), std::string(1000, 'q'));
  EXPECT_EQ(installedVersion(s.world.store), ours);

  s.world.boxes.clear();
  s.world.exe = s.target;
  std::vector<std::string> boxesWhenRemovalStarted;
  // Takes the boxes as they stand when the later removal is requested. Matching the final list
  // shows that the closing box came first.
  s.world.onRemoveLater = [&] { boxesWhenRemovalStarted = s.world.boxes; };

  ASSERT_TRUE(interactive(s.world.store, en, s.dir, s.world.effects()));
  EXPECT_EQ(s.world.boxes,
            (std::vector<std::string>{question(cmd::formatText(en.askUninstallInstalled, {ours})),
                                      info(en.uninstalled)}));
  // No second question; the closing box before the later removal starts, which then waits for
  // the program to end.
  EXPECT_EQ(boxesWhenRemovalStarted, s.world.boxes);
  // The fake only records the later removal, so the installed executable still exists here. The
  // settings, entry and verbs are already gone.
  EXPECT_EQ(s.world.removalsLater, std::vector<std::string>{s.dir});
  EXPECT_TRUE(fs::exists(s.target));
  EXPECT_FALSE(s.hasEntry());
  EXPECT_FALSE(s.hasState());
  EXPECT_FALSE(s.hasSelectVerb());
}

TEST(Uninstall, RemovesEverythingAndTheFolderAtOnceOrLater) {
  struct Case {
    std::string name;
    bool quiet;
    // Relative to world.dir, the parent of dir. Any path inside Quillbright/ makes the removal
    // wait for the program to end.
    std::string exeUnder;  // the running executable below the install folder's parent
    bool later;
    std::vector<std::string> boxes;
  };
  const std::string exeName = "QuillbrightHelper" + std::string(platform::executableSuffix);
  auto cases = std::vector<Case>({
      {"from elsewhere, asked",
       false,
       "download/" + exeName,
       false,
       {question(en.askUninstall), info(en.uninstalled)}},
      {"from elsewhere, quiet", true, "download/" + exeName, false, {}},
      {"from a folder whose name begins like it", true, "QuillbrightOld/" + exeName, false, {}},
      {"from the installed copy, asked",
       false,
       "Quillbright/" + exeName,
       true,
       {question(en.askUninstall), info(en.uninstalled)}},
      {"from deeper inside", true, "Quillbright/cache/x/" + exeName, true, {}},
  });
  if (platform::namesIgnoreCase) {
    cases.push_back(
        {"from inside, in other letter case", true, "QUILLBRIGHT/" + exeName, true, {}});
  }
  for (const Case& c : cases) {
    Rig s;
    s.installNow();
    // A nested cache file shows that removal at once takes the whole tree, not just the
    // executable.
    s.world.dir.folder("Quillbright/cache/x");
    s.world.dir.file("Quillbright/cache/x/page.body", "cached");
    s.world.exe = platform::native_path::join(s.world.dir.path().string(), c.exeUnder);
    s.world.answer = platform::idYes;
    Effects fx = s.world.effects();
    // What was left when the closing box showed: the folder, and how many removals had begun.
    std::optional<std::pair<bool, std::size_t>> atClosing;
    // Wraps messageBox to record, at the moment the uninstalled box shows, whether dir still
    // exists and how many later removals have started. It then passes the call on.
    fx.messageBox = [&, show = fx.messageBox](std::string_view caption, std::string_view text,
                                              unsigned style) {
      if (text == en.uninstalled) atClosing = {fs::exists(s.dir), s.world.removalsLater.size()};
      return show(caption, text, style);
    };

    auto removed = uninstall(s.world.store, s.dir, en, c.quiet, fx);

    ASSERT_TRUE(removed) << "case: " << c.name << ": " << removed.error().message;
    EXPECT_EQ(s.world.boxes, c.boxes) << "case: " << c.name;
    EXPECT_FALSE(s.hasEntry()) << "case: " << c.name;
    EXPECT_FALSE(s.hasState()) << "case: " << c.name;
    EXPECT_FALSE(s.hasSelectVerb()) << "case: " << c.name;
    EXPECT_EQ(fs::exists(s.dir), c.later) << "case: " << c.name;
    EXPECT_EQ(s.world.removalsLater,
              c.later ? std::vector<std::string>{s.dir} : std::vector<std::string>{})
        << "case: " << c.name;
    // The closing box follows a removal at once, and comes before a later one starts.
    if (!c.quiet) {
      // At once gives (false, 0): the folder is already gone before the box. Later gives (true,
      // 0): the folder remains and its removal has not begun yet.
      EXPECT_EQ(atClosing, std::make_pair(c.later, std::size_t{0})) << "case: " << c.name;
    }
  }
}

TEST(Uninstall, AnsweredNoChangesNothing) {
  Rig s;
  s.installNow();
  s.world.answer = platform::idNo;

  // With No, uninstall still succeeds but leaves the executable, settings, verbs and entry in
  // place.
  ASSERT_TRUE(uninstall(s.world.store, s.dir, en, false, s.world.effects()));

  EXPECT_EQ(s.world.boxes, std::vector<std::string>{question(en.askUninstall)});
  EXPECT_TRUE(fs::exists(s.target));
  EXPECT_TRUE(s.hasEntry());
  EXPECT_TRUE(s.hasState());
  EXPECT_TRUE(s.hasSelectVerb());
}

TEST(Uninstall, AMissingFolderIsNoError) {
  Rig s;
  s.installNow();
  // Deletes the folder behind uninstall's back. The settings and entry must still go, without an
  // error.
  fs::remove_all(s.dir);

  ASSERT_TRUE(uninstall(s.world.store, s.dir, en, true, s.world.effects()));
  EXPECT_FALSE(s.hasEntry());
  EXPECT_FALSE(fs::exists(s.dir));
}

TEST(Uninstall, AFailedStartOfTheLaterRemovalIsReportedAfterTheClosingBox) {
  Rig s;
  s.installNow();
  s.world.exe = s.target;
  s.world.answer = platform::idYes;
  // Makes the fake's later removal fail with this exact message, which uninstall must return
  // unchanged.
  s.world.removeLaterResult = fail("start /bin/sh: No such file or directory");

  auto removed = uninstall(s.world.store, s.dir, en, false, s.world.effects());

  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message, "start /bin/sh: No such file or directory");
  // The settings are already removed when the start fails, so the closing info box still shows
  // before the error is returned.
  EXPECT_EQ(s.world.boxes,
            (std::vector<std::string>{question(en.askUninstall), info(en.uninstalled)}));
  EXPECT_TRUE(fs::exists(s.target));
  EXPECT_FALSE(s.hasEntry());
}

}  // namespace
}  // namespace qb::explorer
