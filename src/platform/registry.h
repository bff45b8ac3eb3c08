#pragma once

// Keys and values below HKEY_CURRENT_USER. Paths use backslashes ("Software\\Quillbright") and,
// as in the Windows registry, key paths and value names compare without regard to letter case.
//
// On Linux the hive is an SQLite database at $XDG_CONFIG_HOME/quillbright/registry.sqlite3
// (~/.config/... by default), shared safely by concurrent processes. On Windows it is the user's
// own hive, HKEY_CURRENT_USER.
//
// A path with an empty element (empty itself, or with a leading, trailing or doubled backslash)
// is refused by every operation with ErrorKind::other, on both platforms, before the hive is
// touched.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace qb::platform {

// Registry value types, with the numbers Windows gives them.
enum class RegType : std::uint32_t { sz = 1, expandSz = 2, dword = 4, qword = 11 };

// On Windows, strings are stored as UTF-16 with a terminating NUL and read back without one
// (a value stored without it reads the same); text that is not valid UTF-8 is written with
// U+FFFD in place of the bad bytes, where the Linux hive keeps bytes as they are. A REG_DWORD
// whose data is not 4 bytes, or a REG_QWORD whose data is not 8, reads as its type with the
// number 0, as one whose number the Linux hive holds as text or bytes does there.
struct RegValue {
  RegType type = RegType::sz;
  std::string text;          // REG_SZ and REG_EXPAND_SZ, UTF-8, not expanded
  std::uint64_t number = 0;  // REG_DWORD (low 32 bits written) and REG_QWORD
};

// One value that an update writes.
struct RegWrite {
  std::string name;
  RegValue value;
};

// Decides an update: gets the result of reading each requested value, in the order asked for,
// and gives the values to write (none is fine), or an error that ends the update before anything
// is written.
using RegDecide =
    std::function<Result<std::vector<RegWrite>>(std::span<const Result<RegValue>> read)>;

// The rights a key is opened with. Operations that need more fail with ErrorKind::accessDenied.
enum class RegAccess {
  queryValues,  // KEY_QUERY_VALUE: read values only
  read,         // KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS: read values and list subkeys
  write,        // KEY_ALL_ACCESS
};

// An open key; closed when destroyed.
class RegKey {
 public:
  // Opens an existing key. A missing key fails with ErrorKind::notFound.
  static Result<RegKey> open(std::string_view path, RegAccess access);
  // Creates the key and every missing parent (non-volatile), then opens it with full access.
  static Result<RegKey> create(std::string_view path);

  RegKey(RegKey&&) noexcept;
  RegKey& operator=(RegKey&&) noexcept;
  ~RegKey();

  // A missing value fails with ErrorKind::notFound. Values of other types than the four above
  // come back with their type number and no data. On Windows a string whose data is larger than
  // 1 MiB fails with ErrorKind::other.
  Result<RegValue> read(std::string_view name) const;
  // Values of other types than the four above are written with their type number and no data.
  Status write(std::string_view name, const RegValue& value);
  // A missing value fails with ErrorKind::notFound.
  Status deleteValue(std::string_view name);
  // Read-check-write: reads the values `names` as read() does (so a missing one comes as an
  // ErrorKind::notFound error), hands the results to `decide`, then writes what it gives, in that
  // order. The update fails with the first failed write, or with decide's error unchanged; a key
  // opened for reading fails with ErrorKind::accessDenied before anything is read.
  //
  // On the Linux hive all of it is one write transaction (BEGIN IMMEDIATE): no other process
  // or thread writes between the reads and the writes, and a failed write undoes the ones before
  // it. `decide` may then run more than once, as a transaction that meets another connection's
  // lock is run again from its start with fresh reads; only its last run counts, so it should
  // keep its outcome in variables that each run sets anew.
  // The Windows registry has no transactions: there the reads and writes simply follow one
  // another, another process may write in between, and writes before a failed one stay.
  Status update(const std::vector<std::string_view>& names, const RegDecide& decide);
  // The names of the direct subkeys, as spelt when they were created. A key opened with
  // RegAccess::queryValues fails with ErrorKind::accessDenied.
  Result<std::vector<std::string>> subkeyNames() const;

  struct Impl;

 private:
  explicit RegKey(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Deletes a key that has no subkeys, with its values. A missing key fails with
// ErrorKind::notFound; a key that still has subkeys fails with ErrorKind::accessDenied.
Status deleteKey(std::string_view path);

}  // namespace qb::platform
