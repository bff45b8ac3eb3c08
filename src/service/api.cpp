// The file-access API of the compare page: guards, then the session's file operations. Every
// side and path is resolved inside the session's items before a route is chosen.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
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

using platform::Wait;

// The largest body a file write accepts: 128 MiB.
constexpr std::size_t fileWriteLimit = 134'217'728;
// The largest file read whole on the event loop, when all of it is in memory; a larger one is
// streamed from a worker.
constexpr std::int64_t loopReadLimit = 64 * 1024;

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

// As writeFSError, but false, with nothing written, for a step that would have waited: the
// request is then answered again where waiting is allowed.
bool answerFSError(ResponseWriter& w, const Error& error) {
  if (error.isWouldWait()) return false;
  writeFSError(w, error);
  return true;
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

// The routes that may run on the event loop take a Wait and give false, with nothing written,
// when a step would have waited; with Wait::may they always answer.

bool stat(ResponseWriter& w, const Target& target, Wait wait) {
  if (target.rest.empty()) {
    auto info = target.folder.info();
    if (!info) return answerFSError(w, info.error());
    writeEntry(w, entryOf(lastElement(target.path), *info));
    return true;
  }
  auto name = existingName(target);
  if (!name) return answerFSError(w, name.error());
  if (target.last == platform::LastLink::follow) {
    // The compared file, through a link if the user named one.
    auto file = target.folder.openFile(*name, target.last, wait);
    if (!file) return answerFSError(w, file.error());
    auto info = file->info();
    if (!info) return answerFSError(w, info.error());
    writeEntry(w, entryOf(*name, *info));
    return true;
  }
  auto info = target.folder.entryInfo(*name, wait);
  if (!info) return answerFSError(w, info.error());
  if (info->special) {
    writeError(w, errBadPath.message, 400);
    return true;
  }
  writeEntry(w, entryOf(*name, *info));
  return true;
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

// The whole content of a small file, read from memory only: nothing when the file is larger
// than loopReadLimit, when a read would wait on the disk, or when it does not hold `size` bytes
// now (it changed since its size was taken; the worker's reply settles that).
std::optional<std::string> contentInMemory(platform::FileReader& file, std::int64_t size) {
  if (size > loopReadLimit) return std::nullopt;
  std::string content(static_cast<std::size_t>(size), '\0');
  std::size_t have = 0;
  while (have < content.size()) {
    auto n = file.read(std::span(content).subspan(have), Wait::never);
    if (!n || *n == 0) return std::nullopt;
    have += *n;
  }
  return content;
}

// Streams the file as it is read; never the whole file in memory. The open file holds the
// reading lock that a write of it waits for until the reply has sent it. With Wait::never only
// a small file whose bytes are all in memory is answered, read whole before the header is set.
bool readFile(ResponseWriter& w, const Target& target, Wait wait) {
  if (target.rest.empty()) {
    writeError(w, "file does not exist", 404);
    return true;
  }
  auto name = existingName(target);
  if (!name) return answerFSError(w, name.error());
  auto file = target.folder.openFile(*name, target.last, wait);
  if (!file) return answerFSError(w, file.error());
  auto info = file->info();
  if (!info || info->isDir) {
    writeError(w, "file does not exist", 404);
    return true;
  }
  std::optional<std::string> content;
  if (wait == Wait::never) {
    content = contentInMemory(*file, info->size);
    if (!content) return false;
  }
  w.headers().set("Content-Type", "application/octet-stream");
  w.headers().set("Cache-Control", "no-store");
  w.headers().set("X-QB-Mtime", std::to_string(entryOf("", *info).Mtime));
  w.headers().set("Content-Length", std::to_string(info->size));
  w.writeHeader(200);
  if (content) {
    w.write(*content);
    return true;
  }
  // A failure after the header is out can only end the reply early, which the client sees as a
  // body shorter than its Content-Length. The bytes are copied out while the lock is held, never
  // handed over by sendfile or TransmitFile: those leave the file's pages in the socket's queue,
  // where a write that takes the lock once the call has returned would change what the page
  // receives.
  w.copyFile(*file, static_cast<std::uint64_t>(info->size));
  return true;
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

// The routes of one entry named by "side" and "path", resolved inside the session's items.
bool answerTarget(Server& server, Request& r, ResponseWriter& w, const Session& session,
                  Wait wait) {
  const std::string side = queryValue(r.rawQuery, "side");
  const std::string relative = queryValue(r.rawQuery, "path");
  auto target = resolve(session, side, relative, wait);
  if (!target) {
    if (target.error().isWouldWait()) return false;
    writeError(w, target.error().message, 400);
    return true;
  }
  if (r.method == "GET" && r.path == "/__qb/stat") return stat(w, *target, wait);
  if (r.method == "GET" && r.path == "/__qb/file") return readFile(w, *target, wait);
  if (r.method == "GET" && r.path == "/__qb/list") {
    list(w, *target);
  } else if (r.method == "PUT" && r.path == "/__qb/file") {
    writeFileRoute(r, w, *target);
  } else if (r.method == "POST" && r.path == "/__qb/mkdir") {
    makeFolder(w, *target);
  } else if (r.method == "POST" && r.path == "/__qb/delete") {
    deleteItem(server, w, relative, *target);
  } else {
    writeError(w, "404 page not found", 404);
  }
  return true;
}

// Answers the request: the guards, the path resolved inside the session's items, the route.
// With Wait::never (on the event loop) false, with nothing written, where a step would have
// waited on the disk or on a write's lock.
bool answer(Server& server, Request& r, ResponseWriter& w, Wait wait) {
  const std::string_view origin = r.headers.get("Origin");
  if (!origin.empty() && origin != "http://" + server.host()) {
    writeError(w, "forbidden", 403);
    return true;
  }
  const std::string_view fetchSite = r.headers.get("Sec-Fetch-Site");
  if (!fetchSite.empty() && fetchSite != "same-origin") {
    writeError(w, "forbidden", 403);
    return true;
  }
  const auto session = server.sessions().find(r.headers.get("X-QB-Token"));
  if (!session) {
    writeError(w, "unknown session", 401);
    return true;
  }
  server.touch();
  if (r.path == "/__qb/session") {
    if (r.method == "GET") {
      describeSession(w, *session);
    } else {
      writeError(w, "404 page not found", 404);
    }
    return true;
  }
  if (r.path == "/__qb/ping") {
    if (r.method == "POST") {
      w.writeHeader(204);
    } else {
      writeError(w, "404 page not found", 404);
    }
    return true;
  }
  if (r.path == "/__qb/feedback") {
    feedback(server, r, w);
  } else if (r.path == "/__qb/same") {
    samePairs(*session, r, w);
  } else if (r.path == "/__qb/tree") {
    listTree(*session, r, w);
  } else if (r.path == "/__qb/walk") {
    walkPair(*session, r, w);
  } else if (r.path == "/__qb/deletes") {
    deletesGoTo(server, r, w);
  } else {
    return answerTarget(server, r, w, *session, wait);
  }
  return true;
}

}  // namespace

void api(Server& server, Request& r, ResponseWriter& w) { answer(server, r, w, Wait::may); }

bool apiOnLoop(Server& server, Request& r, ResponseWriter& w) {
  const bool oneEntry = r.path == "/__qb/stat" || (r.method == "GET" && r.path == "/__qb/file");
  if (r.path != "/__qb/session" && r.path != "/__qb/ping" && !oneEntry) return false;
  return answer(server, r, w, Wait::never);
}

}  // namespace qb::service
