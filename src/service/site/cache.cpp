#include "service/site/cache.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <span>
#include <utility>

#include "base/ascii.h"
#include "base/hex.h"
#include "base/http_syntax.h"
#include "platform/file_ops.h"
#include "platform/path_syntax.h"
#include "platform/private_page.h"
#include "platform/random.h"
#include "platform/sha256.h"

namespace qb::service {

using platform::FileInfo;

namespace {

constexpr std::size_t pieceSize = bodyPieceSize;

// Lower-case hexadecimal digits of the bytes.
std::string hex(std::span<const std::uint8_t> bytes) {
  return base::hexEncode(std::as_bytes(bytes));
}

// The site as URL text: scheme, "://", host and port, then the path and anything after it.
std::string siteText(const boost::urls::url& site) {
  std::string text(site.buffer());
  for (std::size_t i = 0; i < site.scheme().size(); ++i) {
    text[i] = base::toLowerAscii(text[i]);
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

// What the index keeps of one parsed ".json": where the entry lies, the file it was read from and
// what it said.
struct SiteCache::Indexed {
  std::string base;  // the entry's files without their extension
  std::uint64_t fileId = 0;
  std::int64_t size = 0;
  std::int64_t mtimeNs = 0;
  Metadata metadata;
};

namespace {

// What one index entry counts against the index's byte bound, beyond its ".json"'s size and
// its names.
constexpr std::size_t indexOverhead = 256;

// The body of an entry, open, when it is the one the metadata names and the ".json" the
// metadata came from is still in place once the body is open (see cache.h).
std::optional<StoredBody> openBody(const std::string& base, const Metadata& metadata,
                                   const FileInfo& parsedFrom, bool sameTime) {
  std::optional<FileInfo> bodyInfo;
  auto bodyFile = platform::FileReader::openRegular(base + ".body", &bodyInfo);
  if (!bodyFile) return std::nullopt;
  if (!bodyInfo || bodyInfo->isDir || bodyInfo->special || bodyInfo->size < 0) return std::nullopt;
  if (metadata.body &&
      (bodyInfo->fileId != metadata.body->fileId ||
       static_cast<std::uint64_t>(bodyInfo->size) != metadata.body->size ||
       (metadata.body->modifiedNs && bodyInfo->mtimeNs != *metadata.body->modifiedNs))) {
    return std::nullopt;
  }
  // Not following a link: a link put in the ".json"'s place is not the file that was read.
  auto current = platform::lstatPath(base + ".json");
  if (!current || current->isDir || current->special || current->fileId != parsedFrom.fileId) {
    return std::nullopt;
  }
  if (sameTime && (current->size != parsedFrom.size || current->mtimeNs != parsedFrom.mtimeNs)) {
    return std::nullopt;
  }
  return StoredBody{*std::move(bodyFile), static_cast<std::uint64_t>(bodyInfo->size)};
}

}  // namespace

std::size_t SiteCache::costOf(const std::string& hashed, const Indexed& entry) {
  return static_cast<std::size_t>(entry.size) + hashed.size() + entry.base.size() + indexOverhead;
}

SiteCache::SiteCache(std::string dir, SiteCacheLimits limits)
    : dir_(std::move(dir)), limits_(limits) {}

std::string SiteCache::file(const boost::urls::url& site, std::string_view key) const {
  return fileOf(siteText(site) + std::string(key));
}

std::string SiteCache::fileOf(std::string_view hashed) const {
  const platform::Sha256Digest digest = platform::sha256(hashed);
  return platform::native_path::join(dir_, hex(std::span(digest).first(16)));
}

SiteCache::Known SiteCache::find(const std::string& name) {
  std::lock_guard lock(mu_);
  auto found = index_.find(name);
  if (found == index_.end()) return nullptr;
  recent_.splice(recent_.begin(), recent_, found->second.place);
  return found->second.entry;
}

void SiteCache::remember(const std::string& name, Known entry) {
  const std::size_t cost = costOf(name, *entry);
  if (limits_.indexEntries == 0 || cost > limits_.indexBytes / 16) return;
  std::lock_guard lock(mu_);
  if (auto found = index_.find(name); found != index_.end()) {
    indexBytes_ -= costOf(name, *found->second.entry);
    recent_.erase(found->second.place);
    index_.erase(found);
  }
  while (!recent_.empty() &&
         (index_.size() >= limits_.indexEntries || indexBytes_ + cost > limits_.indexBytes)) {
    auto last = index_.find(recent_.back());
    indexBytes_ -= costOf(last->first, *last->second.entry);
    index_.erase(last);
    recent_.pop_back();
  }
  recent_.push_front(name);
  index_.emplace(name, Slot{std::move(entry), recent_.begin()});
  indexBytes_ += cost;
}

void SiteCache::forget(const std::string& name, const Known& entry) {
  std::lock_guard lock(mu_);
  auto found = index_.find(name);
  // Another thread may have put a newer parse there meanwhile.
  if (found == index_.end() || found->second.entry != entry) return;
  indexBytes_ -= costOf(name, *entry);
  recent_.erase(found->second.place);
  index_.erase(found);
}

SiteCache::Known SiteCache::parse(std::string base) const {
  // Links are never followed and only ordinary files taken: the folder is the user's, but a
  // planted link must not make another file an answer.
  std::optional<FileInfo> metadataInfo;
  auto metadataFile = platform::FileReader::openRegular(base + ".json", &metadataInfo);
  if (!metadataFile) return nullptr;
  if (!metadataInfo || metadataInfo->isDir || metadataInfo->special) return nullptr;
  auto text = readSmall(*metadataFile, maxMetadata);
  if (!text) return nullptr;
  auto metadata = decodeMetadata(*text);
  if (!metadata) return nullptr;
  // Only final statuses can be sent again; anything else is no answer to give.
  if (metadata->record.Status < 200 || metadata->record.Status > 999) return nullptr;
  // The size is the bytes read, so that a file written over since differs from it.
  return std::make_shared<const Indexed>(Indexed{std::move(base), metadataInfo->fileId,
                                                 static_cast<std::int64_t>(text->size()),
                                                 metadataInfo->mtimeNs, *std::move(metadata)});
}

std::optional<Cached> SiteCache::load(const boost::urls::url& site, std::string_view key,
                                      Lookup how) {
  if (dir_.empty()) return std::nullopt;
  // The index goes by what the entry's name is a digest of, so that a hit costs no digest.
  const std::string hashed = siteText(site) + std::string(key);
  const std::int64_t now = nowNs();

  Known entry = find(hashed);
  std::optional<StoredBody> body;
  if (entry) {
    // The renewal is a write: an indexed lookup leaves it to a full one.
    if (how == Lookup::indexed && now - entry->mtimeNs > limits_.renewAfter.count()) {
      return std::nullopt;
    }
    const FileInfo from{.size = entry->size, .mtimeNs = entry->mtimeNs, .fileId = entry->fileId};
    body = openBody(entry->base, entry->metadata, from, true);
    if (!body) {
      forget(hashed, entry);
      entry = nullptr;
    }
  }
  if (!entry) {
    if (how == Lookup::indexed) return std::nullopt;
    entry = parse(fileOf(hashed));
    if (!entry) return std::nullopt;
    const FileInfo from{.size = entry->size, .mtimeNs = entry->mtimeNs, .fileId = entry->fileId};
    body = openBody(entry->base, entry->metadata, from, false);
    if (!body) return std::nullopt;
    remember(hashed, entry);
  }

  if (now - entry->mtimeNs > limits_.renewAfter.count()) {
    // The next load parses the ".json" again, as its time no longer matches the index's.
    (void)platform::setFileTimes(entry->base + ".json", now);
    forget(hashed, entry);
  }
  const Cached& stored = entry->metadata.record;
  Cached record;
  record.Status = stored.Status;
  record.Headers = stored.Headers;
  record.ETag = stored.ETag;
  record.body = *std::move(body);
  return record;
}

void SiteCache::save(const boost::urls::url& site, std::string_view key, const Cached& record) {
  if (dir_.empty()) return;
  const auto* bytes = std::get_if<BodyBytes>(&record.body);
  if (bytes == nullptr) return;
  // Readable by the user alone: the answers are the user's browsing.
  if (!platform::makePrivateFolder(dir_)) return;
  const std::string base = file(site, key);
  const std::string id = saveId();
  const std::string bodyTemporary = base + ".body." + id + ".tmp";
  const std::string metadataTemporary = base + ".json." + id + ".tmp";

  std::vector<std::string_view> pieces(bytes->pieces().begin(), bytes->pieces().end());
  auto body = platform::writeNewFile(bodyTemporary, pieces);
  if (!body) return;
  // A time of its own: this second and a random part of it, in the 100-nanosecond steps that
  // Windows keeps. What the file system kept is what the metadata records.
  std::uint64_t random = 0;
  if (platform::randomBytes(std::as_writable_bytes(std::span(&random, 1)))) {
    constexpr std::int64_t second = 1'000'000'000;
    const std::int64_t now = nowNs();
    const auto within = static_cast<std::int64_t>(random % (second / 100)) * 100;
    if (platform::setFileTimes(bodyTemporary, now - now % second + within)) {
      auto marked = platform::statPath(bodyTemporary);
      if (!marked || marked->fileId != body->fileId) {
        (void)platform::removeFile(bodyTemporary);
        return;
      }
      body->mtimeNs = marked->mtimeNs;
    }
  }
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

void SiteCache::prune() {
  if (dir_.empty()) return;
  auto names = platform::listNames(dir_);
  if (!names) return;
  const std::int64_t now = nowNs();
  for (const std::string& name : *names) {
    if (name.size() < 5 || !name.ends_with(".json")) continue;
    const std::string metadataPath = platform::native_path::join(dir_, name);
    auto info = platform::statPath(metadataPath);
    if (!info) continue;
    if (!expired(std::chrono::nanoseconds(now - info->mtimeNs))) continue;
    const std::string base = name.substr(0, name.size() - 5);
    (void)platform::removeFile(metadataPath);
    (void)platform::removeFile(platform::native_path::join(dir_, base + ".body"));
  }
}

namespace {

// Whether canonicalHeaderName would give the name back unchanged.
bool isCanonical(std::string_view name) {
  if (!base::isToken(name)) return true;
  bool upper = true;
  for (const char c : name) {
    const bool lower = c >= 'a' && c <= 'z';
    if ((c >= 'A' && c <= 'Z') != (upper && (lower || (c >= 'A' && c <= 'Z')))) return false;
    upper = c == '-';
  }
  return true;
}

}  // namespace

std::string canonicalHeaderName(std::string_view name) {
  std::string out(name);
  if (!base::isToken(out)) return out;
  bool upper = true;
  for (char& c : out) {
    c = base::toLowerAscii(c);
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    upper = c == '-';
  }
  return out;
}

void serveCached(ResponseWriter& w, const Request& r, Cached& record) {
  for (const auto& [name, value] : record.Headers) {
    // The names a load gives are the proxy's listed spellings, already canonical: no copy then.
    if (isCanonical(name)) {
      w.headers().set(name, value);
    } else {
      w.headers().set(canonicalHeaderName(name), value);
    }
  }
  const bool hasBody = record.Status != 204 && record.Status != 304;
  auto* stored = std::get_if<StoredBody>(&record.body);
  const std::uint64_t size = stored ? stored->size : std::get<BodyBytes>(record.body).size();
  // Framing: a stored body of any size goes out with its length instead of in chunks.
  if (hasBody) {
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), size).ptr;
    w.headers().set("Content-Length", std::string_view(digits.data(), end));
  }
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
