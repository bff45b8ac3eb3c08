/*
 * Tests the context-menu verbs kept in the registry. menuName shortens and escapes an item's name,
 * compareText puts that name into the compare label, menuVerbs lists each class and key in the
 * order they are written, and ApplyMenus and RemoveMenus write and delete the verb keys under the
 * store's Classes path. The VerbLayout fixture points that path at a random key in a scratch hive.
 * It reads every verb back as one sorted line per key, so a test compares whole layouts at once,
 * and it deletes the random tree afterwards.
 */
#include "explorer/verbs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "settings/random.h"
#include "support/registry_values.h"
#include "support/scratch_hive.h"

namespace qb::explorer {
namespace {

using platform::RegAccess;
using platform::RegKey;
using platform::RegType;
using platform::RegValue;

// A zero or negative count gives an empty string.
std::string repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// The limit is 40 code points, counted as code points and not bytes, so a multibyte character is
// never split. A longer name keeps its first 20, then "…", then its last 19. For example, 41 ASCII
// letters become 20 + 1 + 19 = 40. The 41 "&" case is shortened first to 20 + "…" + 19, and the
// doubling then gives 40 "&", the "…", and 38 "&". A trailing separator is dropped before the last
// part is taken, and a root keeps its separator.
TEST(MenuName, ShortensLongNamesAndDoublesAmpersands) {
  const std::string forty = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  // One code point over the limit, so this is the smallest name that gets shortened.
  const std::string fortyOne = forty + "E";
  // 41 code points of two, three and four bytes.
  const std::string wide = repeat("é", 19) + repeat("比", 14) + repeat("😀", 8);
  struct Case {
    std::string path, expected;
  };
  const auto cases = std::to_array<Case>({
      {"report.txt", "report.txt"},
      {forty, forty},
      {fortyOne, "abcdefghijklmnopqrst…wxyz0123456789ABCDE"},
      {wide, repeat("é", 19) + "比…" + repeat("比", 11) + repeat("😀", 8)},
      {"R&D", "R&&D"},
      {"&&", "&&&&"},
      // Shortened first, so the doubled name part is longer than 40 code points.
      {repeat("&", 41), repeat("&", 40) + "…" + repeat("&", 38)},
#ifdef _WIN32
      {"C:\\", "C:\\"},
      {"C:", "C:\\"},
      {"C:\\Users\\me\\Docs\\", "Docs"},
      {"C:\\Users\\me/notes.md", "notes.md"},
#else
      {"/home/me/Docs/", "Docs"},
      {"/home/me/Docs//", "Docs"},
      {"/", "/"},
#endif
  });
  for (const Case& c : cases) EXPECT_EQ(menuName(c.path), c.expected) << "case: " << c.path;
}

// The label doubles "&" in the left item's name, so the menu shows a literal ampersand. Only the
// last part of the path is used.
TEST(CompareText, NamesTheLeftItemInTheLabel) {
#ifdef _WIN32
  const std::string path = "C:\\work\\R&D plan.docx";
#else
  const std::string path = "/work/R&D plan.docx";
#endif
  EXPECT_EQ(compareText(cmd::englishTexts, path), "Compare with “R&&D plan.docx”");
  EXPECT_EQ(compareText(cmd::chineseTexts, path), "与“R&&D plan.docx”对比");
}

// Verbs come in order, and each verb lists its classes. With a folder as the left side, compare
// goes under Directory and Drive only. Home also goes under the two background classes.
TEST(MenuVerbs, AreBuiltInTheOrderTheyAreWritten) {
  const settings::Left folder{.Path = "dir", .IsDir = true};
  std::vector<std::string> order;
  for (const Verb& v : menuVerbs("q.exe", cmd::englishTexts, folder)) {
    order.push_back(v.className + "\\" + v.key);
  }
  const std::vector<std::string> expected{
      "*\\Quillbright1Select",
      "Directory\\Quillbright1Select",
      "Drive\\Quillbright1Select",
      "Directory\\Quillbright2Compare",
      "Drive\\Quillbright2Compare",
      "*\\Quillbright3Home",
      "Directory\\Quillbright3Home",
      "Drive\\Quillbright3Home",
      "Directory\\Background\\Quillbright3Home",
      "DesktopBackground\\Quillbright3Home",
  };
  EXPECT_EQ(order, expected);
}

// The verbs as they lie in the registry (the settings hive on Linux), each read back as one line:
// "<class>\shell\<key>|<MUIVerb>|<Icon>|<MultiSelectModel or ->|<command>", and the subkeys
// found below each verb key.
class VerbLayout : public ::testing::Test {
 protected:
  // Classes lies under a fresh random key, so runs never share verbs. The destructor body runs
  // before hive_ is destroyed, so the scratch hive still exists when the tree is deleted, and a
  // failed delete is ignored.
  VerbLayout() { store_.Classes = root_ + "\\Classes"; }
  ~VerbLayout() override { (void)settings::deleteTree(root_); }

