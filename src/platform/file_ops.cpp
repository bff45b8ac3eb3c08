// The whole-file operations built from the others, the same on every system.

#include "platform/file_ops.h"

#include <string>

namespace qb::platform {

Status writeAtomic(std::string_view path, std::string_view data) {
  const std::string temporary = std::string(path) + ".tmp";
  if (auto written = rewriteFile(temporary, data); !written) return written;
  return replaceFile(temporary, path);
}

}  // namespace qb::platform
