// The cache's metadata files: the record as JSON text and back, header bytes included.

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/string.hpp>
#include <limits>

#include "base/ascii.h"
#include "base/json_encode.h"
#include "base/utf8.h"
#include "service/raw_name.h"
#include "service/site/cache.h"
#include "service/site/proxy.h"

namespace qb::service {
namespace {

namespace json = boost::json;

// A whole number that is not negative, or nullopt for any other value.
std::optional<std::uint64_t> unsignedValue(const json::value& value) {
  if (value.is_uint64()) return value.get_uint64();
  if (value.is_int64() && value.get_int64() >= 0) {
    return static_cast<std::uint64_t>(value.get_int64());
  }
  return std::nullopt;
}

// The listed spelling of a header the proxy keeps; nullopt for any other name.
std::optional<std::string> keptHeaderName(std::string_view name) {
  for (const std::string_view kept : proxyHeaders) {
    if (base::equalsIgnoringAsciiCase(name, kept)) return std::string(kept);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Metadata> decodeMetadata(std::string_view text) {
  boost::system::error_code ec;
  const json::value parsed = json::parse(text, ec);
  if (ec || !parsed.is_object()) return std::nullopt;
  const json::object& object = parsed.get_object();
  Metadata out;
  if (const json::value* status = object.if_contains("status"); status && !status->is_null()) {
    // Whole numbers only; one past the range of int is no status either.
    if (!status->is_int64() && !status->is_uint64()) return std::nullopt;
    if (status->is_uint64()) return std::nullopt;  // beyond the int64 range
    const std::int64_t value = status->get_int64();
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
      return std::nullopt;
    }
    out.record.Status = static_cast<int>(value);
  }
  for (const char* member : {"headers", "rawHeaders"}) {
    const json::value* headers = object.if_contains(member);
    if (headers == nullptr || headers->is_null()) continue;
    if (!headers->is_object()) return std::nullopt;
    const bool raw = member[0] == 'r';
    for (const auto& field : headers->get_object()) {
      if (!field.value().is_string()) return std::nullopt;
      std::optional<std::string> value = std::string(field.value().get_string());
      if (raw && !(value = percentDecoded(*value))) return std::nullopt;
      // Only what a live answer may carry is sent again, whatever the file says.
      if (auto name = keptHeaderName(field.key())) out.record.Headers[*name] = *std::move(value);
    }
  }
  for (const char* member : {"etag", "rawEtag"}) {
    const json::value* etag = object.if_contains(member);
    if (etag == nullptr || etag->is_null()) continue;
    if (!etag->is_string()) return std::nullopt;
    std::optional<std::string> value = std::string(etag->get_string());
    if (member[0] == 'r' && !(value = percentDecoded(*value))) return std::nullopt;
    out.record.ETag = *std::move(value);
  }
  if (const json::value* body = object.if_contains("body"); body && !body->is_null()) {
    const json::object* stamp = body->if_object();
    if (stamp == nullptr) return std::nullopt;
    const json::value* size = stamp->if_contains("size");
    const json::value* file = stamp->if_contains("file");
    if (size == nullptr || file == nullptr) return std::nullopt;
    const auto sizeValue = unsignedValue(*size);
    const auto fileValue = unsignedValue(*file);
    if (!sizeValue || !fileValue) return std::nullopt;
    out.body = BodyStamp{*sizeValue, *fileValue, std::nullopt};
    if (const json::value* modified = stamp->if_contains("modified")) {
      if (!modified->is_int64()) return std::nullopt;
      out.body->modifiedNs = modified->get_int64();
    }
  }
  return out;
}

std::string encodeMetadata(const Cached& record, const platform::FileInfo* body) {
  // JSON text holds only UTF-8, so a value with other bytes is also kept percent-encoded, in
  // "rawHeaders" or "rawEtag", which a load prefers.
  json::object headers;
  json::object rawHeaders;
  for (const auto& [name, value] : record.Headers) {
    headers[name] = value;
    if (!base::validUtf8(value)) rawHeaders[name] = percentEncoded(value);
  }
  json::object object;
  object["status"] = record.Status;
  object["headers"] = std::move(headers);
  object["etag"] = record.ETag;
  if (!rawHeaders.empty()) object["rawHeaders"] = std::move(rawHeaders);
  if (!base::validUtf8(record.ETag)) object["rawEtag"] = percentEncoded(record.ETag);
  if (body != nullptr) {
    json::object stamp;
    stamp["size"] = static_cast<std::uint64_t>(body->size);
    stamp["file"] = body->fileId;
    stamp["modified"] = body->mtimeNs;
    object["body"] = std::move(stamp);
  }
  return base::encodeJSON(object);
}

}  // namespace qb::service
