#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/folder.h"
#include "platform/fs_common_win.h"
#include "platform/trash.h"
#include "platform/wide_win.h"
#include "platform/win_error.h"

namespace qb::platform {

namespace {

// NTSTATUS values the steps tell apart.
constexpr NTSTATUS statusNameCollision = static_cast<NTSTATUS>(0xC0000035L);

// The most entries one directory query gives back at a time.
constexpr std::size_t listingBuffer = 64 * 1024;

// Rights of a folder on the way: list it, go through it, read its attributes. Its handle does
// not share deletion, so nobody can rename or remove it while a step runs inside it: the path
// its final name gives stays the one that was checked.
constexpr ACCESS_MASK folderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr ULONG folderShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr ULONG allShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The final path of an open handle, "\\?\C:\..." as the system gives it; empty when it has none.
std::wstring finalPath(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFinalPathNameByHandleW(handle, path.data(),
                                                     static_cast<DWORD>(path.size()), 0);
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length + 1);
  }
}

bool sameIgnoringCase(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

struct Opened {
  UniqueHandle handle{INVALID_HANDLE_VALUE};
  Described described;
  bool created = false;
};

// NtCreateFile of `name` relative to `folder`'s handle, never by a path; `handle` and `io` take
// what the call gives back.
NTSTATUS createRelative(const Folder& folder, std::string_view name, ACCESS_MASK access,
                        ULONG fileAttributes, ULONG share, ULONG disposition, ULONG options,
                        HANDLE& handle, IO_STATUS_BLOCK& io) {
  std::wstring wide = toWide(name);
  UNICODE_STRING unicode{};
  unicode.Buffer = wide.data();
  unicode.Length = static_cast<USHORT>(wide.size() * sizeof(wchar_t));
  unicode.MaximumLength = unicode.Length;
  OBJECT_ATTRIBUTES attributes{};
  InitializeObjectAttributes(&attributes, &unicode, OBJ_CASE_INSENSITIVE,
                             reinterpret_cast<HANDLE>(folder.nativeHandle()), nullptr);
  return ::NtCreateFile(&handle, access, &attributes, &io, nullptr, fileAttributes, share,
                        disposition, options, nullptr, 0);
}

// Opens `name` in the folder `folder` with NtCreateFile relative to its handle, never by a path.
// Unless `follow`, a reparse point is opened as itself and refused from the handle's own
// attributes, and the opened entry's final path must be the folder's final path and the name:
// some file systems (Wine with a Linux symbolic link) open what a link leads to and show no
// reparse point on the handle. Refused entries give ErrorKind::special. `folderPath`, when
// given, is the folder's final path, asked once for many steps.
Result<Opened> openRelative(const Folder& folder, std::string_view name, ACCESS_MASK access,
                            ULONG share, ULONG disposition, ULONG options, bool follow,
                            std::string_view operation,
                            const std::wstring* folderPath = nullptr) {
  const std::string path = folder.pathOf(name);
  if (hasNul(name)) return failWin(operation, path, ERROR_INVALID_NAME);
  IO_STATUS_BLOCK io{};
  HANDLE handle = INVALID_HANDLE_VALUE;
  options |= FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT;
  if (!follow) options |= FILE_OPEN_REPARSE_POINT;
  const NTSTATUS status =
      createRelative(folder, name, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES,
                     FILE_ATTRIBUTE_NORMAL, share, disposition, options, handle, io);
  if (status < 0) {
    auto failure = failWin(operation, path, ::RtlNtStatusToDosError(status));
    if (status == statusNameCollision) failure.error().kind = ErrorKind::other;
    return failure;
  }
  Opened opened;
  opened.handle = UniqueHandle(handle);
  opened.created = io.Information == FILE_CREATED;
  auto described = describe(handle, operation, path);
  if (!described) return std::unexpected(described.error());
  opened.described = *described;
  if (follow) return opened;
  const auto refused = [&] { return fail(std::string(operation) + " " + path + ": a link or special entry", ErrorKind::special); };
  if (described->info.special) return refused();
  const std::wstring parent = folderPath != nullptr
                                  ? *folderPath
                                  : finalPath(reinterpret_cast<HANDLE>(folder.nativeHandle()));
  const std::wstring child = finalPath(handle);
  std::wstring expected = parent;
  if (!expected.empty() && expected.back() != L'\\') expected += L'\\';
  expected += toWide(name);
  // A final path the system cannot give is not taken for a refusal: the handle's attributes
  // were checked, and some file systems give none.
  if (!parent.empty() && !child.empty() && !sameIgnoringCase(child, expected)) return refused();
  return opened;
}

// One entry as the folder's listing describes it.
struct Listed {
  std::string name;
  DWORD attributes = 0;
  FileInfo info;
};

// Every entry of the open folder `handle` but "." and "..", described as the listing does, read
// from the handle (GetFileInformationByHandleEx), never by a path.
Result<std::vector<Listed>> entriesOf(HANDLE handle, const std::string& path) {
  std::vector<Listed> entries;
  std::vector<LONGLONG> buffer(listingBuffer / sizeof(LONGLONG));  // 8-byte aligned
  for (bool first = true;; first = false) {
    if (!::GetFileInformationByHandleEx(
            handle, first ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo,
            buffer.data(), static_cast<DWORD>(listingBuffer))) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_NO_MORE_FILES) break;
      return failWin(first ? "open" : "read", path, error);
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
    for (std::size_t offset = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes + offset);
      const std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        Listed listed{.name = toUtf8(name), .attributes = entry->FileAttributes, .info = {}};
        listed.info.isDir = (entry->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        listed.info.size = listed.info.isDir ? 0 : entry->EndOfFile.QuadPart;
        FILETIME written{};
        written.dwLowDateTime = static_cast<DWORD>(entry->LastWriteTime.QuadPart);
        written.dwHighDateTime = static_cast<DWORD>(entry->LastWriteTime.QuadPart >> 32);
        listed.info.mtimeNs = unixNanoseconds(written);
        listed.info.fileId = static_cast<std::uint64_t>(entry->FileId.QuadPart);
        entries.push_back(std::move(listed));
      }
      if (entry->NextEntryOffset == 0) break;
      offset += entry->NextEntryOffset;
    }
  }
  return entries;
}

