#include <string>
#include <vector>

#include "platform/folder_removal.h"
#include "platform/process.h"

namespace qb::platform {

Status removeFolderLater(std::string_view dir) {
  // "$1" is the folder as the shell received it: no character of it is read as shell syntax,
  // and "--" keeps a leading dash from being taken for an option of rm.
  return startDetached("/bin/sh", {"-c", "sleep 2; rm -rf -- \"$1\"", "sh", std::string(dir)});
}

}  // namespace qb::platform
