#pragma once

// A folder and the folders below it listed in one request, breadth first, so that a walk through
// both compared folders takes a few requests instead of one per folder and side.

#include <cstddef>

#include "service/http/http.h"
#include "service/session.h"

namespace qb::service {

// The listings of one reply stop before the one that would pass either limit; the target's own
// listing is always answered whole, as GET /__qb/list would answer it.
inline constexpr std::size_t treeEntryLimit = 20'000;
inline constexpr std::size_t treeFolderLimit = 1'000;

// GET /__qb/tree?side=...&path=...[&limit=N] answers a JSON array of listings, breadth first from the
// target folder:
//   [{"entries":[ENTRY...]}, {"parent":P,"entry":E,"entries":[ENTRY...]}, ...]
// ENTRY as in GET /__qb/list. The first listing is the target's. Every later one lists a folder
// of an earlier listing: the one at index P of this array, where it is entry E of "entries".
// "limit" lowers the entry limit (decimal, 1 or more; a larger one counts as treeEntryLimit, and
// anything else is refused with 400 "bad limit").
// Folders that are not in the reply (past a limit, or unreadable: access denied, gone) are for
// the client to ask about by their own path. A request whose target cannot be listed is
// answered as GET /__qb/list answers it. The stop token ends the walk early; the listings made
// so far are answered.
void listTree(const Session& session, Request& r, ResponseWriter& w);

}  // namespace qb::service
