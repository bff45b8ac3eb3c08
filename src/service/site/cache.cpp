#include "service/site/cache.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/string.hpp>
#include <limits>
#include <span>
#include <utility>

#include "platform/file_ops.h"
#include "platform/paths.h"
#include "platform/private_page.h"
#include "platform/random.h"
#include "platform/sha256.h"
#include "service/reply.h"
#include "service/server.h"
#include "service/site/proxy.h"
#include "service/ascii.h"

namespace qb::service {
namespace {

namespace json = boost::json;

constexpr std::size_t pieceSize = bodyPieceSize;
constexpr char hexDigits[] = "0123456789abcdef";

std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (const std::uint8_t byte : bytes) {
    out += hexDigits[byte >> 4];
    out += hexDigits[byte & 0xF];
  }
  return out;
}

// The site as URL text: scheme, "://", host and port, then the path and anything after it.
std::string siteText(const boost::urls::url& site) {
  std::string text(site.buffer());
  for (std::size_t i = 0; i < site.scheme().size(); ++i) {
    if (text[i] >= 'A' && text[i] <= 'Z') text[i] = static_cast<char>(text[i] - 'A' + 'a');
  }
  return text;
}

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A file's whole content when it holds at most `limit` bytes.
std::optional<std::string> readSmall(platform::FileReader& file, std::size_t limit) {
  std::string out;
  std::array<char, 16 * 1024> piece;
  while (out.size() <= limit) {
    auto n = file.read(piece);
    if (!n) return std::nullopt;
    if (*n == 0) return out;
    out.append(piece.data(), *n);
  }
  return std::nullopt;
}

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
    if (equalsIgnoringAsciiCase(name, kept)) return std::string(kept);
  }
  return std::nullopt;
}

// Every byte outside A-Z a-z 0-9 - . _ ~ as %XX: bytes that are not UTF-8 survive JSON text.
std::string percentEncoded(std::string_view bytes) {
  constexpr char upperHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                       (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += upperHex[byte >> 4];
      out += upperHex[byte & 0xF];
    }
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of percentEncoded text; nullopt for a "%" without two hexadecimal digits.
std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (text.size() - i < 3) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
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
    out.body = BodyStamp{*sizeValue, *fileValue};
  }
  return out;
}

namespace {

// A name for one save's temporary files that no other save uses.
std::string saveId() {
  std::array<std::uint8_t, 8> bytes{};
  if (!platform::randomBytes(std::as_writable_bytes(std::span(bytes)))) {
    // Unpredictable is not needed here, only distinct: the time and the counter make it so.
    static std::atomic<std::uint64_t> counter{0};
    const std::uint64_t mixed = static_cast<std::uint64_t>(nowNs()) ^ (++counter << 48);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      bytes[i] = static_cast<std::uint8_t>(mixed >> (8 * i));
    }
  }
  return hex(bytes);
}

