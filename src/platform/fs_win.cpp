#include <windows.h>
#include <winternl.h>

#include <algorithm>

#include "platform/fs.h"
#include "platform/fs_common_win.h"
#include "platform/win_error.h"

namespace qb::platform {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// `path` without the separators at its end, except one right after a drive or at the start.
std::string_view withoutTrailingSeparators(std::string_view path) {
  while (path.size() > 1 && isSeparator(path.back()) && path[path.size() - 2] != ':') {
    path.remove_suffix(1);
  }
  return path;
}

// `folder` joined with an entry's name.
std::string inside(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && !isSeparator(path.back()) && path.back() != ':') path += '\\';
  path += name;
  return path;
}

bool isDotOrDotDot(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// Each entry of `folder` but "." and ".." with its find data, in the system's order; the
// error of the search otherwise ("open", "read").
template <class Visit>
Status forEachEntry(std::string_view folder, Visit visit) {
  std::wstring pattern = toWide(inside(folder, "*"));
  WIN32_FIND_DATAW data{};
  HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // A folder without any entry, not even "." and "..", as a drive's root can be, gives "file
    // not found"; a missing folder gives "path not found".
    if (error == ERROR_FILE_NOT_FOUND) {
      const DWORD attributes = ::GetFileAttributesW(toWide(folder).c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return {};
      }
    }
    return failWin("open", folder, error);
  }
  Status visited;
  do {
    if (!isDotOrDotDot(data.cFileName)) {
      visited = visit(data);
      if (!visited) break;
    }
  } while (::FindNextFileW(find, &data));
  const DWORD error = ::GetLastError();
  ::FindClose(find);
  if (!visited) return visited;
  if (error != ERROR_NO_MORE_FILES) return failWin("read", folder, error);
  return {};
}

Status makeAll(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(toWide(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
    return failWin("mkdir", path, ERROR_ALREADY_EXISTS);
  }
  const std::string_view trimmed = withoutTrailingSeparators(path);
  const std::size_t separator = trimmed.find_last_of("\\/");
  if (separator != std::string_view::npos) {
    const std::string parent(withoutTrailingSeparators(trimmed.substr(0, separator + 1)));
    if (parent != trimmed) {
      if (auto made = makeAll(parent); !made) return made;
    }
  }
  if (!::CreateDirectoryW(toWide(path).c_str(), nullptr)) {
    const DWORD error = ::GetLastError();
    // Another process may have made it in the meantime.
    const DWORD now = ::GetFileAttributesW(toWide(path).c_str());
    if (error == ERROR_ALREADY_EXISTS && now != INVALID_FILE_ATTRIBUTES &&
        (now & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return {};
    }
    return failWin("mkdir", path, error);
  }
  return {};
}

// Removes the entry at `path` whose attributes, not following links, are `attributes`. An
// entry that is already gone is success below the top.
Status removeEntry(const std::string& path, DWORD attributes, bool top) {
  const auto failed = [&](DWORD error) -> Status {
    if (!top && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)) return {};
    return failWin("remove", path, error);
  };
  const std::wstring wide = toWide(path);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    if (::DeleteFileW(wide.c_str())) return {};
    DWORD error = ::GetLastError();
    // A read-only file is removed like any other, as the Recycle Bin would take it.
    if (error == ERROR_ACCESS_DENIED && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        ::SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
      if (::DeleteFileW(wide.c_str())) return {};
      error = ::GetLastError();
    }
    return failed(error);
  }
  // A junction or a link to a folder is removed as an empty folder would be; what it points at
  // is never entered.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    auto emptied = forEachEntry(path, [&](const WIN32_FIND_DATAW& data) {
      return removeEntry(inside(path, toUtf8(data.cFileName)), data.dwFileAttributes, false);
    });
    if (!emptied) return emptied;
  }
  if (!::RemoveDirectoryW(wide.c_str())) return failed(::GetLastError());
  return {};
}

}  // namespace

// Every reparse point is special but two: a data-deduplication one is an ordinary file whose
// data the system keeps shared, and an AF_UNIX socket holds nothing a path could lead to.
bool specialTag(DWORD tag) { return tag != IO_REPARSE_TAG_DEDUP && tag != IO_REPARSE_TAG_AF_UNIX; }

bool handleFacts(HANDLE file, HandleFacts& out) {
  FILE_BASIC_INFO basic{};
  FILE_STANDARD_INFO standard{};
  if (!::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ||
      !::GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard)) {
    return false;
  }
  // The file index, which no documented class gives without the volume's serial number.
  FILE_INTERNAL_INFORMATION internal{};
  IO_STATUS_BLOCK io{};
  const NTSTATUS status =
      ::NtQueryInformationFile(file, &io, &internal, sizeof internal, FileInternalInformation);
  if (status < 0) {
    ::SetLastError(::RtlNtStatusToDosError(status));
    return false;
  }
  out.attributes = basic.FileAttributes;
  out.size = standard.EndOfFile.QuadPart;
  FILETIME written{};
  written.dwLowDateTime = static_cast<DWORD>(basic.LastWriteTime.QuadPart);
  written.dwHighDateTime = static_cast<DWORD>(basic.LastWriteTime.QuadPart >> 32);
  out.mtimeNs = unixNanoseconds(written);
  out.fileId = static_cast<std::uint64_t>(internal.IndexNumber.QuadPart);
  return true;
}

