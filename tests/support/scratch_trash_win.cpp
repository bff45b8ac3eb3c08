#include <windows.h>

#include "platform/wide_win.h"
#include "support/scratch_trash.h"

namespace qb::test {
namespace {

// Wine's kernel32 tells the Unix path of a Windows path; Windows has no such procedure. The
// result is allocated on the process heap.
using UnixFileName = char*(CDECL*)(const wchar_t*);

UnixFileName wineUnixFileName() {
  HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return nullptr;
  const FARPROC procedure = ::GetProcAddress(kernel, "wine_get_unix_file_name");
  return reinterpret_cast<UnixFileName>(reinterpret_cast<void (*)()>(procedure));
}

}  // namespace

// Wine's Recycle Bin reads XDG_DATA_HOME, a Unix path, from the Windows environment of the
// process when it is first used; a started program inherits the variable with that environment.
// Wine deletes for good, and still reports success, when $XDG_DATA_HOME/Trash does not exist.
std::optional<std::vector<std::pair<std::string, std::string>>> trashEnvironment(
    const std::filesystem::path&, const std::filesystem::path& dataHome) {
  auto unixDataHome = desktopPath(dataHome);
  if (!unixDataHome) return std::nullopt;
  return std::vector<std::pair<std::string, std::string>>{{"XDG_DATA_HOME", *unixDataHome}};
}

std::optional<std::string> desktopPath(const std::filesystem::path& path) {
  const UnixFileName unixFileName = wineUnixFileName();
  if (unixFileName == nullptr) return std::nullopt;
  char* name = unixFileName(path.wstring().c_str());
  if (name == nullptr) return std::nullopt;
  std::string text(name);
  ::HeapFree(::GetProcessHeap(), 0, name);
  return text;
}

}  // namespace qb::test
