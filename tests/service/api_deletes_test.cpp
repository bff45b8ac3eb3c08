// GET /__qb/deletes: where this service's deletes send an item, as a page's question says it.

#include <gtest/gtest.h>

#include "support/service_fixture.h"
#include "support/temp_dir.h"

namespace qb::service {
namespace {

class DeletesGoTo : public test::ServiceTest {
 protected:
  // Each call opens a fresh session over two new folders and sends its token; the method is a
  // parameter so that the non-GET answer can be checked.
  test::RawReply ask(const std::string& method = "GET") {
    const std::string token = openSession(dir.folder("left"), dir.folder("right"));
    return send(method, "/__qb/deletes", {{"X-QB-Token", token}});
  }

  test::TempDir dir;
};

TEST_F(DeletesGoTo, TheSystemsOwnPlace) {
  start();
  auto reply = ask();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8");
#ifdef _WIN32
  EXPECT_EQ(reply.body, "{\"to\":\"recycleBin\"}\n");
#else
  EXPECT_EQ(reply.body, "{\"to\":\"trash\"}\n");
#endif
  // The route answers only GET, so a POST gets 404; without a token, GET gets 401.
  EXPECT_EQ(ask("POST").status, 404);
  EXPECT_EQ(send("GET", "/__qb/deletes", {}).status, 401);
}

TEST_F(DeletesGoTo, NowhereWhenDeletesAreForGood) {
  // Must be set before start(), which runs the service with this config.
  config.PermanentDelete = true;
  start();
  EXPECT_EQ(ask().body, "{\"to\":\"permanent\"}\n");
}

}  // namespace
}  // namespace qb::service
