#pragma once

// The offline cache: the website's answers kept on disk, so that pages used once also work
// without the site and assets are served without asking it. A plain folder with no index: each
// entry is a pair of files named by a digest of the site and the path, "<name>.body" with the
// body's bytes and "<name>.json" with the status, the kept headers and the entity tag. The
// modification time of the ".json" is the entry's last use; entries unused for 30 days go at the
// next service start.
//
// Saves of one entry may run at once, in this process or another, and loads beside them, with
// no lock: every save writes both files under names of its own and renames the ".json" into
// place before the ".body". The ".json" records the size and the file number of the body it was
// written with, and a load takes the pair only when the ".body" it opened is that file and the
// ".json" it read was still in place after the ".body" was opened; anything else is a miss. Since
// no two files that exist at once share a number, and a save's ".json" is in place before its
// ".body", a load never pairs a body with the metadata of another save, even when file numbers
// are reused or a save stopped half-way.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/fs.h"
#include "service/http.h"

namespace qb::service {

class Server;

// The size of the pieces a body in memory is held in.
inline constexpr std::size_t bodyPieceSize = 1024 * 1024;

// Body bytes held in memory in pieces of at most 1 MiB, so that a large body grows without being
// moved or copied.
class BodyBytes {
 public:
  BodyBytes() = default;
  explicit BodyBytes(std::string_view bytes) { append(bytes); }

  void append(std::string_view bytes);
  std::uint64_t size() const { return size_; }
  const std::vector<std::string>& pieces() const { return pieces_; }
  // All the bytes in one string.
  std::string text() const;

 private:
  std::vector<std::string> pieces_;
  std::uint64_t size_ = 0;
};

// A body in the cache, open for reading: it is sent from the file, never held in memory. The
// open file keeps its content even when a save replaces the entry meanwhile.
struct StoredBody {
  platform::FileReader file;
  std::uint64_t size = 0;
};

// One answer of the site: stored, or fresh from the site and about to be.
struct Cached {
  int Status = 0;
  // The kept headers, one value per name, in ascending byte order of their names.
  std::map<std::string, std::string> Headers;
  std::string ETag;  // the entity tag as the site sent it; empty when there was none
  std::variant<BodyBytes, StoredBody> body;
};

// How long an entry may go unused before the next service start removes it.
inline constexpr std::chrono::seconds maxEntryAge{30LL * 24 * 60 * 60};
// The most bytes of metadata a load reads; a longer ".json" is a miss.
inline constexpr std::size_t maxMetadata = 1024 * 1024;

// The cache folder joined with the entry's name: the first 16 bytes of the SHA-256 digest of
// the site in force written as URL text followed by `key`, in lower-case hexadecimal. No
// extension.
std::string cacheFile(const Server& server, std::string_view key);

// The stored answer for `key` with its body open, or nullopt: no cache folder, a file missing,
// unreadable or unparsable, a status outside 200-999, or a body that is not the one the
// metadata was written with. A hit renews the entry's time of last use.
std::optional<Cached> loadCache(const Server& server, std::string_view key);

// Stores the answer under `key`, replacing the entry; a body that is not in memory is not
// stored. Creates the cache folder when it is missing. Every failure is silent and leaves the
// entry as it was or makes it a miss; temporary files of a failed save are removed.
void saveCache(const Server& server, std::string_view key, const Cached& record);

// Removes the entries whose ".json" was last modified more than maxEntryAge ago (counted in
// whole seconds, so an entry exactly that old stays): the ".json" and the ".body" of the same
// name. Nothing else goes: temporary files, lone ".body" files and other files stay.
void pruneCache(const Server& server);

// Whether an entry unused for `age` is old enough for pruneCache to remove.
bool expired(std::chrono::nanoseconds age);

// Answers with the record: its headers under canonical names (content-type as Content-Type),
// its status and, unless the method is exactly "HEAD", its body. Nothing else is added but the
// body's length.
void serveCached(ResponseWriter& w, const Request& r, Cached& record);

// "content-type" as "Content-Type": the first letter and each letter after a hyphen in upper
// case, the others in lower case. A name with a character that cannot be in a header name is
// kept as it is.
std::string canonicalHeaderName(std::string_view name);

// What the metadata says of the body it was written with.
struct BodyStamp {
  std::uint64_t size = 0;
  std::uint64_t fileId = 0;
};

// A ".json" as read back: the record (its body empty) and the stamp of its body, if named.
struct Metadata {
  Cached record;
  std::optional<BodyStamp> body;
};

// The record stored metadata describes. A missing or null member leaves its field empty; a
// member of the wrong kind makes the whole unusable, and other members are ignored. Headers not
// on the proxy's list are dropped; "rawHeaders" and "rawEtag" (percent-encoded bytes) win over
// "headers" and "etag".
std::optional<Metadata> decodeMetadata(std::string_view text);

// The metadata of a record as stored: compact JSON with "status", "headers" (names in ascending
// byte order) and "etag", in this order; "rawHeaders" and "rawEtag" with the values that are not
// UTF-8, percent-encoded; and "body" with the body file's size and number when `body` is given.
std::string encodeMetadata(const Cached& record, const platform::FileInfo* body);

}  // namespace qb::service
