#include <openssl/evp.h>

#include <cstdlib>

#include "platform/sha256.h"

namespace qb::platform {

Sha256Digest sha256(std::string_view data) {
  Sha256Digest digest{};
  unsigned int length = 0;
  // EVP_Digest fails only when it cannot allocate its context; there is no digest to give then.
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    std::abort();
  }
  return digest;
}

}  // namespace qb::platform
