// The folder compare's tree, walk and same requests on Windows, through a junction (or, under Wine, a
// Linux link that Wine shows as a reparse point) that the system already has: refused on the
// way, and never listed.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "support/service_fixture.h"
#include "support/system_links_win.h"

namespace qb::service {
namespace {

class WalkLinksWindows : public test::ServiceTest {};

TEST_F(WalkLinksWindows, AJunctionIsRefusedOnTheWayAndLeftOutOfATree) {
  const auto link = test::existingFolderLink();
  if (!link) GTEST_SKIP() << "no link to a folder is known on this system";
  start();
  auto opened = control("POST", "/__qb/control/session",
                        R"({"left":)" + boost::json::serialize(boost::json::value(link->folder)) +
                            R"(,"right":)" +
                            boost::json::serialize(boost::json::value(link->folder)) + "}");
  ASSERT_EQ(opened.status, 200) << opened.body;
  const std::string token(boost::json::parse(opened.body).at("token").as_string());
  const std::map<std::string, std::string> headers{{"X-QB-Token", token}};

  for (const std::string& path : {link->name, link->name + "/x"}) {
    auto reply = send("GET", "/__qb/tree?side=left&limit=1&path=" + path, headers);
    EXPECT_EQ(reply.status, 400) << path;
    EXPECT_EQ(reply.body, "bad path\n") << path;
  }
  for (const std::string& path : {link->name, link->name + "/x"}) {
    auto reply = send("GET", "/__qb/walk?left=" + path + "&right=" + path, headers);
    EXPECT_EQ(reply.status, 400) << path;
    EXPECT_EQ(reply.body, "bad path\n") << path;
  }
  const std::string pair = link->name + "/x";
  auto same = send("POST", "/__qb/same", headers, R"([[")" + pair + R"(",")" + pair + R"("]])");
  ASSERT_EQ(same.status, 200) << same.body;
  EXPECT_EQ(same.body, R"([{"error":"bad path","status":400,"side":"left"}])" "\n");

  // The top's own listing, and nothing below it, leaves the link out.
  auto top = send("GET", "/__qb/tree?side=left&limit=1", headers);
  ASSERT_EQ(top.status, 200) << top.body;
  const auto listings = boost::json::parse(top.body).as_array();
  ASSERT_EQ(listings.size(), 1u);
  const auto& entries = listings[0].at("entries").as_array();
  EXPECT_FALSE(entries.empty());
  for (const auto& entry : entries) EXPECT_NE(entry.at("name").as_string(), link->name);
}

}  // namespace
}  // namespace qb::service
