// FileReader::openRegular (platform/fs.h) on Windows.

#include "platform/fs.h"
#include "platform/fs_common_win.h"
#include "platform/wide_win.h"

namespace qb::platform {

Result<FileReader> FileReader::openRegular(std::string_view path) {
  return openRegular(path, nullptr);
}

Result<FileReader> FileReader::openRegular(std::string_view path,
                                           std::optional<FileInfo>* opened) {
  std::string text(path);
  if (hasNul(text)) return failWin("open", text, ERROR_INVALID_NAME);
  // The reparse point itself is opened, never what it names; without backup semantics a
  // folder does not open at all.
  HANDLE file = ::CreateFileW(
      toWide(text).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return failLastError("open", text);
  FileReader reader(reinterpret_cast<std::intptr_t>(file), std::move(text));
  HandleFacts info;
  if (!handleFacts(file, info)) return failLastError("open", reader.path_);
  const DWORD notRegular = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;
  if ((info.attributes & notRegular) != 0 || ::GetFileType(file) != FILE_TYPE_DISK) {
    return failWin("open", reader.path_, ERROR_ACCESS_DENIED);
  }
  if (opened != nullptr) {
    // What describe() would say of an ordinary file that is no reparse point.
    FileInfo described;
    described.size = info.size;
    described.mtimeNs = info.mtimeNs;
    described.fileId = info.fileId;
    *opened = described;
  }
  return reader;
}

}  // namespace qb::platform