  // A missing value reads as "-", another read error as its message in parentheses, and a value
  // that is not a string as its type number. Each of these ends up in the compared line and makes
  // it differ from the expected one.
  static std::string text(const std::string& path, const std::string& name) {
    auto value = test::getValue(path, name);
    if (!value) return value.error().isNotFound() ? "-" : "(" + value.error().message + ")";
    if (value->type != RegType::sz) return "(type " + std::to_string(int(value->type)) + ")";
    return value->text;
  }

  // A key that is missing or cannot be opened, or whose subkeys cannot be listed, yields no names.
  static std::vector<std::string> subkeys(const std::string& path) {
    auto key = RegKey::open(path, RegAccess::read);
    if (!key) return {};
    return key->subkeyNames().value_or(std::vector<std::string>{});
  }

  // Every verb under the five classes is read, including verbs the program did not write. The
  // lines are sorted, so the order of writing does not matter. A verb key whose only subkey is not
  // exactly "command" adds an extra line, so stray keys below a verb fail the compare.
  std::vector<std::string> readBack() const {
    std::vector<std::string> lines;
    for (const std::string className :
         {"*", "Directory", "Drive", "Directory\\Background", "DesktopBackground"}) {
      const std::string shell = store_.Classes + "\\" + className + "\\shell";
      for (const std::string& key : subkeys(shell)) {
        const std::string path = shell + "\\" + key;
        lines.push_back(className + "\\shell\\" + key + "|" + text(path, "MUIVerb") + "|" +
                        text(path, "Icon") + "|" + text(path, "MultiSelectModel") + "|" +
                        text(path + "\\command", ""));
        if (subkeys(path) != std::vector<std::string>{"command"}) {
          lines.push_back(path + " has other subkeys");
        }
      }
    }
    std::ranges::sort(lines);
    return lines;
  }