// The path the shell takes for a final path: without "\\?\", and "\\?\UNC\" as "\\".
std::wstring shellPath(std::wstring path) {
  if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
  if (path.starts_with(L"\\\\?\\")) return path.substr(4);
  return path;
}

// Marks the open entry for deletion, clearing a read-only attribute first as the Recycle Bin
// would; it goes when its handle closes.
Status deleteOpen(HANDLE handle, const std::string& path) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  if (::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition)) {
    return {};
  }
  DWORD error = ::GetLastError();
  FILE_BASIC_INFO basic{};
  if (error == ERROR_ACCESS_DENIED &&
      ::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) &&
      (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) &&
        ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                     sizeof disposition)) {
      return {};
    }
    error = ::GetLastError();
  }
  return failWin("remove", path, error);
}

// Waits for the lock of the whole open file: shared for readers, exclusive for a writer. The
// lock belongs to the file, so every handle of it meets it, and it ends when the handle (and
// every duplicate of it) closes. Another program may hold one for as long as it likes, so the
// wait is bounded (lockPatience).
Status lockWhole(HANDLE file, bool exclusive, const std::string& path) {
  const DWORD flags = (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | LOCKFILE_FAIL_IMMEDIATELY;
  const auto deadline = std::chrono::steady_clock::now() + lockPatience;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    OVERLAPPED at{};
    if (::LockFileEx(file, flags, 0, MAXDWORD, MAXDWORD, &at)) return {};
    const DWORD error = ::GetLastError();
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) {
      return failWin("lock", path, error);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail("lock " + path + ": the file stayed in use by another write");
    }
    ::Sleep(static_cast<DWORD>(pause.count()));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

Status setLength(HANDLE file, std::int64_t size, const std::string& path) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = size;
  if (!::SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end)) {
    return failLastError("truncate", path);
  }
  return {};
}

