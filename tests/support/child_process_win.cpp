/*
 * Starts the program with CreateProcessW and hands it inheritable handles to the null device and
 * to two temporary files for its standard streams. It keeps the process handle to wait on. The
 * exit status is read once the handle is signalled and kept in status_. running and kill both go
 * through wait, and kill ends a live process with exit code 137, so tests read the same status as
 * on Linux. The destructor kills the process, closes the handle and deletes both files.
 */
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/command_line.h"
#include "platform/wide_win.h"
#include "support/child_process.h"

namespace qb::test {
namespace {

// What kill() makes the program exit with: the status a Linux program killed by SIGKILL has.
constexpr UINT killedStatus = 137;

std::string newOutputPath(const char* what) {
  static int counter = 0;
  wchar_t folder[MAX_PATH + 1];
  // GetTempPathW gives the folder with a trailing backslash and a length that leaves out the
  // terminating null, so the name is appended directly.
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, folder);
  return platform::toUtf8(std::wstring_view(folder, length)) + "qb-child-" +
         std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++counter) + "." + what;
}

HANDLE openInheritable(const std::string& path, DWORD access, DWORD disposition) {
  // CreateProcessW passes inheritable handles to the child when its inherit flag is TRUE.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  // Sharing read, write and delete lets output() read, and the destructor delete, while the child
  // still holds its copies.
  return ::CreateFileW(platform::toWide(path).c_str(), access,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inheritable,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string readAll(const std::string& path) {
  std::ifstream in(std::filesystem::path(platform::toWide(path)), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& args)
    : outPath_(newOutputPath("out")), errPath_(newOutputPath("err")) {
  HANDLE in = openInheritable("NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE out = openInheritable(outPath_, GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE err = openInheritable(errPath_, GENERIC_WRITE, CREATE_ALWAYS);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  std::wstring line =
      platform::toWide(platform::windowsCommandLine(args[0], {args.begin() + 1, args.end()}));
  PROCESS_INFORMATION started{};
  // CreateProcessW may write into its command-line buffer, so it gets the wstring's own storage.
  const BOOL ok = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                   nullptr, &startup, &started);
  // By now the child holds its own copies, so the parent closes its handles; a handle that failed
  // to open is skipped.
  for (HANDLE handle : {in, out, err}) {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
  if (!ok) throw std::runtime_error("cannot start " + args[0]);
  ::CloseHandle(started.hThread);
  handle_ = started.hProcess;
  pid_ = static_cast<int>(started.dwProcessId);
}

ChildProcess::~ChildProcess() {
  kill();
  if (handle_ != nullptr) ::CloseHandle(static_cast<HANDLE>(handle_));
  ::DeleteFileW(platform::toWide(outPath_).c_str());
  ::DeleteFileW(platform::toWide(errPath_).c_str());
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  // The timeout goes to WaitForSingleObject in milliseconds; 0 only checks whether the process has
  // ended.
  if (::WaitForSingleObject(static_cast<HANDLE>(handle_), static_cast<DWORD>(timeout.count())) !=
      WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD code = 0;
  if (::GetExitCodeProcess(static_cast<HANDLE>(handle_), &code)) {
    status_ = static_cast<int>(code);
  }
  return status_;
}

bool ChildProcess::running() { return !wait(std::chrono::milliseconds(0)); }

void ChildProcess::kill() {
  if (running()) {
    ::TerminateProcess(static_cast<HANDLE>(handle_), killedStatus);
    wait(std::chrono::seconds(10));
  }
}

std::string ChildProcess::output() const { return readAll(outPath_); }
std::string ChildProcess::errorOutput() const { return readAll(errPath_); }

}  // namespace qb::test
