// What the Linux backend of platform/fs.h calls special, and that a FIFO can never make a call
// wait for its other end. The promises every backend keeps are tested in fs_test.cpp.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/fs.h"
#include "support/temp_dir.h"

namespace qb::platform {
namespace {

namespace fs = std::filesystem;

// A listening-capable AF_UNIX socket bound at `path`; the descriptor stays open for the test.
class BoundSocket {
 public:
  // sun_path is zeroed by value-initialisation and strncpy copies at most one byte less than its
  // size, so the path stays terminated; a longer path is cut short.
  explicit BoundSocket(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // bound_ is true only when both the socket and the bind succeeded; the test asserts it before
    // using the path.
    bound_ =
        fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~BoundSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool bound() const { return bound_; }

 private:
  int fd_;
  bool bound_ = false;
};

TEST(LstatPathPosix, LinksDevicesAndFifosAreSpecialButNotSockets) {
  test::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  BoundSocket socket(dir / "socket");
  ASSERT_TRUE(socket.bound());
  const std::string file = dir.file("file.txt");
  ASSERT_EQ(::symlink("file.txt", (dir / "file-link").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);
  ASSERT_EQ(::symlink("fifo", (dir / "fifo-link").c_str()), 0);
  struct Case {
    std::string path;
    // lstatPath describes the entry itself, while statPath describes what a link leads to.
    bool special;          // lstatPath: the entry itself
    bool specialFollowed;  // statPath: what it leads to
  };
  // file-link is special only as a link; followed, it is a plain file. fifo-link stays special
  // either way.
  const auto cases = std::to_array<Case>({
      {dir / "fifo", true, true},
      {"/dev/null", true, true},
      {dir / "socket", false, false},
      {file, false, false},
      {dir / "file-link", true, false},
      {dir / "fifo-link", true, true},
  });
  for (const auto& c : cases) {
    auto info = lstatPath(c.path);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->special, c.special) << "case: " << c.path;
    auto followed = statPath(c.path);
    ASSERT_TRUE(followed) << followed.error().message;
    EXPECT_EQ(followed->special, c.specialFollowed) << "case: " << c.path;
  }
  // A link to nothing is described, not followed.
  auto dangling = lstatPath(dir / "dangling");
  ASSERT_TRUE(dangling) << dangling.error().message;
  EXPECT_TRUE(dangling->special);
}

TEST(FifoPosix, NeitherReadingNorWritingWaitsForTheOtherEnd) {
  test::TempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // With no reader, opening for writing fails at once instead of waiting for one.
  auto written = rewriteFile(fifo, "x");
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().message.starts_with("open " + fifo + ": "))
      << written.error().message;

  // Opening the FIFO for reading must not wait for a writer either.
  auto reader = FileReader::open(fifo);
  ASSERT_TRUE(reader) << reader.error().message;
  auto info = reader->info();
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_TRUE(info->special);
  std::array<char, 16> buffer{};
  auto got = reader->read(buffer);  // no writer: the end, at once
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, 0u);
}

TEST(RemoveTreePosix, RemovesLinksToFilesAndToNothingAndKeepsTheirTargets) {
  test::TempDir dir;
  const std::string kept = dir.file("kept.txt", "kept");
  dir.folder("tree");
  // A link to a kept file, a dangling link and a FIFO in the tree must each be removed as entries,
  // without following them or blocking.
  ASSERT_EQ(::symlink(kept.c_str(), (dir / "tree/link.txt").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (dir / "tree/dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "tree/fifo").c_str(), 0600), 0);
  auto removed = removeTree(dir / "tree");
  ASSERT_TRUE(removed) << removed.error().message;
  // symlink_status is used so that a leftover dangling link or a link left behind would still
  // count as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "tree")));
  std::ifstream in(kept);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "kept");
}

TEST(RemoveTreePosix, ATrailingSlashDoesNotLeadThroughALink) {
  test::TempDir dir;
  const std::string target = dir.folder("target");
  dir.file("target/kept.txt");
  ASSERT_EQ(::symlink(target.c_str(), (dir / "link").c_str()), 0);
  // With a trailing slash, only the link is removed and the folder it points to keeps its file.
  auto removed = removeTree(dir / "link/");
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "link")));
  EXPECT_TRUE(fs::exists(dir / "target/kept.txt"));
}

TEST(RemoveTreePosix, StopsAtTheFirstEntryItCannotRemove) {
  // A process running as root could still unlink the file, so the failure this test needs would
  // not happen.
  if (::geteuid() == 0) GTEST_SKIP() << "root removes entries of folders it cannot write";
  test::TempDir dir;
  const std::string locked = dir.folder("tree/locked");
  dir.file("tree/locked/file.txt");
  // Taking away the owner's write permission on "locked" stops its file from being unlinked; the
  // permission is given back before the assertions, so the temporary folder can still be cleaned
  // up when they fail.
  fs::permissions(locked, fs::perms::owner_write, fs::perm_options::remove);
  auto removed = removeTree(dir / "tree");
  fs::permissions(locked, fs::perms::owner_write, fs::perm_options::add);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().kind, ErrorKind::accessDenied) << removed.error().message;
  // The error names the first entry that could not be removed, the file inside "locked".
  EXPECT_TRUE(removed.error().message.starts_with("remove " + locked + "/file.txt: "))
      << removed.error().message;
}

}  // namespace
}  // namespace qb::platform
