// The file-access API of the compare page: guards, then the session's file operations. Every
// side and path is resolved inside the session's items before a route is chosen.

#include <array>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "platform/folder.h"
#include "platform/path_syntax.h"
#include "service/api_deletes.h"
#include "service/api_same.h"
#include "service/api_tree.h"
#include "service/raw_name.h"
#include "service/entry.h"
#include "service/feedback.h"
#include "service/session_paths.h"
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
// 400 "bad path" for a link or other special entry met where the check found none (it was put
// there since), 507 when the disk is full, 500 otherwise.
void writeFSError(ResponseWriter& w, const Error& error) {
  if (error.isSpecial()) return writeError(w, errBadPath.message, 400);
  const int status = error.isNotFound()       ? 404
                     : error.isAccessDenied() ? 403
                     : error.isNoSpace()      ? 507
                                              : 500;
  writeError(w, error.message, status);
}

void writeEntry(ResponseWriter& w, const Entry& entry) { writeJSON(w, toJSON(entry)); }

boost::json::object nameOf(std::string_view path) {
  boost::json::object name;
  putName(name, platform::native_path::baseName(path));
  return name;
}

void describeSession(ResponseWriter& w, const Session& session) {
  // Members in ascending key order, as a map gives them.
  boost::json::object description;
  description["kind"] = session.Kind;
  description["left"] = nameOf(session.Left);
  description["right"] = nameOf(session.Right);
  description["tool"] = session.Tool;
  description["version"] = qb::version;
  writeJSON(w, description);
}

// The one existing entry the target names below its folder, or why there is none.
Result<std::string> existingName(const Target& target) {
  if (target.missing) return std::unexpected(*target.missing);
  return target.rest.front();
}

void stat(ResponseWriter& w, const Target& target) {
  if (target.rest.empty()) {
    auto info = target.folder.info();
    if (!info) return writeFSError(w, info.error());
    return writeEntry(w, entryOf(lastElement(target.path), *info));
  }
  auto name = existingName(target);
  if (!name) return writeFSError(w, name.error());
  if (target.last == platform::LastLink::follow) {
    // The compared file, through a link if the user named one.
    auto file = target.folder.openFile(*name, target.last);
    if (!file) return writeFSError(w, file.error());
    auto info = file->info();
    if (!info) return writeFSError(w, info.error());
    return writeEntry(w, entryOf(*name, *info));
  }
  auto info = target.folder.entryInfo(*name);
  if (!info) return writeFSError(w, info.error());
  if (info->special) return writeError(w, errBadPath.message, 400);
  writeEntry(w, entryOf(*name, *info));
}

void list(ResponseWriter& w, const Target& target) {
  const auto answer = [&](const platform::Folder& folder) {
    auto entries = listDir(folder);
    if (!entries) return writeFSError(w, entries.error());
    writeJSON(w, toJSON(*entries));
  };
  if (target.rest.empty()) return answer(target.folder);
  auto name = existingName(target);
  if (!name) return writeFSError(w, name.error());
  auto folder = target.folder.openFolder(*name);
  if (!folder) return writeFSError(w, folder.error());
  answer(*folder);
}

// Streams the file as it is read; never the whole file in memory. The open file holds the
// reading lock that a write of it waits for until the reply has sent it.
void readFile(ResponseWriter& w, const Target& target) {
  if (target.rest.empty()) return writeError(w, "file does not exist", 404);
  auto name = existingName(target);
  if (!name) return writeFSError(w, name.error());
  auto file = target.folder.openFile(*name, target.last);
  if (!file) return writeFSError(w, file.error());
  auto info = file->info();
  if (!info || info->isDir) return writeError(w, "file does not exist", 404);
  w.headers().set("Content-Type", "application/octet-stream");
  w.headers().set("Cache-Control", "no-store");
  w.headers().set("X-QB-Mtime", std::to_string(entryOf("", *info).Mtime));
  w.headers().set("Content-Length", std::to_string(info->size));
  w.writeHeader(200);
  // A failure after the header is out can only end the reply early, which the client sees as a
  // body shorter than its Content-Length. The bytes are copied out while the lock is held, never
  // handed over by sendfile or TransmitFile: those leave the file's pages in the socket's queue,
  // where a write that takes the lock once the call has returned would change what the page
  // receives.
  w.copyFile(*file, static_cast<std::uint64_t>(info->size));
}

void writeFileRoute(Request& r, ResponseWriter& w, Target& target) {
  // The whole body is read before the disk is touched, so a body cut short or too long leaves
  // the target as it was.
  auto body = readWholeBody(*r.body, fileWriteLimit);
  if (!body) {
    w.headers().set("Connection", "close");
    return writeError(w, body.error().message, 413);
  }
  if (target.rest.empty()) return writeError(w, "is a folder", 409);
  if (target.rest.size() == 1 && !target.missing) {
    auto existing = target.last == platform::LastLink::follow
                        ? std::optional<Result<platform::FileInfo>>()
                        : std::optional(target.folder.entryInfo(target.rest.front()));
    if (existing && *existing && (*existing)->isDir) return writeError(w, "is a folder", 409);
  }
  auto written = writeFile(target, *body);
  if (!written) return writeFSError(w, written.error());
  writeEntry(w, *written);
}

void makeFolder(ResponseWriter& w, Target& target) {
  if (auto made = makeFolders(target, target.rest.size()); !made) {
    return writeFSError(w, made.error());
  }
  w.writeHeader(204);
}

void deleteItem(Server& server, ResponseWriter& w, const std::string& relative,
                const Target& target) {
  if (relative.empty()) return writeError(w, "cannot delete the compared item", 400);
  auto name = existingName(target);
  if (!name) return writeFSError(w, name.error());
  if (auto found = target.folder.entryInfo(*name); !found) return writeFSError(w, found.error());
  const auto deleted = server.config().PermanentDelete ? target.folder.remove(*name)
                                                       : target.folder.trash(*name);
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
  if (r.path == "/__qb/same") return samePairs(*session, r, w);
  if (r.path == "/__qb/tree") return listTree(*session, r, w);
  if (r.path == "/__qb/walk") return walkPair(*session, r, w);
  if (r.path == "/__qb/deletes") return deletesGoTo(server, r, w);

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
