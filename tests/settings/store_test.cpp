/*
 * Tests how Store reads and writes its settings values against a scratch hive. State is moved
 * under a random key, so no real settings are touched. Small builders make typed RegValues, and
 * each table test empties State with reset before writing one case's values and calling the store.
 * The cases cover defaults when nothing is stored, which stored ports and secrets ServerConfig
 * keeps or replaces, how LoadLeft, SaveLeft, SetPort and Site read and write values, and how
 * DeleteState and deleteTree remove keys.
 */
#include "settings/store.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "platform/registry.h"
#include "settings/random.h"
#include "support/registry_values.h"
#include "support/scratch_hive.h"

namespace qb::settings {
namespace {

using platform::RegAccess;
using platform::RegKey;
using platform::RegType;
using platform::RegValue;

RegValue sz(std::string text) { return {RegType::sz, std::move(text), 0}; }
RegValue expandSz(std::string text) { return {RegType::expandSz, std::move(text), 0}; }
RegValue dword(std::uint64_t number) { return {RegType::dword, "", number}; }
RegValue qword(std::uint64_t number) { return {RegType::qword, "", number}; }
// Built by casting the raw number 3 to RegType, a type none of the other builders make, with no
// text and a zero number.
RegValue binary() { return {static_cast<RegType>(3), "", 0}; }

// An empty string also counts as lower hex.
bool isLowerHex(const std::string& text) {
  return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

class StoreTest : public ::testing::Test {
 protected:
  // Runs after all members are set up in declaration order: hive_, then root_, then store_.
  StoreTest() {
    // A key of its own, so that the tests never touch the real settings where the hive is
    // the user's own (Windows).
    store_.State = root_ + "\\State";
  }
  // The test's own parent key goes too, so that runs leave nothing in the user's hive.
  ~StoreTest() override { (void)deleteTree(root_); }

  void put(const std::string& name, const RegValue& value) {
    test::putValue(store_.State, name, value);
  }
  Result<RegValue> get(const std::string& name) { return test::getValue(store_.State, name); }

  // Starts each table row from an empty State key.
  void reset() { ASSERT_TRUE(deleteTree(store_.State)); }

  // Declared first, so the hive exists before root_ and store_, and it is still in place when the
  // destructor deletes root_.
  test::ScratchHive hive_;
  // Eight random bytes give a 16-digit hex name, so separate runs use separate keys.
  const std::string root_ = "Software\\QuillbrightTest\\" + randomHex(8);
  Store store_;
};

// With nothing stored, LoadLeft gives no left side and Site gives defaultSite. ServerConfig
// creates a port in 20000..59999 and a secret of 64 lowercase hex digits.
TEST_F(StoreTest, WithoutStateKeyEverythingHasItsDefault) {
  auto left = store_.LoadLeft();
  ASSERT_TRUE(left) << left.error().message;
  EXPECT_EQ(*left, std::nullopt);
  EXPECT_EQ(store_.Site(), defaultSite);

  auto config = store_.ServerConfig();
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_GE(config->port, 20000);
  EXPECT_LE(config->port, 59999);
  EXPECT_EQ(config->secret.size(), 64u);
  EXPECT_TRUE(isLowerHex(config->secret)) << config->secret;
  // Both were stored, and the next call reuses them.
  auto port = get("Port");
  ASSERT_TRUE(port);
  EXPECT_EQ(port->type, RegType::dword);
  EXPECT_EQ(port->number, static_cast<std::uint64_t>(config->port));
  EXPECT_EQ(get("Secret")->text, config->secret);
  auto again = store_.ServerConfig();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->port, config->port);
  EXPECT_EQ(again->secret, config->secret);
}

// A stored port is kept when its number is 1024..65535, as a dword or a qword. Anything else is
// replaced by a fresh random port stored as a dword, including text and out-of-range numbers. For
// example, qword 2^32+8080 is rejected whole rather than cut to its low bits, 8080.
TEST_F(StoreTest, ServerConfigReplacesOnlyUnusablePorts) {
  struct Case {
    const char* label;
    RegValue stored;
    bool kept;
  };
  const auto cases = std::to_array<Case>({
      {"dword 1024", dword(1024), true},
      {"dword 65535", dword(65535), true},
      {"qword 40000", qword(40000), true},
      {"dword 1023", dword(1023), false},
      {"dword 0", dword(0), false},
      {"dword 65536", dword(65536), false},
      {"qword 2^32+8080", qword((1ull << 32) + 8080), false},
      {"sz 8080", sz("8080"), false},
      {"binary", binary(), false},
  });
  for (const Case& c : cases) {
    reset();
    put("Port", c.stored);
    auto config = store_.ServerConfig();
    ASSERT_TRUE(config) << "case: " << c.label << ": " << config.error().message;
    auto stored = get("Port");
    ASSERT_TRUE(stored) << "case: " << c.label;
    if (c.kept) {
      // A kept qword stays a qword, so a usable value is not rewritten.
      EXPECT_EQ(static_cast<std::uint64_t>(config->port), c.stored.number) << "case: " << c.label;
      EXPECT_EQ(stored->type, c.stored.type) << "case: " << c.label;
    } else {
      EXPECT_GE(config->port, 20000) << "case: " << c.label;
      EXPECT_LE(config->port, 59999) << "case: " << c.label;
      EXPECT_EQ(stored->type, RegType::dword) << "case: " << c.label;
    }
    // In every case the stored number is the port that ServerConfig returned.
    EXPECT_EQ(stored->number, static_cast<std::uint64_t>(config->port)) << "case: " << c.label;
  }
}

// A secret is kept when its text is at least 32 bytes, as sz or expandSz, whether or not it is
// hex. Shorter text and non-text values are replaced with 64 lowercase hex digits.
TEST_F(StoreTest, ServerConfigReplacesOnlyShortSecrets) {
  struct Case {
    const char* label;
    RegValue stored;
    bool kept;
  };
  std::string umlauts;  // "ä" is two bytes of UTF-8
  // Sixteen two-byte letters make 32 bytes. substr(2) drops one letter and appending 'a' leaves 31
  // bytes, which shows the length is counted in bytes, not characters.
  for (int i = 0; i < 16; ++i) umlauts += "ä";
  const auto cases = std::to_array<Case>({
      {"31 chars", sz(std::string(31, 'a')), false},
      {"32 chars, not hex", sz("not hex at all, but long enough!"), true},
      {"32 chars, expand sz", expandSz("%SECRET%" + std::string(24, 'x')), true},
      {"16 umlauts, 32 bytes", sz(umlauts), true},
      {"15 umlauts and one a, 31 bytes", sz(umlauts.substr(2) + "a"), false},
      {"empty", sz(""), false},
      {"dword", dword(12345678), false},
  });
  for (const Case& c : cases) {
    reset();
    put("Secret", c.stored);
    auto config = store_.ServerConfig();
    ASSERT_TRUE(config) << "case: " << c.label << ": " << config.error().message;
    if (c.kept) {
      EXPECT_EQ(config->secret, c.stored.text) << "case: " << c.label;
    } else {
      EXPECT_EQ(config->secret.size(), 64u) << "case: " << c.label;
      EXPECT_TRUE(isLowerHex(config->secret)) << "case: " << c.label;
    }
    auto stored = get("Secret");
    ASSERT_TRUE(stored) << "case: " << c.label;
    // Whatever secret was chosen is also what is stored afterwards.
    EXPECT_EQ(stored->text, config->secret) << "case: " << c.label;
  }
}

// LoadLeft gives a left side only for a non-empty text path, returned without expanding variables.
// IsDir is true only for the number 1, as a dword or a qword, so 2, text or a missing value all
// read as false.
TEST_F(StoreTest, LoadLeftReadsWhatIsUsable) {
  struct Case {
    const char* label;
    std::optional<RegValue> path, isDir;
    std::optional<Left> expected;
  };
  const auto cases = std::to_array<Case>({
      {"folder", sz("C:\\a"), dword(1), Left{"C:\\a", true}},
      {"file", sz("C:\\a"), dword(0), Left{"C:\\a", false}},
      {"LeftIsDir 2", sz("C:\\a"), dword(2), Left{"C:\\a", false}},
      {"LeftIsDir missing", sz("C:\\a"), std::nullopt, Left{"C:\\a", false}},
      {"LeftIsDir qword", sz("C:\\a"), qword(1), Left{"C:\\a", true}},
      {"LeftIsDir as text", sz("C:\\a"), sz("1"), Left{"C:\\a", false}},
      {"path not expanded", expandSz("%USERPROFILE%\\a"), dword(1), Left{"%USERPROFILE%\\a", true}},
      {"empty path", sz(""), dword(1), std::nullopt},
      {"no path", std::nullopt, dword(1), std::nullopt},
      {"path as dword", dword(7), dword(1), std::nullopt},
  });
  for (const Case& c : cases) {
    reset();
    // The key exists even when neither value is put, so the no-path case reads an empty key, not a
    // missing one.
    ASSERT_TRUE(RegKey::create(store_.State));
    if (c.path) put("LeftPath", *c.path);
    if (c.isDir) put("LeftIsDir", *c.isDir);
    auto left = store_.LoadLeft();
    ASSERT_TRUE(left) << "case: " << c.label << ": " << left.error().message;
    ASSERT_EQ(left->has_value(), c.expected.has_value()) << "case: " << c.label;
    if (c.expected) {
      EXPECT_EQ((*left)->Path, c.expected->Path) << "case: " << c.label;
      EXPECT_EQ((*left)->IsDir, c.expected->IsDir) << "case: " << c.label;
    }
  }
}

// SaveLeft writes IsDir as a dword 1 or 0. Clearing removes both values, and it succeeds when they
// are already gone.
TEST_F(StoreTest, SaveLeftStoresAndClears) {
  ASSERT_TRUE(store_.SaveLeft(std::nullopt)) << "clearing with nothing stored";

  ASSERT_TRUE(store_.SaveLeft(Left{"/home/u/ä b", true}));
  auto stored = get("LeftIsDir");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->type, RegType::dword);
  EXPECT_EQ(stored->number, 1u);
  auto left = store_.LoadLeft();
  ASSERT_TRUE(left && *left);
  EXPECT_EQ((*left)->Path, "/home/u/ä b");
  EXPECT_TRUE((*left)->IsDir);

