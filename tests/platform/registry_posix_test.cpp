#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry.h"
#include "support/scoped_environment.h"
#include "support/scratch_hive.h"

namespace qb::platform {
namespace {

namespace fs = std::filesystem;

class RegistryTest : public ::testing::Test {
 protected:
  // Creates the key and writes one REG_SZ value into it.
  static void putText(const std::string& path, const std::string& name, const std::string& text) {
    auto key = RegKey::create(path);
    ASSERT_TRUE(key) << key.error().message;
    auto written = key->write(name, RegValue{.type = RegType::sz, .text = text, .number = 0});
    ASSERT_TRUE(written) << written.error().message;
  }

  static Result<std::vector<std::string>> subkeysOf(const std::string& path) {
    auto key = RegKey::open(path, RegAccess::read);
    if (!key) return std::unexpected(key.error());
    return key->subkeyNames();
  }

  test::ScratchHive hive_;
};

TEST_F(RegistryTest, KeysAndValueNamesIgnoreLetterCase) {
  struct Case {
    std::string created, opened, written, read;
    bool same;
  };
  const auto cases = std::to_array<Case>({
      {"Software\\Quillbright", "SOFTWARE\\quillbright", "LeftPath", "leftpath", true},
      {"Käse\\Ärger", "KÄSE\\äRGER", "Öl", "öL", true},
      {"Greek\\ΣΟΦΙΑ", "greek\\σοφια", "Λ", "λ", true},
      // Folding maps letter case only: an accent still makes another name.
      {"Accent\\Ä", "Accent\\A", "Ü", "U", false},
  });
  for (const Case& c : cases) {
    putText(c.created, c.written, "data of " + c.created);
    auto key = RegKey::open(c.opened, RegAccess::read);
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
  ASSERT_TRUE(RegKey::create("Software\\Vendor\\App"));
  // A second spelling of an existing parent reuses it.
  ASSERT_TRUE(RegKey::create("SOFTWARE\\vendor\\Other"));
  ASSERT_TRUE(RegKey::create("software\\VENDOR\\app"));

  EXPECT_EQ(subkeysOf("Software"), (std::vector<std::string>{"Vendor"}));
  EXPECT_EQ(subkeysOf("Software\\Vendor"), (std::vector<std::string>{"App", "Other"}));
  EXPECT_EQ(subkeysOf("Software\\Vendor\\App"), std::vector<std::string>{});
}

TEST_F(RegistryTest, OpeningMissingKeysFailsAsNotFound) {
  ASSERT_TRUE(RegKey::create("Software\\Quillbright"));
  for (const char* path :
       {"Missing", "Software\\Missing", "Software\\Quillbright\\Missing\\Deeper"}) {
    auto key = RegKey::open(path, RegAccess::read);
    ASSERT_FALSE(key) << "case: " << path;
    EXPECT_TRUE(key.error().isNotFound()) << "case: " << path;
    EXPECT_NE(key.error().message.find(path), std::string::npos) << "case: " << path;
  }
}

TEST_F(RegistryTest, PathsWithEmptyElementsAreRefused) {
  for (const char* path : {"", "\\Software", "Software\\", "Software\\\\Quillbright"}) {
    auto key = RegKey::create(path);
    ASSERT_FALSE(key) << "case: " << path;
    EXPECT_FALSE(key.error().isNotFound()) << "case: " << path;
  }
  EXPECT_FALSE(RegKey::open("Software", RegAccess::read)) << "a refused path created a key";
}

TEST_F(RegistryTest, ValuesKeepTypeAndData) {
  struct Case {
    const char* label;
    RegValue written;
    RegValue expected;
  };
  const auto cases = std::to_array<Case>({
      {"sz", {RegType::sz, "C:\\Users\\ü\\a.txt", 0}, {RegType::sz, "C:\\Users\\ü\\a.txt", 0}},
      {"empty sz", {RegType::sz, "", 0}, {RegType::sz, "", 0}},
      {"sz with NUL",
       {RegType::sz, std::string("a\0b", 3), 0},
       {RegType::sz, std::string("a\0b", 3), 0}},
      {"expand sz", {RegType::expandSz, "%TEMP%\\x", 0}, {RegType::expandSz, "%TEMP%\\x", 0}},
      {"dword max", {RegType::dword, "", 0xffffffffu}, {RegType::dword, "", 0xffffffffu}},
      {"dword keeps 32 bits", {RegType::dword, "", 0x1'0000'0005u}, {RegType::dword, "", 5}},
      {"qword max", {RegType::qword, "", ~0ull}, {RegType::qword, "", ~0ull}},
      {"qword", {RegType::qword, "", 1ull << 40}, {RegType::qword, "", 1ull << 40}},
      {"binary", {static_cast<RegType>(3), "ignored", 7}, {static_cast<RegType>(3), "", 0}},
  });
  auto key = RegKey::create("Software\\Types");
  ASSERT_TRUE(key) << key.error().message;
  // Every row overwrites the same value, so a change of type is covered as well.
  for (const Case& c : cases) {
    ASSERT_TRUE(key->write("Value", c.written)) << "case: " << c.label;
    auto reopened = RegKey::open("Software\\Types", RegAccess::read);
    ASSERT_TRUE(reopened) << "case: " << c.label;
    auto value = reopened->read("VALUE");
    ASSERT_TRUE(value) << "case: " << c.label << ": " << value.error().message;
    EXPECT_EQ(value->type, c.expected.type) << "case: " << c.label;
    EXPECT_EQ(value->text, c.expected.text) << "case: " << c.label;
    EXPECT_EQ(value->number, c.expected.number) << "case: " << c.label;
  }
}

TEST_F(RegistryTest, MissingValuesFailAsNotFound) {
  putText("Software\\Q", "Present", "x");
  auto key = RegKey::create("Software\\Q");
  ASSERT_TRUE(key);
  auto read = key->read("Absent");
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().isNotFound());

  ASSERT_TRUE(key->deleteValue("PRESENT"));
  read = key->read("Present");
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().isNotFound());
  auto again = key->deleteValue("Present");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().isNotFound());
}

