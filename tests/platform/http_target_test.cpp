/*
 * Checks that httpTarget splits an http or https URL into whether it is secure, its host, its port
 * and the object to request, and that anything else is refused with a message naming the URL.
 */
#include "platform/http_target.h"

#include <gtest/gtest.h>

#include <array>

namespace qb::platform {
namespace {

TEST(HttpTarget, SplitsHttpAndHttpsURLs) {
  struct Case {
    std::string url;
    bool secure;
    std::string host;
    std::uint16_t port;
    std::string object;
  };
  // The scheme is read without regard to case, while the host keeps its case. The fragment and any
  // user and password are dropped, the query is kept, and brackets come off an IPv6 host. An empty
  // port falls back to the scheme's default and a missing path to "/".
  const auto cases = std::to_array<Case>({
      {"http://host.example", false, "host.example", 80, "/"},
      {"HTTPS://Host.Example:8443/a%20b/c?x=1&y=%2F#frag", true, "Host.Example", 8443,
       "/a%20b/c?x=1&y=%2F"},
      {"https://127.0.0.1:/p", true, "127.0.0.1", 443, "/p"},
      {"http://[::1]:8080/?", false, "::1", 8080, "/?"},
      {"http://user:pw@host.example/p", false, "host.example", 80, "/p"},
  });
  for (const auto& c : cases) {
    auto target = httpTarget(c.url);
    ASSERT_TRUE(target) << "case: " << c.url << " " << target.error().message;
    EXPECT_EQ(target->secure, c.secure) << "case: " << c.url;
    EXPECT_EQ(target->host, c.host) << "case: " << c.url;
    EXPECT_EQ(target->port, c.port) << "case: " << c.url;
    EXPECT_EQ(target->object, c.object) << "case: " << c.url;
  }
}

TEST(HttpTarget, RefusesWhatIsNoHttpURLWithAHost) {
  for (const std::string url :
       {"", "host.example/path", "//host.example/", "ftp://host.example/", "file:///etc/passwd",
        "http:/path", "http://", "http://:80/", "http://host.example:0/",
        "http://host.example:65536/", "http://host.example:8x/", "http://ho st/", "http://h/a b"}) {
    auto target = httpTarget(url);
    ASSERT_FALSE(target) << "case: " << url;
    EXPECT_TRUE(target.error().message.starts_with("invalid URL " + url + ": "))
        << target.error().message;
  }
}

}  // namespace
}  // namespace qb::platform
