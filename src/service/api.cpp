// The file-access API of the compare page: guards, then the session's file operations. Every
// side and path is resolved inside the session's items before a route is chosen.

#include <array>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/trash.h"
#include "service/entry.h"
#include "service/feedback.h"
#include "service/paths.h"
#include "service/query.h"
#include "service/reply.h"
#include "service/routes.h"
#include "service/server.h"
#include "service/session.h"
#include "settings/version.h"

namespace qb::service {

namespace {

// The largest body a file write accepts: 128 MiB.
constexpr std::size_t fileWriteLimit = 134'217'728;

// Answers a file-system error: 404 when the entry does not exist, 403 when access is denied,
// 500 otherwise.
void writeFSError(ResponseWriter& w, const Error& error) {
  const int status = error.isNotFound() ? 404 : error.isAccessDenied() ? 403 : 500;
  writeError(w, error.message, status);
}

void writeEntry(ResponseWriter& w, const Entry& entry) { writeJSON(w, toJSON(entry)); }

void describeSession(ResponseWriter& w, const Session& session) {
  // Members in ascending key order, as a map gives them.
  boost::json::object description;
  description["kind"] = session.Kind;
  description["left"] = {{"name", platform::native_path::baseName(session.Left)}};
  description["right"] = {{"name", platform::native_path::baseName(session.Right)}};
  description["tool"] = session.Tool;
  description["version"] = qb::version;
  writeJSON(w, description);
}

void stat(ResponseWriter& w, const std::string& target) {
  auto info = platform::statPath(target);
  if (!info) return writeFSError(w, info.error());
  writeEntry(w, entryOf(lastElement(target), *info));
}

void list(ResponseWriter& w, const std::string& target) {
  auto entries = listDir(target);
  if (!entries) return writeFSError(w, entries.error());
  boost::json::array listed;
  for (const Entry& entry : *entries) listed.push_back(toJSON(entry));
  writeJSON(w, listed);
}

// Streams the file as it is read; never the whole file in memory.
void readFile(ResponseWriter& w, const std::string& target) {
  auto file = platform::FileReader::open(target);
  if (!file) return writeFSError(w, file.error());
  auto info = file->info();
  if (!info || info->isDir) return writeError(w, "file does not exist", 404);
  w.headers().set("Content-Type", "application/octet-stream");
  w.headers().set("Cache-Control", "no-store");
  w.headers().set("X-QB-Mtime", std::to_string(entryOf("", *info).Mtime));
  w.headers().set("Content-Length", std::to_string(info->size));
  w.writeHeader(200);
  // A failure after the header is out can only end the reply early, which the client sees as a
  // body shorter than its Content-Length.
  w.writeFile(*file, static_cast<std::uint64_t>(info->size));
}

void writeFileRoute(Request& r, ResponseWriter& w, const std::string& target) {
  // The whole body is read before the disk is touched, so a body cut short or too long leaves
  // the target as it was.
  auto body = readWholeBody(*r.body, fileWriteLimit);
  if (!body) {
    w.headers().set("Connection", "close");
    return writeError(w, body.error().message, 413);
  }
  if (auto existing = platform::statPath(target); existing && existing->isDir) {
    return writeError(w, "is a folder", 409);
  }
  auto written = writeFile(target, *body);
  if (!written) return writeFSError(w, written.error());
  writeEntry(w, *written);
}

void makeFolder(ResponseWriter& w, const std::string& target) {
  if (auto made = platform::makeDirectories(target); !made) return writeFSError(w, made.error());
  w.writeHeader(204);
}

void deleteItem(Server& server, ResponseWriter& w, const std::string& relative,
                const std::string& target) {
  if (relative.empty()) return writeError(w, "cannot delete the compared item", 400);
  if (auto found = platform::lstatPath(target); !found) return writeFSError(w, found.error());
  const auto deleted = server.config().PermanentDelete ? platform::removeTree(target)
                                                       : platform::moveToTrash(target);
  if (!deleted) return writeFSError(w, deleted.error());
  w.writeHeader(204);
}

}  // namespace

void api(Server& server, Request& r, ResponseWriter& w) {
  const std::string_view origin = r.headers.get("Origin");
  if (!origin.empty() && origin != "http://" + server.host()) {
    return writeError(w, "forbidden", 403);
  }
  const std::string_view fetchSite = r.headers.get("Sec-Fetch-Site");
  if (!fetchSite.empty() && fetchSite != "same-origin") return writeError(w, "forbidden", 403);
  const auto session = server.sessions().find(r.headers.get("X-QB-Token"));
  if (!session) return writeError(w, "unknown session", 401);
  server.touch();

  if (r.path == "/__qb/feedback") return feedback(server, r, w);
  if (r.path == "/__qb/session") {
    if (r.method == "GET") return describeSession(w, *session);
    return writeError(w, "404 page not found", 404);
  }
  if (r.path == "/__qb/ping") {
    if (r.method == "POST") return w.writeHeader(204);
    return writeError(w, "404 page not found", 404);
  }

  const std::string side = queryValue(r.rawQuery, "side");
  const std::string relative = queryValue(r.rawQuery, "path");
  auto target = resolve(*session, side, relative);
  if (!target) return writeError(w, target.error().message, 400);

  if (r.method == "GET" && r.path == "/__qb/stat") return stat(w, *target);
  if (r.method == "GET" && r.path == "/__qb/list") return list(w, *target);
  if (r.method == "GET" && r.path == "/__qb/file") return readFile(w, *target);
  if (r.method == "PUT" && r.path == "/__qb/file") return writeFileRoute(r, w, *target);
  if (r.method == "POST" && r.path == "/__qb/mkdir") return makeFolder(w, *target);
  if (r.method == "POST" && r.path == "/__qb/delete") {
    return deleteItem(server, w, relative, *target);
  }
  writeError(w, "404 page not found", 404);
}

}  // namespace qb::service
