// Writes of one file through the file-access API at once, with reads between them: every read
// is one whole body that a write gave, and the file ends as one of them.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_http.h"
#include "support/service_fixture.h"
#include "support/temp_dir.h"

namespace qb::service {
namespace {

class WriteSafety : public test::ServiceTest {
 protected:
  void SetUp() override {
    start();
    const std::string left = dir.folder("left");
    auto reply = control("POST", "/__qb/control/session",
                         R"({"left":)" + boost::json::serialize(boost::json::value(left)) +
                             R"(,"right":)" + boost::json::serialize(boost::json::value(left)) +
                             "}");
    ASSERT_EQ(reply.status, 200) << reply.body;
    token = std::string(boost::json::parse(reply.body).at("token").as_string());
  }

  // One request with a minute's patience: the writes and reads take turns, so under Wine a read
  // may wait for a few writes before it is answered.
  test::RawReply call(const std::string& method, const std::string& body = "") {
    test::RawConnection connection(config.Port, std::chrono::minutes(1));
    EXPECT_TRUE(connection.send(method + " /__qb/file?side=left&path=shared.bin HTTP/1.1\r\nHost: " +
                                server->host() + "\r\nX-QB-Token: " + token +
                                "\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body));
    auto reply = connection.readReply();
    EXPECT_TRUE(reply) << method << ": " << (reply ? "" : reply.error().message);
    return reply.value_or(test::RawReply{});
  }

  test::TempDir dir;
  std::string token;
};

TEST_F(WriteSafety, WritersAndReadersOfOneFileEachSeeOneWholeBody) {
  // Bodies of different lengths, each of one repeated letter, so that a mix shows.
  std::vector<std::string> bodies;
  for (int i = 0; i < 6; ++i) {
    bodies.push_back(std::string(static_cast<std::size_t>(200'000 + 350'000 * (i % 3)),
                                 static_cast<char>('a' + i)));
  }
  const std::set<std::string> whole(bodies.begin(), bodies.end());
  ASSERT_EQ(call("PUT", bodies[0]).status, 200);

  constexpr int rounds = 15;
  std::atomic<int> torn{0}, reads{0}, failed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < rounds; ++round) {
        if (call("PUT", bodies[static_cast<std::size_t>(i)]).status != 200) ++failed;
      }
    });
    threads.emplace_back([&] {
      for (int round = 0; round < rounds; ++round) {
        auto read = call("GET");
        if (read.status != 200) {
          ++failed;
          continue;
        }
        ++reads;
        if (!whole.contains(read.body)) ++torn;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  EXPECT_TRUE(whole.contains(test::contentOf(dir.path() / "left" / "shared.bin")));
}

}  // namespace
}  // namespace qb::service
