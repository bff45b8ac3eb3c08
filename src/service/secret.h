#pragma once

#include <string_view>

namespace qb::service {

// Whether the secret a request presents is the service's. Compares every byte when the lengths
// agree, so the time taken does not tell where the first difference lies.
bool secretMatches(std::string_view presented, std::string_view secret);

}  // namespace qb::service
