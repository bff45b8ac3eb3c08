// RegistryChanges (platform/registry_changes.h) on Linux: the hive's files, looked at by stat.

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/registry_changes.h"
#include "platform/registry_hive_posix.h"

namespace qb::platform {
namespace {

// Longer than any file system's step for modification times: a file whose time lies closer to
// the look than this may be changed again within the same time.
constexpr std::chrono::seconds settleTime{2};

// What a look saw of one file; all zero when it was missing.
struct FileStamp {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::int64_t size = 0;
  std::int64_t mtimeNs = 0;
  std::int64_t ctimeNs = 0;
  bool operator==(const FileStamp&) const = default;
};

std::int64_t nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// A failed stat reads as missing: a hive that cannot be looked at is one that changes, as a
// missing one becoming present does.
FileStamp stampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::int64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

}  // namespace

struct RegistryChanges::State {
  std::string database;  // empty when the hive's place is unknown: every look says yes
  std::string log;
  std::array<FileStamp, 2> seen{};
  bool trusted = false;  // whether `seen` may stand for the next look
};

RegistryChanges::RegistryChanges() : state_(std::make_unique<State>()) {
  if (auto dir = hiveDir()) {
    state_->database = *dir + "/registry.sqlite3";
    state_->log = state_->database + "-wal";
  }
}

RegistryChanges::~RegistryChanges() = default;

bool RegistryChanges::changedSinceLastLook() {
  State& s = *state_;
  if (s.database.empty()) return true;
  const std::array<FileStamp, 2> now{stampOf(s.database), stampOf(s.log)};
  const bool same = s.trusted && now == s.seen;
  s.seen = now;
  const std::int64_t lookedAt = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
  std::int64_t newest = 0;
  for (const FileStamp& stamp : now) newest = std::max(newest, stamp.mtimeNs);
  s.trusted = lookedAt - newest >
              std::chrono::duration_cast<std::chrono::nanoseconds>(settleTime).count();
  return !same;
}

}  // namespace qb::platform
