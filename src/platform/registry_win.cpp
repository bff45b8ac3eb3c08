// The registry on Windows: keys below HKEY_CURRENT_USER through the wide API, every handle in an
// owner that closes it on every way out. Errors read "registry: <op> <what>: <system text>", as
// on the Linux hive.

#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/registry.h"
#include "platform/wide_win.h"
#include "platform/win_error.h"

namespace qb::platform {

namespace {

// The most data one read of a string takes. Settings are short; a larger value is refused
// rather than held in memory.
constexpr DWORD maxValueBytes = 1024 * 1024;
// Reads of a value whose size keeps changing between asking for it and reading it.
constexpr int readAttempts = 8;
// A key name has at most 255 characters; one more for the terminating NUL.
constexpr DWORD maxKeyNameChars = 256;

struct KeyCloser {
  void operator()(HKEY key) const { ::RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

// "registry: <op> <what>: <the system's text>", with the kind the code means. A handle whose key
// was deleted meets ERROR_KEY_DELETED, which counts as a missing key, as on the Linux hive.
std::unexpected<Error> failReg(std::string_view op, std::string_view what, LSTATUS code) {
  auto failure = failWin("registry: " + std::string(op), what, static_cast<DWORD>(code));
  if (code == ERROR_KEY_DELETED) failure.error().kind = ErrorKind::notFound;
  return failure;
}

// "registry: <op> <what>: <reason>" for failures that have no system code.
std::unexpected<Error> failRegText(std::string_view op, std::string_view what,
                                   std::string_view reason) {
  return fail("registry: " + std::string(op) + " " + std::string(what) + ": " +
              std::string(reason));
}

std::string valuePath(std::string_view keyPath, std::string_view name) {
  return std::string(keyPath) + "\\" + std::string(name);
}

// True when the path or one of its elements is empty. The system would read "A\\" as "A" and
// "" as HKEY_CURRENT_USER itself; such paths are refused, as on the Linux hive.
bool hasEmptyElement(std::string_view path) {
  return path.empty() || path.front() == '\\' || path.back() == '\\' ||
         path.find("\\\\") != std::string_view::npos;
}

REGSAM rights(RegAccess access) {
  switch (access) {
    case RegAccess::queryValues:
      return KEY_QUERY_VALUE;
    case RegAccess::read:
      return KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS;
    case RegAccess::write:
      break;
  }
  return KEY_ALL_ACCESS;
}

bool hasData(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_DWORD || type == REG_QWORD;
}

// True for a number whose data has another size than its type's.
bool misshapenNumber(DWORD type, DWORD size) {
  return (type == REG_DWORD && size != sizeof(std::uint32_t)) ||
         (type == REG_QWORD && size != sizeof(std::uint64_t));
}

// The little-endian number in `bytes`.
std::uint64_t littleEndian(std::span<const std::uint8_t> bytes) {
  std::uint64_t number = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) number = (number << 8) | bytes[i];
  return number;
}

// A value of type `type` with no data.
RegValue typeOnly(DWORD type) {
  return RegValue{.type = static_cast<RegType>(type), .text = {}, .number = 0};
}

// The value of type `type` whose data is `bytes`: a string, or a number of its type's size.
RegValue decode(DWORD type, std::span<const std::uint8_t> bytes) {
  RegValue value = typeOnly(type);
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
      // An odd last byte is no whole character and is dropped.
      std::wstring wide(bytes.size() / sizeof(wchar_t), L'\0');
      std::memcpy(wide.data(), bytes.data(), wide.size() * sizeof(wchar_t));
      // Stored with one terminating NUL as a rule, but the system does not insist on it.
      if (!wide.empty() && wide.back() == L'\0') wide.pop_back();
      value.text = toUtf8(wide);
      break;
    }
    case REG_DWORD:
    case REG_QWORD:
      value.number = littleEndian(bytes);
      break;
  }
  return value;
}

Result<RegValue> readValue(HKEY key, std::string_view keyPath, std::string_view name) {
  const std::wstring wideName = toWide(name);
  // The first pass asks for the type and size only; a value that grows before it is read is
  // asked for again with the size it has then.
  std::vector<std::uint8_t> data;
  for (int attempt = 0; attempt < readAttempts; ++attempt) {
    DWORD type = REG_NONE;
    DWORD size = static_cast<DWORD>(data.size());
    std::uint8_t* buffer = data.empty() ? nullptr : data.data();
    const LSTATUS rc = ::RegQueryValueExW(key, wideName.c_str(), nullptr, &type, buffer, &size);
    if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) {
      return failReg("read", valuePath(keyPath, name), rc);
    }
    // Neither other types nor misshapen numbers have data to read.
    if (!hasData(type) || misshapenNumber(type, size)) return typeOnly(type);
    if (rc == ERROR_SUCCESS && (buffer != nullptr || size == 0)) {
      return decode(type, std::span<const std::uint8_t>(data.data(), size));
    }
    if (size > maxValueBytes) {
      return failRegText("read", valuePath(keyPath, name), "the value is larger than 1 MiB");
    }
    data.resize(size);
  }
  return failRegText("read", valuePath(keyPath, name), "the value kept changing while read");
}

