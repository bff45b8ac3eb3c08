#include "settings/store.h"

#include <span>
#include <utility>
#include <vector>

#include "platform/registry.h"
#include "settings/random.h"

namespace qb::settings {

namespace {

using platform::RegAccess;
using platform::RegKey;
using platform::RegType;
using platform::RegValue;
using platform::RegWrite;

constexpr std::string_view leftPathName = "LeftPath";
constexpr std::string_view leftIsDirName = "LeftIsDir";
constexpr std::string_view portName = "Port";
constexpr std::string_view secretName = "Secret";
constexpr std::string_view siteName = "Site";

constexpr std::uint64_t lowestPort = 1024;
constexpr std::uint64_t highestPort = 65535;
constexpr std::size_t shortestSecret = 32;  // bytes of UTF-8; shorter secrets are replaced
constexpr std::size_t newSecretBytes = 32;  // randomHex gives 64 digits
// ServerConfig reads the pair back after creating values; when even that pass finds something to
// create (another process keeps deleting them), the third pass's values are used as written.
constexpr int serverConfigPasses = 3;

// The State key: opened to read its values only, or created if needed and opened for writing.
Result<RegKey> openState(const Store& store, bool forWriting) {
  return forWriting ? RegKey::create(store.State)
                    : RegKey::open(store.State, RegAccess::queryValues);
}

// A REG_SZ or REG_EXPAND_SZ value, not expanded; nullopt when missing, unreadable or of
// another type.
std::optional<std::string> readString(const RegKey& key, std::string_view name) {
  auto value = key.read(name);
  if (!value || (value->type != RegType::sz && value->type != RegType::expandSz)) {
    return std::nullopt;
  }
  return std::move(value->text);
}

// A REG_DWORD or REG_QWORD value; nullopt when missing, unreadable or of another type.
std::optional<std::uint64_t> readNumber(const RegKey& key, std::string_view name) {
  auto value = key.read(name);
  if (!value || (value->type != RegType::dword && value->type != RegType::qword)) {
    return std::nullopt;
  }
  return value->number;
}

RegValue dword(std::uint32_t number) {
  return RegValue{.type = RegType::dword, .text = {}, .number = number};
}

RegValue sz(std::string text) { return RegValue{.type = RegType::sz, .text = std::move(text)}; }

// The value a read found, or nullopt when it is not there; any other read error is returned.
Result<std::optional<RegValue>> found(const Result<RegValue>& read) {
  if (read) return *read;
  if (read.error().isNotFound()) return std::nullopt;
  return std::unexpected(read.error());
}

// The port when the value is an integer from 1024 to 65535.
std::optional<int> usablePort(const std::optional<RegValue>& value) {
  if (!value || (value->type != RegType::dword && value->type != RegType::qword)) {
    return std::nullopt;
  }
  if (value->number < lowestPort || value->number > highestPort) return std::nullopt;
  return static_cast<int>(value->number);
}

// The secret, as stored, when the value is a string of at least 32 bytes.
std::optional<std::string> usableSecret(const std::optional<RegValue>& value) {
  if (!value || (value->type != RegType::sz && value->type != RegType::expandSz)) {
    return std::nullopt;
  }
  if (value->text.size() < shortestSecret) return std::nullopt;
  return value->text;
}

}  // namespace

Result<std::optional<Left>> Store::LoadLeft() const {
  auto key = openState(*this, false);
  if (!key) {
    if (key.error().isNotFound()) return std::nullopt;
    return std::unexpected(key.error());
  }
  auto path = readString(*key, leftPathName);
  if (!path || path->empty()) return std::nullopt;
  const bool isDir = readNumber(*key, leftIsDirName).value_or(0) == 1;
  return Left{.Path = std::move(*path), .IsDir = isDir};
}

Status Store::SaveLeft(const std::optional<Left>& left) const {
  auto key = openState(*this, true);
  if (!key) return std::unexpected(key.error());
  if (!left) {
    // Clearing succeeds whether or not the values were there.
    (void)key->deleteValue(leftPathName);
    (void)key->deleteValue(leftIsDirName);
    return {};
  }
  if (auto written = key->write(leftPathName, sz(left->Path)); !written) return written;
  return key->write(leftIsDirName, dword(left->IsDir ? 1 : 0));
}

Result<ServerSettings> Store::ServerConfig() const {
  auto key = openState(*this, true);
  if (!key) return std::unexpected(key.error());
  ServerSettings settings;
  bool created = false;
  // Takes the usable stored values and gives new ones to write in place of the others. Both are
  // read before anything is written; the update may run this more than once, and each run sets
  // `settings` and `created` anew.
  const auto decide =
      [&](std::span<const Result<RegValue>> stored) -> Result<std::vector<RegWrite>> {
    const auto port = found(stored[0]);
    if (!port) return std::unexpected(port.error());
    const auto secret = found(stored[1]);
    if (!secret) return std::unexpected(secret.error());
    std::vector<RegWrite> writes;
    if (auto usable = usablePort(*port)) {
      settings.port = *usable;
    } else {
      settings.port = randomPort();
      writes.push_back({std::string(portName), dword(static_cast<std::uint32_t>(settings.port))});
    }
    if (auto usable = usableSecret(*secret)) {
      settings.secret = std::move(*usable);
    } else {
      settings.secret = randomHex(newSecretBytes);
      writes.push_back({std::string(secretName), sz(settings.secret)});
    }
    created = !writes.empty();
    return writes;
  };
  // A pass that created a value is followed by one that reads the pair back, so that processes
  // that raced each other all use the pair that ended up stored, not each its own.
  for (int pass = 1;; ++pass) {
    if (auto updated = key->update({portName, secretName}, decide); !updated) {
      return std::unexpected(updated.error());
    }
    if (!created || pass == serverConfigPasses) return settings;
  }
}

Status Store::SetPort(std::int64_t port) const {
  auto key = openState(*this, true);
  if (!key) return std::unexpected(key.error());
  return key->write(portName, dword(static_cast<std::uint32_t>(port)));
}

std::string Store::Site() const {
  auto key = openState(*this, false);
  if (!key) return std::string(defaultSite);
  auto site = readString(*key, siteName);
  if (!site || site->empty()) return std::string(defaultSite);
  while (!site->empty() && site->back() == '/') site->pop_back();
  return std::move(*site);
}

Status Store::DeleteState() const { return deleteTree(State); }

}  // namespace qb::settings
