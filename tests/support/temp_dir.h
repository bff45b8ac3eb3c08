#pragma once

// A fresh folder under the system's temporary folder, removed with everything in it at the end
// of the scope.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace qb::test {

// The whole content of a file; "" when it cannot be read.
inline std::string contentOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class TempDir {
 public:
  TempDir() {
    std::random_device random;
    for (;;) {
      path_ = std::filesystem::temp_directory_path() / ("qb-test-" + std::to_string(random()));
      if (std::filesystem::create_directory(path_)) break;
    }
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

  // Creates the file `name` with `content` and gives its path.
  std::string file(const std::string& name, const std::string& content = "x") const {
    std::ofstream(path_ / name, std::ios::binary) << content;
    return *this / name;
  }
  // Creates the folder `name` and gives its path.
  std::string folder(const std::string& name) const {
    std::filesystem::create_directories(path_ / name);
    return *this / name;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace qb::test
