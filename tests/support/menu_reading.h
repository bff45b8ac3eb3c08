#pragma once

// Reading the Linux menu files back as the file managers read them: key files, the Exec key of a
// desktop entry, command lines split as the shell splits them, and XML text.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb::test {

// group -> key -> value, with the values' escapes (\s \n \t \r \\) undone. nullopt when a line is
// neither a group, a key, a comment nor empty, or a key comes twice in a group.
using KeyFile = std::map<std::string, std::map<std::string, std::string>>;
std::optional<KeyFile> readKeyFile(std::string_view text);

// The arguments of a desktop entry's Exec value, as the Desktop Entry rules split it: words apart
// by spaces, double-quoted ones with \" \` \$ \\ inside; then "%%" is "%". A field code stays as it
// is ("%f"). nullopt for a quoting the rules do not allow.
std::optional<std::vector<std::string>> splitExec(std::string_view line);

// The words of `line` as the POSIX shell (and GLib's g_shell_parse_argv) splits it: single and
// double quotes and backslashes; no expansion. nullopt for an unclosed quote.
std::optional<std::vector<std::string>> splitShell(std::string_view line);

// What a file manager runs for the item at `path`: `line` with `fieldCode` replaced by the path in
// single quotes, and with "%%" as "%" when `percentEscapes`; then split as the shell does.
std::optional<std::vector<std::string>> runLine(std::string_view line, std::string_view fieldCode,
                                                std::string_view path, bool percentEscapes);

// XML text with its five predefined references and numeric references undone.
std::string xmlUnescape(std::string_view text);

}  // namespace qb::test
