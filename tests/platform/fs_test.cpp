/*
 * Checks the promises of the file-system layer that hold on every system. statPath and lstatPath
 * report kind, size and modification time, and differ only on links. listNames returns names
 * sorted by their bytes, makeDirectories, rewriteFile and removeTree create, overwrite in place
 * and delete, and FileReader reads in pieces. Each call returns either a value or an Error with a
 * kind such as notFound, accessDenied or other and a message "<operation> <path>: <reason>". The
 * pathCalls table runs every call that takes a path through the shared missing-entry and
 * embedded-NUL cases, and each test works inside its own TempDir.
 */
#include "platform/fs.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "support/file_links.h"
#include "support/temp_dir.h"

namespace qb::platform {
namespace {

namespace fs = std::filesystem;

using test::contentOf;

// Whether this user may write a file that has no write permission: root on Linux may.
bool writesReadOnlyFiles(const std::string& path) {
  // Append mode makes a successful probe change no bytes, and the temporary stream closes at once.
  // If it opens, the permission bits will not stop a write either, so a test that expects refusal
  // can only skip.
  return std::ofstream(path, std::ios::binary | std::ios::app).is_open();
}

// The error's text is "<operation> <path>: <reason>" with a reason.
void expectNamed(const Error& error, const std::string& operation, const std::string& path) {
  // The prefix check alone would accept a message with nothing after the colon, so the size check
  // also demands a reason.
  const std::string prefix = operation + " " + path + ": ";
  EXPECT_TRUE(error.message.starts_with(prefix)) << error.message << " / expected " << prefix;
  EXPECT_GT(error.message.size(), prefix.size()) << error.message;
}

TEST(StatPath, DescribesFilesAndFolders) {
  test::TempDir dir;
  const std::string file = dir / "data.bin";
  // The temporary stream is closed at the end of this statement, before the time is set, so no
  // later write moves the time again.
  std::ofstream(file, std::ios::binary) << std::string(1234, 'x');
  // 1999-12-31T23:59:59.1234567Z, a time with every digit in use that Windows keeps.
  const std::int64_t mtimeNs = 946684799'123456700;
  ASSERT_TRUE(test::setModifiedTime(file, mtimeNs));

  auto fileInfo = statPath(file);
  ASSERT_TRUE(fileInfo) << fileInfo.error().message;
  EXPECT_FALSE(fileInfo->isDir);
  EXPECT_FALSE(fileInfo->special);
  EXPECT_EQ(fileInfo->size, 1234);
  // Exact equality: the time must come back to the nanosecond, not rounded to whole seconds.
  EXPECT_EQ(fileInfo->mtimeNs, mtimeNs);

  // Only the kind flags are checked for the folder, since its size is not set by the test.
  auto dirInfo = statPath(dir.path().string());
  ASSERT_TRUE(dirInfo) << dirInfo.error().message;
  EXPECT_TRUE(dirInfo->isDir);
  EXPECT_FALSE(dirInfo->special);
}

TEST(StatPath, FollowsSymbolicLinks) {
  test::TempDir dir;
  fs::create_directory(dir / "target");
  // The last argument is true for a folder target and false in the file test below. When a link
  // cannot be made, the test skips rather than fails.
  if (!test::makeSymlink(dir / "target", dir / "link", true)) {
    GTEST_SKIP() << "symbolic links cannot be made here";
  }
  // statPath follows the link, so it reports the target folder and special stays false.
  auto info = statPath(dir / "link");
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_TRUE(info->isDir);
  EXPECT_FALSE(info->special);
}

TEST(StatPath, NamesThePathAndTheReasonOfAFailure) {
  test::TempDir dir;
  std::ofstream(dir / "file") << "x";
  // kind is checked in every case. reason is compared with the whole tail of the message only when
  // it is non-empty, because the Windows cases give no fixed text.
  struct Case {
    std::string path;
    ErrorKind kind;
    std::string reason;  // the system's own text, where it is fixed
  };
  // Three failures: a missing entry, a path that runs through a file as if it were a folder
  // (notFound even where POSIX says not a directory), and a path with an embedded NUL, which must
  // fail as other.
  const auto cases = std::to_array<Case>({
#ifdef _WIN32
      {dir / "missing", ErrorKind::notFound, ""},
      {dir / "file/below", ErrorKind::notFound, ""},
      {dir / "file" + std::string(1, '\0') + "x", ErrorKind::other, ""},
#else
      {dir / "missing", ErrorKind::notFound, "No such file or directory"},
      {dir / "file/below", ErrorKind::notFound, "Not a directory"},
      {dir / "file" + std::string(1, '\0') + "x", ErrorKind::other, "Invalid argument"},
#endif
  });
  // The prefix is built from c.path, so the message must quote the path with its NUL byte and the
  // "x" after it.
  for (const auto& c : cases) {
    auto info = statPath(c.path);
    ASSERT_FALSE(info) << "case: " << c.path;
    EXPECT_EQ(info.error().kind, c.kind) << "case: " << c.path;
    const std::string prefix = "stat " + c.path + ": ";
    EXPECT_TRUE(info.error().message.starts_with(prefix)) << info.error().message;
    EXPECT_GT(info.error().message.size(), prefix.size()) << info.error().message;
    if (!c.reason.empty()) {
      EXPECT_EQ(info.error().message, prefix + c.reason);
    }
  }
}

TEST(LstatPath, DescribesFilesAndFoldersAsStatPathDoes) {
  test::TempDir dir;
  const std::string file = dir.file("data.bin", std::string(321, 'x'));
  const std::int64_t mtimeNs = 946684799'123456700;
  ASSERT_TRUE(test::setModifiedTime(file, mtimeNs));
  // A file and a folder go through both calls. For anything that is not a link, lstatPath and
  // statPath must agree field by field.
  for (const std::string& path : {file, dir.folder("sub")}) {
    auto info = lstatPath(path);
    ASSERT_TRUE(info) << info.error().message;
    auto followed = statPath(path);
    ASSERT_TRUE(followed) << followed.error().message;
    EXPECT_EQ(info->isDir, followed->isDir) << "case: " << path;
    EXPECT_FALSE(info->special) << "case: " << path;
    EXPECT_EQ(info->size, followed->size) << "case: " << path;
    EXPECT_EQ(info->mtimeNs, followed->mtimeNs) << "case: " << path;
  }
  // Agreement alone would pass if both calls were wrong, so the file is also checked against what
  // was written: 321 bytes and the time that was set.
  auto info = lstatPath(file);
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->isDir);
  EXPECT_EQ(info->size, 321);
  EXPECT_EQ(info->mtimeNs, mtimeNs);
}

TEST(LstatPath, ALinkToAFolderIsSpecial) {
  test::TempDir dir;
  const std::string target = dir.folder("target");
  if (!test::makeSymlink(target, dir / "link", true)) {
    GTEST_SKIP() << "symbolic links to folders cannot be made here";
  }
  // lstatPath does not follow the link, so the link itself is special. The check of the target
  // below shows that special comes from being a link, not from being a folder.
  auto info = lstatPath(dir / "link");
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_TRUE(info->special);
  // What it points at is an ordinary folder.
  auto targetInfo = lstatPath(target);
  ASSERT_TRUE(targetInfo) << targetInfo.error().message;
  EXPECT_FALSE(targetInfo->special);
}

TEST(LstatPath, ALinkToAFileIsSpecial) {
  test::TempDir dir;
  const std::string target = dir.file("target.txt", "text");
  // false here, as the target is a file.
  if (!test::makeSymlink(target, dir / "link.txt", false)) {
    GTEST_SKIP() << "symbolic links to files cannot be made here";
  }
  auto info = lstatPath(dir / "link.txt");
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_TRUE(info->special);
}

// Each call that takes a path, with the operation its errors name.
struct PathCall {
  std::string operation;
  std::function<std::optional<Error>(const std::string&)> call;
  bool creates = false;  // makes the entry, so a missing folder above it is what is not found
};

// Reduces any Result to its error alone, so calls with different value types fit one std::function
// signature. nullopt means success.
template <class T>
std::optional<Error> errorOf(const Result<T>& result) {
  if (result) return std::nullopt;
  return result.error();
}

// rewriteFile is the one entry marked creates: it makes a missing file, so only a missing folder
// above the file can make it fail with notFound.
const auto pathCalls = std::to_array<PathCall>({
    {"stat", [](const std::string& p) { return errorOf(statPath(p)); }},
    {"lstat", [](const std::string& p) { return errorOf(lstatPath(p)); }},
    {"open", [](const std::string& p) { return errorOf(listNames(p)); }},
    {"open", [](const std::string& p) { return errorOf(FileReader::open(p)); }},
    {"remove", [](const std::string& p) { return errorOf(removeTree(p)); }},
    {"open", [](const std::string& p) { return errorOf(rewriteFile(p, "new")); }, true},
});

TEST(PlatformFs, AMissingEntryIsNotFound) {
  test::TempDir dir;
  for (const PathCall& c : pathCalls) {
    const fs::path missing = dir.path() / "missing";
    // Example: for rewriteFile the path is <dir>/missing/x, and the error must be notFound and
    // name that full path. For every other call it is <dir>/missing.
    const std::string path = (c.creates ? missing / "x" : missing).string();
    auto error = c.call(path);
    ASSERT_TRUE(error) << "case: " << c.operation << " " << path;
    EXPECT_EQ(error->kind, ErrorKind::notFound) << error->message;
    expectNamed(*error, c.operation, path);
  }
}

TEST(PlatformFs, APathWithANulFailsBeforeTheSystemActsOnAShorterOne) {
  test::TempDir dir;
  const std::string victim = dir.file("victim", "kept");
  // The NUL comes right after the name of an existing file. A call that handed the string to the
  // system cut at the NUL would act on victim itself, which the content check below catches for
  // removeTree and rewriteFile.
  const std::string path = victim + std::string(1, '\0') + "x";
  for (const PathCall& c : pathCalls) {
    auto error = c.call(path);
    ASSERT_TRUE(error) << "case: " << c.operation;
    EXPECT_EQ(error->kind, ErrorKind::other) << error->message;
    expectNamed(*error, c.operation, path);
  }
  EXPECT_EQ(contentOf(victim), "kept");  // neither removed nor rewritten

  // makeDirectories is kept out of pathCalls because it makes every missing folder and so has no
  // not-found case. The NUL must still stop it before <dir>/made exists.
  auto made = makeDirectories(dir / "made" + std::string(1, '\0') + "x");
  ASSERT_FALSE(made);
  expectNamed(made.error(), "mkdir", dir / "made" + std::string(1, '\0') + "x");
  EXPECT_FALSE(fs::exists(dir / "made"));
}

TEST(ListNames, SortsTheNamesByTheirUtf8Bytes) {
  test::TempDir dir;
  // The names are listed out of order on purpose.
  const auto names = std::to_array<std::string>({
      "b", "\xC3\xA9t\xC3\xA9", "a", "Z", "C", "folder", "a b", "a.b",
#ifndef _WIN32
      "B",  // a second name differing only in case needs a case-sensitive file system
#endif
  });
  for (const std::string& name : names) {
    // The names are UTF-8, whatever the narrow character set of the system.
    const fs::path path = dir.path() / fs::path(std::u8string(name.begin(), name.end()));
    if (name == "folder") {
      fs::create_directory(path);
    } else {
      std::ofstream(path) << "x";
    }
  }
  auto listed = listNames(dir.path().string());
  ASSERT_TRUE(listed) << listed.error().message;
  // Byte order puts capitals before lower case, and "a" before "a b" before "a.b", since a space
  // (0x20) is below '.' (0x2E). The non-ASCII name comes last because its first byte is above
  // every ASCII byte, and the folder sorts among the files.
  const std::vector<std::string> expected = {
#ifndef _WIN32
      "B",
#endif
      "C", "Z", "a", "a b", "a.b", "b", "folder", "\xC3\xA9t\xC3\xA9",
  };
  EXPECT_EQ(*listed, expected);
}

TEST(ListNames, AnEmptyFolderHasNoNames) {
  test::TempDir dir;
  // An existing empty folder gives an empty list, not an error.
  auto listed = listNames(dir.folder("empty"));
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_TRUE(listed->empty());
}

TEST(ListNames, AFileIsNoFolder) {
  test::TempDir dir;
  const std::string file = dir.file("file.txt");
  // Listing a file fails, and the error names the open operation like the other calls in pathCalls
  // that share it.
  auto listed = listNames(file);
  ASSERT_FALSE(listed);
  expectNamed(listed.error(), "open", file);
}

TEST(MakeDirectories, MakesEveryMissingFolderAndAcceptsExistingOnes) {
  test::TempDir dir;
  // Three calls: the first makes a, b and c, the second finds c already there, and the third is
  // given the TempDir itself. Each must succeed, so an existing folder is not an error.
  const std::string deep = (dir.path() / "a" / "b" / "c").string();
  auto made = makeDirectories(deep);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_TRUE(fs::is_directory(deep));
  made = makeDirectories(deep);
  EXPECT_TRUE(made) << made.error().message;
  made = makeDirectories(dir.path().string());
  EXPECT_TRUE(made) << made.error().message;
}

TEST(MakeDirectories, AFileInTheWayIsAnErrorOfItsOwnKind) {
  test::TempDir dir;
  const std::string file = dir.file("file", "data");
  // The file itself, and the file as a folder above the one asked for.
  for (const std::string& path : {file, (dir.path() / "file" / "sub").string()}) {
    auto made = makeDirectories(path);
    ASSERT_FALSE(made) << "case: " << path;
    // Not "not found": the entry is there, it is just no folder.
    EXPECT_EQ(made.error().kind, ErrorKind::other) << made.error().message;
    // Both paths report the file, not the path asked for: for <dir>/file/sub the message names
    // <dir>/file, the entry in the way.
    expectNamed(made.error(), "mkdir", file);
  }
  // The file must be neither emptied nor replaced by a folder.
  EXPECT_EQ(contentOf(file), "data");
}

TEST(RewriteFile, CreatesAWritableFileWithTheBytes) {
  test::TempDir dir;
  const std::string path = dir / "new.bin";
  // Five bytes holding a NUL and CR LF, built with an explicit length so the NUL is kept. Equality
  // shows that no byte was dropped or translated.
  const std::string bytes("a\0b\r\n", 5);
  auto written = rewriteFile(path, bytes);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(contentOf(path), bytes);
  EXPECT_TRUE(fs::is_regular_file(path));
  EXPECT_NE(fs::status(path).permissions() & fs::perms::owner_write, fs::perms::none);
}

TEST(RewriteFile, RewritesTheSameFileInPlace) {
  test::TempDir dir;
  const std::string path = dir.file("file.txt", std::string(4096, 'o'));
  // A second name for the same file sees the new bytes only when the file itself was
  // rewritten, not replaced by a new one.
  const std::string alias = dir / "alias.txt";
  fs::create_hard_link(path, alias);
  // First a shorter text, then nothing. file_size shows that the old 4096 bytes were cut off, not
  // just overwritten at the start.
  for (const std::string& bytes : {std::string("shorter"), std::string()}) {
    auto written = rewriteFile(path, bytes);
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(contentOf(path), bytes);
    EXPECT_EQ(contentOf(alias), bytes);
    EXPECT_EQ(fs::file_size(path), bytes.size());
  }
}

TEST(RewriteFile, AReadOnlyFileIsAccessDeniedAndKept) {
  test::TempDir dir;
  const std::string path = dir.file("locked.txt", "old");
  // After every write bit is removed, the probe decides whether a refusal can be expected at all.
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  if (writesReadOnlyFiles(path)) GTEST_SKIP() << "this user may write read-only files";
  auto written = rewriteFile(path, "new");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, ErrorKind::accessDenied) << written.error().message;
  expectNamed(written.error(), "open", path);
  // The refusal leaves the old bytes in place.
  EXPECT_EQ(contentOf(path), "old");
}

