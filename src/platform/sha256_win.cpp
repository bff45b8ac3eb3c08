#include <windows.h>
#include <bcrypt.h>

#include <cstdlib>
#include <limits>

#include "platform/sha256.h"

namespace qb::platform {

namespace {

// The algorithm provider, opened once and kept for the life of the process: opening one is the
// costly part, and one provider serves any number of threads.
BCRYPT_ALG_HANDLE sha256Provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (!BCRYPT_SUCCESS(
            ::BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      std::abort();
    }
    return handle;
  }();
  return provider;
}

}  // namespace

Sha256Digest sha256(std::string_view data) {
  Sha256Digest digest{};
  // BCryptHash takes at most a ULONG's worth of input; nothing hashed here comes near it. A
  // failure leaves no digest to give, as with OpenSSL on Linux.
  if (data.size() > std::numeric_limits<ULONG>::max()) std::abort();
  const NTSTATUS status = ::BCryptHash(
      sha256Provider(), nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
      static_cast<ULONG>(data.size()), digest.data(), static_cast<ULONG>(digest.size()));
  if (!BCRYPT_SUCCESS(status)) std::abort();
  return digest;
}

}  // namespace qb::platform
