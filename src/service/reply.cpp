/*
 * Both writers set their headers before the first write; writeJSON leaves the status to the
 * writer, while writeError sends its own and removes any Content-Length set earlier for a
 * different body.
 */
#include "service/reply.h"

#include "base/json_encode.h"

namespace qb::service {

void writeJSON(ResponseWriter& w, const boost::json::value& value) {
  w.headers().set("Content-Type", "application/json; charset=utf-8");
  w.headers().set("Cache-Control", "no-store");
  w.write(base::encodeJSON(value) + "\n");
}

void writeError(ResponseWriter& w, std::string_view message, int status) {
  w.headers().remove("Content-Length");
  w.headers().set("Content-Type", "text/plain; charset=utf-8");
  w.headers().set("X-Content-Type-Options", "nosniff");
  w.writeHeader(status);
  std::string body(message);
  body += '\n';
  w.write(body);
}

}  // namespace qb::service
