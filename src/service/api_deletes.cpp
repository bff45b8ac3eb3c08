/*
 * Answers a GET with where this service's deletes send items: "permanent" when the config says so,
 * otherwise the platform's bin name.
 */
#include "service/api_deletes.h"

#include <boost/json/object.hpp>

#include "service/reply.h"

namespace qb::service {

void deletesGoTo(const Server& server, Request& r, ResponseWriter& w) {
  // Any other method gets the same 404 text as an unknown route.
  if (r.method != "GET") return writeError(w, "404 page not found", 404);
#ifdef _WIN32
  constexpr std::string_view bin = "recycleBin";
#else
  constexpr std::string_view bin = "trash";
#endif
  writeJSON(w, boost::json::object{{"to", server.config().PermanentDelete ? "permanent" : bin}});
}

}  // namespace qb::service