// Writes all of `bytes` at `offset` ("write <path>").
Status writeAllAt(HANDLE file, std::string_view bytes, std::int64_t offset,
                  const std::string& path) {
  LARGE_INTEGER at{};
  at.QuadPart = offset;
  if (!::SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) return failLastError("write", path);
  return writeAll(file, bytes, path);
}

std::unexpected<Error> noted(std::unexpected<Error> failure, std::string_view note) {
  failure.error().message += note;
  return failure;
}

constexpr std::string_view unchanged = "; the file is unchanged";
constexpr std::string_view partly = "; the file is partly written";

// Makes room for the new content before any old byte changes: the file's allocation raised to
// the new size (FileAllocationInfo), or where the file system cannot, the part beyond the old
// end written first and the file cut back to its old size when that fails.
Status reserve(HANDLE file, std::string_view bytes, std::int64_t oldSize,
               const std::string& path) {
  const auto size = static_cast<std::int64_t>(bytes.size());
  if (size <= oldSize) return {};
  FILE_STANDARD_INFO standard{};
  if (::GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) &&
      standard.AllocationSize.QuadPart >= size) {
    return {};
  }
  FILE_ALLOCATION_INFO allocation{};
  allocation.AllocationSize.QuadPart = size;
  if (::SetFileInformationByHandle(file, FileAllocationInfo, &allocation, sizeof allocation)) {
    return {};
  }
  const DWORD error = ::GetLastError();
  if (winErrorKind(error) == ErrorKind::noSpace) return noted(failWin("reserve", path, error), unchanged);
  if (auto tail = writeAllAt(file, bytes.substr(static_cast<std::size_t>(oldSize)), oldSize, path);
      !tail) {
    (void)setLength(file, oldSize, path);
    return noted(std::unexpected(tail.error()), unchanged);
  }
  return {};
}

}  // namespace

// Windows has no open that refuses to wait on the disk: every step asked not to wait says it
// would, and its caller takes the way that may wait.

