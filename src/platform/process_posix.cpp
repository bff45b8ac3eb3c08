#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/posix_error.h"
#include "platform/process.h"

namespace qb::platform {

namespace {

std::vector<std::string>& rememberedCommandLine() {
  static std::vector<std::string> commandLine;
  return commandLine;
}

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The file that execvp would run for `name`: a name with a slash as it is, else the first
// executable file of that name in a folder of PATH (an empty entry is the current folder).
Result<std::string> findProgram(const std::string& name) {
  if (name.empty()) return failErrno("start", "\"\"", ENOENT);
  if (name.find('/') != std::string::npos) return name;
  const char* pathVariable = std::getenv("PATH");
  const std::string_view path =
      pathVariable != nullptr ? pathVariable : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(path.find(':', start), path.size());
    const std::string_view folder = path.substr(start, end - start);
    const std::string candidate =
        (folder.empty() ? std::string(".") : std::string(folder)) + "/" + name;
    if (isExecutableFile(candidate)) return candidate;
    if (end == path.size()) break;
    start = end + 1;
  }
  return failErrno("start", name, ENOENT);
}

// A CLOEXEC pipe whose ends are not 0, 1 or 2, which the started program's streams take over.
bool makeReportPipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    if (fds[i] > 2) continue;
    const int moved = ::fcntl(fds[i], F_DUPFD_CLOEXEC, 3);
    ::close(fds[i]);
    fds[i] = moved;
  }
  if (fds[0] >= 0 && fds[1] >= 0) return true;
  if (fds[0] >= 0) ::close(fds[0]);
  if (fds[1] >= 0) ::close(fds[1]);
  return false;
}

// In a forked child: tells the parent why the start failed and ends.
[[noreturn]] void reportAndExit(int reportFd, int error) {
  [[maybe_unused]] auto written = ::write(reportFd, &error, sizeof error);
  ::_exit(127);
}

// In the forked grandchild, which may come from a process with threads: only calls that are
// safe after fork() until exec.
[[noreturn]] void execDetached(const char* program, char* const argv[], int reportFd) {
  const int devNull = ::open("/dev/null", O_RDWR);
  if (devNull < 0) reportAndExit(reportFd, errno);
  for (int stream = 0; stream <= 2; ++stream) {
    if (::dup2(devNull, stream) < 0) reportAndExit(reportFd, errno);
  }
  if (devNull > 2) ::close(devNull);

  // Signals ignored or blocked here would stay so in the new program.
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &defaultAction, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  // Descriptors of this process (sockets, lock files) are not the new program's business.
  // Older kernels lack the call; the descriptors then stay as they are.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);

  ::execv(program, argv);
  reportAndExit(reportFd, errno);
}

}  // namespace

std::vector<std::string> commandLine(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i)
    args.emplace_back(argv[i]);
  rememberedCommandLine() = args;
  return args;
}

std::string programName() {
  const auto& args = rememberedCommandLine();
  return args.empty() ? std::string() : args.front();
}

Result<std::string> executablePath() {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return failErrno("readlink", "/proc/self/exe", errno);
    // A result that fills the buffer may have been cut short.
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

Result<std::string> resolveLinks(std::string_view path) {
  const std::string text(path);
  if (text.find('\0') != std::string::npos) return failErrno("realpath", text, EINVAL);
  char* resolved = ::realpath(text.c_str(), nullptr);
  if (resolved == nullptr) return failErrno("realpath", text, errno);
  std::string result(resolved);
  std::free(resolved);
  return result;
}

std::optional<std::string> getEnv(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string localAppDataDir() {
  if (auto dataHome = getEnv("XDG_DATA_HOME"); dataHome && !dataHome->empty()) return *dataHome;
  if (auto home = getEnv("HOME"); home && !home->empty()) return *home + "/.local/share";
  return "";
}

Status startDetached(std::string_view exe, const std::vector<std::string>& args) {
  const std::string name(exe);
  for (const auto& arg : args) {
    if (arg.find('\0') != std::string::npos) return failErrno("start", name, EINVAL);
  }
  auto program = findProgram(name);
  if (!program) return std::unexpected(program.error());

  // Everything the children use is made before fork().
  std::vector<std::string> strings;
  strings.push_back(name);
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  // The program runs as a grandchild in a session of its own; the child between exits at once
  // and is reaped here, so no zombie stays behind. The grandchild writes errno into the pipe
  // when exec fails; a successful exec closes the pipe, which the read below sees as its end.
  int report[2];
  if (!makeReportPipe(report)) return failErrno("start", name, errno);
  const pid_t child = ::fork();
  if (child < 0) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return failErrno("start", name, error);
  }
  if (child == 0) {
    ::close(report[0]);
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild < 0) reportAndExit(report[1], errno);
    if (grandchild > 0) ::_exit(0);
    execDetached(program->c_str(), argv.data(), report[1]);
  }
  ::close(report[1]);

  int error = 0;
  std::size_t received = 0;
  while (received < sizeof error) {
    const ssize_t n =
        ::read(report[0], reinterpret_cast<char*>(&error) + received, sizeof error - received);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    received += static_cast<std::size_t>(n);
  }
  ::close(report[0]);
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (received == sizeof error) return failErrno("start", name, error);
  return {};
}

}  // namespace qb::platform
