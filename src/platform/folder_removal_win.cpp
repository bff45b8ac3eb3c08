#include <windows.h>

#include <string>

#include "platform/folder_removal.h"
#include "platform/process.h"
#include "platform/win_error.h"

namespace qb::platform {

Status removeFolderLater(std::string_view dir) {
  const std::string interpreter = getEnv("ComSpec").value_or("");
  if (interpreter.empty()) {
    return fail("remove " + std::string(dir) +
                ": the environment variable ComSpec names no command interpreter");
  }
  auto line = windowsRemovalCommandLine(interpreter, dir);
  if (!line) return std::unexpected(line.error());
  std::wstring wideLine = toWide(*line);

  // The system folder as the working folder: the interpreter's own working folder must not be
  // inside the folder it is to remove, and ping is then found there first.
  wchar_t systemFolder[MAX_PATH + 1] = {};
  const UINT length = ::GetSystemDirectoryW(systemFolder, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return failLastError("GetSystemDirectory");

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(nullptr, wideLine.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP, nullptr, systemFolder,
                        &startup, &started)) {
    return failLastError("start", interpreter);
  }
  // The interpreter outlives this program; nothing here waits for it.
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return {};
}

}  // namespace qb::platform
