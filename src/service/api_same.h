#pragma once

// The folder compare's batch question "are these file pairs byte-identical?", answered by the
// service so that a walk through thousands of pairs takes a few requests instead of two reads
// per pair.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <variant>
#include <vector>

#include "platform/error.h"
#include "platform/fs.h"
#include "service/http/http.h"
#include "service/session.h"

namespace qb::service {

// What reading two open files side by side found.
struct SameBytes {};
struct DifferAt {
  std::uint64_t offset;  // the first differing byte, or where the shorter file ends
};
struct ReadFailed {
  Error error;
  bool right;  // the right file's read failed, else the left's
};
struct CompareStopped {};
using ByteVerdict = std::variant<SameBytes, DifferAt, ReadFailed, CompareStopped>;

// Compares open files a chunk of each at a time up to the first difference, with two chunk
// buffers for all its pairs; stops when `stop` is requested.
class ByteComparer {
 public:
  explicit ByteComparer(std::stop_token stop) : stop_(std::move(stop)) {}

  // The bytes read for every pair so far.
  std::uint64_t bytesRead() const { return read_; }

  // `size`, when given, is what both files measured when listed: their last chunk is then taken
  // in one read each, without the read that finds their end. A file longer than that reads on.
  ByteVerdict compare(platform::FileReader& left, platform::FileReader& right,
                      std::optional<std::uint64_t> size = std::nullopt);

 private:
  std::stop_token stop_;
  std::uint64_t read_ = 0;
  std::vector<char> left_;
  std::vector<char> right_;
};

// The limits of one request: its body, the pairs it may name, and the bytes read for it before
// the pairs not yet started are left for another request.
inline constexpr std::size_t sameBodyLimit = 1 << 20;
inline constexpr std::size_t sameMaxPairs = 2000;
inline constexpr std::uint64_t sameReadBudget = 64ull << 20;

// POST /__qb/same. The body is a JSON array of pairs, each an array of two API paths, "/"
// between names, percent-encoded as the "path" query value is (except that "+" stays a plus):
// the left file and the right file. The reply is a JSON array with one verdict per pair, in order:
//   {"same":true}
//   {"same":false,"offset":N}     N: the first differing byte, or where the shorter file ends
//   {"error":TEXT,"status":S,"side":"left"|"right"}   S as a file read of that side would give
// Both files are streamed side by side in small chunks and the reading stops at the first
// difference. Once sameReadBudget bytes have been read, or the client has gone, no further pair
// is started: the reply then holds fewer verdicts than the request named pairs (never none),
// and the client asks for the rest again.
void samePairs(const Session& session, Request& r, ResponseWriter& w);

}  // namespace qb::service