TEST(RewriteFile, AFolderCannotBeWritten) {
  test::TempDir dir;
  const std::string folder = dir.folder("folder");
  auto written = rewriteFile(folder, "x");
  ASSERT_FALSE(written);
  expectNamed(written.error(), "open", folder);
  // The folder must survive, so a failed rewrite does not remove what is at the path.
  EXPECT_TRUE(fs::is_directory(folder));
}

TEST(RemoveTree, RemovesAFolderWithEverythingInIt) {
  test::TempDir dir;
  // Nested folders, an empty folder, files at two depths and a file without write bits: one call
  // must get through all of them.
  dir.folder("tree/a/b");
  dir.folder("tree/empty");
  dir.file("tree/top.txt");
  dir.file("tree/a/b/deep.txt");
  const std::string readOnly = dir.file("tree/a/read-only.txt");
  fs::permissions(readOnly,
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  auto removed = removeTree(dir / "tree");
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_FALSE(fs::exists(dir / "tree"));
  // The TempDir itself stays; only the named entry goes.
  EXPECT_TRUE(fs::is_directory(dir.path()));
}

TEST(RemoveTree, RemovesALinkInsideAndNotWhatItPointsAt) {
  test::TempDir dir;
  const std::string outside = dir.folder("outside");
  const std::string kept = dir.file("outside/kept.txt", "kept");
  dir.folder("tree/a");
  // The link sits two levels down, so removeTree meets it while walking the tree. kept.txt
  // surviving shows the walk did not descend through the link.
  if (!test::makeSymlink(outside, (dir.path() / "tree" / "a" / "link").string(), true)) {
    GTEST_SKIP() << "symbolic links to folders cannot be made here";
  }
  auto removed = removeTree(dir / "tree");
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_FALSE(fs::exists(dir / "tree"));
  EXPECT_EQ(contentOf(kept), "kept");
}

TEST(RemoveTree, RemovesALinkToAFolderAndNotTheFolder) {
  test::TempDir dir;
  const std::string target = dir.folder("target");
  const std::string kept = dir.file("target/kept.txt", "kept");
  if (!test::makeSymlink(target, dir / "link", true)) {
    GTEST_SKIP() << "symbolic links to folders cannot be made here";
  }
  auto removed = removeTree(dir / "link");
  ASSERT_TRUE(removed) << removed.error().message;
  // symlink_status looks at the link entry itself. Plain fs::exists would follow the link to the
  // target, which still exists.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "link")));
  EXPECT_EQ(contentOf(kept), "kept");
}

TEST(RemoveTree, RemovesAFile) {
  test::TempDir dir;
  const std::string file = dir.file("file.txt");
  auto removed = removeTree(file);
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_FALSE(fs::exists(file));
}

TEST(FileReader, ReadsAFileInPiecesToItsEnd) {
  test::TempDir dir;
  const std::string path = dir.file("digits.txt", "0123456789");
  auto reader = FileReader::open(path);
  ASSERT_TRUE(reader) << reader.error().message;
  // info() describes the opened file itself: 10 bytes, not a folder.
  auto info = reader->info();
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_FALSE(info->isDir);
  EXPECT_EQ(info->size, 10);

  std::string content;
  std::array<char, 4> buffer{};
  // Reads of 4 bytes give 4, 4 and 2, then 0, which ends the loop. The cap of 10 reads stops a
  // reader that never reports the end from looping forever.
  for (int reads = 0; reads < 10; ++reads) {
    auto got = reader->read(buffer);
    ASSERT_TRUE(got) << got.error().message;
    if (*got == 0) break;
    content.append(buffer.data(), *got);
  }
  EXPECT_EQ(content, "0123456789");
  // Another read after the end still succeeds with 0, so the end is a lasting state, not an error.
  auto atEnd = reader->read(buffer);
  ASSERT_TRUE(atEnd) << atEnd.error().message;
  EXPECT_EQ(*atEnd, 0u);
}

TEST(FileReader, OpensAFolderAndSaysItIsOne) {
  test::TempDir dir;
  // Opening a folder succeeds. The caller learns it is one from info(), not from an open error.
  auto reader = FileReader::open(dir.folder("folder"));
  ASSERT_TRUE(reader) << reader.error().message;
  auto info = reader->info();
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_TRUE(info->isDir);
}

}  // namespace
}  // namespace qb::platform
