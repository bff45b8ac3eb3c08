#pragma once

// COM for the shell calls, which expect their thread to be in a single-threaded apartment.
// Internal to the Windows backends.

#include <windows.h>
#include <objbase.h>

namespace qb::platform {

// Initialises COM on this thread for as long as the object lives, as the shell asks of its
// callers; a thread that already has COM keeps its own setting.
class ComForShell {
 public:
  ComForShell()
      : initialized_(SUCCEEDED(
            ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
  ~ComForShell() {
    if (initialized_) ::CoUninitialize();
  }
  ComForShell(const ComForShell&) = delete;
  ComForShell& operator=(const ComForShell&) = delete;

 private:
  bool initialized_;
};

}  // namespace qb::platform
