// Listing on Linux: FIFOs and links to files are left out, sockets are listed.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "service/entry.h"
#include "support/temp_dir.h"

namespace qb::service {
namespace {

// The folder gets a regular file, a FIFO, a link to that file, a dangling link and a bound Unix
// socket. Of these, only the file and the socket may come back, in that order.
TEST(ListDirPosix, LeavesOutFifosAndLinksButNotSockets) {
  test::TempDir dir;
  const std::string folder = dir.folder("folder");
  dir.file("folder/file.txt");
  ASSERT_EQ(::mkfifo((dir / "folder/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("file.txt", (dir / "folder/file-link").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (dir / "folder/dangling").c_str()), 0);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The struct is value-initialised and at most sizeof sun_path - 1 bytes are copied, so the last
  // byte stays zero and the path stays terminated.
  std::strncpy(address.sun_path, (dir / "folder/socket").c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  auto opened = platform::Folder::open(folder);
  ASSERT_TRUE(opened) << opened.error().message;
  auto listed = listDir(*opened);
  ::close(fd);
  ASSERT_TRUE(listed) << listed.error().message;
  std::vector<std::string> names;
  for (const Entry& entry : *listed) names.push_back(entry.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"file.txt", "socket"}));
}

}  // namespace
}  // namespace qb::service
