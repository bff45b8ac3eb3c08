#pragma once

// A link to a folder that the system already has, for the Windows tests: links cannot be made
// there without developer mode or the privilege, and under Wine not at all.

#include <windows.h>

#include <array>
#include <optional>
#include <string>

#include "platform/wide_win.h"

namespace qb::test {

struct ExistingLink {
  std::string folder;  // the folder that holds the link, with a backslash at its end
  std::string name;    // the link's name in it
};

// The junction "Documents and Settings" that Windows keeps on its system drive, or under Wine a
// Linux symbolic link at the top of the Linux file system (drive Z:), such as /bin on a system
// with a merged /usr, which Wine shows as a reparse point. Nothing when none is there.
inline std::optional<ExistingLink> existingFolderLink() {
  wchar_t drive[8] = L"C:";
  ::GetEnvironmentVariableW(L"SystemDrive", drive, 8);
  const auto candidates = std::to_array<ExistingLink>({
      {platform::toUtf8(drive) + "\\", "Documents and Settings"},
      {"Z:\\", "bin"},
      {"Z:\\", "lib"},
  });
  for (const ExistingLink& link : candidates) {
    const DWORD attributes =
        ::GetFileAttributesW(platform::toWide(link.folder + link.name).c_str());
    const DWORD wanted = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & wanted) == wanted) return link;
  }
  return std::nullopt;
}

}  // namespace qb::test