bool isTokenChar(char c) {
  const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return alnum || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

void BodyBytes::append(std::string_view bytes) {
  size_ += bytes.size();
  while (!bytes.empty()) {
    if (pieces_.empty() || pieces_.back().size() == pieceSize) {
      // Whole pieces, so that none is moved as it fills: only the bytes written take memory.
      pieces_.emplace_back();
      pieces_.back().reserve(pieceSize);
    }
    std::string& last = pieces_.back();
    const std::size_t take = std::min(bytes.size(), pieceSize - last.size());
    last.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
  }
}

std::string BodyBytes::text() const {
  std::string out;
  out.reserve(size_);
  for (const std::string& piece : pieces_) out += piece;
  return out;
}

std::string cacheFile(const Server& server, std::string_view key) {
  const std::string hashed = siteText(server.site()) + std::string(key);
  const platform::Sha256Digest digest = platform::sha256(hashed);
  return platform::native_path::join(server.config().CacheDir, hex(std::span(digest).first(16)));
}

std::optional<Cached> loadCache(const Server& server, std::string_view key) {
  if (server.config().CacheDir.empty()) return std::nullopt;
  const std::string base = cacheFile(server, key);
  const std::string metadataPath = base + ".json";

  // Links are never followed and only ordinary files taken: the folder is the user's, but a
  // planted link must not make another file an answer.
  auto metadataFile = platform::FileReader::openRegular(metadataPath);
  if (!metadataFile) return std::nullopt;
  auto metadataInfo = metadataFile->info();
  if (!metadataInfo || metadataInfo->isDir || metadataInfo->special) return std::nullopt;
  auto text = readSmall(*metadataFile, maxMetadata);
  if (!text) return std::nullopt;
  auto metadata = decodeMetadata(*text);
  if (!metadata) return std::nullopt;
  // Only final statuses can be sent again; anything else is no answer to give.
  if (metadata->record.Status < 200 || metadata->record.Status > 999) return std::nullopt;

  auto bodyFile = platform::FileReader::openRegular(base + ".body");
  if (!bodyFile) return std::nullopt;
  auto bodyInfo = bodyFile->info();
  if (!bodyInfo || bodyInfo->isDir || bodyInfo->special || bodyInfo->size < 0) return std::nullopt;
  if (metadata->body) {
    // The body must be the file this metadata was written with, and the metadata still the
    // entry's once the body is open: see the top of cache.h.
    if (bodyInfo->fileId != metadata->body->fileId ||
        static_cast<std::uint64_t>(bodyInfo->size) != metadata->body->size) {
      return std::nullopt;
    }
    auto current = platform::statPath(metadataPath);
    if (!current || current->fileId != metadataInfo->fileId) return std::nullopt;
  }

  (void)platform::setFileTimes(metadataPath, nowNs());
  Cached record = std::move(metadata->record);
  record.body = StoredBody{*std::move(bodyFile), static_cast<std::uint64_t>(bodyInfo->size)};
  return record;
}

void saveCache(const Server& server, std::string_view key, const Cached& record) {
  const std::string& folder = server.config().CacheDir;
  if (folder.empty()) return;
  const auto* bytes = std::get_if<BodyBytes>(&record.body);
  if (bytes == nullptr) return;
  // Readable by the user alone: the answers are the user's browsing.
  if (!platform::makePrivateFolder(folder)) return;
  const std::string base = cacheFile(server, key);
  const std::string id = saveId();
  const std::string bodyTemporary = base + ".body." + id + ".tmp";
  const std::string metadataTemporary = base + ".json." + id + ".tmp";

  std::vector<std::string_view> pieces(bytes->pieces().begin(), bytes->pieces().end());
  auto body = platform::writeNewFile(bodyTemporary, pieces);
  if (!body) return;
  const std::string metadata = encodeMetadata(record, &*body);
  const std::string_view metadataPieces[] = {metadata};
  if (!platform::writeNewFile(metadataTemporary, metadataPieces)) {
    (void)platform::removeFile(bodyTemporary);
    return;
  }
  // The metadata first: until the body follows, a load finds the old body beside metadata that
  // names another file, which is a miss.
  if (!platform::replaceFile(metadataTemporary, base + ".json")) {
    (void)platform::removeFile(metadataTemporary);
    (void)platform::removeFile(bodyTemporary);
    return;
  }
  if (!platform::replaceFile(bodyTemporary, base + ".body")) {
    (void)platform::removeFile(bodyTemporary);
  }
}

bool expired(std::chrono::nanoseconds age) {
  return std::chrono::floor<std::chrono::seconds>(age) > maxEntryAge;
}

void pruneCache(const Server& server) {
  const std::string& folder = server.config().CacheDir;
  if (folder.empty()) return;
  auto names = platform::listNames(folder);
  if (!names) return;
  const std::int64_t now = nowNs();
  for (const std::string& name : *names) {
    if (name.size() < 5 || !name.ends_with(".json")) continue;
    const std::string metadataPath = platform::native_path::join(folder, name);
    auto info = platform::statPath(metadataPath);
    if (!info) continue;
    if (!expired(std::chrono::nanoseconds(now - info->mtimeNs))) continue;
    const std::string base = name.substr(0, name.size() - 5);
    (void)platform::removeFile(metadataPath);
    (void)platform::removeFile(platform::native_path::join(folder, base + ".body"));
  }
}

std::string canonicalHeaderName(std::string_view name) {
  std::string out(name);
  for (const char c : out) {
    if (!isTokenChar(c)) return out;
  }
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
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
    if (!validUtf8(value)) rawHeaders[name] = percentEncoded(value);
  }
  json::object object;
  object["status"] = record.Status;
  object["headers"] = std::move(headers);
  object["etag"] = record.ETag;
  if (!rawHeaders.empty()) object["rawHeaders"] = std::move(rawHeaders);
  if (!validUtf8(record.ETag)) object["rawEtag"] = percentEncoded(record.ETag);
  if (body != nullptr) {
    json::object stamp;
    stamp["size"] = static_cast<std::uint64_t>(body->size);
    stamp["file"] = body->fileId;
    object["body"] = std::move(stamp);
  }
  return encodeJSON(object);
}

void serveCached(ResponseWriter& w, const Request& r, Cached& record) {
  for (const auto& [name, value] : record.Headers)
    w.headers().set(canonicalHeaderName(name), value);
  const bool hasBody = record.Status != 204 && record.Status != 304;
  auto* stored = std::get_if<StoredBody>(&record.body);
  const std::uint64_t size = stored ? stored->size : std::get<BodyBytes>(record.body).size();
  // Framing: a stored body of any size goes out with its length instead of in chunks.
  if (hasBody) w.headers().set("Content-Length", std::to_string(size));
  w.writeHeader(record.Status);
  if (r.method == "HEAD" || !hasBody) return;
  if (stored != nullptr) {
    w.writeFile(stored->file, stored->size);
    return;
  }
  // In slices that the server sends on without gathering them in a buffer of its own.
  constexpr std::size_t slice = 64 * 1024;
  for (const std::string& piece : std::get<BodyBytes>(record.body).pieces()) {
    for (std::size_t at = 0; at < piece.size(); at += slice) {
      if (!w.write(std::string_view(piece).substr(at, slice))) return;
    }
  }
}

}  // namespace qb::service