Status writeValue(HKEY key, std::string_view keyPath, std::string_view name,
                  const RegValue& value) {
  const std::wstring wideName = toWide(name);
  const auto type = static_cast<DWORD>(value.type);
  LSTATUS rc = ERROR_SUCCESS;
  switch (value.type) {
    case RegType::sz:
    case RegType::expandSz: {
      const std::wstring text = toWide(value.text);
      // With its terminating NUL, which c_str() holds.
      const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
      if (bytes > MAXDWORD) {
        return failRegText("write", valuePath(keyPath, name), "the value is too large");
      }
      rc = ::RegSetValueExW(key, wideName.c_str(), 0, type,
                            reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>(bytes));
      break;
    }
    case RegType::dword:
    case RegType::qword: {
      const std::size_t size =
          value.type == RegType::dword ? sizeof(std::uint32_t) : sizeof(std::uint64_t);
      std::array<BYTE, sizeof(std::uint64_t)> bytes{};
      for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<BYTE>(value.number >> (8 * i));
      rc = ::RegSetValueExW(key, wideName.c_str(), 0, type, bytes.data(), static_cast<DWORD>(size));
      break;
    }
    default:
      rc = ::RegSetValueExW(key, wideName.c_str(), 0, type, nullptr, 0);
      break;
  }
  if (rc != ERROR_SUCCESS) return failReg("write", valuePath(keyPath, name), rc);
  return {};
}

}  // namespace

struct RegKey::Impl {
  UniqueKey key;
  const std::string path;
  const RegAccess access;
};

RegKey::RegKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RegKey::RegKey(RegKey&&) noexcept = default;
RegKey& RegKey::operator=(RegKey&&) noexcept = default;
RegKey::~RegKey() = default;

Result<RegKey> RegKey::open(std::string_view path, RegAccess access) {
  if (hasEmptyElement(path)) return failRegText("open", path, "bad key path");
  HKEY raw = nullptr;
  const LSTATUS rc =
      ::RegOpenKeyExW(HKEY_CURRENT_USER, toWide(path).c_str(), 0, rights(access), &raw);
  if (rc != ERROR_SUCCESS) return failReg("open", path, rc);
  return RegKey(std::make_unique<Impl>(UniqueKey(raw), std::string(path), access));
}

Result<RegKey> RegKey::create(std::string_view path) {
  if (hasEmptyElement(path)) return failRegText("create", path, "bad key path");
  HKEY raw = nullptr;
  const LSTATUS rc =
      ::RegCreateKeyExW(HKEY_CURRENT_USER, toWide(path).c_str(), 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &raw, nullptr);
  if (rc != ERROR_SUCCESS) return failReg("create", path, rc);
  return RegKey(std::make_unique<Impl>(UniqueKey(raw), std::string(path), RegAccess::write));
}

Result<RegValue> RegKey::read(std::string_view name) const {
  return readValue(impl_->key.get(), impl_->path, name);
}

Status RegKey::write(std::string_view name, const RegValue& value) {
  return writeValue(impl_->key.get(), impl_->path, name, value);
}

Status RegKey::update(const std::vector<std::string_view>& names, const RegDecide& decide) {
  // Refused before anything is read, as on the Linux hive; the writes would be refused anyway.
  if (impl_->access != RegAccess::write) return failReg("update", impl_->path, ERROR_ACCESS_DENIED);
  std::vector<Result<RegValue>> found;
  found.reserve(names.size());
  for (std::string_view name : names) found.push_back(read(name));
  auto writes = decide(found);
  if (!writes) return std::unexpected(writes.error());
  for (const RegWrite& w : *writes) {
    if (auto written = write(w.name, w.value); !written) return written;
  }
  return {};
}

Status RegKey::deleteValue(std::string_view name) {
  const LSTATUS rc = ::RegDeleteValueW(impl_->key.get(), toWide(name).c_str());
  if (rc != ERROR_SUCCESS) return failReg("delete", valuePath(impl_->path, name), rc);
  return {};
}

Result<std::vector<std::string>> RegKey::subkeyNames() const {
  std::vector<std::string> names;
  for (DWORD index = 0;; ++index) {
    std::array<wchar_t, maxKeyNameChars> name{};
    DWORD length = maxKeyNameChars;
    const LSTATUS rc = ::RegEnumKeyExW(impl_->key.get(), index, name.data(), &length, nullptr,
                                       nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) return names;
    if (rc != ERROR_SUCCESS) return failReg("list", impl_->path, rc);
    names.push_back(toUtf8(std::wstring_view(name.data(), length)));
  }
}

Status deleteKey(std::string_view path) {
  if (hasEmptyElement(path)) return failRegText("delete", path, "bad key path");
  // The system refuses a key that has subkeys with ERROR_ACCESS_DENIED.
  const LSTATUS rc = ::RegDeleteKeyW(HKEY_CURRENT_USER, toWide(path).c_str());
  if (rc != ERROR_SUCCESS) return failReg("delete", path, rc);
  return {};
}

}  // namespace qb::platform
