#pragma once

// Stand-in programs for end-to-end tests: small shell scripts put first on PATH that record how
// they were called.

#include <string>
#include <vector>

namespace qb::test {

// Writes an executable script `name` into `dir` that appends each of its arguments, one per
// line, to `dir`/`name`.log and then exits with the status in the environment variable
// QB_STANDIN_STATUS (0 when unset).
void writeRecordingStandIn(const std::string& dir, const std::string& name);

// Writes an executable script `name` into `dir` that keeps every call: it appends each argument,
// one per line, and then the line "--end--" to `dir`/`name`.calls, and exits with the status in
// QB_STANDIN_STATUS (0 when unset). For programs that are run and waited for.
void writeCallLoggingStandIn(const std::string& dir, const std::string& name);

// The calls the call-logging stand-in recorded so far, each a list of lines (an argument with a
// line end in it spans more than one), oldest first; then the log is emptied.
std::vector<std::vector<std::string>> takeRecordedCalls(const std::string& dir,
                                                        const std::string& name);

// Puts `dir` first on PATH for this process and its children.
void prependToPath(const std::string& dir);

// The lines the stand-in recorded, waiting up to a minute for the log to appear (stand-ins
// started detached may run late). Empty when nothing was recorded.
std::vector<std::string> recordedArguments(const std::string& dir, const std::string& name);

// The URL a stand-in browser was asked to open: `argument` itself when it is a URL; when it is
// the path of a redirect page, the URL of the page's meta refresh with its character references
// read back. Empty when the page cannot be read or has no refresh.
std::string openedUrl(const std::string& argument);

// The command lines (arguments joined by spaces) of the processes that can be seen whose
// arguments hold `text`.
std::vector<std::string> commandLinesHolding(const std::string& text);

}  // namespace qb::test
