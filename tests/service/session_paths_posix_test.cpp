// Resolving on Linux: FIFOs and sockets on the way, and a way longer than a path may be.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "service/session_paths.h"
#include "support/temp_dir.h"

namespace qb::service {
namespace {

TEST(ResolvePosix, AFifoIsRefusedAndASocketIsNot) {
  test::TempDir dir;
  const std::string left = dir.folder("left");
  ASSERT_EQ(::mkfifo((dir / "left/fifo").c_str(), 0600), 0);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = dir / "left/socket";
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const Session session{"folders", "code", left, left};

  auto fifo = resolve(session, "left", "fifo");
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().message, "bad path");
  auto socket = resolve(session, "left", "socket");
  EXPECT_EQ(socket ? socket->path : "refused", socketPath);
  ::close(fd);
}

TEST(ResolvePosix, AWayLongerThanAPathMayBeIsWalkedOneFolderAtATime) {
  test::TempDir dir;
  const Session session{"folders", "code", dir.folder("left"), dir.folder("right")};
  // Every name is allowed; together they are longer than a path may be, which no step minds, as
  // each opens one name in the folder before it.
  std::string relative;
  for (int i = 0; i < 20; ++i) relative += (i > 0 ? "/" : "") + std::string(250, 'a');
  auto target = resolve(session, "left", relative);
  ASSERT_TRUE(target) << target.error().message;
  EXPECT_EQ(target->rest.size(), 20u);
  ASSERT_TRUE(target->missing);
  EXPECT_TRUE(target->missing->isNotFound()) << target->missing->message;
}

}  // namespace
}  // namespace qb::service
