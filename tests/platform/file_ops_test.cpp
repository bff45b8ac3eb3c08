/*
 * Exercises the file operations on real files in a temporary folder. A file made from pieces must
 * hold them in order, and must report a size and an identity number that agree with a later stat
 * by path and with the info of an open reader. Replacing renames the source over the target, so
 * the target takes the source's number while a reader opened earlier still sees the old content.
 * Removal, and setting the modification time, work on files only, and a missing entry is reported
 * as not found.
 */
#include "platform/file_ops.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace qb::platform {
namespace {

using test::contentOf;

// Reads in 4096-byte chunks until a read gives zero bytes or fails; a failure ends the loop
// quietly, so it shows up only as shorter content.
std::string readAll(FileReader& reader) {
  std::string out;
  std::array<char, 4096> piece;
  for (;;) {
    auto n = reader.read(piece);
    if (!n || *n == 0) return out;
    out.append(piece.data(), *n);
  }
}

TEST(WriteNewFile, WritesThePiecesAndGivesTheFileItWrote) {
  test::TempDir dir;
  const std::string path = dir / "new.bin";
  const std::string big(300'000, 'b');
  // An empty piece and a 300,000-byte piece check that pieces of any size, zero included, are
  // written in order.
  const std::array<std::string_view, 4> pieces = {"first,", "", big, ",last"};
  auto written = writeNewFile(path, pieces);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(contentOf(path), "first," + big + ",last");
  // 6 bytes of "first," plus 300,000 plus 5 bytes of ",last" gives 300,011; the empty piece adds
  // nothing.
  EXPECT_EQ(written->size, static_cast<std::int64_t>(6 + big.size() + 5));

  // The number it gives is the one the file keeps, by path and by an open handle, and another
  // file that exists beside it has another.
  auto byPath = statPath(path);
  ASSERT_TRUE(byPath) << byPath.error().message;
  EXPECT_EQ(byPath->fileId, written->fileId);
  auto reader = FileReader::open(path);
  ASSERT_TRUE(reader) << reader.error().message;
  auto byHandle = reader->info();
  ASSERT_TRUE(byHandle) << byHandle.error().message;
  EXPECT_EQ(byHandle->fileId, written->fileId);
  const std::array<std::string_view, 1> other = {"other"};
  auto second = writeNewFile(dir / "second.bin", other);
  ASSERT_TRUE(second) << second.error().message;
  // Two files that exist side by side must never share a number.
  EXPECT_NE(second->fileId, written->fileId);
}

TEST(WriteNewFile, RefusesAnExistingEntryAndLeavesItAlone) {
  test::TempDir dir;
  const std::string existing = dir.file("existing.txt", "kept");
  const std::array<std::string_view, 1> pieces = {"new"};
  auto refused = writeNewFile(existing, pieces);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("create " + existing + ": "))
      << refused.error().message;
  // The refused create must not have truncated or rewritten the existing file.
  EXPECT_EQ(contentOf(existing), "kept");

  // A missing parent folder is reported as not found rather than as a generic failure.
  auto inMissingFolder = writeNewFile((dir.path() / "missing" / "x").string(), pieces);
  ASSERT_FALSE(inMissingFolder);
  EXPECT_TRUE(inMissingFolder.error().isNotFound()) << inMissingFolder.error().message;
}

TEST(ReplaceFile, ReplacesAFileThatAReaderHoldsOpen) {
  test::TempDir dir;
  const std::string target = dir.file("entry", "old content");
  const std::string source = dir.file("entry.tmp", "new content");
  auto before = statPath(source);
  ASSERT_TRUE(before) << before.error().message;
  // The reader is opened before the replace, so it holds the old file across the rename.
  auto reader = FileReader::open(target);
  ASSERT_TRUE(reader) << reader.error().message;

  auto replaced = replaceFile(source, target);
  ASSERT_TRUE(replaced) << replaced.error().message;
  EXPECT_EQ(contentOf(target), "new content");
  EXPECT_FALSE(std::filesystem::exists(source));
  // The renamed file keeps its number; the reader goes on with what it opened.
  auto after = statPath(target);
  ASSERT_TRUE(after) << after.error().message;
  // After the rename the target is the source's file, so its number is the one taken from the
  // source beforehand.
  EXPECT_EQ(after->fileId, before->fileId);
  EXPECT_EQ(readAll(*reader), "old content");
}

TEST(ReplaceFile, CreatesTheTargetAndReportsAMissingSource) {
  test::TempDir dir;
  const std::string source = dir.file("a.tmp", "data");
  ASSERT_TRUE(replaceFile(source, dir / "a"));
  EXPECT_EQ(contentOf(dir / "a"), "data");

  // With no source, the rename fails as not found and names the source path; the existing target
  // keeps its data.
  auto missing = replaceFile(dir / "none.tmp", dir / "a");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().isNotFound()) << missing.error().message;
  EXPECT_TRUE(missing.error().message.starts_with("rename " + (dir / "none.tmp") + ": "))
      << missing.error().message;
  EXPECT_EQ(contentOf(dir / "a"), "data");
}

TEST(RemoveFile, RemovesFilesOnly) {
  test::TempDir dir;
  const std::string file = dir.file("gone.txt");
  ASSERT_TRUE(removeFile(file));
  EXPECT_FALSE(std::filesystem::exists(file));

  auto missing = removeFile(file);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().isNotFound()) << missing.error().message;

  const std::string folder = dir.folder("kept.json");
  // A folder is refused even when its name looks like a file's, and it stays in place.
  EXPECT_FALSE(removeFile(folder));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST(SetFileTimes, SetsTheModificationTime) {
  test::TempDir dir;
  const std::string file = dir.file("timed.txt");
  struct Case {
    std::string name;
    std::int64_t ns;
  };
  // Nanoseconds since the epoch, each a multiple of 100 so that both platforms can store them
  // without rounding.
  const auto cases = std::to_array<Case>({
      // Times Windows keeps exactly, in 100-nanosecond steps.
      {"recent", 1'700'000'000'123'456'700},
      {"long ago", 946'684'799'000'000'000},
  });
  for (const auto& c : cases) {
    ASSERT_TRUE(setFileTimes(file, c.ns)) << "case: " << c.name;
    auto info = statPath(file);
    ASSERT_TRUE(info) << "case: " << c.name;
    EXPECT_EQ(info->mtimeNs, c.ns) << "case: " << c.name;
  }
  auto missing = setFileTimes(dir / "missing", 0);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().isNotFound()) << missing.error().message;
}

}  // namespace
}  // namespace qb::platform