  test::ScratchHive hive_;
  // Eight random hex digits keep the root unique to this fixture.
  const std::string root_ = "Software\\QuillbrightTest\\" + settings::randomHex(8);
  settings::Store store_;
};

// The path holds spaces, so each command has to quote it and the icon has to name it with ",0"
// after it.
constexpr std::string_view exe = "C:\\Program Files\\Quill bright\\QuillbrightHelper.exe";

// The lines of the base set, and the compare verb under one class.
std::vector<std::string> baseSet(const cmd::Texts& t) {
  const std::string icon = std::string(exe) + ",0";
  const std::string quoted = "\"" + std::string(exe) + "\"";
  std::vector<std::string> lines;
  for (const std::string className : {"*", "Directory", "Drive"}) {
    lines.push_back(className + "\\shell\\Quillbright1Select|" + std::string(t.menuSelect) + "|" +
                    icon + "|Single|" + quoted + " select \"%1\"");
    lines.push_back(className + "\\shell\\Quillbright3Home|" + std::string(t.menuHome) + "|" +
                    icon + "|Single|" + quoted + " home");
  }
  for (const std::string className : {"Directory\\Background", "DesktopBackground"}) {
    lines.push_back(className + "\\shell\\Quillbright3Home|" + std::string(t.menuHome) + "|" +
                    icon + "|-|" + quoted + " home");
  }
  return lines;
}

// The compare verb has the same icon and Single model as select, with its own label and the
// "compare" command.
std::string compareLine(const std::string& className, const std::string& label) {
  return className + "\\shell\\Quillbright2Compare|" + label + "|" + std::string(exe) +
         ",0|Single|\"" + std::string(exe) + "\" compare \"%1\"";
}

TEST_F(VerbLayout, ApplyMenusWritesExactlyTheVerbsForTheLeftSide) {
#ifdef _WIN32
  const std::string file = "C:\\work\\R&D.txt";
  const std::string drive = "D:\\";
#else
  const std::string file = "/work/R&D.txt";
  const std::string drive = "/";
#endif
  struct Case {
    std::string name;
    const cmd::Texts* t;
    std::optional<settings::Left> left;
    std::vector<std::string> compareLines;
  };
  // The drive's menu name comes from menuName itself, so this test does not fix how a root is
  // shown.
  const std::string driveName = menuName(drive);
  // The folder row uses the file's path with IsDir true: where compare goes follows IsDir, not the
  // path.
  const auto cases = std::to_array<Case>({
      {"no left side", &cmd::englishTexts, std::nullopt, {}},
      {"a file",
       &cmd::englishTexts,
       settings::Left{file, false},
       {compareLine("*", "Compare with “R&&D.txt”")}},
      {"a folder",
       &cmd::chineseTexts,
       settings::Left{file, true},
       {compareLine("Directory", "与“R&&D.txt”对比"), compareLine("Drive", "与“R&&D.txt”对比")}},
      {"a drive",
       &cmd::englishTexts,
       settings::Left{drive, true},
       {compareLine("Directory", "Compare with “" + driveName + "”"),
        compareLine("Drive", "Compare with “" + driveName + "”")}},
  });
  // Each row is written over the one before, as the commands rewrite the verbs.
  for (const Case& c : cases) {
    // Every row is applied to the same store. An exact match therefore shows that the previous
    // row's compare lines were removed, for example the "*" compare of the file row once the
    // folder row is applied.
    auto applied = ApplyMenus(store_, exe, *c.t, c.left);
    ASSERT_TRUE(applied) << "case: " << c.name << ": " << applied.error().message;
    std::vector<std::string> expected = baseSet(*c.t);
    expected.insert(expected.end(), c.compareLines.begin(), c.compareLines.end());
    std::ranges::sort(expected);
    EXPECT_EQ(readBack(), expected) << "case: " << c.name;
  }
}

TEST_F(VerbLayout, RemoveMenusTakesWholeVerbKeysAndNothingElse) {
  // Nothing to remove is no failure.
  ASSERT_TRUE(RemoveMenus(store_));

  // Writes a folder left side so that the Drive compare key exists to be grown.
  ASSERT_TRUE(ApplyMenus(store_, exe, cmd::englishTexts, settings::Left{"dir", true}));
  // A verb key with more below it than the program wrote, and keys of others beside the verbs.
  const std::string compare = verbPath(store_, "Drive", "Quillbright2Compare");
  // Puts a subtree below the program's own verb, which has to go with it.
  test::putValue(compare + "\\extra\\deeper", "x", RegValue{RegType::sz, "y", 0});
  test::putValue(verbPath(store_, "*", "OtherVerb"), "MUIVerb", RegValue{RegType::sz, "keep", 0});
  test::putValue(verbPath(store_, "*", "OtherVerb") + "\\command", "",
                 RegValue{RegType::sz, "other.exe", 0});
  test::putValue(store_.Classes + "\\Directory", "kept", RegValue{RegType::sz, "value", 0});
  // A verb key the program never writes is removed as well.
  test::putValue(verbPath(store_, "DesktopBackground", "Quillbright1Select"), "MUIVerb",
                 RegValue{RegType::sz, "stale", 0});

  // Only the other program's verb should survive. Whole verb keys go, with their extra subtree,
  // and so does the DesktopBackground select key, although ApplyMenus never writes one there.
  ASSERT_TRUE(RemoveMenus(store_));
  EXPECT_EQ(readBack(), std::vector<std::string>{"*\\shell\\OtherVerb|keep|-|-|other.exe"});
  // A value on the class key itself is neither a verb nor below one, so it stays.
  EXPECT_EQ(text(store_.Classes + "\\Directory", "kept"), "value");
  EXPECT_FALSE(RegKey::open(compare, RegAccess::read));
}

TEST_F(VerbLayout, AFailedRemovalWritesNothing) {
  // A Classes path with an empty element is refused before the registry is touched.
  store_.Classes = root_ + "\\\\Classes";
  auto applied = ApplyMenus(store_, exe, cmd::englishTexts, std::nullopt);
  ASSERT_FALSE(applied);
  // Not even the random root may be created by the refused call.
  EXPECT_FALSE(RegKey::open(root_, RegAccess::read));
}

}  // namespace
}  // namespace qb::explorer
