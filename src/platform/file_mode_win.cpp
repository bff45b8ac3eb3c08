#include "platform/file_mode.h"

namespace qb::platform {

// Windows runs a file by its extension; there is no permission to add.
Status markExecutable(std::string_view) { return {}; }

}  // namespace qb::platform
