// RegistryChanges (platform/registry_changes.h) on Windows: a change notification on
// HKEY_CURRENT_USER\Software, looked at without waiting.

#include <windows.h>

#include "platform/registry_changes.h"

namespace qb::platform {
namespace {

// The registration outlives the thread that made it (Windows 8 and later); where the flag is
// refused, a registration ends with its thread, which signals the event: a look that says yes.
constexpr DWORD threadAgnostic = 0x10000000L;  // REG_NOTIFY_THREAD_AGNOSTIC
constexpr DWORD watched = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET;

}  // namespace

struct RegistryChanges::State {
  HKEY key = nullptr;
  HANDLE event = nullptr;
  bool armed = false;

  // Asks to be told of the next change; false when that cannot be done.
  bool arm() {
    if (key == nullptr || event == nullptr) return false;
    ::ResetEvent(event);
    if (::RegNotifyChangeKeyValue(key, TRUE, watched | threadAgnostic, event, TRUE) ==
        ERROR_SUCCESS) {
      return true;
    }
    return ::RegNotifyChangeKeyValue(key, TRUE, watched, event, TRUE) == ERROR_SUCCESS;
  }
};

RegistryChanges::RegistryChanges() : state_(std::make_unique<State>()) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_NOTIFY, &key) == ERROR_SUCCESS) {
    state_->key = key;
  }
  state_->event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

RegistryChanges::~RegistryChanges() {
  if (state_->key != nullptr) ::RegCloseKey(state_->key);
  if (state_->event != nullptr) ::CloseHandle(state_->event);
}

bool RegistryChanges::changedSinceLastLook() {
  State& s = *state_;
  if (s.armed && ::WaitForSingleObject(s.event, 0) == WAIT_TIMEOUT) return false;
  // Armed again before the caller reads, so that a change after its read is seen next time.
  s.armed = s.arm();
  return true;
}

}  // namespace qb::platform
