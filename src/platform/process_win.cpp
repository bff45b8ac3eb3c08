#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <memory>

#include "platform/command_line.h"
#include "platform/process.h"
#include "platform/win_error.h"

namespace qb::platform {

namespace {

std::vector<std::string>& rememberedCommandLine() {
  static std::vector<std::string> commandLine;
  return commandLine;
}

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// Whether `text` holds a NUL, which the system would take for the end of the string.
bool holdsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The null device, opened so that a started program can inherit it as a standard stream.
UniqueHandle openNullDevice() {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE handle =
      ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return UniqueHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

// A thread attribute list that lets a new process inherit exactly `handles`, so that the
// service's sockets and other inheritable handles of this process never leak into it.
class InheritOnly {
 public:
  explicit InheritOnly(HANDLE* handles, std::size_t count) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_ = std::make_unique<char[]>(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    if (!::InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
      list_ = nullptr;
      return;
    }
    if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                     count * sizeof(HANDLE), nullptr, nullptr)) {
      ::DeleteProcThreadAttributeList(list_);
      list_ = nullptr;
    }
  }
  ~InheritOnly() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }
  InheritOnly(const InheritOnly&) = delete;
  InheritOnly& operator=(const InheritOnly&) = delete;

  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::unique_ptr<char[]> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace

std::vector<std::string> commandLine(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i) {
    args.push_back(toUtf8(argv[i]));
  }
  rememberedCommandLine() = args;
  return args;
}

std::vector<std::string> commandLine(int, char**) {
  // main()'s argv is in the ANSI code page and loses what it cannot show; the UTF-16 command
  // line has every character.
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  auto args = commandLine(argc, argv);
  if (argv != nullptr) ::LocalFree(argv);
  return args;
}

std::string programName() {
  const auto& args = rememberedCommandLine();
  return args.empty() ? std::string() : args.front();
}

Result<std::string> executablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return failLastError("GetModuleFileName");
    // A result that fills the buffer has been cut short.
    if (length < buffer.size()) {
      buffer.resize(length);
      return toUtf8(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

Result<std::string> resolveLinks(std::string_view path) {
  const std::string text(path);
  if (holdsNul(text)) return failWin("resolve", text, ERROR_INVALID_NAME);
  // The final path of the file the path leads to, links and junctions followed.
  UniqueHandle file(::CreateFileW(toWide(text).c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE || file.get() == nullptr) {
    file.release();
    return failLastError("resolve", text);
  }
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFinalPathNameByHandleW(
        file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
    if (length == 0) return failLastError("resolve", text);
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(length + 1);  // the size needed, with its NUL
  }
  // The result carries the \\?\ prefix, which callers and users do not expect.
  std::wstring_view final = buffer;
  if (final.starts_with(L"\\\\?\\UNC\\")) return "\\\\" + toUtf8(final.substr(8));
  if (final.starts_with(L"\\\\?\\")) final.remove_prefix(4);
  return toUtf8(final);
}

std::optional<std::string> getEnv(std::string_view name) {
  if (holdsNul(name)) return std::nullopt;
  const std::wstring wideName = toWide(name);
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length =
        ::GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      return toUtf8(value);
    }
    value.resize(length);  // the size needed, with its NUL
  }
}

std::string localAppDataDir() {
  wchar_t* folder = nullptr;
  std::string result;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &folder))) {
    result = toUtf8(folder);
  }
  ::CoTaskMemFree(folder);
  return result;
}

Status startDetached(std::string_view exe, const std::vector<std::string>& args) {
  const std::string name(exe);
  // A NUL would cut the command line short; a double quote cannot be part of a Windows path
  // and would end the quoted program name early.
  if (holdsNul(name) || name.find('"') != std::string::npos) {
    return failWin("start", name, ERROR_INVALID_NAME);
  }
  for (const auto& arg : args) {
    if (holdsNul(arg)) return failWin("start", name, ERROR_INVALID_PARAMETER);
  }
  std::wstring line = toWide(windowsCommandLine(name, args));

  UniqueHandle nullDevice = openNullDevice();
  if (!nullDevice) return failLastError("start", name);
  HANDLE inherited[] = {nullDevice.get()};
  InheritOnly inheritOnly(inherited, 1);
  if (inheritOnly.get() == nullptr) return failLastError("start", name);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  startup.StartupInfo.wShowWindow = SW_HIDE;
  startup.StartupInfo.hStdInput = nullDevice.get();
  startup.StartupInfo.hStdOutput = nullDevice.get();
  startup.StartupInfo.hStdError = nullDevice.get();
  startup.lpAttributeList = inheritOnly.get();

  PROCESS_INFORMATION started{};
  const DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | EXTENDED_STARTUPINFO_PRESENT;
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                        &startup.StartupInfo, &started)) {
    return failLastError("start", name);
  }
  // The program outlives this one; nothing here waits for it.
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return {};
}

}  // namespace qb::platform
