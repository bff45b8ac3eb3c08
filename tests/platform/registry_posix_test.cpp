// The Linux hive behind platform/registry.h: where its file lives, its permissions, and what it
// guarantees to threads and processes that share it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry.h"
#include "support/children_at_once.h"
#include "support/hive_sql.h"
#include "support/scoped_environment.h"
#include "support/scratch_hive.h"

namespace qb::platform {
namespace {

namespace fs = std::filesystem;

class RegistryPosixTest : public ::testing::Test {
 protected:
  test::ScratchHive hive_;
};

TEST_F(RegistryPosixTest, HiveIsAPrivateFileInTheConfigFolder) {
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

TEST_F(RegistryPosixTest, AHiveReplacedOnDiskIsReadAfresh) {
  // Connections that were closed are kept for reuse; one to a file that has since been
  // replaced must not be taken up again, or it would read the old file's keys.
  {
    auto key = RegKey::create("Software\\Q");
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->write("Old", RegValue{.type = RegType::sz, .text = "kept?"}));
  }
  for (const char* suffix : {"", "-wal", "-shm"}) {
    fs::remove(hive_.dir() / "quillbright" / (std::string("registry.sqlite3") + suffix));
  }
  EXPECT_TRUE(RegKey::open("Software\\Q", RegAccess::read).error().isNotFound());
  auto key = RegKey::create("Software\\Q");
  ASSERT_TRUE(key);
  EXPECT_TRUE(key->read("Old").error().isNotFound());
}

TEST_F(RegistryPosixTest, ThreadsWritingAtOnceLoseNothing) {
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

// Adds one to the REG_DWORD "Counter" (0 when missing) in one update.
Status increment(RegKey& key) {
  return key.update({"Counter"},
                    [](std::span<const Result<RegValue>> read) -> Result<std::vector<RegWrite>> {
                      if (!read[0] && !read[0].error().isNotFound()) {
                        return std::unexpected(read[0].error());
                      }
                      const std::uint64_t count = read[0] ? read[0]->number : 0;
                      return std::vector<RegWrite>{{"Counter", {RegType::dword, "", count + 1}}};
                    });
}

// A read-modify-write that another writer could slip into would lose increments.
TEST_F(RegistryPosixTest, UpdatesFromProcessesAndThreadsAtOnceLoseNothing) {
  constexpr int childCount = 2;
  constexpr int threadsPerChild = 2;
  constexpr int incrementsEach = 25;
  const auto statuses = test::runChildrenAtOnce(childCount, [&](int c) {
    std::array<std::string, threadsPerChild> failures;
    std::vector<std::thread> threads;
    for (int t = 0; t < threadsPerChild; ++t) {
      threads.emplace_back([&, t] {
        // The hive is brand new, so the first keys also race to create it.
        auto key = RegKey::create("Software\\Counted");
        for (int i = 0; key && i < incrementsEach && failures[t].empty(); ++i) {
          if (auto st = increment(*key); !st) failures[t] = st.error().message;
        }
        if (!key) failures[t] = key.error().message;
      });
    }
    for (std::thread& thread : threads) thread.join();
    int status = 0;
    for (const std::string& failure : failures) {
      if (failure.empty()) continue;
      std::fprintf(stderr, "child %d: %s\n", c, failure.c_str());
      status = 1;
    }
    return status;
  });
  for (int c = 0; c < childCount; ++c) EXPECT_EQ(statuses[c], 0) << "child " << c;

  auto key = RegKey::open("Software\\Counted", RegAccess::read);
  ASSERT_TRUE(key) << key.error().message;
  auto counter = key->read("Counter");
  ASSERT_TRUE(counter) << counter.error().message;
  EXPECT_EQ(counter->number, std::uint64_t{childCount * threadsPerChild * incrementsEach});
}

// Numbers that are no integers come only from outside the program; they read as 0 with their
// type, as numbers of the wrong size do on Windows.
TEST_F(RegistryPosixTest, NumberHeldAsTextOrBytesReadsAsZero) {
  struct Case {
    const char* label;
    RegType type;
    const char* stored;  // SQL literal put in the number's place
  };
  const auto cases = std::to_array<Case>({
      {"dword as text", RegType::dword, "'many'"},
      {"dword as bytes", RegType::dword, "X'01020304'"},
      {"qword as bytes", RegType::qword, "X'0102030405060708'"},
  });
  for (const Case& c : cases) {
    auto key = RegKey::create("Software\\Q");
    ASSERT_TRUE(key) << "case: " << c.label;
    ASSERT_TRUE(key->write("Count", RegValue{c.type, "", 7})) << "case: " << c.label;
    ASSERT_TRUE(test::runOnHive(
        hive_, std::string("UPDATE vals SET number = ") + c.stored + " WHERE folded = 'count'"))
        << "case: " << c.label;
    auto value = key->read("Count");
    ASSERT_TRUE(value) << "case: " << c.label << ": " << value.error().message;
    EXPECT_EQ(value->type, c.type) << "case: " << c.label;
    EXPECT_EQ(value->number, 0u) << "case: " << c.label;
  }
}

TEST_F(RegistryPosixTest, UpdateIsAllOrNothing) {
  auto key = RegKey::create("Software\\Q");
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->write("First", RegValue{RegType::sz, "old", 0}));
  ASSERT_TRUE(test::refuseWrites(hive_, "Second"));

  auto updated = key->update({}, [](std::span<const Result<RegValue>>) {
    return Result<std::vector<RegWrite>>(std::vector<RegWrite>{
        {"First", {RegType::sz, "new", 0}},
        {"Second", {RegType::sz, "new", 0}},
    });
  });
  ASSERT_FALSE(updated);
  EXPECT_NE(updated.error().message.find("refused by the test"), std::string::npos)
      << updated.error().message;
  EXPECT_NE(updated.error().message.find("Second"), std::string::npos) << updated.error().message;
  // The write of First that went before is taken back.
  EXPECT_EQ(key->read("First")->text, "old");
}

}  // namespace
}  // namespace qb::platform
