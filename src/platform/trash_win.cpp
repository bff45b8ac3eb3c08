#include "platform/trash_win.h"

#include <windows.h>
#include <shellapi.h>

#include <cstddef>
#include <mutex>

#include "platform/com_win.h"
#include "platform/trash.h"
#include "platform/wide_win.h"
#include "platform/win_error.h"

namespace qb::platform {

namespace {

// The record must have the 64-bit Windows SDK's layout, which the shell reads.
static_assert(sizeof(void*) != 8 ||
              (sizeof(SHFILEOPSTRUCTW) == 56 && offsetof(SHFILEOPSTRUCTW, fFlags) == 32 &&
               offsetof(SHFILEOPSTRUCTW, fAnyOperationsAborted) == 36));

// FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO | FOF_NOERRORUI: no progress window, no
// question, no error window, and the item is kept in the Recycle Bin.
constexpr FILEOP_FLAGS recycleFlags = 0x0454;
static_assert(recycleFlags == (FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO | FOF_NOERRORUI));

using ShFileOperationW = int(WINAPI*)(LPSHFILEOPSTRUCTW);

// SHFileOperationW, or the error code of the failed binding.
struct ShellBinding {
  ShFileOperationW call = nullptr;
  DWORD error = ERROR_SUCCESS;
};

// Bound at the first deletion and kept for the life of the process (the module is never
// released); a static's initialisation runs once even when deletions arrive together. shell32
// comes from the System32 folder only, never from the program's folder or the search path.
const ShellBinding& shellBinding() {
  static const ShellBinding binding = [] {
    HMODULE shell = ::LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (shell == nullptr) return ShellBinding{nullptr, ::GetLastError()};
    const FARPROC procedure = ::GetProcAddress(shell, "SHFileOperationW");
    if (procedure == nullptr) return ShellBinding{nullptr, ::GetLastError()};
    // Through a procedure type without parameters, which GCC accepts as a cast between
    // unrelated procedure types.
    return ShellBinding{reinterpret_cast<ShFileOperationW>(reinterpret_cast<void (*)()>(procedure)),
                        ERROR_SUCCESS};
  }();
  return binding;
}

}  // namespace

Result<std::wstring> shellSourceList(std::string_view path) {
  // The shell would take the NUL for the end of the path and delete a shorter one.
  if (path.find('\0') != std::string_view::npos) return fail("invalid path: it contains a NUL");
  std::wstring list = toWide(path);
  list.push_back(L'\0');  // the end of the path
  list.push_back(L'\0');  // the empty item that ends the list
  return list;
}

std::string systemMessage(std::uint32_t code) {
  constexpr DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  wchar_t* buffer = nullptr;
  DWORD length =
      ::FormatMessageW(flags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                       reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0) {
    buffer = nullptr;
    length =
        ::FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  }
  if (length == 0) return "winapi error #" + std::to_string(code);
  std::wstring_view text(buffer, length);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n')) text.remove_suffix(1);
  std::string message = toUtf8(text);
  ::LocalFree(buffer);
  return message;
}

Status moveToTrash(std::string_view path) {
  auto list = shellSourceList(path);
  if (!list) return std::unexpected(std::move(list.error()));
  const ShellBinding& shell = shellBinding();
  if (shell.call == nullptr) {
    // Reported as a failure of the service, not as a missing or refused item.
    return fail("the Recycle Bin is not available: " + winErrorText(shell.error));
  }
  SHFILEOPSTRUCTW operation{};
  operation.wFunc = FO_DELETE;
  operation.pFrom = list->c_str();
  operation.fFlags = recycleFlags;
  // Runs on this thread and returns when the shell has finished; the flags keep it windowless.
  // The shell's file operations expect an apartment thread and are not made to run side by
  // side (under Wine, four at once from fresh threads hung), so deletions take turns.
  static std::mutex oneAtATime;
  int result = 0;
  {
    ComForShell com;
    std::lock_guard lock(oneAtATime);
    result = shell.call(&operation);
  }
  // The list starts with the path and its NUL. GetFileAttributesW does not follow links: a link
  // left behind would be found itself.
  const wchar_t* item = list->c_str();
  return judgeShellDelete(
      ShellDeleteReport{static_cast<std::uint32_t>(result), operation.fAnyOperationsAborted != 0},
      systemMessage, [item] { return ::GetFileAttributesW(item) != INVALID_FILE_ATTRIBUTES; });
}

}  // namespace qb::platform
