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

  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  // Closes now; false when closing fails (GetLastError tells why).
  bool close() { return ::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != 0; }

 private:
  HANDLE handle_;
};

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
