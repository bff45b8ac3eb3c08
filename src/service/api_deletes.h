#pragma once

// Where a delete through this service sends an item, so that a page asks the question that is
// true for it: "move to the Recycle Bin", "move to the trash", or "delete for good".

#include "service/http/http.h"
#include "service/server.h"

namespace qb::service {

// GET /__qb/deletes answers {"to":"recycleBin"} on Windows, {"to":"trash"} elsewhere, and
// {"to":"permanent"} when the service was started with --permanent-delete.
void deletesGoTo(const Server& server, Request& r, ResponseWriter& w);

}  // namespace qb::service
