/*
 * Compares a presented secret with the service's in time that does not depend on where their bytes
 * differ.
 */
#include "service/secret.h"

namespace qb::service {

bool secretMatches(std::string_view presented, std::string_view secret) {
  if (presented.size() != secret.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < secret.size(); ++i) {
    difference |= static_cast<unsigned char>(presented[i] ^ secret[i]);
  }
  return difference == 0;
}

}  // namespace qb::service
