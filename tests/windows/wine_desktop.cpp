// Holds Wine's desktop open for a whole test run; started by wine_up in scripts/wine-env.sh.
//
//   wine_desktop <ready file>
//
// Wine starts its desktop process (explorer.exe /desktop) for the first program that needs a
// window, and that process keeps the Unix standard error of the program that started it. Under
// CTest that is a test's output pipe, and CTest waits for the pipe's end, so the test lasts as
// long as the desktop: until a second after the last program with a window ends, which in a
// parallel run can be minutes. This program starts the desktop with its own output, the null
// device, and stays on it until the wineserver ends, so the desktop neither closes nor starts
// again from a test. It shows no window, so the tests that look for windows never see it.
//
// Exit status 1 when the desktop or the ready file cannot be made; otherwise it runs until killed.

#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR readyFile, int) {
  // Wine starts explorer.exe /desktop here, from this process, and waits until it is up.
  if (::GetDesktopWindow() == nullptr) return 1;
  const HANDLE ready = ::CreateFileW(readyFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready == INVALID_HANDLE_VALUE) return 1;
  ::CloseHandle(ready);
  // Every thread of a program on the desktop keeps it open; this one waits for nothing.
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
  }
  return 0;
}
