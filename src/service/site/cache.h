#pragma once

// The offline cache: the website's answers kept on disk, so that pages used once also work
// without the site and assets are served without asking it. A folder of files: each entry is a
// pair of files named by a digest of the site and the path, "<name>.body" with the body's bytes
// and "<name>.json" with the status, the kept headers and the entity tag. The modification time
// of the ".json" is the entry's last use, to within a day: a load renews it only once it is a
// day old, so an entry in use costs no write per request. Entries unused for 30 days go at the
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
//
// A process keeps what it parsed of recent ".json" files in a small index, each with the file's
// number, size and modification time. An indexed entry is used only when the ".json" at its
// place still has all three once the ".body" is open, which is the rule above with no read of
// the ".json": a file replaced, removed, touched or written over is parsed again.

#include <boost/url/url.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/fs.h"
#include "service/http/http.h"

namespace qb::service {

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

// The bounds of one cache's index of parsed metadata, and how often a use is written down.
struct SiteCacheLimits {
  std::size_t indexEntries = 1024;
  // Counted as the ".json" files' sizes and the entries' names plus a little for each entry; an
  // entry that would count for more than a sixteenth of this is never indexed.
  std::size_t indexBytes = 1024 * 1024;
  // How old an entry's time of last use may grow before a load renews it: the pruning counts
  // in days, so a day is precise enough.
  std::chrono::nanoseconds renewAfter = std::chrono::hours(24);
};

// How a load may find an entry.
enum class Lookup {
  // The index, else the ".json" read and parsed; a due renewal of the time of last use is made.
  full,
  // Only the index: a stat and the body's open, nothing read or written. An entry the index
  // does not know, or whose time of last use is due for renewal, is a miss.
  indexed,
};

// The offline cache in one folder; an empty folder name turns it off: nothing is read, written,
// created or pruned. Loads and saves may run on any number of threads at once.
class SiteCache {
 public:
  explicit SiteCache(std::string dir, SiteCacheLimits limits = {});
  SiteCache(const SiteCache&) = delete;
  SiteCache& operator=(const SiteCache&) = delete;

  const std::string& dir() const { return dir_; }
  bool enabled() const { return !dir_.empty(); }

  // The folder joined with the entry's name: the first 16 bytes of the SHA-256 digest of `site`
  // written as URL text followed by `key`, in lower-case hexadecimal. No extension.
  std::string file(const boost::urls::url& site, std::string_view key) const;

  // The stored answer for `key` under `site` with its body open, or nullopt: the cache off, a
  // file missing, unreadable or unparsable, a status outside 200-999, or a body that is not the
  // one the metadata was written with. A full load renews the entry's time of last use when it
  // is more than renewAfter old.
  std::optional<Cached> load(const boost::urls::url& site, std::string_view key,
                             Lookup how = Lookup::full);

  // Stores the answer under `key`, replacing the entry; a body that is not in memory is not
  // stored. Creates the folder when it is missing. Every failure is silent and leaves the entry
  // as it was or makes it a miss; temporary files of a failed save are removed.
  void save(const boost::urls::url& site, std::string_view key, const Cached& record);

  // Removes the entries whose ".json" was last modified more than maxEntryAge ago (counted in
  // whole seconds, so an entry exactly that old stays): the ".json" and the ".body" of the same
  // name. Nothing else goes: temporary files, lone ".body" files and other files stay.
  void prune();

 private:
  struct Indexed;
  using Known = std::shared_ptr<const Indexed>;

  // The index is keyed by the text an entry's name is a digest of: the site, then the key.
  Known find(const std::string& hashed);
  void remember(const std::string& hashed, Known entry);
  void forget(const std::string& hashed, const Known& entry);
  // The entry's files without their extension: the folder joined with the digest of `hashed`.
  std::string fileOf(std::string_view hashed) const;
  // Reads and parses "<base>.json".
  Known parse(std::string base) const;
  // What an entry counts against indexBytes.
  static std::size_t costOf(const std::string& hashed, const Indexed& entry);

  const std::string dir_;
  const SiteCacheLimits limits_;
  std::mutex mu_;                  // guards the index; held for one lookup or update
  std::list<std::string> recent_;  // the index's keys, the most recently used first
  struct Slot {
    Known entry;
    std::list<std::string>::iterator place;
  };
  std::unordered_map<std::string, Slot> index_;
  std::size_t indexBytes_ = 0;
};

// Whether an entry unused for `age` is old enough for prune to remove.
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
  // Its modification time, which a save makes its own; absent in entries saved before.
  std::optional<std::int64_t> modifiedNs;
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
