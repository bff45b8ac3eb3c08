// The parts of Folder that are the same on every platform; close() is each platform's own.

#include "platform/folder.h"

namespace qb::platform {

Folder::Folder(Folder&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

Folder::~Folder() { close(); }

}  // namespace qb::platform