TEST_F(RegistryTest, KeyOpenedForReadingRefusesChanges) {
  putText("Software\\Q", "Name", "kept");
  auto key = RegKey::open("Software\\Q", RegAccess::read);
  ASSERT_TRUE(key);
  auto written = key->write("Name", RegValue{.type = RegType::sz, .text = "changed", .number = 0});
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().isAccessDenied());
  auto deleted = key->deleteValue("Name");
  ASSERT_FALSE(deleted);
  EXPECT_TRUE(deleted.error().isAccessDenied());
  EXPECT_EQ(key->read("Name")->text, "kept");
}

TEST_F(RegistryTest, DeleteKeyRemovesOnlyLeafKeysWithTheirValues) {
  putText("Software\\Parent\\Child", "Name", "x");

  auto withSubkeys = deleteKey("Software\\Parent");
  ASSERT_FALSE(withSubkeys);
  EXPECT_TRUE(withSubkeys.error().isAccessDenied());
  EXPECT_TRUE(RegKey::open("Software\\Parent\\Child", RegAccess::read));

  ASSERT_TRUE(deleteKey("software\\parent\\CHILD"));
  EXPECT_EQ(subkeysOf("Software\\Parent"), std::vector<std::string>{});
  // A key created again under the old name starts without values.
  auto recreated = RegKey::create("Software\\Parent\\Child");
  ASSERT_TRUE(recreated);
  EXPECT_TRUE(recreated->read("Name").error().isNotFound());

  auto missing = deleteKey("Software\\Nothing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().isNotFound());
}

TEST_F(RegistryTest, KeyDeletedWhileOpenIsNotRecreatedByWrites) {
  auto key = RegKey::create("Software\\Gone");
  ASSERT_TRUE(key);
  ASSERT_TRUE(deleteKey("Software\\Gone"));
  EXPECT_FALSE(key->write("Name", RegValue{.type = RegType::dword, .text = "", .number = 1}));
  EXPECT_FALSE(key->subkeyNames());
  EXPECT_TRUE(RegKey::open("Software\\Gone", RegAccess::read).error().isNotFound());
  // A newer key of the same name is not reachable through the old handle either.
  ASSERT_TRUE(RegKey::create("Software\\Gone"));
  EXPECT_FALSE(key->write("Name", RegValue{.type = RegType::dword, .text = "", .number = 1}));
  auto fresh = RegKey::open("Software\\Gone", RegAccess::read);
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->read("Name").error().isNotFound());
}

