#pragma once

// What the Windows file-system backends (fs_win.cpp, file_ops_win.cpp) share. Internal to
// src/platform/.

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/fs.h"
#include "platform/fs_common.h"
#include "platform/win_error.h"

namespace qb::platform {

// FILETIME counts 100-nanosecond ticks since 1601-01-01; these are the ticks up to 1970-01-01.
inline constexpr std::int64_t ticksTo1970 = 116'444'736'000'000'000;

// The most one ReadFile or WriteFile call is given, well within a DWORD.
inline constexpr std::size_t maxTransfer = std::size_t{1} << 30;

inline std::int64_t unixNanoseconds(const FILETIME& time) {
  const std::int64_t ticks = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  return (ticks - ticksTo1970) * 100;
}

// Closes its handle on every way out.
class UniqueHandle {
 public:
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  ~UniqueHandle() {
    if (valid()) ::CloseHandle(handle_);
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      if (valid()) ::CloseHandle(handle_);
      handle_ = other.release();
    }
    return *this;
  }
  // Gives the handle up without closing it.
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  // Closes now; false when closing fails (GetLastError tells why).
  bool close() { return ::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != 0; }

 private:
  HANDLE handle_;
};

// Whether a reparse point of this tag is special: every one but a data-deduplication one (an
// ordinary file whose data the system keeps shared) and an AF_UNIX socket.
bool specialTag(DWORD tag);

// What an open handle says of its file, asked without GetFileInformationByHandle: that call
// also asks for the volume's serial number, which Wine answers through its mount manager, a
// round trip to another process that makes each call cost milliseconds.
struct HandleFacts {
  DWORD attributes = 0;
  std::int64_t size = 0;
  std::int64_t mtimeNs = 0;
  std::uint64_t fileId = 0;  // the file index, as GetFileInformationByHandle gives it
};

// False, with GetLastError telling why, when the handle cannot say.
bool handleFacts(HANDLE file, HandleFacts& out);

struct Described {
  FileInfo info;
  bool reparsePoint = false;  // whether the handle itself showed a reparse point
};

// Describes what `file` is open on; `operation` and `path` name a failure.
Result<Described> describe(HANDLE file, std::string_view operation, std::string_view path);

// Writes all of `bytes` to `file` ("write <path>").
inline Status writeAll(HANDLE file, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min(bytes.size(), maxTransfer));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) {
      return failLastError("write", path);
    }
    // A write that makes no progress without an error would loop for ever.
    if (written == 0) return failWin("write", path, ERROR_WRITE_FAULT);
    bytes.remove_prefix(written);
  }
  return {};
}

}  // namespace qb::platform
