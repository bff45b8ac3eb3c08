#pragma once

// Replacing a whole file so that a reader finds the old content or the new one, never a part.

#include <string_view>

#include "platform/error.h"

namespace qb::service {

// Writes `data` to `path` + ".tmp" (created, or cut to length zero when it is there, as an
// ordinary file), then renames that over `path`, replacing any file there. Gives the first
// error, of the write or of the rename. The temporary file is left behind when either fails; the
// next write of the same path reuses it. Nothing is flushed to stable storage first.
Status writeAtomic(std::string_view path, std::string_view data);

}  // namespace qb::service
