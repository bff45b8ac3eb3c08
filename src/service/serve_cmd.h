#pragma once

#include <string>
#include <vector>

#include "platform/error.h"
#include "settings/store.h"

namespace qb::service {

// The serve command: parses its flags, takes the single-instance guard, binds the port and runs
// the service until it shuts down. Success also when another instance already runs. A flag error
// is written to standard error with the usage summary before it is returned.
Status serveCmd(const settings::Store& store, const std::vector<std::string>& args);

}  // namespace qb::service
