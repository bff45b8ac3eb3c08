// What the Windows backend of platform/fs.h does with attributes, file identity, devices and
// pipes. The promises every backend keeps are tested in fs_test.cpp.

#include <windows.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/fs.h"
#include "platform/wide_win.h"
#include "support/system_links_win.h"
#include "support/temp_dir.h"

namespace qb::platform {
namespace {

namespace fs = std::filesystem;

// The wide-character call takes the path converted by toWide.
DWORD attributesOf(const std::string& path) { return ::GetFileAttributesW(toWide(path).c_str()); }

// The volume serial number and file index: what makes a file the same file.
std::pair<DWORD, std::uint64_t> identityOf(const std::string& path) {
  // FILE_READ_ATTRIBUTES with every share mode reads identity without getting in the way of other
  // opens. If the open fails, the zeroed information yields a pair of zeros, which the test
  // rejects with ASSERT_NE.
  HANDLE file = ::CreateFileW(toWide(path).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  BY_HANDLE_FILE_INFORMATION information{};
  if (file != INVALID_HANDLE_VALUE) {
    ::GetFileInformationByHandle(file, &information);
    ::CloseHandle(file);
  }
  // The 64-bit index is the high half shifted 32 places over the low half.
  return {information.dwVolumeSerialNumber,
          (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
}

using test::contentOf;

TEST(RewriteFileWindows, AHiddenFileStaysHiddenAndTheSameFile) {
  test::TempDir dir;
  const std::string path = dir.file("hidden.txt", "old content");
  ASSERT_TRUE(::SetFileAttributesW(toWide(path).c_str(), FILE_ATTRIBUTE_HIDDEN));
  // The identity is taken before the rewrite. If it is the same afterwards, rewriteFile wrote into
  // the existing file rather than making a new one under the same name.
  const auto identity = identityOf(path);
  ASSERT_NE(identity.second, 0u);
  auto written = rewriteFile(path, "new");
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(contentOf(path), "new");
  EXPECT_NE(attributesOf(path) & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(identityOf(path), identity);
}

TEST(RewriteFileWindows, AReadOnlyFileIsAccessDenied) {
  test::TempDir dir;
  const std::string path = dir.file("read-only.txt", "old");
  ASSERT_TRUE(::SetFileAttributesW(toWide(path).c_str(), FILE_ATTRIBUTE_READONLY));
  // Windows refuses to write a read-only file to anyone; Wine run by root does not.
  if (std::ofstream(path, std::ios::binary | std::ios::app).is_open()) {
    ::SetFileAttributesW(toWide(path).c_str(), FILE_ATTRIBUTE_NORMAL);
    // The attribute is reset before skipping, as at the end of the test, so the read-only file is
    // left deletable.
    GTEST_SKIP() << "this user may write read-only files";
  }
  auto written = rewriteFile(path, "new");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, ErrorKind::accessDenied) << written.error().message;
  EXPECT_EQ(contentOf(path), "old");
  ::SetFileAttributesW(toWide(path).c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(RemoveTreeWindows, RemovesReadOnlyAndHiddenFiles) {
  test::TempDir dir;
  dir.folder("tree/sub");
  const std::string readOnly = dir.file("tree/sub/read-only.txt");
  const std::string hidden = dir.file("tree/hidden.txt");
  ASSERT_TRUE(::SetFileAttributesW(toWide(readOnly).c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(::SetFileAttributesW(toWide(hidden).c_str(), FILE_ATTRIBUTE_HIDDEN));
  // One call must remove both files and both folders despite the read-only and hidden attributes.
  auto removed = removeTree(dir / "tree");
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_FALSE(fs::exists(dir / "tree"));
}

TEST(LstatPathWindows, CharacterDevicesAndNamedPipesAreSpecial) {
  std::random_device random;
  // A random suffix keeps this pipe's name apart from pipes of other runs on the same machine.
  const std::string pipeName = R"(\\.\pipe\qb-test-)" + std::to_string(random());
  HANDLE pipe =
      ::CreateNamedPipeW(toWide(pipeName).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                         PIPE_UNLIMITED_INSTANCES, 512, 512, 0, nullptr);
  // The pipe name exists only while this server handle is open, so it stays open until every
  // lstatPath below has run.
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  // NUL as a plain device name, the same device spelled with \\.\, and the pipe just made. None is
  // a file or a folder, so each must be special and not a folder.
  for (const std::string& path : {std::string("NUL"), std::string(R"(\\.\NUL)"), pipeName}) {
    auto info = lstatPath(path);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_TRUE(info->special) << "case: " << path;
    EXPECT_FALSE(info->isDir) << "case: " << path;
  }
  ::CloseHandle(pipe);
}

TEST(LstatPathWindows, AnExistingLinkToAFolderIsSpecial) {
  // Uses a link the system already has, because making one can need rights the test lacks; without
  // one the test skips.
  const auto link = test::existingFolderLink();
  if (!link) GTEST_SKIP() << "no link to a folder is known on this system";
  const std::string path = link->folder + link->name;
  auto info = lstatPath(path);
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_TRUE(info->special) << "case: " << path;
  // Followed, it is the folder it points at.
  auto followed = statPath(path);
  ASSERT_TRUE(followed) << followed.error().message;
  EXPECT_TRUE(followed->isDir);
  EXPECT_FALSE(followed->special);
}

}  // namespace
}  // namespace qb::platform