Result<Folder> Folder::open(std::string_view path, Wait wait) {
  if (wait == Wait::never) return wouldWait("open", path);
  std::string text(path);
  if (hasNul(text)) return failWin("open", text, ERROR_INVALID_NAME);
  if (text.empty()) return failWin("open", text, ERROR_PATH_NOT_FOUND);
  // The compared item as the user named it: a link to it is followed.
  HANDLE handle = ::CreateFileW(toWide(text).c_str(), folderAccess, folderShare, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return failLastError("open", text);
  Folder folder(reinterpret_cast<std::intptr_t>(handle), std::move(text));
  auto described = describe(handle, "open", folder.path());
  if (!described) return std::unexpected(described.error());
  if (!described->info.isDir) return failWin("open", folder.path(), ERROR_DIRECTORY);
  return folder;
}

void Folder::close() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

std::string Folder::pathOf(std::string_view name) const {
  std::string path = path_;
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
  path += name;
  return path;
}

Result<Folder> Folder::openFolder(std::string_view name, Wait wait) const {
  if (wait == Wait::never) return wouldWait("open", pathOf(name));
  auto opened = openRelative(*this, name, folderAccess, folderShare, FILE_OPEN,
                             FILE_DIRECTORY_FILE, false, "open");
  if (!opened) {
    // A file where a folder is asked for is a missing folder, as on Linux.
    if (opened.error().message.ends_with(winErrorText(ERROR_DIRECTORY))) {
      opened.error().kind = ErrorKind::notFound;
    }
    return std::unexpected(opened.error());
  }
  return Folder(reinterpret_cast<std::intptr_t>(opened->handle.release()), pathOf(name));
}

Result<FileInfo> Folder::info() const {
  auto described = describe(reinterpret_cast<HANDLE>(handle_), "stat", path_);
  if (!described) return std::unexpected(described.error());
  return described->info;
}

namespace {

// Information on the entry `name` of `folder` itself, not following a link: a link is described
// as special, not refused, for the caller to decide.
Result<FileInfo> lstatIn(const Folder& folder, std::string_view name,
                         const std::wstring* folderPath = nullptr) {
  auto opened = openRelative(folder, name, FILE_READ_ATTRIBUTES, allShare, FILE_OPEN, 0, false,
                             "lstat", folderPath);
  if (opened) return opened->described.info;
  if (opened.error().isSpecial()) {
    FileInfo info;
    info.special = true;
    return info;
  }
  return std::unexpected(opened.error());
}

}  // namespace

Result<FileInfo> Folder::entryInfo(std::string_view name, Wait wait) const {
  if (wait == Wait::never) return wouldWait("lstat", pathOf(name));
  return lstatIn(*this, name);
}

Result<std::vector<FolderEntry>> Folder::list() const {
  auto names = entriesOf(reinterpret_cast<HANDLE>(handle_), path_);
  if (!names) return std::unexpected(names.error());
  // The folder's handle lets nobody rename it: its final path holds for every entry.
  const std::wstring folderPath = finalPath(reinterpret_cast<HANDLE>(handle_));
  std::vector<FolderEntry> entries;
  entries.reserve(names->size());
  for (Listed& listed : *names) {
    // The listing describes an entry as lstat would, but for a reparse point: that one is
    // opened as itself, and special unless its tag says otherwise. Each open costs about a
    // millisecond under Wine, whose listing shows a Linux link to a file as the file (the
    // entry's open, where the link would be refused, is the guard there).
    if ((listed.attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      entries.push_back(FolderEntry{std::move(listed.name), listed.info});
      continue;
    }
    auto info = lstatIn(*this, listed.name, &folderPath);
    if (!info) continue;
    // The listing's own attributes show a reparse point that some file systems hide on the
    // opened handle.
    if (!info->special) {
      auto opened = openRelative(*this, listed.name, FILE_READ_ATTRIBUTES, allShare, FILE_OPEN, 0,
                                 false, "lstat", &folderPath);
      if (!opened || opened->described.reparsePoint) info->special = true;
    }
    entries.push_back(FolderEntry{std::move(listed.name), *info});
  }
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return entries;
}

Result<FileReader> Folder::openFile(std::string_view name, LastLink last, Wait wait) const {
  if (wait == Wait::never) return wouldWait("open", pathOf(name));
  auto opened = openRelative(*this, name, GENERIC_READ, allShare, FILE_OPEN, FILE_SEQUENTIAL_ONLY,
                             last == LastLink::follow, "open");
  if (!opened) return std::unexpected(opened.error());
  const Described& described = opened->described;
  if (described.info.special) return fail("open " + pathOf(name) + ": a link or special entry", ErrorKind::special);
  std::string path = pathOf(name);
  if (!described.info.isDir) {
    if (auto locked = lockWhole(opened->handle.get(), false, path); !locked) {
      return std::unexpected(locked.error());
    }
  }
  return FileReader(reinterpret_cast<std::intptr_t>(opened->handle.release()), std::move(path));
}

Result<FileInfo> Folder::writeFile(std::string_view name, std::string_view bytes,
                                   LastLink last) const {
  const std::string path = pathOf(name);
  const bool follow = last == LastLink::follow;
  // Opened in place, never replaced: the file keeps its identity, attributes and security; a
  // read-only one is refused. A file this write makes is made with the right to remove it again
  // when no content could be written.
  auto opened = openRelative(*this, name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             FILE_OPEN, FILE_NON_DIRECTORY_FILE, follow, "open");
  if (!opened && opened.error().isNotFound()) {
    opened = openRelative(*this, name, GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          FILE_CREATE, FILE_NON_DIRECTORY_FILE, follow, "open");
    if (!opened && opened.error().message.ends_with(winErrorText(ERROR_ALREADY_EXISTS))) {
      opened = openRelative(*this, name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            FILE_OPEN, FILE_NON_DIRECTORY_FILE, follow, "open");
    }
  }
  if (!opened) return noted(std::unexpected(opened.error()), unchanged);
  const HANDLE file = opened->handle.get();
  if (opened->described.info.special || opened->described.info.isDir) {
    return fail("open " + path + ": a link or special entry", ErrorKind::special);
  }
  if (auto locked = lockWhole(file, true, path); !locked) {
    return noted(std::unexpected(locked.error()), unchanged);
  }
  // The size now that the lock is held: a write that came first may have changed it.
  auto before = describe(file, "stat", path);
  if (!before) return std::unexpected(before.error());
  if (auto reserved = reserve(file, bytes, before->info.size, path); !reserved) {
    if (opened->created) {
      FILE_DISPOSITION_INFO disposition{};
      disposition.DeleteFile = TRUE;
      ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
    }
    return std::unexpected(reserved.error());
  }
  if (auto written = writeAllAt(file, bytes, 0, path); !written) {
    return noted(std::unexpected(written.error()), partly);
  }
  if (auto cut = setLength(file, static_cast<std::int64_t>(bytes.size()), path); !cut) {
    return noted(std::unexpected(cut.error()), partly);
  }
  auto after = describe(file, "stat", path);
  if (!after) return std::unexpected(after.error());
  if (!opened->handle.close()) return failLastError("close", path);
  return after->info;
}

Status Folder::makeFolder(std::string_view name) const {
  auto made = openRelative(*this, name, folderAccess, folderShare, FILE_CREATE,
                           FILE_DIRECTORY_FILE, false, "mkdir");
  if (made) return {};
  auto existing = openRelative(*this, name, FILE_READ_ATTRIBUTES, allShare, FILE_OPEN, 0, false,
                               "mkdir");
  if (!existing) {
    if (existing.error().isSpecial()) return std::unexpected(existing.error());
    return std::unexpected(made.error());
  }
  if (existing->described.info.isDir) return {};
  return failWin("mkdir", pathOf(name), ERROR_ALREADY_EXISTS);
}

namespace {

// Opens `name` in `folder` as itself, a link or junction included, for removal.
Result<UniqueHandle> openForRemoval(const Folder& folder, std::string_view name,
                                    const std::string& path) {
  IO_STATUS_BLOCK io{};
  HANDLE handle = INVALID_HANDLE_VALUE;
  const NTSTATUS status = createRelative(
      folder, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE, 0,
      allShare, FILE_OPEN,
      FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT, handle,
      io);
  if (status < 0) return failWin("remove", path, ::RtlNtStatusToDosError(status));
  return UniqueHandle(handle);
}

Status removeIn(const Folder& folder, std::string_view name, bool top) {
  const std::string path = folder.pathOf(name);
  bool isFolder = false;
  {
    auto probe = openRelative(folder, name, FILE_READ_ATTRIBUTES, allShare, FILE_OPEN, 0, false,
                              "remove");
    if (!probe && !probe.error().isSpecial()) {
      if (!top && probe.error().isNotFound()) return {};
      return std::unexpected(probe.error());
    }
    // A link or junction goes itself; what it points at is never entered.
    isFolder = probe && probe->described.info.isDir;
  }
  if (isFolder) {
    auto inner = folder.openFolder(name);
    if (!inner) return std::unexpected(inner.error());
    auto names = entriesOf(reinterpret_cast<HANDLE>(inner->nativeHandle()), path);
    if (!names) return std::unexpected(names.error());
    for (const auto& entry : *names) {
      if (auto removed = removeIn(*inner, entry.name, false); !removed) return removed;
    }
  }
  auto handle = openForRemoval(folder, name, path);
  if (!handle) {
    if (!top && handle.error().isNotFound()) return {};
    return std::unexpected(handle.error());
  }
  return deleteOpen(handle->get(), path);
}

}  // namespace

Status Folder::remove(std::string_view name) const { return removeIn(*this, name, true); }

Status Folder::trash(std::string_view name) const {
  auto opened = openRelative(*this, name, FILE_READ_ATTRIBUTES, allShare, FILE_OPEN, 0, false,
                             "trash");
  if (!opened) return std::unexpected(opened.error());
  // The checked entry's own final path: inside this folder, which cannot be renamed while its
  // handle is held, so the shell finds the same entry by it.
  const std::wstring path = finalPath(opened->handle.get());
  if (path.empty()) return failLastError("trash", pathOf(name));
  opened->handle.close();
  return moveToTrash(toUtf8(shellPath(path)));
}

void setFolderFallbacksForTests(bool, bool) {}

void refuseNoWaitStepsForTests(bool) {}  // every such step already says it would wait

}  // namespace qb::platform
