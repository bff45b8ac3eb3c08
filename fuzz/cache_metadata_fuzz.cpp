// The cache's metadata reader: whatever a ".json" holds gives a record or nothing, and a record
// written again reads back the same, header bytes included.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "service/site/cache.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto metadata = qb::service::decodeMetadata(text);
  if (!metadata) return 0;
  auto again = qb::service::decodeMetadata(qb::service::encodeMetadata(metadata->record, nullptr));
  if (!again) std::abort();
  if (again->record.Status != metadata->record.Status ||
      again->record.Headers != metadata->record.Headers ||
      again->record.ETag != metadata->record.ETag) {
    std::abort();
  }
  return 0;
}
