#pragma once

// Whether steps told not to wait (platform::Wait::never) can answer from memory where a test's
// files lie: on Linux, a file system on a block device with a kernel that has RESOLVE_CACHED and
// RWF_NOWAIT for it; never on Windows. Tests that expect such answers ask this first and expect
// "it would wait" where it says no.

#include <span>
#include <string>

#include "platform/folder.h"

namespace qb::test {

// Reads the file `name` of `folder` once as a worker would, then again without waiting: whether
// that second read was answered.
inline bool readsAnswerFromMemory(const std::string& folder, const std::string& name) {
  using platform::Wait;
  auto warm = platform::Folder::open(folder);
  if (!warm) return false;
  if (auto file = warm->openFile(name)) {
    char byte;
    (void)file->read(std::span(&byte, 1));
  }
  auto cached = platform::Folder::open(folder, Wait::never);
  if (!cached) return false;
  auto file = cached->openFile(name, platform::LastLink::refuse, Wait::never);
  if (!file) return false;
  char byte;
  return file->read(std::span(&byte, 1), Wait::never).has_value();
}

}  // namespace qb::test
