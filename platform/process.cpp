// Running a child process to its end with the terminal lent to it.
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/console.h"

namespace platform {
namespace {

// Signals the parent ignores while its child has the terminal: the keyboard sends
// them to the whole foreground group, and they are meant for the child.
constexpr int kChildSignals[] = {SIGINT, SIGQUIT, SIGTSTP};

// The child side, between fork and exec: only async-signal-safe calls. Signal
// handling goes back to the defaults, and an exec failure is told to the parent
// through the close-on-exec pipe.
[[noreturn]] void ExecChild(const char* path, char* const* argv, bool searchPath, int report) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig : {SIGINT, SIGQUIT, SIGTSTP, SIGTERM, SIGHUP, SIGPIPE, SIGCONT, SIGWINCH, SIGCHLD})
    sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (searchPath) {
    execvp(path, argv);
  } else {
    execv(path, argv);
  }
  int err = errno;
  (void)!write(report, &err, sizeof err);
  _exit(127);
}

int Run(std::string_view program, std::vector<std::string> args, std::string_view banner,
        bool keepScreen);

}  // namespace

std::vector<std::string> SplitArguments(std::string_view line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) out.emplace_back(line.substr(start, i - start));
  }
  return out;
}

std::string CommandShellPath() {
  for (const char* name : {"COMSPEC", "SHELL"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return "/bin/sh";
}

int RunExternal(std::string_view program, std::string_view arguments, std::string_view banner) {
  return Run(program, SplitArguments(arguments), banner, false);
}

int RunProgram(std::string_view program, const std::vector<std::string>& arguments,
               bool keepScreen) {
  return Run(program, arguments, {}, keepScreen);
}

namespace {

int Run(std::string_view program, std::vector<std::string> args, std::string_view banner,
        bool keepScreen) {
  if (program.empty()) return -1;
  std::string path(program);
  args.insert(args.begin(), path);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  bool searchPath = path.find('/') == std::string::npos;

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction old[3];
  for (int i = 0; i < 3; ++i) sigaction(kChildSignals[i], &ignore, &old[i]);
  Console& console = TheConsole();
  console.Release(keepScreen);
  if (!banner.empty() && console.outputFd() >= 0) {
    (void)!write(console.outputFd(), banner.data(), banner.size());
  }

  pid_t pid = fork();
  if (pid == 0) ExecChild(path.c_str(), argv.data(), searchPath, report[1]);
  close(report[1]);
  int result = -1;
  if (pid > 0) {
    int err = 0;
    ssize_t n;
    do {
      n = read(report[0], &err, sizeof err);  // end of file: the exec succeeded
    } while (n < 0 && errno == EINTR);
    int status = 0;
    pid_t r;
    do {
      r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (n > 0) {
      result = -1;
    } else if (r == pid && WIFEXITED(status)) {
      result = WEXITSTATUS(status);
    } else if (r == pid && WIFSIGNALED(status)) {
      result = 128 + WTERMSIG(status);
    }
  }
  close(report[0]);
  console.Retake();
  for (int i = 0; i < 3; ++i) sigaction(kChildSignals[i], &old[i], nullptr);
  return result;
}

}  // namespace

}  // namespace platform
