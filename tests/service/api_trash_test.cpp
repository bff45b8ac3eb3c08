// A delete through the file-access API of the real program lands in the desktop's trash (the
// Recycle Bin on Windows), restorable to where it was.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <filesystem>
#include <fstream>

#include "support/raw_http.h"
#include "support/running_service.h"
#include "support/scratch_trash.h"

namespace qb::service {
namespace {

namespace fs = std::filesystem;

test::RawReply request(const test::RunningService& service, const std::string& head,
                       const std::string& body = "") {
  // The head carries the request line and any extra headers, each ending in CRLF. Host, a
  // Content-Length that is 0 when there is no body, the blank line and the body are appended here.
  test::RawConnection connection(service.port());
  EXPECT_TRUE(connection.send(head + "Host: " + service.host() + "\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body));
  auto reply = connection.readReply();
  EXPECT_TRUE(reply) << (reply ? "" : reply.error().message);
  return reply.value_or(test::RawReply{});
}

TEST(ApiDelete, MovesTheItemToTheTrashWithItsOriginalPath) {
  test::ScratchTrash trash;  // before the service starts, so that it uses this trash
  if (!trash.redirected()) GTEST_SKIP() << "the Recycle Bin cannot be redirected here";
  // Both compared folders are created inside the redirected trash's item area, with one file to
  // delete.
  const fs::path items = test::fsPath(trash.items());
  fs::create_directories(items / "left");
  fs::create_directories(items / "right");
  std::ofstream(items / "left" / "doomed.txt") << "bye";

  test::RunningService service;
  ASSERT_TRUE(service.ready());
  const std::string sessionBody = boost::json::serialize(boost::json::object{
      {"left", test::utf8Path(items / "left")}, {"right", test::utf8Path(items / "right")}});
  // The control route is authenticated by the service's secret and answers with a JSON object
  // holding the new session's token.
  auto session = request(
      service, "POST /__qb/control/session HTTP/1.1\r\nX-QB-Secret: " + service.secret() + "\r\n",
      sessionBody);
  ASSERT_EQ(session.status, 200) << session.body;
  const std::string token(boost::json::parse(session.body).at("token").as_string());

  // No PermanentDelete is set here, so the delete goes to the trash.
  auto deleted = request(service, "POST /__qb/delete?side=left&path=doomed.txt HTTP/1.1\r\n" +
                                      ("X-QB-Token: " + token + "\r\n"));
  EXPECT_EQ(deleted.status, 204) << deleted.body;
  EXPECT_FALSE(fs::exists(items / "left" / "doomed.txt"));
  // The item must now be in the trash, with its original path recorded in the desktop's form so it
  // can be restored there.
  EXPECT_TRUE(fs::exists(trash.trashed("doomed.txt")));
  EXPECT_EQ(trash.recordedPath("doomed.txt"), test::desktopPath(items / "left" / "doomed.txt"));
}

}  // namespace
}  // namespace qb::service
