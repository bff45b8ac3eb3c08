#include "cmd/dispatch.h"
#include "platform/process.h"

#ifdef _WIN32
// The Unicode entry point: the arguments arrive as UTF-16, whatever the system's code page.
int wmain(int argc, wchar_t** argv) { return qb::cmd::run(qb::platform::commandLine(argc, argv)); }
#else
int main(int argc, char** argv) { return qb::cmd::run(qb::platform::commandLine(argc, argv)); }
#endif
