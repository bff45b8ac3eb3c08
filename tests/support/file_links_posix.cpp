/*
 * Linux versions of the file helpers; each is a single system call, and a zero return means
 * success.
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/file_links.h"

namespace qb::test {

bool setModifiedTime(const std::string& path, std::int64_t ns) {
  // UTIME_OMIT leaves the access time unchanged; 1'500'000'000 ns becomes 1 s and 0 ns, and
  // 1'500'000'001 ns becomes 1 s and 500'000'001 ns.
  const timespec times[2] = {
      {.tv_sec = 0, .tv_nsec = UTIME_OMIT},
      {.tv_sec = static_cast<time_t>(ns / 1'000'000'000), .tv_nsec = ns % 1'000'000'000},
  };
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// The folder flag is not needed here, because a POSIX link is the same for files and folders.
bool makeSymlink(const std::string& target, const std::string& link, bool) {
  return ::symlink(target.c_str(), link.c_str()) == 0;
}

bool exchangeNames(const std::string& folder, const std::string& a, const std::string& b) {
  return ::renameat2(AT_FDCWD, (folder + "/" + a).c_str(), AT_FDCWD, (folder + "/" + b).c_str(),
                     RENAME_EXCHANGE) == 0;
}

}  // namespace qb::test
