#pragma once

// The syntax of paths: lexical rules as pure string functions, with no file system behind them.
// Both sets are compiled and tested everywhere; the native set is the one of the platform the
// program is built for.

#include <string>
#include <string_view>

namespace qb::platform {

namespace windows_path {
// Slashes become backslashes, runs of separators collapse, "." elements go, ".." removes the
// element before it (and is dropped at a root), and no separator stays at the end except in a
// root. A drive ("C:"), UNC share ("\\host\share") or device ("\\?\C:", "\\.\pipe") prefix is
// kept. The empty path gives ".", a bare drive "C:." (the current folder of that drive); a
// relative path never becomes a drive path ("a\..\c:" gives ".\c:").
std::string clean(std::string_view path);
// Joins with one backslash and cleans; after a bare drive ("C:") no backslash is put in, so the
// result stays relative to that drive. Empty elements are skipped; all empty gives "".
std::string join(std::string_view first, std::string_view second);
// The display name: trailing separators removed; a bare drive shows as "C:\"; otherwise the
// part after the last backslash or slash.
std::string baseName(std::string_view path);
// The last element: the part after the last backslash or slash once the volume and the
// separators at the end are removed. A root gives one backslash (C:\ gives \); a path
// with nothing after its volume gives ".".
std::string lastElement(std::string_view path);
}  // namespace windows_path

namespace posix_path {
// As windows_path::clean with "/" as the only separator and no drives.
std::string clean(std::string_view path);
std::string join(std::string_view first, std::string_view second);
// The part after the last "/" once trailing ones are removed; "/" for the root; "" for "".
std::string baseName(std::string_view path);
// The part after the last "/" once the ones at the end are removed; "/" for the root; "." for
// "".
std::string lastElement(std::string_view path);
}  // namespace posix_path

// Whether the system's file names ignore letter case: "A" and "a" in one folder are one entry
// on Windows and two on Linux. A program's file name ends in executableSuffix.
#ifdef _WIN32
namespace native_path = windows_path;
inline constexpr char pathSeparator = '\\';
inline constexpr bool namesIgnoreCase = true;
inline constexpr std::string_view executableSuffix = ".exe";
#else
namespace native_path = posix_path;
inline constexpr char pathSeparator = '/';
inline constexpr bool namesIgnoreCase = false;
inline constexpr std::string_view executableSuffix = "";
#endif

}  // namespace qb::platform
