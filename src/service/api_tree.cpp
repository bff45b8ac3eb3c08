#include "service/api_tree.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/folder.h"
#include "service/entry.h"
#include "service/session_paths.h"
#include "service/query.h"
#include "service/reply.h"

namespace qb::service {
namespace {

void writeFSError(ResponseWriter& w, const Error& error) {
  if (error.isSpecial()) return writeError(w, errBadPath.message, 400);
  const int status = error.isNotFound()       ? 404
                     : error.isAccessDenied() ? 403
                                              : 500;
  writeError(w, error.message, status);
}

// A folder still to be listed: where it is in the reply, and the names that lead to it from the
// target, each opened relative to the one before.
struct Pending {
  std::size_t parent;
  std::size_t entry;
  std::vector<std::string> names;
};

// Opens the folder that `names` lead to from `top`, one checked step at a time.
Result<platform::Folder> openBelow(const platform::Folder& top,
                                   const std::vector<std::string>& names) {
  auto folder = top.openFolder(names.front());
  for (std::size_t i = 1; folder && i < names.size(); ++i) folder = folder->openFolder(names[i]);
  return folder;
}

// The entry limit a request asks for: at most treeEntryLimit, nullopt when it is not a number.
std::optional<std::size_t> entryLimit(std::string_view text) {
  if (text.empty()) return treeEntryLimit;
  std::size_t limit = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    limit = std::min(limit * 10 + static_cast<std::size_t>(c - '0'), treeEntryLimit);
  }
  if (limit == 0) return std::nullopt;
  return limit;
}

}  // namespace

void listTree(const Session& session, Request& r, ResponseWriter& w) {
  auto target = resolve(session, queryValue(r.rawQuery, "side"), queryValue(r.rawQuery, "path"));
  if (!target) return writeError(w, target.error().message, 400);
  if (r.method != "GET") return writeError(w, "404 page not found", 404);
  const auto limit = entryLimit(queryValue(r.rawQuery, "limit"));
  if (!limit) return writeError(w, "bad limit", 400);
  std::optional<platform::Folder> opened;
  if (!target->rest.empty()) {
    if (target->missing) return writeFSError(w, *target->missing);
    auto folder = target->folder.openFolder(target->rest.front());
    if (!folder) return writeFSError(w, folder.error());
    opened = *std::move(folder);
  }
  const platform::Folder& top = opened ? *opened : target->folder;
  auto first = listDir(top);
  if (!first) return writeFSError(w, first.error());

  boost::json::array listings;
  std::size_t entries = first->size();
  std::deque<Pending> pending;
  // Queues the folders of the listing at `index`, reached by `names`: no more than the reply may
  // still list, so a folder of a million folders queues a bounded few.
  const auto queueFolders = [&](std::size_t index, const std::vector<Entry>& listed,
                                const std::vector<std::string>& names) {
    for (std::size_t i = 0; i < listed.size(); ++i) {
      // A name no path can carry is left for the client, whose request by path is refused.
      if (!listed[i].Dir || !validName(listed[i].Name)) continue;
      if (index + 1 + pending.size() >= treeFolderLimit) return;
      std::vector<std::string> below = names;
      below.push_back(listed[i].Name);
      pending.push_back({index, i, std::move(below)});
    }
  };
  queueFolders(0, *first, {});
  listings.push_back(boost::json::object{{"entries", toJSON(*first)}});
  first->clear();

  while (!pending.empty() && listings.size() < treeFolderLimit && !r.stop.stop_requested()) {
    Pending next = std::move(pending.front());
    pending.pop_front();
    auto folder = openBelow(top, next.names);
    if (!folder) continue;
    auto listed = listDir(*folder);
    if (!listed) continue;
    if (entries + listed->size() > *limit) break;
    entries += listed->size();
    queueFolders(listings.size(), *listed, next.names);
    listings.push_back(boost::json::object{
        {"parent", next.parent}, {"entry", next.entry}, {"entries", toJSON(*listed)}});
  }
  writeJSON(w, listings);
}

}  // namespace qb::service
