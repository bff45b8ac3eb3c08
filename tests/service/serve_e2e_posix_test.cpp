// The serve command as the command side starts it: normal mode with the settings store.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <thread>

#include "platform/registry.h"
#include "settings/store.h"
#include "support/child_process.h"
#include "support/raw_http.h"
#include "support/running_service.h"
#include "support/scratch_hive.h"

namespace qb::service {
namespace {

using test::ChildProcess;
using test::RawConnection;

// Polls hello with the stored port and secret until it answers 200 or 10 seconds pass.
bool helloAnswers(const settings::Store& store) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    // The settings may hold no config until the service has written them, so an empty config just
    // waits for the next try.
    if (auto config = store.ServerConfig()) {
      // A port taken by a listener that never answers holds a reply back: give up soon.
      RawConnection connection(config->port, std::chrono::milliseconds(500));
      if (connection.connected() &&
          connection.send("GET /__qb/control/hello HTTP/1.1\r\nHost: 127.0.0.1:" +
                          std::to_string(config->port) + "\r\nX-QB-Secret: " + config->secret +
                          "\r\n\r\n")) {
        if (auto reply = connection.readReply(); reply && reply->status == 200) return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Asks the running service to end and returns the reply's status, or 0 when no reply arrives; it
// needs settings that already hold a config.
int quit(const settings::Store& store) {
  auto config = store.ServerConfig();
  RawConnection connection(config->port);
  connection.send(
      "POST /__qb/control/quit HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(config->port) +
      "\r\nX-QB-Secret: " + config->secret + "\r\nContent-Length: 0\r\n\r\n");
  auto reply = connection.readReply();
  return reply ? reply->status : 0;
}

TEST(Serve, CreatesSettingsServesOnceAndQuits) {
  const test::ScratchHive hive;
  const settings::Store store;
  ChildProcess service({QB_EXE, "serve"});
  ASSERT_TRUE(helloAnswers(store));
  auto config = store.ServerConfig();
  ASSERT_TRUE(config);
  // A port the service chose lies in 20000 to 59999, and its secret is 64 characters long.
  EXPECT_GE(config->port, 20000);
  EXPECT_LE(config->port, 59999);
  EXPECT_EQ(config->secret.size(), 64u);

  // A second service ends at once, successfully, and leaves the settings alone.
  ChildProcess second({QB_EXE, "serve"});
  EXPECT_EQ(second.wait(std::chrono::seconds(10)), 0);
  EXPECT_EQ(second.errorOutput(), "");
  auto after = store.ServerConfig();
  EXPECT_EQ(after->port, config->port);
  EXPECT_EQ(after->secret, config->secret);

  // quit is answered with 204, then the process exits with 0 and the port accepts no more
  // connections.
  EXPECT_EQ(quit(store), 204);
  EXPECT_EQ(service.wait(std::chrono::seconds(10)), 0);
  EXPECT_FALSE(RawConnection(config->port).connected());
}

TEST(Serve, ReplacesATakenStoredPortAndStoresTheNewOne) {
  const test::ScratchHive hive;
  boost::asio::io_context io;
  // Binding port 0 makes the system pick a free port, and the acceptor keeps it taken for the
  // whole test. Storing that port first makes the service find its stored port busy.
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const int takenPort = taken.local_endpoint().port();
  const settings::Store store;
  ASSERT_TRUE(store.SetPort(takenPort));

  ChildProcess service({QB_EXE, "serve"});
  ASSERT_TRUE(helloAnswers(store));
  const int port = store.ServerConfig()->port;
  // The service chose another port in the same range and stored it, which is how helloAnswers,
  // reading the store, reached it.
  EXPECT_NE(port, takenPort);
  EXPECT_GE(port, 20000);
  EXPECT_LE(port, 59999);
  EXPECT_EQ(quit(store), 204);
  EXPECT_EQ(service.wait(std::chrono::seconds(10)), 0);
}

TEST(Serve, TestModeTakesEverythingFromTheFlags) {
  const test::ScratchHive hive;
  const int port = test::freePort();
  const std::string secret(40, 's');
  // In test mode the port and secret come only from flags, given both as "--flag value" and as
  // "-flag=value". The site may carry extra trailing slashes, and --idle takes a duration such as
  // 1h.
  ChildProcess service({QB_EXE, "serve", "--port", std::to_string(port), "-secret=" + secret,
                        "--site", "https://example.test///", "--idle", "1h"});
  bool answered = false;
  // With no stored settings to read, the known port is polled directly: up to 200 tries 50 ms
  // apart, about 10 seconds.
  for (int i = 0; i < 200 && !answered; ++i) {
    RawConnection connection(port);
    if (connection.connected()) {
      connection.send("GET /__qb/control/hello HTTP/1.1\r\nHost: 127.0.0.1:" +
                      std::to_string(port) + "\r\nX-QB-Secret: " + secret + "\r\n\r\n");
      auto reply = connection.readReply();
      answered = reply && reply->status == 200;
    }
    if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(answered);
  // The registry is not touched in test mode.
  EXPECT_FALSE(platform::RegKey::open(settings::Store().State, platform::RegAccess::read));
}

TEST(Serve, BadSiteIsAnError) {
  auto run = test::runProgram({QB_EXE, "serve", "--port", std::to_string(test::freePort()),
                               "--secret", "s", "--site", "http://[::1"});
  // A site that does not parse as a URL ends the command with status 1 and an error that quotes
  // the text.
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.errorOutput.find("parse \"http://[::1\""), std::string::npos) << run.errorOutput;
}

}  // namespace
}  // namespace qb::service
