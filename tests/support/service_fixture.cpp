/*
 * Runs the service on a thread of the test process and talks to it with raw HTTP/1.1 requests,
 * each on a new connection. start binds a port the system chooses, fills in config and builds
 * server before starting the thread; that thread stores Serve's result in served_ under mu_ and
 * wakes servingEnds. stop shuts the service down and joins the thread. The client calls build
 * their text with requestText and need start to have run, because they take the Host from server.
 */
#include "support/service_fixture.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <boost/url/parse.hpp>

#include "settings/store.h"

namespace qb::test {

void ServiceTest::start() {
  // Port 0 lets the system choose a free port, which config must carry before server is built from
  // it.
  auto listener = service::Listener::bind(0);
  // On failure ASSERT_TRUE returns from start before the service is built or run.
  ASSERT_TRUE(listener) << listener.error().message;
  config.Port = listener->port();
  if (config.Secret.empty()) config.Secret = std::string(secret);
  if (config.Site.empty())
    config.Site = boost::urls::url(*boost::urls::parse_uri(settings::defaultSite));
  server.emplace(config);
  {
    std::lock_guard lock(mu_);
    served_.reset();  // a restarted service has not ended yet
  }
  thread_ = std::thread([this, l = std::move(*listener)]() mutable {
    Status result = server->Serve(std::move(l));
    std::lock_guard lock(mu_);
    served_ = result;
    ended_.notify_all();
  });
}

void ServiceTest::stop() {
  // Not joinable before start or after an earlier stop, so TearDown after an explicit stop does
  // nothing.
  if (!thread_.joinable()) return;
  server->Shutdown();
  thread_.join();
}

bool ServiceTest::servingEnds(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // True only when Serve has returned within the timeout and its Status tests true.
  return ended_.wait_for(lock, timeout, [this] { return served_.has_value(); }) && *served_;
}

namespace {

std::string requestText(const std::string& method, const std::string& target,
                        const std::map<std::string, std::string>& headers,
                        const std::string& body) {
  // For example, GET with "/x" and a Host of h gives "GET /x HTTP/1.1\r\nHost: h\r\n\r\n"; headers
  // go out in the map's sorted order.
  std::string request = method + " " + target + " HTTP/1.1\r\n";
  for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
  if (!body.empty()) request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return request + "\r\n" + body;
}

}  // namespace

RawReply ServiceTest::send(const std::string& method, const std::string& target,
                           std::map<std::string, std::string> headers, const std::string& body) {
  if (!headers.contains("Host")) headers["Host"] = server->host();
  RawConnection connection(config.Port);
  EXPECT_TRUE(connection.connected());
  EXPECT_TRUE(connection.send(requestText(method, target, headers, body)));
  // HEAD is flagged because its reply has no body even when it has a Content-Length.
  auto reply = connection.readReply(method == "HEAD");
  EXPECT_TRUE(reply) << method << " " << target << ": " << (reply ? "" : reply.error().message);
  return reply.value_or(RawReply{});
}

std::optional<RawReply> ServiceTest::trySend(const std::string& method, const std::string& target,
                                             std::map<std::string, std::string> headers) {
  if (!headers.contains("Host")) headers["Host"] = server->host();
  RawConnection connection(config.Port);
  if (!connection.connected() || !connection.send(requestText(method, target, headers, ""))) {
    return std::nullopt;
  }
  auto reply = connection.readReply(method == "HEAD");
  if (!reply) return std::nullopt;
  return *std::move(reply);
}

RawReply ServiceTest::control(const std::string& method, const std::string& path,
                              const std::string& body) {
  return send(method, path, {{"X-QB-Secret", std::string(secret)}}, body);
}

void ServiceTest::expectRefusals(const std::string& path, const std::string& token,
                                 const std::vector<Refusal>& refusals) {
  for (const Refusal& r : refusals) {
    auto reply = send(r.method, path + "?" + r.query, {{"X-QB-Token", token}});
    EXPECT_EQ(reply.status, r.status) << "case: " << r.method << " " << r.query;
    if (!r.body.empty()) {
      EXPECT_EQ(reply.body, r.body) << "case: " << r.query;
    }
  }
}

std::string ServiceTest::openSession(const std::string& leftItem, const std::string& rightItem) {
  // Serializing each item as a JSON string escapes the quotes and backslashes in it.
  auto reply =
      control("POST", "/__qb/control/session",
              R"({"left":)" + boost::json::serialize(boost::json::value(leftItem)) +
                  R"(,"right":)" + boost::json::serialize(boost::json::value(rightItem)) + "}");
  EXPECT_EQ(reply.status, 200) << reply.body;
  // Throws when the reply is not JSON with a string token, as after a refused request.
  return std::string(boost::json::parse(reply.body).at("token").as_string());
}

}  // namespace qb::test
