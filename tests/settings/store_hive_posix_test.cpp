// ServerConfig on the Linux hive when reading or writing one of its values fails, or another
// writer changes them.

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "platform/registry.h"
#include "settings/store.h"
#include "support/hive_sql.h"
#include "support/registry_values.h"
#include "support/scratch_hive.h"

namespace qb::settings {
namespace {

using platform::RegAccess;
using platform::RegKey;
using platform::RegType;
using platform::RegValue;

class StoreHivePosixTest : public ::testing::Test {
 protected:
  void put(const std::string& name, const RegValue& value) {
    test::putValue(store_.State, name, value);
  }
  Result<RegValue> get(const std::string& name) { return test::getValue(store_.State, name); }

  test::ScratchHive hive_;
  const Store store_;
};

TEST_F(StoreHivePosixTest, UnreadableValueFailsServerConfigAndNothingIsWritten) {
  struct Case {
    const char* unreadable;
    bool portStored;
  };
  const auto cases = std::to_array<Case>({
      {"Secret", true},
      {"Port", true},
      {"Secret", false},  // the missing port is not created either
  });
  const std::string secret(40, 's');
  for (const Case& c : cases) {
    const std::string label = std::string(c.unreadable) + (c.portStored ? "" : ", no port");
    ASSERT_TRUE(store_.DeleteState());
    put("Secret", RegValue{RegType::sz, secret, 0});
    if (c.portStored) put("Port", RegValue{RegType::dword, "", 40000});

    ASSERT_TRUE(test::makeUnreadable(hive_, c.unreadable)) << "case: " << label;
    auto config = store_.ServerConfig();
    ASSERT_TRUE(test::makeReadableAgain(hive_)) << "case: " << label;

    ASSERT_FALSE(config) << "case: " << label;
    // The read's own error, naming the value, not that of a write made after it.
    EXPECT_NE(config.error().message.find("malformed JSON"), std::string::npos)
        << "case: " << label << ": " << config.error().message;
    EXPECT_NE(config.error().message.find(c.unreadable), std::string::npos)
        << "case: " << label << ": " << config.error().message;
    EXPECT_EQ(get("Secret")->text, secret) << "case: " << label;
    auto port = get("Port");
    if (c.portStored) {
      ASSERT_TRUE(port) << "case: " << label;
      EXPECT_EQ(port->number, 40000u) << "case: " << label;
    } else {
      ASSERT_FALSE(port) << "case: " << label;
      EXPECT_TRUE(port.error().isNotFound()) << "case: " << label;
    }
  }
}

// Another process's port landing between this process's writes, as it can where writes are not
// one transaction: the pair in use is the one stored afterwards, not the one written.
TEST_F(StoreHivePosixTest, ServerConfigUsesThePairStoredAfterCreatingIt) {
  ASSERT_TRUE(RegKey::create(store_.State));
  ASSERT_TRUE(test::runOnHive(hive_,
                              "CREATE TRIGGER other_port AFTER INSERT ON vals"
                              " WHEN NEW.folded = 'secret'"
                              " BEGIN UPDATE vals SET number = 31337 WHERE folded = 'port'; END;"));

  auto config = store_.ServerConfig();
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config->port, 31337);
  EXPECT_EQ(get("Port")->number, 31337u);
  EXPECT_EQ(get("Secret")->text, config->secret);
}

TEST_F(StoreHivePosixTest, FailedSecretWriteTakesTheNewPortBack) {
  ASSERT_TRUE(RegKey::create(store_.State));
  ASSERT_TRUE(test::refuseWrites(hive_, "Secret"));

  auto config = store_.ServerConfig();
  ASSERT_FALSE(config);
  EXPECT_NE(config.error().message.find("refused by the test"), std::string::npos)
      << config.error().message;
  auto port = get("Port");
  ASSERT_FALSE(port) << "a port was left behind: " << port->number;
  EXPECT_TRUE(port.error().isNotFound());
}

}  // namespace
}  // namespace qb::settings
