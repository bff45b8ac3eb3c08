// The path rules that need no file system: which names may be one element of a relative path,
// and the lexical cleaning and joining of both systems' paths. A relative path made of names
// that validName takes never leaves the folder it is joined to.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/path_syntax.h"
#include "service/session_paths.h"

namespace {

namespace platform = qb::platform;

// Whether `path` is `root` or inside it, as cleaned paths with `separator`.
bool inside(const std::string& path, const std::string& root, char separator) {
  if (path == root) return true;
  const std::string prefix = root.ends_with(separator) ? root : root + separator;
  return path.starts_with(prefix);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // Cleaning is settled: a clean path cleans to itself.
  const std::string posixOnce = platform::posix_path::clean(input);
  if (platform::posix_path::clean(posixOnce) != posixOnce) std::abort();
  const std::string windowsOnce = platform::windows_path::clean(input);
  if (platform::windows_path::clean(windowsOnce) != windowsOnce) std::abort();
  (void)platform::posix_path::baseName(input);
  (void)platform::windows_path::baseName(input);
  (void)platform::posix_path::lastElement(input);
  (void)platform::windows_path::lastElement(input);

  // The input as a relative path, "/" between names, as a page sends it.
  std::vector<std::string_view> names;
  bool allValid = true;
  for (std::string_view rest = input;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view name = rest.substr(0, slash);
    names.push_back(name);
    allValid = allValid && qb::service::validName(name);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (!allValid) return 0;
  std::string posix = "/home/user/left";
  std::string windows = "C:\\Users\\user\\left";
  for (const std::string_view name : names) {
    posix = platform::posix_path::join(posix, name);
    windows = platform::windows_path::join(windows, name);
  }
  if (!inside(posix, "/home/user/left", '/')) std::abort();
  if (!inside(windows, "C:\\Users\\user\\left", '\\')) std::abort();
  return 0;
}
