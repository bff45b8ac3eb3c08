#include <gtest/gtest.h>

#include <thread>

#include "platform/http_client.h"
#include "support/endpoint.h"

namespace qb::platform {
namespace {

using namespace std::chrono_literals;
using test::Endpoint;
using test::Signal;

// libcurl drops the connection of a cancelled exchange at once. (WinHTTP closes it too on
// Windows; under Wine it stays until the receive timeout, so this holds on Linux only.)
TEST(HttpClientPosix, ACancelledExchangeClosesItsConnectionAtOnce) {
  for (const std::string path : {"/no-header", "/half-body"}) {
    Signal entered, release, left;
    Endpoint endpoint([&](service::Request& r, service::ResponseWriter& w) {
      if (r.path == "/half-body") {
        w.headers().set("Content-Length", std::to_string(256 * 1024));
        w.write(std::string(128 * 1024, 'h'));  // past what the server holds back
      }
      entered.raise();
      const auto deadline = std::chrono::steady_clock::now() + test::patience;
      while (!r.stop.stop_requested() && !release.raised() &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
      }
      if (r.stop.stop_requested()) left.raise();
    });
    std::stop_source stop;
    std::thread canceller([&] {
      if (entered.wait()) stop.request_stop();
    });
    HttpRequest out;
    out.url = endpoint.url(path);
    out.stop = stop.get_token();
    auto reply = HttpClient({.timeout = 10min}).send(std::move(out));
    if (reply) {
      auto body = reply->readBody(1024 * 1024);
      EXPECT_FALSE(body) << "case: " << path;
    }
    canceller.join();
    EXPECT_TRUE(left.wait()) << "case: " << path << ": the connection stayed open";
    release.raise();
  }
}

}  // namespace
}  // namespace qb::platform
