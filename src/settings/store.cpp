#include "settings/store.h"

#include <utility>

#include "platform/registry.h"
#include "settings/random.h"

namespace qb::settings {

namespace {

using platform::RegAccess;
using platform::RegKey;
using platform::RegType;
using platform::RegValue;

constexpr std::string_view leftPathName = "LeftPath";
constexpr std::string_view leftIsDirName = "LeftIsDir";
constexpr std::string_view portName = "Port";
constexpr std::string_view secretName = "Secret";
constexpr std::string_view siteName = "Site";

constexpr std::uint64_t lowestPort = 1024;
constexpr std::uint64_t highestPort = 65535;
constexpr std::size_t shortestSecret = 32;  // bytes of UTF-8; shorter secrets are replaced
constexpr std::size_t newSecretBytes = 32;  // randomHex gives 64 digits

// The State key: opened for reading, or created if needed and opened for writing.
Result<RegKey> openState(const Store& store, bool forWriting) {
  return forWriting ? RegKey::create(store.State) : RegKey::open(store.State, RegAccess::read);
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
  // Both are read before anything is written.
  const auto storedPort = readNumber(*key, portName);
  auto storedSecret = readString(*key, secretName);

  ServerSettings settings;
  if (storedPort && *storedPort >= lowestPort && *storedPort <= highestPort) {
    settings.port = static_cast<int>(*storedPort);
  } else {
    settings.port = randomPort();
    auto written = key->write(portName, dword(static_cast<std::uint32_t>(settings.port)));
    if (!written) return std::unexpected(written.error());
  }
  if (storedSecret && storedSecret->size() >= shortestSecret) {
    settings.secret = std::move(*storedSecret);
  } else {
    settings.secret = randomHex(newSecretBytes);
    // A port written above stays stored if this fails.
    if (auto written = key->write(secretName, sz(settings.secret)); !written) {
      return std::unexpected(written.error());
    }
  }
  return settings;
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
