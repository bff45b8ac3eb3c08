// The registry's contract, written against platform/registry.h alone so that every backend runs
// it unchanged. Each test works below a key of its own, removed at the end, and never relies on
// the hive being empty or private to it.

#include "platform/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "settings/random.h"
#include "settings/store.h"

namespace qb::platform {
namespace {

// A REG_SZ value carries its data in text, with the number left at 0.
RegValue sz(std::string text) { return {RegType::sz, std::move(text), 0}; }
// A REG_DWORD value carries its data in number, with the text left empty.
RegValue dword(std::uint64_t number) { return {RegType::dword, "", number}; }

class RegistryTest : public ::testing::Test {
 protected:
  // The whole tree of this test is removed. The result is ignored because a test may already have
  // deleted the key, or never made it.
  ~RegistryTest() override { (void)settings::deleteTree(root_); }

  // A path below this test's own key.
  std::string at(std::string_view below) const { return root_ + "\\" + std::string(below); }

  // Creates the key and writes one REG_SZ value into it.
  static void putText(const std::string& path, const std::string& name, const std::string& text) {
    // ASSERT inside this void helper returns only from the helper; the failure is still recorded,
    // but the test goes on running.
    auto key = RegKey::create(path);
    ASSERT_TRUE(key) << key.error().message;
    auto written = key->write(name, sz(text));
    ASSERT_TRUE(written) << written.error().message;
  }

  // The key is opened with read access, which (as KeyOpenedForReadingRefusesChanges shows) allows
  // listing subkeys, whereas queryValues does not.
  static Result<std::vector<std::string>> subkeysOf(const std::string& path) {
    auto key = RegKey::open(path, RegAccess::read);
    if (!key) return std::unexpected(key.error());
    return key->subkeyNames();
  }

  // A new read-only handle is opened on each call, so a value is checked through a handle other
  // than the one that wrote it.
  static Result<RegValue> readAt(const std::string& path, std::string_view name) {
    auto key = RegKey::open(path, RegAccess::read);
    if (!key) return std::unexpected(key.error());
    return key->read(name);
  }

