/*
 * Parses the text formats that Linux file managers read for menu entries, so tests can check what
 * they would see. readKeyFile splits key-file text into groups of unescaped values. splitExec and
 * splitShell turn one command line into arguments under two different quoting rules, and runLine
 * fills in a quoted path before handing the line to splitShell. Each parser answers nullopt rather
 * than guessing when its input breaks its rules, and none keeps state between calls.
 */
#include "support/menu_reading.h"

#include <algorithm>
#include <utility>

namespace qb::test {
namespace {

// Turns two-character escapes into their characters. An unknown escape such as "\x" is kept as
// both characters, and a lone backslash at the very end is kept as is.
std::string unescapeValue(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    // The pre-increment moves past the backslash so the switch sees the escaped character; the
    // loop's own increment then steps beyond it.
    switch (value[++i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        out += '\\';
        out += value[i];
    }
  }
  return out;
}

// Each single quote inside becomes '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s',
// which splitShell reads back as it's.
std::string quoted(std::string_view path) {
  std::string out = "'";
  for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

std::optional<KeyFile> readKeyFile(std::string_view text) {
  KeyFile file;
  std::string group;
  while (!text.empty()) {
    // A last line without a newline makes find return npos, which min clamps to the text's end;
    // the clamp on the next line keeps the removal in range.
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (line.empty() || line.starts_with('#')) continue;
    // A second header with the same name rejects the file; the bare file[group] records the group
    // even when no key follows.
    if (line.starts_with('[') && line.ends_with(']')) {
      group = std::string(line.substr(1, line.size() - 2));
      if (file.contains(group)) return std::nullopt;
      file[group];
      continue;
    }
    const std::size_t equals = line.find('=');
    // A key before any group header has nowhere to go and is rejected, as is a line without '='.
    if (equals == std::string_view::npos || group.empty()) return std::nullopt;
    const std::string key(line.substr(0, equals));
    // emplace keeps the first value and reports false for a key repeated in the same group, which
    // rejects the file.
    if (!file[group].emplace(key, unescapeValue(line.substr(equals + 1))).second) {
      return std::nullopt;
    }
  }
  return file;
}

std::optional<std::vector<std::string>> splitExec(std::string_view line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ') {
      ++i;
      continue;
    }
    std::string arg;
    if (line[i] == '"') {
      for (++i;; ++i) {
        if (i == line.size()) return std::nullopt;
        const char c = line[i];
        if (c == '"') break;
        if (c == '\\') {
          if (i + 1 == line.size()) return std::nullopt;
          const char next = line[++i];
          if (next != '"' && next != '`' && next != '$' && next != '\\') return std::nullopt;
          arg += next;
        } else {
          if (c == '`' || c == '$') return std::nullopt;
          arg += c;
        }
      }
      ++i;
      // The closing quote must end the word, so "a"b is rejected.
      if (i < line.size() && line[i] != ' ') return std::nullopt;
    } else {
      for (; i < line.size() && line[i] != ' '; ++i) {
        if (std::string_view("\"'\\><~|&;$*?#()`\t").find(line[i]) != std::string_view::npos) {
          return std::nullopt;
        }
        arg += line[i];
      }
    }
    // "%%" becomes "%" only after unquoting, while a field code such as "%f" passes untouched:
    // "100%%" yields "100%".
    std::string unpercented;
    for (std::size_t k = 0; k < arg.size(); ++k) {
      unpercented += arg[k];
      if (arg[k] == '%' && k + 1 < arg.size() && arg[k + 1] == '%') ++k;
    }
    args.push_back(unpercented);
  }
  return args;
}

std::optional<std::vector<std::string>> splitShell(std::string_view line) {
  std::vector<std::string> args;
  std::string arg;
  bool inWord = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // Runs of whitespace add no empty arguments, but '' still yields an empty word because inWord
    // was set.
    if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) args.push_back(std::exchange(arg, ""));
      inWord = false;
      continue;
    }
    inWord = true;
    if (c == '\'') {
      const std::size_t end = line.find('\'', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      arg += line.substr(i + 1, end - i - 1);
      i = end;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i == line.size()) return std::nullopt;
        if (line[i] == '"') break;
        if (line[i] == '\\' && i + 1 < line.size() &&
            std::string_view("$`\"\\\n").find(line[i + 1]) != std::string_view::npos) {
          ++i;
        }
        arg += line[i];
      }
    } else if (c == '\\') {
      if (i + 1 == line.size()) return std::nullopt;
      arg += line[++i];
    } else {
      arg += c;
    }
  }
  if (inWord) args.push_back(arg);
  return args;
}

std::optional<std::vector<std::string>> runLine(std::string_view line, std::string_view fieldCode,
                                                std::string_view path, bool percentEscapes) {
  std::string filled;
  for (std::size_t i = 0; i < line.size(); ++i) {
    // The field code is tried before "%%", and the quoted path stays one argument: "open %f" with
    // path "/a b" becomes "open '/a b'", then ["open", "/a b"].
    if (line.substr(i).starts_with(fieldCode)) {
      filled += quoted(path);
      i += fieldCode.size() - 1;
    } else if (percentEscapes && line.substr(i).starts_with("%%")) {
      filled += '%';
      ++i;
    } else {
      filled += line[i];
    }
  }
  return splitShell(filled);
}

std::string xmlUnescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    // The name between '&' and ';' is matched against the five predefined entities; any other name
    // is written back with its '&' and ';'.
    const std::size_t end = text.find(';', i);
    const std::string_view name = text.substr(i + 1, end - i - 1);
    if (name == "amp")
      out += '&';
    else if (name == "lt")
      out += '<';
    else if (name == "gt")
      out += '>';
    else if (name == "quot")
      out += '"';
    else if (name == "apos")
      out += '\'';
    else
      out += "&" + std::string(name) + ";";
    i = end;
  }
  return out;
}

}  // namespace qb::test