TEST_F(RegistryTest, HiveIsAPrivateFileInTheConfigFolder) {
  struct Case {
    const char* xdg;  // nullptr: unset
    bool xdgInScratch;
    const char* expectedBelowScratch;
  };
  const auto cases = std::to_array<Case>({
      {"cfg", true, "cfg/quillbright"},
      {"cfg", false, "home/.config/quillbright"},  // a relative value is ignored
      {"", false, "home/.config/quillbright"},
      {nullptr, false, "home/.config/quillbright"},
  });
  test::ScopedEnvironment env;
  const fs::path scratch = hive_.dir();
  env.set("HOME", (scratch / "home").string());
  for (const Case& c : cases) {
    const std::string label = c.xdg == nullptr ? "(unset)" : c.xdg;
    if (c.xdg == nullptr) {
      env.set("XDG_CONFIG_HOME", std::nullopt);
    } else {
      env.set("XDG_CONFIG_HOME", c.xdgInScratch ? (scratch / c.xdg).string() : c.xdg);
    }
    fs::remove_all(scratch / "home");
    fs::remove_all(scratch / "cfg");

    ASSERT_TRUE(RegKey::create("Software\\Q")) << "case: " << label;
    const fs::path dir = scratch / c.expectedBelowScratch;
    const fs::path file = dir / "registry.sqlite3";
    ASSERT_TRUE(fs::exists(file)) << "case: " << label;
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all)
        << "case: " << label;
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << "case: " << label;
  }
}

TEST_F(RegistryTest, ThreadsWritingAtOnceLoseNothing) {
  constexpr int threadCount = 4;
  constexpr int writesEach = 30;
  auto shared = RegKey::create("Software\\Busy");
  ASSERT_TRUE(shared);
  std::array<std::string, threadCount> failures;
  std::vector<std::thread> threads;
  for (int t = 0; t < threadCount; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < writesEach && failures[t].empty(); ++i) {
        const std::string text = std::to_string(t) + "." + std::to_string(i);
        // One key shared by all threads, and one of its own per write.
        auto viaShared = shared->write("shared " + text, RegValue{RegType::sz, text, 0});
        auto own = RegKey::create("Software\\Busy");
        auto viaOwn = own ? own->write("own " + text, RegValue{RegType::sz, text, 0})
                          : Status(std::unexpected(own.error()));
        if (!viaShared) failures[t] = viaShared.error().message;
        if (!viaOwn) failures[t] = viaOwn.error().message;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < threadCount; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;

  auto key = RegKey::open("Software\\Busy", RegAccess::read);
  ASSERT_TRUE(key);
  for (int t = 0; t < threadCount; ++t) {
    for (int i = 0; i < writesEach; ++i) {
      const std::string text = std::to_string(t) + "." + std::to_string(i);
      for (const std::string& name : {"shared " + text, "own " + text}) {
        auto value = key->read(name);
        ASSERT_TRUE(value) << name;
        EXPECT_EQ(value->text, text) << name;
      }
    }
  }
}

}  // namespace
}  // namespace qb::platform
