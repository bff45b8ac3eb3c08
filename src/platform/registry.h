#pragma once

// Keys and values below HKEY_CURRENT_USER. Paths use backslashes ("Software\\Quillbright") and,
// as in the Windows registry, key paths and value names compare without regard to letter case.
//
// On Linux the hive is an SQLite database at $XDG_CONFIG_HOME/quillbright/registry.sqlite3
// (~/.config/... by default), shared safely by concurrent processes.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace qb::platform {

// Registry value types, with the numbers Windows gives them.
enum class RegType : std::uint32_t { sz = 1, expandSz = 2, dword = 4, qword = 11 };

struct RegValue {
  RegType type = RegType::sz;
  std::string text;          // REG_SZ and REG_EXPAND_SZ, UTF-8
  std::uint64_t number = 0;  // REG_DWORD and REG_QWORD
};

enum class RegAccess {
  read,   // KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS
  write,  // KEY_ALL_ACCESS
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
  // come back with their type number and no data.
  Result<RegValue> read(std::string_view name) const;
  Status write(std::string_view name, const RegValue& value);
  // A missing value fails with ErrorKind::notFound.
  Status deleteValue(std::string_view name);
  // The names of the direct subkeys, as spelt when they were created.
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