Result<Described> describe(HANDLE file, std::string_view operation, std::string_view path) {
  Described out;
  HandleFacts facts;
  const bool got = handleFacts(file, facts);
  const DWORD error = ::GetLastError();
  const DWORD type = ::GetFileType(file);
  if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {
    // Devices and pipes may have no size or time to give.
    out.info.special = true;
    if (!got) return out;
  } else if (!got) {
    return failWin(operation, path, error);
  }
  out.info.isDir = (facts.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  out.info.size = facts.size;
  out.info.mtimeNs = facts.mtimeNs;
  out.info.fileId = facts.fileId;
  if ((facts.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    out.reparsePoint = true;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    // A tag that cannot be read is taken for a special one.
    const bool tagged =
        ::GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) != 0;
    if (!tagged || specialTag(tag.ReparseTag)) out.info.special = true;
  }
  return out;
}

Result<FileInfo> statPath(std::string_view path) {
  const std::string text(path);
  if (hasNul(text)) return failWin("stat", text, ERROR_INVALID_NAME);
  // Opening the entry follows links and junctions to what they point at; the backup flag lets a
  // folder be opened, and no access right beyond reading attributes is asked for.
  UniqueHandle file(::CreateFileW(toWide(text).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return failLastError("stat", text);
  auto described = describe(file.get(), "stat", text);
  if (!described) return std::unexpected(described.error());
  return described->info;
}

Result<FileInfo> lstatPath(std::string_view path) {
  const std::string text(path);
  if (hasNul(text)) return failWin("lstat", text, ERROR_INVALID_NAME);
  const std::wstring wide = toWide(text);
  UniqueHandle file(::CreateFileW(
      wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return failLastError("lstat", text);
  auto described = describe(file.get(), "lstat", text);
  if (!described) return std::unexpected(described.error());
  FileInfo info = described->info;
  if (info.isDir && !described->reparsePoint) {
    // Some file systems open a link to a folder as the folder even with
    // FILE_FLAG_OPEN_REPARSE_POINT (Wine does so with a Linux symbolic link); the attributes of
    // the path itself still show the reparse point. Its tag is unknown, so it is special.
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      info.special = true;
    }
  }
  return info;
}

Result<std::vector<std::string>> listNames(std::string_view folder) {
  const std::string text(folder);
  if (hasNul(text)) return failWin("open", text, ERROR_INVALID_NAME);
  // An empty path would list the current folder.
  if (text.empty()) return failWin("open", text, ERROR_PATH_NOT_FOUND);
  std::vector<std::string> names;
  auto listed = forEachEntry(text, [&](const WIN32_FIND_DATAW& data) -> Status {
    names.push_back(toUtf8(data.cFileName));
    return {};
  });
  if (!listed) return std::unexpected(listed.error());
  // std::string compares its bytes as unsigned values: the order of the UTF-8 bytes.
  std::sort(names.begin(), names.end());
  return names;
}

Status makeDirectories(std::string_view path) {
  const std::string text(path);
  if (hasNul(text)) return failWin("mkdir", text, ERROR_INVALID_NAME);
  return makeAll(text);
}

Status rewriteFile(std::string_view path, std::string_view bytes) {
  const std::string text(path);
  if (hasNul(text)) return failWin("open", text, ERROR_INVALID_NAME);
  // Opened (or created) and then cut, not CREATE_ALWAYS: that would refuse a hidden file and
  // replace the attributes of the others. Rewritten in place, the file keeps its identity,
  // attributes and security; a read-only one is refused with "access denied".
  UniqueHandle file(::CreateFileW(toWide(text).c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return failLastError("open", text);
  if (!::SetEndOfFile(file.get())) return failLastError("truncate", text);
  // On a failure the handle is closed on the way out.
  if (auto written = writeAll(file.get(), bytes, text); !written) return written;
  if (!file.close()) return failLastError("close", text);
  return {};
}

Status removeTree(std::string_view path) {
  const std::string text(path);
  if (hasNul(text)) return failWin("remove", text, ERROR_INVALID_NAME);
  const std::string trimmed(withoutTrailingSeparators(text));
  // The attributes of the entry itself: a link is not followed.
  const DWORD attributes = ::GetFileAttributesW(toWide(trimmed).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return failLastError("remove", trimmed);
  return removeEntry(trimmed, attributes, true);
}

Result<FileReader> FileReader::open(std::string_view path) {
  std::string text(path);
  if (hasNul(text)) return failWin("open", text, ERROR_INVALID_NAME);
  // The backup flag lets a folder be opened, so that info() can tell a folder from a file.
  HANDLE file = ::CreateFileW(
      toWide(text).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return failLastError("open", text);
  return FileReader(reinterpret_cast<std::intptr_t>(file), std::move(text));
}

Result<FileReader> FileReader::duplicate() const {
  HANDLE copy = nullptr;
  const HANDLE process = ::GetCurrentProcess();
  if (!::DuplicateHandle(process, reinterpret_cast<HANDLE>(handle_), process, &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    return failLastError("open", path_);
  }
  return FileReader(reinterpret_cast<std::intptr_t>(copy), path_);
}

void FileReader::close() {
  // Only reading was done, so a failing close loses nothing.
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

Result<FileInfo> FileReader::info() const {
  auto described = describe(reinterpret_cast<HANDLE>(handle_), "stat", path_);
  if (!described) return std::unexpected(described.error());
  return described->info;
}

Result<std::size_t> FileReader::read(std::span<char> buffer, Wait wait) {
  // No read that refuses to wait on the disk here.
  if (wait == Wait::never) return wouldWait("read", path_);
  const DWORD chunk = static_cast<DWORD>(std::min(buffer.size(), maxTransfer));
  DWORD got = 0;
  if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), buffer.data(), chunk, &got, nullptr)) {
    const DWORD error = ::GetLastError();
    // The writing end of a pipe went away: the end of what it had to give.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
    return failWin("read", path_, error);
  }
  return static_cast<std::size_t>(got);
}

}  // namespace qb::platform
