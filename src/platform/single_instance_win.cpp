#include <windows.h>

#include "platform/single_instance.h"
#include "platform/win_error.h"

namespace qb::platform {

Result<bool> acquireSingleInstance(std::string_view name) {
  const std::string fullName = "Local\\" + std::string(name);
  // A NUL would cut the name short and name another guard.
  if (name.find('\0') != std::string_view::npos) {
    return failWin("CreateMutex", fullName, ERROR_INVALID_NAME);
  }
  // Owned from the start, so the guard is held the moment the mutex exists.
  HANDLE mutex = ::CreateMutexW(nullptr, TRUE, toWide(fullName).c_str());
  const DWORD error = ::GetLastError();
  if (error == ERROR_ALREADY_EXISTS) {
    // Another process made the mutex first; the handle to its mutex is of no use here.
    if (mutex != nullptr) ::CloseHandle(mutex);
    return false;
  }
  if (mutex == nullptr) return failWin("CreateMutex", fullName, error);
  // The handle stays open for the life of the process: that is what holds the guard.
  return true;
}

}  // namespace qb::platform
