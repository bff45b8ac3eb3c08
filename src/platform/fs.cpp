// The parts of the file-system calls that are the same on every platform; close() is each
// platform's own.

#include "platform/fs.h"

#include <utility>

namespace qb::platform {

FileReader::FileReader(FileReader&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

FileReader& FileReader::operator=(FileReader&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

FileReader::~FileReader() { close(); }

}  // namespace qb::platform
