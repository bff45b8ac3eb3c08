/*
 * Writes the data to a sibling temporary file, then renames it over the target so readers never
 * see partial content.
 */
#include "service/site/write_atomic.h"

#include <string>

#include "platform/file_ops.h"
#include "platform/fs.h"

namespace qb::service {

Status writeAtomic(std::string_view path, std::string_view data) {
  const std::string temporary = std::string(path) + ".tmp";
  if (auto written = platform::rewriteFile(temporary, data); !written) return written;
  return platform::replaceFile(temporary, path);
}

}  // namespace qb::service
