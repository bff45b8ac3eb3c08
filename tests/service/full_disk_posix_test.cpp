// A write that does not fit on the disk: the file keeps its old content whole and the reply says
// the disk is full. The disk is a small tmpfs mounted for the test, which needs root.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/folder.h"
#include "support/service_fixture.h"
#include "support/temp_dir.h"

namespace qb::service {
namespace {

namespace fs = std::filesystem;

class FullDisk : public test::ServiceTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    disk = dir.folder("disk");
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0) {
      GTEST_SKIP() << "a 1 MiB tmpfs cannot be mounted here (" << std::strerror(errno)
                   << "); mounting needs root";
    }
    mounted = true;
    // Where the file system cannot reserve space, the write takes another way.
    platform::setFolderFallbacksForTests(false, GetParam());
    start();
    auto reply = control("POST", "/__qb/control/session",
                         R"({"left":)" + boost::json::serialize(boost::json::value(disk)) +
                             R"(,"right":)" + boost::json::serialize(boost::json::value(disk)) +
                             "}");
    ASSERT_EQ(reply.status, 200) << reply.body;
    token = std::string(boost::json::parse(reply.body).at("token").as_string());
  }

  void TearDown() override {
    ServiceTest::TearDown();
    platform::setFolderFallbacksForTests(false, false);
    if (mounted) ::umount2(disk.c_str(), MNT_DETACH);
  }

  test::RawReply put(const std::string& path, const std::string& body) {
    return send("PUT", "/__qb/file?side=left&path=" + path, {{"X-QB-Token", token}}, body);
  }

  test::TempDir dir;
  std::string disk, token;
  bool mounted = false;
};

TEST_P(FullDisk, AWriteThatDoesNotFitLeavesTheOldContentWhole) {
  const std::string old(300 * 1024, 'o');
  ASSERT_EQ(put("kept.txt", old).status, 200);
  // Most of what is left goes to a filler, so that the new body fits in no way.
  ASSERT_EQ(put("filler.bin", std::string(500 * 1024, 'f')).status, 200);

  for (const std::size_t size : {600 * 1024, 1200 * 1024}) {
    auto reply = put("kept.txt", std::string(size, 'n'));
    EXPECT_EQ(reply.status, 507) << size << ": " << reply.body;
    EXPECT_NE(reply.body.find("No space left on device; the file is unchanged"), std::string::npos)
        << reply.body;
    EXPECT_EQ(test::contentOf(fs::path(disk) / "kept.txt"), old) << size;
  }
  // A new file that does not fit is not made at all.
  auto fresh = put("fresh.txt", std::string(400 * 1024, 'n'));
  EXPECT_EQ(fresh.status, 507) << fresh.body;
  EXPECT_FALSE(fs::exists(fs::path(disk) / "fresh.txt"));
  // A smaller body needs no room and is written.
  auto smaller = put("kept.txt", "short");
  EXPECT_EQ(smaller.status, 200) << smaller.body;
  EXPECT_EQ(test::contentOf(fs::path(disk) / "kept.txt"), "short");
}

INSTANTIATE_TEST_SUITE_P(Reserving, FullDisk, ::testing::Values(false, true),
                         [](const auto& info) {
                           return std::string(info.param ? "WithoutReservation" : "WithFallocate");
                         });

}  // namespace
}  // namespace qb::service
