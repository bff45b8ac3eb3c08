#include "service/api_same.h"

#include <algorithm>
#include <array>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/folder.h"
#include "service/json_decode.h"
#include "service/session_paths.h"
#include "service/raw_name.h"
#include "service/reply.h"

namespace qb::service {
namespace {

// Each side is read this much at a time; two such buffers are all a request holds of content.
constexpr std::size_t chunkSize = 64 << 10;

// Why one side of a pair could not be read: the status and text a file read of it answers.
struct Failure {
  int status;
  std::string text;
  std::string_view side = "left";
};

Failure failureOf(const Error& error) {
  if (error.isSpecial()) return {400, errBadPath.message};
  const int status = error.isNotFound()       ? 404
                     : error.isAccessDenied() ? 403
                                              : 500;
  return {status, error.message};
}

// Opens one side's file of a pair through the session's checked folders, as a file read does.
std::variant<platform::FileReader, Failure> openSide(const Session& session, std::string_view side,
                                                     std::string_view encodedPath) {
  const auto path = percentDecoded(encodedPath);
  if (!path) return Failure{400, errBadPath.message};
  auto target = resolve(session, side, *path);
  if (!target) return Failure{400, target.error().message};
  if (target->rest.empty()) return Failure{404, "file does not exist"};
  if (target->missing) return failureOf(*target->missing);
  auto file = target->folder.openFile(target->rest.front(), target->last);
  if (!file) return failureOf(file.error());
  auto info = file->info();
  if (!info || info->isDir) return Failure{404, "file does not exist"};
  return *std::move(file);
}

// Fills `buffer` from `file` until it is full, the file ends or `enough` bytes have come; the
// bytes read.
Result<std::size_t> fill(platform::FileReader& file, std::span<char> buffer, std::size_t enough) {
  std::size_t size = 0;
  while (size < buffer.size() && size < enough) {
    auto n = file.read(buffer.subspan(size));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    size += *n;
  }
  return size;
}

// The pairs of the body, or nullopt when it is not an array of two-string arrays.
std::optional<std::vector<std::array<std::string, 2>>> pairsOf(const boost::json::value& body) {
  const auto* list = body.if_array();
  if (!list) return std::nullopt;
  std::vector<std::array<std::string, 2>> pairs;
  pairs.reserve(std::min(list->size(), sameMaxPairs));
  for (const auto& item : *list) {
    const auto* pair = item.if_array();
    if (!pair || pair->size() != 2 || !(*pair)[0].is_string() || !(*pair)[1].is_string()) {
      return std::nullopt;
    }
    pairs.push_back({std::string((*pair)[0].get_string()), std::string((*pair)[1].get_string())});
  }
  return pairs;
}

boost::json::object failed(const Failure& failure) {
  return {{"error", failure.text}, {"status", failure.status}, {"side", failure.side}};
}

}  // namespace

ByteVerdict ByteComparer::compare(platform::FileReader& left, platform::FileReader& right,
                                  std::optional<std::uint64_t> size) {
  left_.resize(chunkSize + 1);
  right_.resize(chunkSize + 1);
  std::uint64_t offset = 0;
  for (;;) {
    if (stop_.stop_requested()) return CompareStopped{};
    // A chunk, or the known rest and one byte more: a file that grew since it was measured
    // shows as longer, and one as measured ends after the rest came, without another read.
    std::size_t want = chunkSize;
    std::size_t enough = chunkSize;
    if (size && offset < *size && *size - offset < chunkSize) {
      enough = static_cast<std::size_t>(*size - offset);
      want = enough + 1;
    }
    auto l = fill(left, std::span(left_).first(want), enough);
    if (!l) return ReadFailed{l.error(), false};
    auto r = fill(right, std::span(right_).first(want), enough);
    if (!r) return ReadFailed{r.error(), true};
    read_ += *l + *r;
    const std::size_t common = std::min(*l, *r);
    const auto differs = std::mismatch(
        left_.begin(), left_.begin() + static_cast<std::ptrdiff_t>(common), right_.begin());
    if (differs.first != left_.begin() + static_cast<std::ptrdiff_t>(common)) {
      return DifferAt{offset + static_cast<std::uint64_t>(differs.first - left_.begin())};
    }
    // A chunk that is not full is the file's end.
    if (*l != *r) return DifferAt{offset + common};
    if (*l < want) return SameBytes{};
    offset += common;
  }
}

void samePairs(const Session& session, Request& r, ResponseWriter& w) {
  if (r.method != "POST") return writeError(w, "404 page not found", 404);
  auto text = readWholeBody(*r.body, sameBodyLimit);
  if (!text) {
    w.headers().set("Connection", "close");
    return writeError(w, text.error().message, 413);
  }
  auto body = decodeFirstJSON(*text);
  if (!body) return writeError(w, "the body is not a list of path pairs", 400);
  if (const auto* list = body->if_array(); list && list->size() > sameMaxPairs) {
    return writeError(w, "too many pairs: at most " + std::to_string(sameMaxPairs), 413);
  }
  auto pairs = pairsOf(*body);
  if (!pairs) return writeError(w, "the body is not a list of path pairs", 400);
  *body = nullptr;
  text->clear();
  text->shrink_to_fit();

  ByteComparer comparer(r.stop);
  boost::json::array verdicts;
  verdicts.reserve(pairs->size());
  for (const auto& [leftPath, rightPath] : *pairs) {
    if (!verdicts.empty() && comparer.bytesRead() >= sameReadBudget) break;
    if (r.stop.stop_requested()) break;
    auto left = openSide(session, "left", leftPath);
    if (auto* failure = std::get_if<Failure>(&left)) {
      verdicts.push_back(failed(*failure));
      continue;
    }
    auto right = openSide(session, "right", rightPath);
    if (auto* failure = std::get_if<Failure>(&right)) {
      failure->side = "right";
      verdicts.push_back(failed(*failure));
      continue;
    }
    const ByteVerdict outcome = comparer.compare(std::get<platform::FileReader>(left),
                                                 std::get<platform::FileReader>(right));
    if (std::holds_alternative<CompareStopped>(outcome)) break;
    if (const auto* failure = std::get_if<ReadFailed>(&outcome)) {
      Failure said = failureOf(failure->error);
      if (failure->right) said.side = "right";
      verdicts.push_back(failed(said));
    } else if (const auto* differ = std::get_if<DifferAt>(&outcome)) {
      verdicts.push_back(boost::json::object{{"same", false}, {"offset", differ->offset}});
    } else {
      verdicts.push_back(boost::json::object{{"same", true}});
    }
  }
  writeJSON(w, verdicts);
}

}  // namespace qb::service
