#pragma once

// The ASCII comparison lives in base; the service's files name it as before.

#include "base/ascii.h"

namespace qb::service {

using base::equalsIgnoringAsciiCase;

}  // namespace qb::service
