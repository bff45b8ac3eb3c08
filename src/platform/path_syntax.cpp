#include "platform/path_syntax.h"

#include <algorithm>
#include <cstddef>

namespace qb::platform {

namespace {

// The cleaned path as it is built: while it only repeats a prefix of the input nothing is
// copied, and `rewritten` tells afterwards whether it ever departed from the input.
class LazyBuffer {
 public:
  explicit LazyBuffer(std::string_view input) : input_(input) {}

  std::size_t size() const { return written_; }
  bool rewritten() const { return rewritten_; }
  char at(std::size_t i) const { return rewritten_ ? buffer_[i] : input_[i]; }
  void shrinkTo(std::size_t n) { written_ = n; }

  void append(char c) {
    if (!rewritten_) {
      if (written_ < input_.size() && input_[written_] == c) {
        ++written_;
        return;
      }
      buffer_.assign(input_.substr(0, written_));
      rewritten_ = true;
    }
    buffer_.resize(written_);
    buffer_.push_back(c);
    ++written_;
  }

  std::string str() const {
    return rewritten_ ? buffer_.substr(0, written_) : std::string(input_.substr(0, written_));
  }

 private:
  std::string_view input_;
  std::string buffer_;
  std::size_t written_ = 0;
  bool rewritten_ = false;
};

// The lexical cleaning shared by both rule sets, applied to a path without its volume: runs of
// separators collapse, "." goes, ".." removes the element before it (and is dropped right after
// a root, kept at the start of a relative path). An empty result is "."; `separator` is what
// is written between elements.
template <class IsSeparator>
LazyBuffer cleanElements(std::string_view path, char separator, IsSeparator isSeparator) {
  LazyBuffer out(path);
  const std::size_t n = path.size();
  const bool rooted = n > 0 && isSeparator(path[0]);
  std::size_t r = 0;
  std::size_t dotdot = 0;  // where ".." may no longer back up
  if (rooted) {
    out.append(separator);
    r = dotdot = 1;
  }
  while (r < n) {
    if (isSeparator(path[r])) {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || isSeparator(path[r + 1]))) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || isSeparator(path[r + 2]))) {
      r += 2;
      if (out.size() > dotdot) {
        std::size_t w = out.size() - 1;
        while (w > dotdot && !isSeparator(out.at(w))) --w;
        out.shrinkTo(w);
      } else if (!rooted) {
        if (out.size() > 0) out.append(separator);
        out.append('.');
        out.append('.');
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && out.size() != 0)) out.append(separator);
      for (; r < n && !isSeparator(path[r]); ++r) out.append(path[r]);
    }
  }
  if (out.size() == 0) out.append('.');
  return out;
}

bool isWindowsSeparator(char c) { return c == '\\' || c == '/'; }
bool isPosixSeparator(char c) { return c == '/'; }

char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string fromSlash(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Whether `path` starts with `prefix`, ignoring ASCII case and taking either slash for a
// separator, with a separator or the end right after it.
bool hasPrefixFold(std::string_view path, std::string_view prefix) {
  if (path.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (isWindowsSeparator(prefix[i])) {
      if (!isWindowsSeparator(path[i])) return false;
    } else if (upperAscii(prefix[i]) != upperAscii(path[i])) {
      return false;
    }
  }
  return path.size() == prefix.size() || isWindowsSeparator(path[prefix.size()]);
}

// The length of a UNC prefix: host and share after the first `start` bytes.
std::size_t uncLength(std::string_view path, std::size_t start) {
  int separators = 0;
  for (std::size_t i = start; i < path.size(); ++i) {
    if (isWindowsSeparator(path[i]) && ++separators == 2) return i;
  }
  return path.size();
}

// The length of the volume at the start of a Windows path: "C:", "\\host\share",
// "\\.\UNC\host\share", or a device prefix with its first element ("\\?\C:", "\\.\pipe").
std::size_t volumeLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' && isAsciiLetter(path[0])) return 2;
  if (path.empty() || !isWindowsSeparator(path[0])) return 0;
  if (hasPrefixFold(path, R"(\\.\UNC)")) return uncLength(path, 8);
  if (hasPrefixFold(path, R"(\\.)") || hasPrefixFold(path, R"(\\?)") ||
      hasPrefixFold(path, R"(\??)")) {
    if (path.size() == 3) return 3;
    const std::string_view afterPrefix = path.substr(4);
    const auto separator = std::find_if(afterPrefix.begin(), afterPrefix.end(), isWindowsSeparator);
    if (separator == afterPrefix.end()) return path.size();
    return 4 + static_cast<std::size_t>(separator - afterPrefix.begin());
  }
  if (path.size() >= 2 && isWindowsSeparator(path[1])) return uncLength(path, 2);
  return 0;
}

}  // namespace

