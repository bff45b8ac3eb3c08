#pragma once

// Building a Windows command line from separate arguments, as a pure string function so that
// the quoting rules are tested on every platform.

#include <string>
#include <string_view>
#include <vector>

namespace qb::platform {

// One argument quoted by the rules that CommandLineToArgvW and the C runtime read back: left as
// it is when it is not empty and holds no space, tab, line end or double quote; otherwise put in
// double quotes, with each double quote and each run of backslashes before a quote (or before
// the closing quote) escaped by backslashes.
std::string quoteWindowsArgument(std::string_view argument);

// The program's path and its arguments as one command line. The path is read back by other
// rules (everything up to the next double quote, no backslash escapes), so it is put in double
// quotes when it holds a space or a tab, or is empty, and is otherwise left as it is. A Windows
// path never holds a double quote; callers refuse one.
std::string windowsCommandLine(std::string_view program, const std::vector<std::string>& args);

}  // namespace qb::platform
