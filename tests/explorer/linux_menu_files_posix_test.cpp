// The Linux menus on disk: checked by the desktops' own validators, run as the file managers run
// them, rewritten as the left side changes, and removed so that every folder is as it was.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "explorer/linux_menu_files.h"
#include "explorer/linux_menus.h"
#include "explorer/verbs.h"
#include "support/child_process.h"
#include "support/menu_reading.h"
#include "support/stand_in.h"
#include "support/temp_dir.h"

namespace qb::explorer {
namespace {

namespace fs = std::filesystem;

// The item each script gets as its only argument. It starts with a dash and holds quotes, "$",
// percent codes, a backslash and non-ASCII text, so a script passes it through unchanged only if
// nothing on the way splits, expands or parses it. The recorded call must hold it byte for byte.
constexpr std::string_view hostileItem = "-dash 'q' \"d\" $x %F %% \\ ü 比 it em.txt";

std::string contentOf(const fs::path& path) {
  // Binary mode keeps line endings and non-ASCII bytes exactly as written, so contents compare
  // byte for byte.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The validator's complaints that belong to a format and not to what the program wrote: Dolphin's
// service menus and the file-manager actions are desktop entries of types of their own.
bool formatDeparture(const std::string& line) {
  // A line counts as a format departure when it contains any of these complaints as a substring.
  // Any other output from the validator fails the test.
  for (std::string_view known : {
           "the type is \"Service\" while this key is only valid for type \"Application\"",
           "value \"Action\" for key \"Type\" in group \"Desktop Entry\" is not a registered type",
           "file contains key \"Profiles\" in group \"Desktop Entry\"",
           "file contains key \"TargetContext\" in group \"Desktop Entry\"",
           "file contains key \"TargetLocation\" in group \"Desktop Entry\"",
       }) {
    if (line.find(known) != std::string::npos) return true;
  }
  return false;
}

// A program the menus run: a stand-in that records its arguments, in a folder whose name every
// quoting rule has to carry.
class LinuxMenuFiles : public ::testing::Test {
 protected:
  LinuxMenuFiles() {
    // Both folders lie inside the temporary home, so everything the program writes is removed with
    // it.
    places_ = {.data = home_.folder("data"), .config = home_.folder("config")};
    bin_ = home_.folder("we'ird \"bin\" $HOME `x` \\ -x 比");
    qb::test::writeCallLoggingStandIn(bin_, "QuillbrightHelper");
    exe_ = bin_ + "/QuillbrightHelper";
  }

  void write(const cmd::Texts& t, const std::optional<settings::Left>& left) {
    // The same created_ vector is handed over on every write, so writeLinuxMenus sees the record
    // left by earlier writes in this fixture.
    auto written = writeLinuxMenus(places_, exe_, t, left, created_);
    ASSERT_TRUE(written) << written.error().message;
  }

  // Lists the names directly inside one folder under data, without descending. A folder that does
  // not exist gives an empty set, so a format that wrote nothing compares equal to an empty
  // expectation.
  std::set<std::string> namesIn(const std::string& folder) const {
    std::set<std::string> names;
    const fs::path dir = fs::path(places_.data) / folder;
    if (!fs::exists(dir)) return names;
    for (const auto& entry : fs::directory_iterator(dir)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  qb::test::TempDir home_;
  MenuPlaces places_;
  std::string bin_, exe_;
  // Filled in by the writes and read by nothing else in the fixture.
  std::vector<std::string> created_;
};

// All four rows share one fixture. They go from no left side to a file, then a folder, and back to
// none. Each row's expectations therefore also check that files made only for the previous row are
// gone.
TEST_F(LinuxMenuFiles, ValidFilesThatFollowTheLeftSide) {
  // The left file's name starts with a dash and holds "&", quotes, "$" and "%N", so labels and
  // file names built from it have to carry these.
  const std::string leftFile = home_.file("-R&D 'q' $x %N 比.txt", "x");
  const std::string leftFolder = home_.folder("left \"folder\"");
  struct Case {
    std::string name;
    const cmd::Texts* t;
    std::optional<settings::Left> left;
  };
  const auto cases = std::to_array<Case>({
      {"no left side", &cmd::englishTexts, std::nullopt},
      {"a file", &cmd::englishTexts, settings::Left{.Path = leftFile, .IsDir = false}},
      {"a folder", &cmd::chineseTexts, settings::Left{.Path = leftFolder, .IsDir = true}},
      {"none again", &cmd::chineseTexts, std::nullopt},
  });
  // Each row is written over the one before, as select and compare rewrite the menus.
  for (const Case& c : cases) {
    write(*c.t, c.left);
    // The compare row is expected only when a left side is set, since its label below reads
    // c.left.
    const std::vector<TableVerb> table = verbTable(*c.t, c.left);

    // These three folders hold files named by verb id rather than label: one per verb in each
    // folder. For a table of three verbs that is nine names; set equality also rules out leftovers
    // from an earlier row.
    std::set<std::string> fixed, expectedFixed;
    for (const std::string folder : {"kio/servicemenus", "file-manager/actions", "nemo/actions"}) {
      for (const std::string& name : namesIn(folder)) fixed.insert(folder + "/" + name);
    }
    for (const TableVerb& v : table) {
      const std::string stem = "quillbright-" + std::string(v.id);
      expectedFixed.insert("kio/servicemenus/" + stem + ".desktop");
      expectedFixed.insert("file-manager/actions/" + stem + ".desktop");
      expectedFixed.insert("nemo/actions/" + stem + ".nemo_action");
    }
    EXPECT_EQ(fixed, expectedFixed) << "case: " << c.name;

    // The desktops' validators: nothing but what the formats themselves depart in.
    for (const std::string file : {"kio/servicemenus/quillbright-select.desktop",
                                   "file-manager/actions/quillbright-home.desktop",
                                   "applications/quillbright-helper.desktop"}) {
      // One file of each kind is validated. Standard output and standard error are joined, and
      // every line must be a known format departure, so empty output passes. The exit status is
      // not checked here.
      auto checked = qb::test::runProgram(
          {"/usr/bin/desktop-file-validate", (fs::path(places_.data) / file).string()});
      std::istringstream lines(checked.output + checked.errorOutput);
      for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(formatDeparture(line)) << "case: " << c.name << ": " << line;
      }
    }
    // The compare service menu exists only while a left side is set, so it is validated only in
    // those rows.
    if (c.left) {
      auto checked =
          qb::test::runProgram({"/usr/bin/desktop-file-validate",
                                places_.data + "/kio/servicemenus/quillbright-compare.desktop"});
      std::istringstream lines(checked.output + checked.errorOutput);
      for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(formatDeparture(line)) << "case: " << c.name << ": " << line;
      }
    }
    const std::string uca = places_.config + "/Thunar/uca.xml";
    // With --noout, xmllint prints no document, and its exit status is nonzero when uca.xml is not
    // well-formed XML.
    auto xml = qb::test::runProgram({"/usr/bin/xmllint", "--noout", uca});
    EXPECT_EQ(xml.status, 0) << xml.errorOutput;

    // The scripts: one per verb, named by its label, renamed with the left side; each runs the
    // program with the item it is given.
    for (std::string_view folder : scriptFolders) {
      // Collects every label so the folder can be checked afterwards for exactly one script per
      // verb, with no script under an earlier label left behind.
      std::set<std::string> labels;
      for (const TableVerb& v : table) {
        // The compare label names the left item's display name, so it changes from row to row.
        // Every other verb keeps its table label.
        const std::string label =
            v.id == "compare" ? cmd::formatText(c.t->menuCompare, {menuDisplayName(c.left->Path)})
                              : v.label;
        labels.insert(label);
        const std::string script = places_.data + "/" + std::string(folder) + "/" + label;
        struct stat info {};
        // The file managers run a script directly, so it must exist and be executable by its
        // owner.
        ASSERT_EQ(::stat(script.c_str(), &info), 0) << script;
        EXPECT_NE(info.st_mode & S_IXUSR, 0u) << script;
        auto ran = qb::test::runProgram({script, std::string(hostileItem)});
        EXPECT_EQ(ran.status, 0) << ran.errorOutput;
        // A path-taking verb passes "--" before the item, so an item starting with a dash cannot
        // be read as an option. A verb without a path gets only its command.
        std::vector<std::string> expected{std::string(v.command)};
        if (v.takesPath) {
          expected.push_back("--");
          expected.push_back(std::string(hostileItem));
        }
        EXPECT_EQ(qb::test::takeRecordedCalls(bin_, "QuillbrightHelper"),
                  std::vector<std::vector<std::string>>{expected})
            << "case: " << c.name << ", " << script;
      }
      EXPECT_EQ(namesIn(std::string(folder)), labels) << "case: " << c.name;
    }
    EXPECT_EQ(namesIn("kio/servicemenus").size(), table.size()) << "no temporary file is left";
  }
  // Dolphin refuses a service menu that may not be run.
  struct stat info {};
  // Checked after the last row, so the file rewritten most recently still keeps its mode.
  ASSERT_EQ(::stat((places_.data + "/kio/servicemenus/quillbright-home.desktop").c_str(), &info),
            0);
  EXPECT_NE(info.st_mode & S_IXUSR, 0u);
}

// Every entry below a folder: its relative path, its kind, its mode and its content.
std::map<std::string, std::string> snapshot(const std::string& root) {
  // Keyed by relative path, so the comparison does not depend on the order of traversal.
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).string();
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    entries[relative] = std::to_string(info.st_mode) + "|" +
                        (entry.is_regular_file() ? contentOf(entry.path()) : std::string());
  }
  return entries;
}

TEST_F(LinuxMenuFiles, InstallThenUninstallLeavesEachFolderAsItWas) {
  // The user's own Thunar action. After install it must sit beside the program's actions, and
  // after uninstall the file must match it byte for byte.
  const std::string userUca =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n<action>\n\t<icon>x</icon>\n"
      "\t<name>Mine</name>\n\t<unique-id>1-1</unique-id>\n\t<command>echo %f</command>\n"
      "\t<patterns>*</patterns>\n\t<directories/>\n</action>\n</actions>\n";
  struct Case {
    std::string name;
    std::function<void(const MenuPlaces&)> prepare;
  };
  const auto cases = std::to_array<Case>({
      {"nothing there", [](const MenuPlaces&) {}},
      {"the user's own menus",
       [&](const MenuPlaces& p) {
         fs::create_directories(p.data + "/nautilus/scripts");
         // A script of the user's that bears the select verb's label is never written over.
         std::ofstream(p.data + "/nautilus/scripts/Select as left to compare") << "#!/bin/sh\n";
         std::ofstream(p.data + "/nautilus/scripts/Mine") << "#!/bin/sh\necho mine\n";
         fs::create_directories(p.data + "/kio/servicemenus");
         std::ofstream(p.data + "/kio/servicemenus/mine.desktop") << "[Desktop Entry]\n";
         fs::create_directories(p.data + "/nemo/actions");
         fs::create_directories(p.data + "/applications");
         std::ofstream(p.data + "/applications/other.desktop") << "[Desktop Entry]\n";
         fs::create_directories(p.config + "/Thunar");
         std::ofstream(p.config + "/Thunar/uca.xml") << userUca;
       }},
  });
  for (const Case& c : cases) {
    qb::test::TempDir home;
    // A fresh home per case, so the two cases share no files.
    const MenuPlaces places{.data = home.folder("data"), .config = home.folder("config")};
    c.prepare(places);
    // Taken after prepare, so it holds the user's files and nothing of the program's. Removal has
    // to return to exactly this. In "nothing there" that means every folder the writes made must
    // also be gone.
    const auto before = snapshot(home.path().string());
    std::vector<std::string> created;

    const std::string left = home.file("left.txt", "x");
    // Three writes in a row: no left side, a file, then the home folder itself. created is shared
    // by all three, so removal also learns of files and folders that only the first write made.
    for (const auto& state :
         {std::optional<settings::Left>(),
          std::optional<settings::Left>(settings::Left{left, false}),
          std::optional<settings::Left>(settings::Left{home.path().string(), true})}) {
      auto written = writeLinuxMenus(places, exe_, cmd::englishTexts, state, created);
      ASSERT_TRUE(written) << "case: " << c.name << ": " << written.error().message;
    }
    // Only the second case has user files to check while the program's menus are installed.
    if (c.name != "nothing there") {
      EXPECT_EQ(contentOf(places.data + "/nautilus/scripts/Select as left to compare"),
                "#!/bin/sh\n");
      const std::string uca = contentOf(places.config + "/Thunar/uca.xml");
      EXPECT_NE(uca.find("<name>Mine</name>"), std::string::npos);
      // The program's actions are recognised by this unique-id prefix, and they have to appear
      // beside the user's action.
      EXPECT_NE(uca.find("quillbright-helper-select"), std::string::npos);
    }
    // left.txt was made after the snapshot, so it must go before the comparison. Removal also runs
    // with the left item no longer on disk.
    fs::remove(left);

    // Removal gets only the places and the created list, not the left side or the texts.
    auto removed = removeLinuxMenus(places, created);
    ASSERT_TRUE(removed) << "case: " << c.name << ": " << removed.error().message;
    EXPECT_EQ(snapshot(home.path().string()), before) << "case: " << c.name;
  }
}

}  // namespace
}  // namespace qb::explorer
