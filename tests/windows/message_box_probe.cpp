// Finds a message box on the desktop, reports what it shows and presses one of its buttons, as
// a person at the screen would. Used by the end-to-end tests of the Windows program under Wine:
//
//   message_box_probe <yes|no|ok> <timeout in ms> <report file>
//
// The report is one JSON object (UTF-8): {"caption": ..., "text": ..., "buttons": [...]}.
// Exit status 0 when a box was found and the button pressed, 1 when no box appeared in time,
// 2 when the box has no such button, 3 on bad arguments.

#include <windows.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/wide_win.h"

namespace {

using qb::platform::toUtf8;

struct Box {
  HWND window = nullptr;
  std::wstring caption;
  std::wstring text;
  std::vector<std::pair<int, std::wstring>> buttons;  // control id and label
};

std::wstring windowText(HWND window) {
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  const int length = ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<std::size_t>(length > 0 ? length : 0));
  return text;
}

std::wstring className(HWND window) {
  wchar_t name[64] = {};
  ::GetClassNameW(window, name, 64);
  return name;
}

BOOL CALLBACK collectControl(HWND control, LPARAM param) {
  auto* box = reinterpret_cast<Box*>(param);
  const std::wstring kind = className(control);
  if (_wcsicmp(kind.c_str(), L"Button") == 0) {
    box->buttons.emplace_back(::GetDlgCtrlID(control), windowText(control));
  } else if (_wcsicmp(kind.c_str(), L"Static") == 0) {
    // The icon is a static control too, with no text; the message is the one that has some.
    if (std::wstring text = windowText(control); !text.empty()) box->text = std::move(text);
  }
  return TRUE;
}

BOOL CALLBACK findDialog(HWND window, LPARAM param) {
  if (!::IsWindowVisible(window) || className(window) != L"#32770") return TRUE;
  auto* box = reinterpret_cast<Box*>(param);
  box->window = window;
  return FALSE;
}

int buttonId(std::wstring_view press) {
  if (press == L"yes") return IDYES;
  if (press == L"no") return IDNO;
  if (press == L"ok") return IDOK;
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 3;
  const int wanted = buttonId(argv[1]);
  const auto timeout = std::chrono::milliseconds(_wtoi(argv[2]));
  if (wanted == 0 || timeout.count() <= 0) return 3;

  Box box;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    ::EnumWindows(findDialog, reinterpret_cast<LPARAM>(&box));
    if (box.window != nullptr) break;
    if (std::chrono::steady_clock::now() >= deadline) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The box may still be filling in its controls when it first shows.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  box.caption = windowText(box.window);
  ::EnumChildWindows(box.window, collectControl, reinterpret_cast<LPARAM>(&box));

  boost::json::array buttons;
  HWND target = nullptr;
  for (const auto& [id, label] : box.buttons) {
    buttons.emplace_back(toUtf8(label));
    if (id == wanted) target = ::GetDlgItem(box.window, wanted);
  }
  const std::string report =
      boost::json::serialize(boost::json::object{{"caption", toUtf8(box.caption)},
                                                 {"text", toUtf8(box.text)},
                                                 {"buttons", std::move(buttons)}}) +
      "\n";
  if (FILE* out = _wfopen(argv[3], L"wb")) {
    std::fwrite(report.data(), 1, report.size(), out);
    std::fclose(out);
  }
  if (target == nullptr) return 2;
  // A click on the button, in the box brought to the front: the box closes and returns that
  // button's id.
  ::SetForegroundWindow(box.window);
  ::PostMessageW(target, BM_CLICK, 0, 0);
  return 0;
}
