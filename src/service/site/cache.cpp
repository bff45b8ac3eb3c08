#include "service/site/cache.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <span>
#include <utility>

#include "platform/file_ops.h"
#include "platform/path_syntax.h"
#include "platform/private_page.h"
#include "platform/random.h"
#include "platform/sha256.h"
#include "service/server.h"

namespace qb::service {
namespace {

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
