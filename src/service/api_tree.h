#pragma once

// A folder and the folders below it listed in one request, breadth first, so that a walk through
// both compared folders takes a few requests instead of one per folder and side.

#include <chrono>
#include <cstddef>
#include <cstdint>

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

// The limits of one walk reply: the entries of both sides together, the folder pairs, the bytes
// read to compare files, and the time spent. The target pair's listings are always answered.
inline constexpr std::size_t walkEntryLimit = 2 * treeEntryLimit;
inline constexpr std::size_t walkFolderLimit = treeFolderLimit;
inline constexpr std::uint64_t walkReadBudget = 64ull << 20;
inline constexpr std::chrono::milliseconds walkTimeBudget{1000};

// GET /__qb/walk?left=PATH&right=PATH[&content=1] lists a folder of each side together and,
// breadth first, every pair of folders below them that carry the same name on both sides, in
// one JSON array; the whole walk of two trees in one request where they are small enough:
//   [{"left":[E...],"right":[E...]}, {"parent":P,"entry":[L,R],"left":[E...],"right":[E...]}, ...]
// E is an entry in short form: [name, size, mtime] for a file, [name, size, mtime, 1] for a
// folder, and [name, size, mtime, 0 or 1, rawName] when the name is not valid UTF-8 (name and
// rawName as in GET /__qb/list). A later pair lists the folders at index L of "left" and R of
// "right" of the pair at index P.
// With content=1 the files of a pair that carry one name on both sides and one size (not 0)
// are compared by their bytes while their folders are open, as POST /__qb/same compares them:
// "same" lists the files found identical as [L, R], their indexes in "left" and "right", and
// "differ" the others as [L, R, offset of the first differing byte]. A file pair in neither (unreadable, a name no
// path can carry, past a limit) is for the client to ask about through /__qb/same, and a folder
// pair not in the reply (past a limit, unreadable) by its own paths.
// The reply stops listing once walkEntryLimit, walkFolderLimit or walkTimeBudget would be
// passed, and compares no pair whose two files would take the bytes read past walkReadBudget. A target that cannot be
// listed is answered as GET /__qb/list answers it, whichever side it is on.
// Each pair stands on a line of its own ("[", then a pair per line, each but the last followed
// by ",", then "]"), and the lines go out as the walk goes: a client may take each pair as its
// line arrives.
void walkPair(const Session& session, Request& r, ResponseWriter& w);

// For tests: the time budget of a walk reply (walkTimeBudget unless set), so that a slow system
// (Wine) answers what a test expects of the limits it checks.
void setWalkTimeBudgetForTests(std::chrono::milliseconds budget);

}  // namespace qb::service
