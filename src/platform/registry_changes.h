#pragma once

// A cheap test of whether the settings below HKEY_CURRENT_USER\Software may have changed, so that
// a value read on every request can be kept between changes instead of read from the hive each
// time.

#include <memory>

namespace qb::platform {

// Looks whether anything below HKEY_CURRENT_USER\Software may have changed since the previous
// look. "No" is only said when nothing did: any change in this or another process since the
// previous look ends, the hive made anew included, makes the next look say "yes". "Yes" may also
// come without a change of interest (another program's settings, a change of the hive's files
// that left the values alone, a look too soon after a change to tell). One object is used by one
// thread at a time.
//
// On Linux it compares the hive file's and its write-ahead log's number, size and times with
// those of the previous look, and trusts the comparison only when the newer modification time
// is some time older than that look, so that a change within the file system's time step is
// never missed. On Windows it waits, without blocking, on a change notification of the key.
class RegistryChanges {
 public:
  RegistryChanges();
  RegistryChanges(const RegistryChanges&) = delete;
  RegistryChanges& operator=(const RegistryChanges&) = delete;
  ~RegistryChanges();

  // True at the first look, and whenever the settings may have changed since the previous one.
  // A caller reads the values it keeps after a true look, never before it.
  bool changedSinceLastLook();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qb::platform