namespace windows_path {

std::string clean(std::string_view path) {
  const std::size_t volume = volumeLength(path);
  const std::string_view rest = path.substr(volume);
  if (rest.empty()) {
    // "" gives ".", a drive alone "C:." (its current folder); a share or a device alone stays
    // as it is, so that cleaning it again changes nothing.
    if (volume == 0 || path[1] == ':') return std::string(path) + ".";
    return fromSlash(std::string(path));
  }
  LazyBuffer out = cleanElements(rest, '\\', isWindowsSeparator);
  std::string cleaned = out.str();
  if (volume == 0 && out.rewritten()) {
    // Cleaning must not turn a relative path into a drive path ("a\..\c:" into "c:") or into
    // a device path ("\a\..\??\c:" into "\??\c:").
    const auto firstSeparator = std::find_if(cleaned.begin(), cleaned.end(), isWindowsSeparator);
    if (std::find(cleaned.begin(), firstSeparator, ':') != firstSeparator) {
      cleaned.insert(0, ".\\");
    } else if (cleaned.size() >= 3 && isWindowsSeparator(cleaned[0]) && cleaned[1] == '?' &&
               cleaned[2] == '?') {
      cleaned.insert(0, "\\.");
    }
  }
  return fromSlash(std::string(path.substr(0, volume)) + cleaned);
}

std::string join(std::string_view first, std::string_view second) {
  std::string joined(first);
  // As with more elements, a separator goes in even before an empty second part; cleaning
  // then removes it except after a UNC share ("\\host\share" + "" is "\\host\share\").
  if (!joined.empty()) {
    const char last = joined.back();
    if (isWindowsSeparator(last)) {
      // Leading separators of the second part would turn "\" + "\host" into a UNC path.
      while (!second.empty() && isWindowsSeparator(second.front())) second.remove_prefix(1);
      // "\" + "??\x" would name the device namespace; "\.\??\x" stays an ordinary path.
      if (joined.size() == 1 && second.starts_with("??") &&
          (second.size() == 2 || isWindowsSeparator(second[2]))) {
        joined += ".\\";
      }
    } else if (last != ':') {
      // After a bare drive nothing is put in: "C:" + "x" is "C:x", relative to that drive.
      joined += '\\';
    }
  }
  joined += second;
  if (joined.empty()) return "";
  return clean(joined);
}

std::string baseName(std::string_view path) {
  while (!path.empty() && isWindowsSeparator(path.back())) path.remove_suffix(1);
  if (path.size() == 2 && path[1] == ':') return std::string(path) + "\\";
  const std::size_t separator = path.find_last_of("\\/");
  return std::string(separator == std::string_view::npos ? path : path.substr(separator + 1));
}

std::string lastElement(std::string_view path) {
  path.remove_prefix(volumeLength(path));
  if (path.empty()) return ".";
  while (!path.empty() && isWindowsSeparator(path.back())) path.remove_suffix(1);
  if (path.empty()) return "\\";
  const std::size_t separator = path.find_last_of("\\/");
  return std::string(separator == std::string_view::npos ? path : path.substr(separator + 1));
}

}  // namespace windows_path

namespace posix_path {

std::string clean(std::string_view path) {
  return cleanElements(path, '/', isPosixSeparator).str();
}

std::string join(std::string_view first, std::string_view second) {
  if (first.empty() && second.empty()) return "";
  if (first.empty()) return clean(second);
  if (second.empty()) return clean(first);
  return clean(std::string(first) + "/" + std::string(second));
}

std::string baseName(std::string_view path) {
  if (path.empty()) return "";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  const std::size_t separator = path.rfind('/');
  return std::string(separator == std::string_view::npos ? path : path.substr(separator + 1));
}

std::string lastElement(std::string_view path) {
  if (path.empty()) return ".";
  return baseName(path);
}

}  // namespace posix_path

}  // namespace qb::platform