  // The random suffix gives each fixture instance a key of its own below QuillbrightTest, so tests
  // sharing the hive never see each other's keys.
  const std::string root_ = "Software\\QuillbrightTest\\" + settings::randomHex(8);
};

TEST_F(RegistryTest, KeysAndValueNamesIgnoreLetterCase) {
  struct Case {
    std::string created, opened, written, read;
    bool same;
  };
  // Each case creates a key and writes a value under one spelling, then opens and reads them under
  // another. The flag same says whether the two spellings must name the same key and value.
  const auto cases = std::to_array<Case>({
      {"Software\\Quillbright", "SOFTWARE\\quillbright", "LeftPath", "leftpath", true},
      {"Käse\\Ärger", "KÄSE\\äRGER", "Öl", "öL", true},
      {"Greek\\ΣΟΦΙΑ", "greek\\σοφια", "Λ", "λ", true},
      // Folding maps letter case only: an accent still makes another name.
      {"Accent\\Ä", "Accent\\A", "Ü", "U", false},
  });
  for (const Case& c : cases) {
    putText(at(c.created), c.written, "data of " + c.created);
    auto key = RegKey::open(at(c.opened), RegAccess::read);
    // When the spellings differ, the open itself must fail as notFound, so reading the value is
    // never tried.
    if (!c.same) {
      ASSERT_FALSE(key) << "case: " << c.created;
      EXPECT_TRUE(key.error().isNotFound()) << "case: " << c.created;
      continue;
    }
    ASSERT_TRUE(key) << "case: " << c.created << ": " << key.error().message;
    auto value = key->read(c.read);
    ASSERT_TRUE(value) << "case: " << c.created << ": " << value.error().message;
    EXPECT_EQ(value->text, "data of " + c.created) << "case: " << c.created;
  }
}

TEST_F(RegistryTest, CreateMakesParentsAndSubkeysKeepTheirSpelling) {
  // The create makes each missing level of the path, not only the last one.
  ASSERT_TRUE(RegKey::create(at("Software\\Vendor\\App")));
  // A second spelling of an existing parent reuses it.
  ASSERT_TRUE(RegKey::create(at("SOFTWARE\\vendor\\Other")));
  // Creating an existing key under another spelling succeeds without renaming it, as the listings
  // below check.
  ASSERT_TRUE(RegKey::create(at("software\\VENDOR\\app")));

  // Each level lists the spelling used when that key was first created, so "Software", "Vendor"
  // and "App" survive the later spellings.
  EXPECT_EQ(subkeysOf(root_), (std::vector<std::string>{"Software"}));
  EXPECT_EQ(subkeysOf(at("Software")), (std::vector<std::string>{"Vendor"}));
  EXPECT_EQ(subkeysOf(at("Software\\Vendor")), (std::vector<std::string>{"App", "Other"}));
  EXPECT_EQ(subkeysOf(at("Software\\Vendor\\App")), std::vector<std::string>{});
}

TEST_F(RegistryTest, NamesOutsideAsciiKeepTheirSpelling) {
  struct Case {
    std::string key, value;
  };
  const auto cases = std::to_array<Case>({
      {"Ключ", "Größe"},
      {"比较", "左边"},
      {"\U0001F600 smile", "\U0001F600"},
  });
  // Each case creates its own key below Names and writes one value into it, with data built from
  // both names.
  for (const Case& c : cases) putText(at("Names\\" + c.key), c.value, c.key + " " + c.value);

  auto subkeys = subkeysOf(at("Names"));
  ASSERT_TRUE(subkeys) << subkeys.error().message;
  // Both lists are sorted before they are compared, so the test does not depend on the order in
  // which subkeyNames returns names.
  std::ranges::sort(*subkeys);
  std::vector<std::string> expected;
  for (const Case& c : cases) expected.push_back(c.key);
  std::ranges::sort(expected);
  EXPECT_EQ(*subkeys, expected);
  for (const Case& c : cases) {
    auto value = readAt(at("Names\\" + c.key), c.value);
    ASSERT_TRUE(value) << "case: " << c.key << ": " << value.error().message;
    EXPECT_EQ(value->text, c.key + " " + c.value) << "case: " << c.key;
  }
}

TEST_F(RegistryTest, OpeningMissingKeysFailsAsNotFound) {
  ASSERT_TRUE(RegKey::create(at("Quillbright")));
  for (const std::string& path :
       {at("Missing"), at("Missing\\Deeper"), at("Quillbright\\Missing\\Deeper")}) {
    auto key = RegKey::open(path, RegAccess::read);
    ASSERT_FALSE(key) << "case: " << path;
    EXPECT_TRUE(key.error().isNotFound()) << "case: " << path;
    // The error message must contain the path that was asked for.
    EXPECT_NE(key.error().message.find(path), std::string::npos) << "case: " << path;
  }
}

TEST_F(RegistryTest, PathsWithEmptyElementsAreRefused) {
  // The paths are empty, start with a backslash, end with one, or hold a doubled backslash in the
  // middle or right after root_.
  const auto paths = std::to_array<std::string>({
      "",
      "\\" + at("Key"),
      at("Key") + "\\",
      at("Key\\\\Deeper"),
      root_ + "\\\\Key",
      at("Key\\Deeper") + "\\",
  });
  for (const std::string& path : paths) {
    auto key = RegKey::create(path);
    ASSERT_FALSE(key) << "case: " << path;
    // The refusal must be of some kind other than notFound, so a malformed path is never mistaken
    // for a missing key.
    EXPECT_FALSE(key.error().isNotFound()) << "case: " << path;
  }
  // Every path lies at or below root_, so root_ still being absent proves that no refused create
  // made even a parent key.
  auto root = RegKey::open(root_, RegAccess::read);
  ASSERT_FALSE(root) << "a refused path created a key";
  EXPECT_TRUE(root.error().isNotFound());

  // Where the keys exist, opening and deleting by such a path are refused as well: the system
  // itself would take "Key\\" for "Key" and "" for the hive's root.
  ASSERT_TRUE(RegKey::create(at("Key\\Deeper")));
  for (const std::string& path : paths) {
    auto key = RegKey::open(path, RegAccess::read);
    ASSERT_FALSE(key) << "case: " << path;
    EXPECT_FALSE(key.error().isNotFound()) << "case: " << path;
    auto deleted = deleteKey(path);
    ASSERT_FALSE(deleted) << "case: " << path;
    EXPECT_FALSE(deleted.error().isNotFound()) << "case: " << path;
  }
  // The key is still there after every refused delete.
  EXPECT_TRUE(RegKey::open(at("Key\\Deeper"), RegAccess::read));
}

TEST_F(RegistryTest, ValuesKeepTypeAndData) {
  struct Case {
    const char* label;
    RegValue written;
    RegValue expected;
  };
  // Two rows change the data: a DWORD keeps only its low 32 bits, so 0x1'0000'0005 reads back as
  // 5, and type 3 reads back with empty text and number 0.
  const auto cases = std::to_array<Case>({
      {"sz", {RegType::sz, "C:\\Users\\ü\\a.txt", 0}, {RegType::sz, "C:\\Users\\ü\\a.txt", 0}},
      {"empty sz", {RegType::sz, "", 0}, {RegType::sz, "", 0}},
      {"sz with NUL",
       {RegType::sz, std::string("a\0b", 3), 0},
       {RegType::sz, std::string("a\0b", 3), 0}},
      // Only the terminator that the store adds is taken off again.
      {"sz ending in NUL",
       {RegType::sz, std::string("ab\0", 3), 0},
       {RegType::sz, std::string("ab\0", 3), 0}},
      // Outside the Basic Multilingual Plane: a surrogate pair in UTF-16.
      {"sz U+1F600", {RegType::sz, "\U0001F600 ok", 0}, {RegType::sz, "\U0001F600 ok", 0}},
      {"sz CJK", {RegType::sz, "比较 左", 0}, {RegType::sz, "比较 左", 0}},
      {"expand sz", {RegType::expandSz, "%TEMP%\\x", 0}, {RegType::expandSz, "%TEMP%\\x", 0}},
      {"dword max", {RegType::dword, "", 0xffffffffu}, {RegType::dword, "", 0xffffffffu}},
      {"dword keeps 32 bits", {RegType::dword, "", 0x1'0000'0005u}, {RegType::dword, "", 5}},
      {"qword max", {RegType::qword, "", ~0ull}, {RegType::qword, "", ~0ull}},
      {"qword", {RegType::qword, "", 1ull << 40}, {RegType::qword, "", 1ull << 40}},
      {"qword bytes in order",
       {RegType::qword, "", 0x0102'0304'0506'0708ull},
       {RegType::qword, "", 0x0102'0304'0506'0708ull}},
      {"qword 2^32", {RegType::qword, "", 1ull << 32}, {RegType::qword, "", 1ull << 32}},
      {"binary", {static_cast<RegType>(3), "ignored", 7}, {static_cast<RegType>(3), "", 0}},
  });
  auto key = RegKey::create(at("Types"));
  ASSERT_TRUE(key) << key.error().message;
  // Every row overwrites the same value, so a change of type is covered as well.
  for (const Case& c : cases) {
    ASSERT_TRUE(key->write("Value", c.written)) << "case: " << c.label;
    // Reading "VALUE" through a new handle also checks that value names ignore letter case.
    auto value = readAt(at("Types"), "VALUE");
    ASSERT_TRUE(value) << "case: " << c.label << ": " << value.error().message;
    EXPECT_EQ(value->type, c.expected.type) << "case: " << c.label;
    EXPECT_EQ(value->text, c.expected.text) << "case: " << c.label;
    EXPECT_EQ(value->number, c.expected.number) << "case: " << c.label;
  }
}

// A value that changes size between a reader asking for its size and reading it is read again,
// never cut short and never failed.
TEST_F(RegistryTest, ReadsWhileAnotherThreadRewritesAValueSeeItWhole) {
  constexpr int rewrites = 200;
  const std::string shortText = "short";
  const std::string longText(20'000, 'L');
  putText(at("Busy"), "Value", shortText);
  // The reader holds one handle with queryValues access for the whole run, while the writer works
  // through a handle of its own.
  auto reader = RegKey::open(at("Busy"), RegAccess::queryValues);
  ASSERT_TRUE(reader) << reader.error().message;
  std::string writeFailure;
  std::thread writer([&] {
    auto key = RegKey::create(at("Busy"));
    // On even i the writer writes the 20,000-character text and on odd i the 5-character one, so
    // the size changes with every write.
    for (int i = 0; key && i < rewrites && writeFailure.empty(); ++i) {
      auto written = key->write("Value", sz(i % 2 == 0 ? longText : shortText));
      if (!written) writeFailure = written.error().message;
    }
    if (!key) writeFailure = key.error().message;
  });
  int reads = 0;
  bool whole = true;
  // The loop stops at the first read that fails or comes back cut, so one fault gives one message
  // instead of hundreds.
  for (; reads < 4 * rewrites && whole; ++reads) {
    auto value = reader->read("Value");
    // Whole means the text equals one of the two written texts exactly; any other length means a
    // mixed or truncated read.
    whole = value && (value->text == shortText || value->text == longText);
    EXPECT_TRUE(value) << "read " << reads << ": " << value.error().message;
    if (value) {
      EXPECT_TRUE(whole) << "read " << reads << ": " << value->text.size() << " bytes";
    }
  }
  // writeFailure is written only by the writer thread, and it is read here only after join.
  writer.join();
  EXPECT_EQ(writeFailure, "");
}

TEST_F(RegistryTest, MissingValuesFailAsNotFound) {
  putText(at("Q"), "Present", "x");
  // Creating a key that already exists opens it, keeping the value that putText wrote.
  auto key = RegKey::create(at("Q"));
  ASSERT_TRUE(key);
  auto read = key->read("Absent");
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().isNotFound());

  // Deleting under another spelling removes the value named "Present".
  ASSERT_TRUE(key->deleteValue("PRESENT"));
  read = key->read("Present");
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().isNotFound());
  // Deleting a value a second time fails as notFound.
  auto again = key->deleteValue("Present");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().isNotFound());
}

TEST_F(RegistryTest, KeyOpenedForReadingRefusesChanges) {
  struct Case {
    const char* label;
    RegAccess access;
    bool lists;
  };
  // Both access kinds must refuse writes; only read also allows listing subkeys.
  const auto cases = std::to_array<Case>({
      {"read", RegAccess::read, true},
      {"query values", RegAccess::queryValues, false},
  });
  putText(at("Q"), "Name", "kept");
  ASSERT_TRUE(RegKey::create(at("Q\\Sub")));
  for (const Case& c : cases) {
    auto key = RegKey::open(at("Q"), c.access);
    ASSERT_TRUE(key) << "case: " << c.label << ": " << key.error().message;
    auto written = key->write("Name", sz("changed"));
    ASSERT_FALSE(written) << "case: " << c.label;
    EXPECT_TRUE(written.error().isAccessDenied()) << "case: " << c.label;
    auto deleted = key->deleteValue("Name");
    ASSERT_FALSE(deleted) << "case: " << c.label;
    EXPECT_TRUE(deleted.error().isAccessDenied()) << "case: " << c.label;
    // The decided flag shows that update refuses before it calls decide.
    bool decided = false;
    auto updated = key->update({"Name"}, [&](std::span<const Result<RegValue>>) {
      decided = true;
      return Result<std::vector<RegWrite>>(std::vector<RegWrite>{{"Name", sz("changed")}});
    });
    ASSERT_FALSE(updated) << "case: " << c.label;
    EXPECT_TRUE(updated.error().isAccessDenied()) << "case: " << c.label;
    EXPECT_FALSE(decided) << "case: " << c.label << ": refused before anything was read";

    // After the three refused changes, the value still holds its old text.
    auto value = key->read("Name");
    ASSERT_TRUE(value) << "case: " << c.label << ": " << value.error().message;
    EXPECT_EQ(value->text, "kept") << "case: " << c.label;
    auto subkeys = key->subkeyNames();
    if (c.lists) {
      ASSERT_TRUE(subkeys) << "case: " << c.label << ": " << subkeys.error().message;
      EXPECT_EQ(*subkeys, std::vector<std::string>{"Sub"}) << "case: " << c.label;
    } else {
      ASSERT_FALSE(subkeys) << "case: " << c.label;
      EXPECT_TRUE(subkeys.error().isAccessDenied()) << "case: " << c.label;
    }
  }
}

TEST_F(RegistryTest, UpdateHandsTheReadsToDecideAndWritesItsAnswer) {
  auto key = RegKey::create(at("Q"));
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->write("Text", sz("a")));
  ASSERT_TRUE(key->write("Number", dword(7)));
  ASSERT_TRUE(key->write("Other", sz("untouched")));

  // The reads are copied out of the span so they can be checked after update returns.
  std::vector<Result<RegValue>> seen;
  auto updated =
      key->update({"TEXT", "number", "Absent"},
                  [&](std::span<const Result<RegValue>> read) -> Result<std::vector<RegWrite>> {
                    seen.assign(read.begin(), read.end());
                    // Writing "NUMBER" replaces the existing Number value, since names ignore
                    // case, while "Absent" is created.
                    return std::vector<RegWrite>{{"Absent", sz("new")}, {"NUMBER", dword(8)}};
                  });
  ASSERT_TRUE(updated) << updated.error().message;

  ASSERT_EQ(seen.size(), 3u);
  ASSERT_TRUE(seen[0]) << seen[0].error().message;
  EXPECT_EQ(seen[0]->type, RegType::sz);
  EXPECT_EQ(seen[0]->text, "a");
  ASSERT_TRUE(seen[1]) << seen[1].error().message;
  EXPECT_EQ(seen[1]->type, RegType::dword);
  EXPECT_EQ(seen[1]->number, 7u);
  ASSERT_FALSE(seen[2]);
  EXPECT_TRUE(seen[2].error().isNotFound());

  EXPECT_EQ(readAt(at("Q"), "Absent")->text, "new");
  EXPECT_EQ(readAt(at("Q"), "Number")->number, 8u);
  // Values that decide did not write, whether read or not, are left as they were.
  EXPECT_EQ(readAt(at("Q"), "Text")->text, "a");
  EXPECT_EQ(readAt(at("Q"), "Other")->text, "untouched");
}

TEST_F(RegistryTest, UpdateWritesNothingUnlessDecideAsks) {
  struct Case {
    const char* label;
    Result<std::vector<RegWrite>> decision;
  };
  // An empty list of writes and a failing decision must both leave the key unchanged.
  const auto cases = std::to_array<Case>({
      {"nothing to write", std::vector<RegWrite>{}},
      {"decide fails", fail("decided against it", ErrorKind::accessDenied)},
  });
  for (const Case& c : cases) {
    putText(at("Q"), "Name", "kept");
    auto key = RegKey::create(at("Q"));
    ASSERT_TRUE(key) << "case: " << c.label;
    auto updated = key->update({"Name", "Absent"},
                               [&](std::span<const Result<RegValue>>) { return c.decision; });
    // Update succeeds exactly when the decision does.
    ASSERT_EQ(updated.has_value(), c.decision.has_value()) << "case: " << c.label;
    if (!c.decision) {
      // Decide's error comes back unchanged.
      EXPECT_EQ(updated.error().message, c.decision.error().message) << "case: " << c.label;
      EXPECT_EQ(updated.error().kind, c.decision.error().kind) << "case: " << c.label;
    }
    // Name keeps its text and Absent is not created, in both cases.
    EXPECT_EQ(readAt(at("Q"), "Name")->text, "kept") << "case: " << c.label;
    auto absent = readAt(at("Q"), "Absent");
    ASSERT_FALSE(absent) << "case: " << c.label;
    EXPECT_TRUE(absent.error().isNotFound()) << "case: " << c.label;
  }
}

TEST_F(RegistryTest, DeleteKeyRemovesOnlyLeafKeysWithTheirValues) {
  putText(at("Parent\\Child"), "Name", "x");

  // A key that still has subkeys is refused as accessDenied, and its child stays in place.
  auto withSubkeys = deleteKey(at("Parent"));
  ASSERT_FALSE(withSubkeys);
  EXPECT_TRUE(withSubkeys.error().isAccessDenied());
  EXPECT_TRUE(RegKey::open(at("Parent\\Child"), RegAccess::read));

  // Deleting a leaf under another spelling works.
  ASSERT_TRUE(deleteKey(at("parent\\CHILD")));
  EXPECT_EQ(subkeysOf(at("Parent")), std::vector<std::string>{});
  // A key created again under the old name starts without values.
  auto recreated = RegKey::create(at("Parent\\Child"));
  ASSERT_TRUE(recreated);
  EXPECT_TRUE(recreated->read("Name").error().isNotFound());

  // Deleting a key that does not exist fails as notFound.
  auto missing = deleteKey(at("Nothing"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().isNotFound());
}

TEST_F(RegistryTest, KeyDeletedWhileOpenIsNotRecreatedByWrites) {
  // Decide ignores the reads and always asks for one write to Name.
  const auto writeName = [](std::span<const Result<RegValue>>) {
    return Result<std::vector<RegWrite>>(std::vector<RegWrite>{{"Name", dword(1)}});
  };
  auto key = RegKey::create(at("Gone"));
  ASSERT_TRUE(key);
  // The handle stays open while its key is deleted underneath it.
  ASSERT_TRUE(deleteKey(at("Gone")));
  EXPECT_FALSE(key->write("Name", dword(1)));
  EXPECT_FALSE(key->update({"Name"}, writeName));
  EXPECT_FALSE(key->subkeyNames());
  // The failed write and update did not bring the deleted key back.
  EXPECT_TRUE(RegKey::open(at("Gone"), RegAccess::read).error().isNotFound());
  // A newer key of the same name is not reachable through the old handle either.
  ASSERT_TRUE(RegKey::create(at("Gone")));
  // The old handle stays bound to the deleted key, not to its name, so it cannot reach the newly
  // created key.
  EXPECT_FALSE(key->write("Name", dword(1)));
  EXPECT_FALSE(key->update({"Name"}, writeName));
  auto fresh = RegKey::open(at("Gone"), RegAccess::read);
  ASSERT_TRUE(fresh);
  // The new key has no Name value, which shows that none of the old handle's writes landed in it.
  EXPECT_TRUE(fresh->read("Name").error().isNotFound());
}

}  // namespace
}  // namespace qb::platform
