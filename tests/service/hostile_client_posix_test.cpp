// The real service, run as the command side runs it, against clients that send what no browser
// or command would: floods of framing, headers that never end, smuggled requests, and more
// connections than its descriptors allow. Each must get its reply or its close, cost the
// service a bounded amount of memory and descriptors, and leave a fresh hello answered.

#include <gtest/gtest.h>

#include <array>
#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/hostile_client.h"
#include "support/raw_http.h"
#include "support/running_service.h"
#include "support/temp_dir.h"

namespace qb::service {
namespace {

using test::RawConnection;
using test::RunningService;

constexpr std::size_t flooded = 64 * 1024 * 1024;
// What one hostile connection may cost the service at most, whatever it sends.
constexpr std::size_t boundKiB = 24 * 1024;

// Polls until the service holds at most `count` descriptors, for up to five seconds.
bool descriptorsFallTo(const RunningService& service, std::size_t count) {
  for (int i = 0; i < 250; ++i) {
    if (test::openDescriptors(service.pid()) <= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Opens a session of `dir`'s left and right folders through the control protocol; its token,
// or nothing when the service refused.
std::optional<std::string> openSession(const RunningService& service,
                                       const std::filesystem::path& dir) {
  const std::string body = boost::json::serialize(
      boost::json::object{{"left", (dir / "left").string()}, {"right", (dir / "right").string()}});
  RawConnection control(service.port());
  if (!control.send("POST /__qb/control/session HTTP/1.1\r\nHost: " + service.host() +
                    "\r\nX-QB-Secret: " + service.secret() +
                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body)) {
    return std::nullopt;
  }
  auto session = control.readReply();
  if (!session || session->status != 200) return std::nullopt;
  return std::string(boost::json::parse(session->body).at("token").as_string());
}

TEST(HostileClient, ResetsWhileFilesAreSentLeaveTheServiceRunning) {
  // Sent straight from the file, a body to a reset connection raised SIGPIPE, which ended the
  // whole service.
  test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "left");
  std::filesystem::create_directories(dir.path() / "right");
  for (const auto& [name, size] : {std::pair{"medium.bin", 300 * 1024}, {"large.bin", 6 << 20}}) {
    std::ofstream(dir.path() / "left" / name, std::ios::binary) << std::string(size, 'x');
  }
  RunningService service;
  ASSERT_TRUE(service.ready());
  const auto opened = openSession(service, dir.path());
  ASSERT_TRUE(opened);
  const std::string& token = *opened;
  for (const char* name : {"medium.bin", "large.bin"}) {
    for (int i = 0; i < 5; ++i) {
      RawConnection reader(service.port());
      ASSERT_TRUE(reader.send("GET /__qb/file?side=left&path=" + std::string(name) +
                              " HTTP/1.1\r\nHost: " + service.host() + "\r\nX-QB-Token: " + token +
                              "\r\n\r\n"));
      ASSERT_TRUE(reader.waitForBytes(1000));
      // Closed with unread bytes: the connection is reset while the service still sends.
    }
  }
  EXPECT_TRUE(service.helloAnswers());
}

// The threads of a process, from /proc.
std::size_t threadCount(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Threads:")) return std::stoul(line.substr(8));
  }
  return 0;
}

TEST(HostileClient, StalledReadersOfLargeBodiesNeitherHoldThreadsNorShutOutHello) {
  // Each connection asks for a large file and reads nothing, more of them than the service's
  // descriptors allow: once, each held a thread until its reply was taken, and every
  // connection past the descriptors was refused, hello too.
  constexpr std::size_t limit = 300;
  constexpr std::size_t connections = 600;
  ASSERT_GE(test::raiseOwnDescriptorLimit(connections + 64), connections + 32);
  test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "left");
  std::filesystem::create_directories(dir.path() / "right");
  std::ofstream(dir.path() / "left" / "large.bin", std::ios::binary) << std::string(32 << 20, 'x');
  RunningService service(0, limit);
  ASSERT_TRUE(service.ready());
  ASSERT_EQ(test::hardDescriptorLimit(service.pid()), limit);
  const auto opened = openSession(service, dir.path());
  ASSERT_TRUE(opened);
  const std::string& token = *opened;
  const std::string request =
      "GET /__qb/file?side=left&path=large.bin HTTP/1.1\r\nHost: " + service.host() +
      "\r\nX-QB-Token: " + token + "\r\n\r\n";

  const std::size_t startThreads = threadCount(service.pid());
  std::vector<RawConnection> stalled;
  for (std::size_t i = 0; i < connections; ++i) {
    RawConnection& connection = stalled.emplace_back(service.port());
    ASSERT_TRUE(connection.connected()) << "connection " << i;
    connection.send(request);  // closed to make room, it may fail: the flood goes on
    if (i % 50 == 49) {
      EXPECT_TRUE(service.helloAnswers()) << "after " << i + 1 << " connections";
    }
  }
  EXPECT_TRUE(service.helloAnswers());
  // With the replies still untaken (over a hundred connections stay open), the threads fall
  // back to the few kept waiting for work and the service's own: none stays with a connection.
  bool fewThreads = false;
  for (int i = 0; i < 600 && !fewThreads; ++i) {
    fewThreads = threadCount(service.pid()) <= startThreads + 16;
    if (!fewThreads) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(fewThreads) << threadCount(service.pid()) << " threads, " << startThreads
                          << " at the start";
  EXPECT_LE(test::openDescriptors(service.pid()), limit);
}

TEST(HostileClient, FloodsOfFramingAndBodiesAreCutOffWithBoundedMemory) {
  RunningService service;
  ASSERT_TRUE(service.ready());
  const std::size_t descriptors = test::openDescriptors(service.pid());
  const std::size_t startKiB = test::residentKiB(service.pid());
  const std::string own = "Host: " + service.host() + "\r\n";
  struct Case {
    std::string name;
    std::string head;
    char fill;
    int status;
  };
  const auto cases = std::to_array<Case>({
      {"chunk extension under a wrong Host",
       "POST /index.html HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n1;", 'e',
       403},
      {"chunk-size line", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", '0',
       403},
      {"trailer",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\nX-T: ", 't',
       403},
      {"chunked body refused by the proxy",
       "PUT /index.html HTTP/1.1\r\n" + own + "Transfer-Encoding: chunked\r\n\r\n4000000\r\n", 'b',
       405},
      {"declared body refused by the proxy",
       "PUT /index.html HTTP/1.1\r\n" + own + "Content-Length: 1073741824\r\n\r\n", 'b', 405},
      {"header that never ends", "GET / HTTP/1.1\r\nHost: x\r\nX-Long: ", 'h', 431},
  });
  for (const auto& c : cases) {
    const auto result = test::flood(service.port(), c.head, flooded, c.fill);
    EXPECT_EQ(result.status(), c.status) << "case: " << c.name << "\n" << result.received;
    EXPECT_TRUE(result.closedByServer) << "case: " << c.name;
    EXPECT_FALSE(result.stalled) << "case: " << c.name;
    EXPECT_LT(result.sent, flooded / 2) << "case: " << c.name;
    EXPECT_LT(test::peakResidentKiB(service.pid()), startKiB + boundKiB) << "case: " << c.name;
    EXPECT_TRUE(descriptorsFallTo(service, descriptors)) << "case: " << c.name;
    EXPECT_TRUE(service.helloAnswers()) << "case: " << c.name;
  }
}

TEST(HostileClient, MalformedFramingIsRefusedAndNothingIsSmuggled) {
  RunningService service;
  ASSERT_TRUE(service.ready());
  // Each request carries a hello where a misread body would end; it must never be answered.
  const std::string smuggled = service.helloRequest();
  struct Case {
    std::string name;
    std::string request;
    int status;
  };
  const auto cases = std::to_array<Case>({
      {"header field over 64 KiB",
       "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(70000, 'x') + "\r\n\r\n", 431},
      {"too many header fields",
       [] {
         std::string request = "GET / HTTP/1.1\r\nHost: x\r\n";
         for (int i = 0; i < 300; ++i) request += "X-F" + std::to_string(i) + ": 1\r\n";
         return request + "\r\n";
       }(),
       431},
      {"gzip", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", 400},
      {"xchunked", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n\r\n", 400},
      {"chunked, identity",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, identity\r\n\r\n", 400},
      {"chunked then gzip in two fields",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: "
       "gzip\r\n\r\n",
       400},
      {"empty", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: \r\n\r\n", 400},
      {"HTTP/1.0 chunked", "POST / HTTP/1.0\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"a coding before chunked",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 501},
  });
  for (const auto& c : cases) {
    RawConnection connection(service.port());
    ASSERT_TRUE(connection.connected()) << "case: " << c.name;
    connection.send(c.request + smuggled);
    auto reply = connection.readReply();
    ASSERT_TRUE(reply) << "case: " << c.name << ": " << reply.error().message;
    EXPECT_EQ(reply->status, c.status) << "case: " << c.name;
    EXPECT_EQ(reply->header("Connection"), "close") << "case: " << c.name;
    EXPECT_TRUE(connection.closedByServer()) << "case: " << c.name;
    EXPECT_TRUE(service.helloAnswers()) << "case: " << c.name;
  }
}

TEST(HostileClient, ManyOpenConnectionsNeitherExhaustDescriptorsNorBlockHello) {
  // Started under the common soft limit, at which 253 kept-alive connections once sufficed.
  constexpr std::size_t startLimit = 256;
  constexpr std::size_t connections = 600;
  ASSERT_GE(test::raiseOwnDescriptorLimit(2 * connections + 64), connections + 64);
  RunningService service(startLimit);
  ASSERT_TRUE(service.ready());
  const std::size_t hard = test::hardDescriptorLimit(service.pid());
  EXPECT_EQ(test::softDescriptorLimit(service.pid()), hard);
  const std::size_t descriptors = test::openDescriptors(service.pid());

  std::vector<RawConnection> open;
  for (std::size_t i = 0; i < connections; ++i) {
    RawConnection& connection = open.emplace_back(service.port());
    ASSERT_TRUE(connection.connected()) << "connection " << i;
    ASSERT_TRUE(connection.send(service.helloRequest())) << "connection " << i;
    auto reply = connection.readReply();
    ASSERT_TRUE(reply) << "connection " << i << ": " << reply.error().message;
    EXPECT_EQ(reply->status, 200) << "connection " << i;
  }
  EXPECT_TRUE(service.helloAnswers());
  // One descriptor for each open connection, and no more.
  const std::size_t held = test::openDescriptors(service.pid());
  EXPECT_LE(held, descriptors + connections + 2);
  if (hard == 0 || hard > descriptors + connections + 300) {
    // Room for them all: none was closed to make room. (The hello of the start-up check may
    // still have been open when `descriptors` was read.)
    EXPECT_GE(held + 2, descriptors + connections);
  }
  open.clear();
  EXPECT_TRUE(descriptorsFallTo(service, descriptors));
}

TEST(HostileClient, UnfinishedHeadersLeaveNothingBehind) {
  constexpr std::size_t connections = 300;
  constexpr std::size_t header = 1024 * 1024;
  ASSERT_GE(test::raiseOwnDescriptorLimit(connections + 64), connections + 32);
  RunningService service;
  ASSERT_TRUE(service.ready());
  const std::size_t descriptors = test::openDescriptors(service.pid());
  const std::size_t startKiB = test::residentKiB(service.pid());

  std::vector<std::thread> clients;
  std::vector<int> statuses(connections);
  for (std::size_t i = 0; i < connections; ++i) {
    clients.emplace_back([&, i] {
      statuses[i] =
          test::flood(service.port(), "GET / HTTP/1.1\r\nHost: x\r\nX-Long: ", header).status();
    });
  }
  for (auto& client : clients) client.join();
  for (std::size_t i = 0; i < connections; ++i) EXPECT_EQ(statuses[i], 431) << "connection " << i;
  // A header is cut off at 64 KiB; the rest of a megabyte is never held. (256 KiB a connection
  // leaves room for the buffer's growth, which a sanitizer's quarantine keeps whole.)
  EXPECT_LT(test::peakResidentKiB(service.pid()), startKiB + connections * 256 + boundKiB);
  // Ended connections give their descriptors back without waiting for another to come.
  EXPECT_TRUE(descriptorsFallTo(service, descriptors));
  EXPECT_TRUE(service.helloAnswers());
}

}  // namespace
}  // namespace qb::service