  ASSERT_TRUE(store_.SaveLeft(Left{"/home/u/f", false}));
  EXPECT_EQ(get("LeftIsDir")->number, 0u);

  ASSERT_TRUE(store_.SaveLeft(std::nullopt));
  EXPECT_TRUE(get("LeftPath").error().isNotFound());
  EXPECT_TRUE(get("LeftIsDir").error().isNotFound());
  ASSERT_TRUE(store_.SaveLeft(std::nullopt)) << "clearing twice";

  // An empty path is written as it comes, and reads back as no left side.
  ASSERT_TRUE(store_.SaveLeft(Left{"", false}));
  EXPECT_EQ(get("LeftPath")->text, "");
  left = store_.LoadLeft();
  ASSERT_TRUE(left);
  EXPECT_EQ(*left, std::nullopt);
}

// Only the low 32 bits are kept: 2^32 + 5000 is stored as 5000.
TEST_F(StoreTest, SetPortStoresTheLow32BitsAsDword) {
  struct Case {
    std::int64_t port;
    std::uint64_t stored;
  };
  const auto cases = std::to_array<Case>({
      {30000, 30000},
      {(std::int64_t{1} << 32) + 5000, 5000},
  });
  for (const Case& c : cases) {
    ASSERT_TRUE(store_.SetPort(c.port)) << "case: " << c.port;
    auto stored = get("Port");
    ASSERT_TRUE(stored) << "case: " << c.port;
    EXPECT_EQ(stored->type, RegType::dword) << "case: " << c.port;
    EXPECT_EQ(stored->number, c.stored) << "case: " << c.port;
  }
}

// Site strips trailing slashes but keeps any inner path. An empty or non-text value falls back to
// defaultSite, while a value made only of slashes ends up empty rather than falling back.
TEST_F(StoreTest, SiteDropsTrailingSlashesAndFallsBack) {
  struct Case {
    const char* label;
    std::optional<RegValue> stored;
    std::string expected;
  };
  const auto cases = std::to_array<Case>({
      {"missing", std::nullopt, std::string(defaultSite)},
      {"plain", sz("https://example.test"), "https://example.test"},
      {"one slash", sz("https://example.test/"), "https://example.test"},
      {"many slashes", sz("http://127.0.0.1:8080///"), "http://127.0.0.1:8080"},
      {"path kept", sz("https://example.test/a/"), "https://example.test/a"},
      {"only slashes", sz("///"), ""},
      {"empty", sz(""), std::string(defaultSite)},
      {"expand sz", expandSz("https://%HOST%/"), "https://%HOST%"},
      {"dword", dword(1), std::string(defaultSite)},
  });
  for (const Case& c : cases) {
    reset();
    if (c.stored) put("Site", *c.stored);
    EXPECT_EQ(store_.Site(), c.expected) << "case: " << c.label;
  }
}

// DeleteState removes State together with its values and nested keys, and a second call on the
// missing key still succeeds.
TEST_F(StoreTest, DeleteStateRemovesEverything) {
  ASSERT_TRUE(store_.ServerConfig());
  ASSERT_TRUE(store_.SaveLeft(Left{"/a", false}));
  ASSERT_TRUE(RegKey::create(store_.State + "\\Nested\\Deeper"));

  ASSERT_TRUE(store_.DeleteState());
  EXPECT_TRUE(RegKey::open(store_.State, RegAccess::read).error().isNotFound());
  ASSERT_TRUE(store_.DeleteState()) << "deleting what is gone";
}

TEST_F(StoreTest, DeleteTreeRemovesNestedKeysOnly) {
  const std::string root = store_.State + "\\Tree";
  // The empty suffix creates the tree's root itself, with a value of its own.
  for (const char* below : {"", "\\A", "\\A\\B\\C", "\\A\\D", "\\E"}) {
    auto key = RegKey::create(root + below);
    ASSERT_TRUE(key) << below;
    ASSERT_TRUE(key->write("Value", sz(below)));
  }
  // A sibling whose name begins with the root's name must survive the deletion of the root.
  ASSERT_TRUE(RegKey::create(store_.State + "\\TreeSibling"));

  ASSERT_TRUE(deleteTree(root));
  EXPECT_TRUE(RegKey::open(root, RegAccess::read).error().isNotFound());
  EXPECT_TRUE(RegKey::open(store_.State + "\\TreeSibling", RegAccess::read));
  // Values went with their keys.
  auto recreated = RegKey::create(root + "\\A");
  ASSERT_TRUE(recreated);
  EXPECT_TRUE(recreated->read("Value").error().isNotFound());

  const auto missing =
      std::to_array<std::string>({root + "\\A\\B", root + "\\E", store_.State + "\\Never\\Deeper"});
  for (const std::string& path : missing) {
    // Deleting keys that already went with the tree, or that were never made, still succeeds.
    EXPECT_TRUE(deleteTree(path)) << "case: " << path;
  }
}

}  // namespace
}  // namespace qb::settings
