/*
 * Checks how the page address for a compare session is built, and how ensureServer finds or starts
 * the local service. compareURL depends only on its five inputs, so the first test compares
 * finished strings. The ensureServer tests use a World whose store points at a port and a secret,
 * and which records each program it starts and each pause it takes. An Endpoint stands in for the
 * service by answering every request with the hello reply. Starting the service is observable only
 * through World's onStart hook, which may repoint the store.
 */
#include "explorer/start_compare.h"

#include <gtest/gtest.h>

#include <array>

#include "support/endpoint.h"
#include "support/explorer_world.h"

namespace qb::explorer {
namespace {

using test::World;

// A folders session always opens code.html with mode=folders, whatever the tool. A files session
// maps table to workspace.html, data to data.html, and code or any unknown tool to code.html. The
// port and the token appear in the address unchanged.
TEST(ToolPath, PageAndURLForEachSession) {
  struct Case {
    std::string kind, tool, lang, url;
  };
  const auto cases = std::to_array<Case>({
      {"folders", "code", "en", "http://127.0.0.1:4242/code.html?mode=folders&lang=en#qb=T"},
      {"folders", "table", "zh-CN", "http://127.0.0.1:4242/code.html?mode=folders&lang=zh-CN#qb=T"},
      {"files", "table", "en", "http://127.0.0.1:4242/workspace.html?lang=en#qb=T"},
      {"files", "data", "zh-CN", "http://127.0.0.1:4242/data.html?lang=zh-CN#qb=T"},
      {"files", "code", "en", "http://127.0.0.1:4242/code.html?lang=en#qb=T"},
      {"files", "other", "en", "http://127.0.0.1:4242/code.html?lang=en#qb=T"},
      // The language is escaped as a query component; the token goes in as it is.
      {"files", "code", "a b&c=d/ü~-_.",
       "http://127.0.0.1:4242/code.html?lang=a+b%26c%3Dd%2F%C3%BC~-_.#qb=T"},
  });
  for (const Case& c : cases) {
    EXPECT_EQ(compareURL(4242, c.kind, c.tool, c.lang, "T"), c.url)
        << "case: " << c.kind << " " << c.tool << " " << c.lang;
  }
  // The token goes in after "#qb=" with no escaping, so a "#" and a space in it show up as they
  // are.
  EXPECT_EQ(compareURL(20000, "files", "code", "en", "a#b c"),
            "http://127.0.0.1:20000/code.html?lang=en#qb=a#b c");
}

// Answers hello as this program's service does.
qb::test::Endpoint helloEndpoint() {
  // Every request gets the same JSON body, whatever its path or method.
  return qb::test::Endpoint([](service::Request&, service::ResponseWriter& w) {
    w.write(R"({"app":"quillbright-helper","version":"0.1.0"})");
  });
}

// When the stored port answers, its port and secret come back as stored, no program is started and
// no pause is taken.
TEST(EnsureServer, ARunningServiceIsUsedAsItIs) {
  World world;
  auto service = helloEndpoint();
  world.point(service.port(), std::string(64, 'a'));
  auto found = ensureServer(world.store, world.effects());
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(found->port, service.port());
  EXPECT_EQ(found->secret, std::string(64, 'a'));
  EXPECT_TRUE(world.started.empty());
  EXPECT_TRUE(world.pauses.empty());
}

TEST(EnsureServer, StartsTheServiceAndFindsItOnThePortItStored) {
  World world;
  auto service = helloEndpoint();
  // The stored port is closed at first. Only onStart points the store at the live endpoint, so
  // ensureServer has to read the store again after it starts the service. One pause of 100 is
  // expected before that read finds it.
  world.point(qb::test::closedPort(), std::string(64, 'a'));
  // The new service could not listen on the stored port and stored another one.
  world.onStart = [&] { world.point(service.port(), std::string(64, 'a')); };

  auto found = ensureServer(world.store, world.effects());
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(found->port, service.port());
  EXPECT_EQ(world.started, std::vector<std::string>{std::string(World::fakeExe) + " serve"});
  EXPECT_EQ(world.pauses, std::vector<long long>{100});
}

}  // namespace
}  // namespace qb::explorer
