#pragma once

// The settings both processes share, kept in the registry under the product's key. Nothing is
// cached: every operation opens its key, does its work and closes it again, so each process
// sees the latest values any process wrote. The last writer wins.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/error.h"

namespace qb::settings {

// The remembered left side of a comparison.
struct Left {
  std::string Path;  // absolute path
  bool IsDir = false;
};

struct ServerSettings {
  int port = 0;
  std::string secret;
};

// Origin of the product website when no "Site" value overrides it.
inline constexpr std::string_view defaultSite = QB_DEFAULT_SITE;

// The three key paths the program owns, relative to HKEY_CURRENT_USER. Holds no handle.
struct Store {
  std::string Classes = "Software\\Classes";
  std::string State = "Software\\Quillbright";
  std::string Uninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quillbright";

  // The stored left side, or nullopt when none is stored or its values are unusable. Fails only
  // when an existing State key cannot be opened.
  Result<std::optional<Left>> LoadLeft() const;
  // Stores `left`, or with nullopt clears the stored one (an absent value is no error).
  Status SaveLeft(const std::optional<Left>& left) const;
  // The service's port and control secret, creating and storing missing or unusable ones first:
  // a missing port, one of another type or outside 1024..65535 is replaced by randomPort(), a
  // missing secret, one of another type or shorter than 32 bytes by randomHex(32). Any other
  // read error is returned and nothing is written. After creating a value it reads the pair back
  // and returns what is stored, not what it wrote. The reads and writes are one RegKey::update:
  // on the Linux hive a second process sees the first one's values and creates nothing, and a
  // failed write of the secret takes back the new port. On Windows they follow one another, a
  // new port stays stored when storing the secret fails, and a read-back that falls between
  // another process's two writes can still see a mixed pair; callers that read the settings
  // again on every attempt get the final pair.
  Result<ServerSettings> ServerConfig() const;
  // Stores the port (its low 32 bits) as the service's port.
  Status SetPort(std::int64_t port) const;
  // The website origin without trailing slashes; defaultSite when the value is missing, empty or
  // unreadable. A value made only of slashes gives "". Never fails.
  std::string Site() const;
  // Removes the State key with everything under it.
  Status DeleteState() const;
};

// Deletes the key at `path` below HKEY_CURRENT_USER with all its subkeys. A missing key is no
// error.
Status deleteTree(const std::string& path);

}  // namespace qb::settings
