#include <windows.h>
#include <shellapi.h>

#include "platform/com_win.h"
#include "platform/ui.h"
#include "platform/win_error.h"

namespace qb::platform {

namespace {

constexpr unsigned buttonsMask = 0xF;

// ShellExecuteW returns a value above 32 when it succeeds; anything else is an error code.
constexpr INT_PTR shellExecuteSucceeded = 32;

}  // namespace

int showMessageBox(std::string_view caption, std::string_view text, unsigned style) {
  const int result = ::MessageBoxW(nullptr, toWide(text).c_str(), toWide(caption).c_str(),
                                   style | MB_SETFOREGROUND);
  if (result == IDYES) return idYes;
  // A question closed any other way, or a box that could not be shown, is a "no".
  return (style & buttonsMask) == MB_YESNO ? idNo : idOk;
}

Status openUrl(std::string_view url) {
  if (url.find('\0') != std::string_view::npos) return fail("invalid URL: it contains a NUL");
  ComForShell com;
  ::SetLastError(ERROR_SUCCESS);
  const auto result = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", toWide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result > shellExecuteSucceeded) return {};
  DWORD error = ::GetLastError();
  // The shell does not always set the last error; its return value is then the only reason,
  // and its small values are the matching system error codes.
  if (error == ERROR_SUCCESS) error = static_cast<DWORD>(result);
  return failWin("open", url, error);
}

std::vector<std::string> preferredUILanguages() {
  ULONG count = 0;
  ULONG size = 0;
  if (!::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) || size == 0) {
    return {};
  }
  std::wstring buffer(size, L'\0');
  if (!::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, buffer.data(), &size)) return {};
  // A list of NUL-terminated names, ended by an empty one.
  std::vector<std::string> names;
  std::wstring_view rest(buffer.data(), std::min<std::size_t>(size, buffer.size()));
  while (!rest.empty() && rest.front() != L'\0') {
    const std::size_t end = std::min(rest.find(L'\0'), rest.size());
    names.push_back(toUtf8(rest.substr(0, end)));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return names;
}

}  // namespace qb::platform
