/*
 * Starts a compare session from two paths: both must exist and be of one kind, files or folders;
 * folders get "code", and files get "table" or "data" when both extensions fall in that list, else
 * "code".
 */
#include "service/session.h"

#include <array>
#include <string>

#include "platform/fs.h"
#include "platform/path_syntax.h"
#include "platform/text.h"

namespace qb::service {
namespace {

constexpr auto tableExts = std::to_array<std::string_view>({".xlsx", ".xls", ".csv"});
constexpr auto dataExts = std::to_array<std::string_view>(
    {".json", ".jsonc", ".geojson", ".xml", ".xsd", ".xsl", ".xslt", ".svg", ".csproj", ".vcxproj",
     ".props", ".targets", ".plist", ".yaml", ".yml"});

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view ext) {
  for (std::string_view e : set) {
    if (e == ext) return true;
  }
  return false;
}

}  // namespace

std::string_view extensionOf(std::string_view path) {
  // Scans back from the end and stops at the first separator, so only the last name's extension
  // counts, dot included: "a.b/c" has none, "x.tar.gz" gives ".gz", ".bashrc" gives the whole
  // name.
  for (std::size_t i = path.size(); i-- > 0;) {
    if (path[i] == '\\' || path[i] == '/') return {};
    if (path[i] == '.') return path.substr(i);
  }
  return {};
}

std::string_view toolFor(std::string_view left, std::string_view right) {
  // Extensions are lower-cased first, so "A.XLSX" with "b.csv" still picks "table"; a mixed pair
  // such as ".xlsx" with ".json" falls back to "code".
  const std::string l = platform::toLowerUnicode(extensionOf(left));
  const std::string r = platform::toLowerUnicode(extensionOf(right));
  if (contains(tableExts, l) && contains(tableExts, r)) return "table";
  if (contains(dataExts, l) && contains(dataExts, r)) return "data";
  return "code";
}

Result<Session> newSession(std::string_view left, std::string_view right) {
  auto leftInfo = platform::statPath(left);
  if (!leftInfo) return std::unexpected(leftInfo.error());
  auto rightInfo = platform::statPath(right);
  if (!rightInfo) return std::unexpected(rightInfo.error());
  if (leftInfo->isDir != rightInfo->isDir) {
    return fail("a file can only be compared with a file, and a folder with a folder");
  }
  Session session;
  session.Left = platform::native_path::clean(left);
  session.Right = platform::native_path::clean(right);
  session.Kind = leftInfo->isDir ? "folders" : "files";
  session.Tool = leftInfo->isDir ? "code" : std::string(toolFor(session.Left, session.Right));
  return session;
}

}  // namespace qb::service
