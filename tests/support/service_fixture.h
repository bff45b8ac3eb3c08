#pragma once

// A service running in the test process on a free loopback port, and a one-call client for it.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/server.h"
#include "support/raw_http.h"

namespace qb::test {

class ServiceTest : public ::testing::Test {
 protected:
  static constexpr std::string_view secret =
      "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

  // Starts the service with `config`, which tests may change first; without a Site, the
  // default site.
  void start();
  // Stops a running service and waits for Serve to return.
  void stop();
  void TearDown() override { stop(); }

  // Sends one request on a new connection with the service's Host (unless `headers` sets
  // "Host") and gives the reply. Without a connection or a reply the test fails.
  RawReply send(const std::string& method, const std::string& target,
                std::map<std::string, std::string> headers = {}, const std::string& body = "");
  // As send, but gives nullopt instead of failing the test when the service is gone or going.
  std::optional<RawReply> trySend(const std::string& method, const std::string& target,
                                  std::map<std::string, std::string> headers = {});
  // As send, with the control secret.
  RawReply control(const std::string& method, const std::string& path,
                   const std::string& body = "");
  // Opens a compare session of the two items through the control protocol; its token.
  std::string openSession(const std::string& leftItem, const std::string& rightItem);

  // A request with the session's token that the service refuses: the status and, when the
  // reply's text is the service's own rather than the system's, the body.
  struct Refusal {
    std::string query, method;
    int status;
    std::string body;  // "" when the system's text is not fixed
  };
  // Sends each refusal to `path` + "?" + its query with `token` and checks its answer.
  void expectRefusals(const std::string& path, const std::string& token,
                      const std::vector<Refusal>& refusals);

  // Whether Serve returns within `timeout`.
  bool servingEnds(std::chrono::milliseconds timeout);

  service::ServiceConfig config;
  std::optional<service::Server> server;  // from start() on

 private:
  std::thread thread_;
  std::optional<Status> served_;
  std::mutex mu_;
  std::condition_variable ended_;
};

}  // namespace qb::test
