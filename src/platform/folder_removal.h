#pragma once

// Removing a folder after the running program has left it: a process of its own waits about two
// seconds, so that this program can end and let go of its executable and its folder, and then
// deletes the folder with everything in it. Nothing reports how that ends.

#include <string>
#include <string_view>

#include "platform/error.h"

namespace qb::platform {

// The command line that has the Windows command interpreter at `interpreter` wait about two
// seconds (three echo requests to the loopback address, one second apart) and then remove `dir`
// with everything in it, asking nothing:
//
//   "<interpreter>" /v:off /c ping 127.0.0.1 -n 3 > nul & rmdir /s /q "<dir>"
//
// Inside the double quotes the interpreter takes spaces, &, |, <, >, (, ), ^ and ' literally,
// and /v:off keeps a ! literal whatever the user's settings say about delayed expansion. What
// quoting cannot make literal is refused (ErrorKind::other): a double quote in either path (it
// would end the quoted text; no Windows path holds one), a percent sign in the folder (%NAME% is
// expanded even inside quotes), and a control character in either (a line end ends the command).
// An empty interpreter or folder is refused as well. A pure function, tested everywhere.
Result<std::string> windowsRemovalCommandLine(std::string_view interpreter, std::string_view dir);

// Starts the removal of `dir` and returns without waiting for it. Fails only when the process
// cannot be started (or, on Windows, the command line is refused); a removal that fails later
// is not seen.
//
// On Linux: /bin/sh -c 'sleep 2; rm -rf -- "$1"' sh <dir>, started detached as startDetached
// starts programs. The folder is the shell's argument, never part of its command text.
// On Windows: the interpreter named by the environment variable ComSpec (an empty or missing one
// fails) with windowsRemovalCommandLine, with no window (CREATE_NO_WINDOW,
// CREATE_NEW_PROCESS_GROUP, SW_HIDE), inheriting no handle, and in the system folder, as a
// process whose working folder is inside `dir` would keep the folder from being removed.
Status removeFolderLater(std::string_view dir);

}  // namespace qb::platform
