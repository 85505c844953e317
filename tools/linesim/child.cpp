#include "tools/linesim/child.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace linesim {

namespace {

std::string Errno(const char* what) { return std::string(what) + ": " + strerror(errno); }

void SetFlags(int fd) {
  fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// The termios constant for a standard bit rate, or B0 when there is none.
speed_t StandardSpeed(uint64_t bitRate) {
  struct Row {
    uint64_t rate;
    speed_t speed;
  };
  static const Row rows[] = {
      {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
      {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
      {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
      {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
  };
  for (const Row& row : rows) {
    if (row.rate == bitRate) return row.speed;
  }
  return B0;
}

bool OpenPty(uint64_t bitRate, LineEnd& end, std::string& error) {
  end.ours = posix_openpt(O_RDWR | O_NOCTTY);
  if (end.ours < 0) {
    error = Errno("posix_openpt");
    return false;
  }
  char name[128];
  if (grantpt(end.ours) != 0 || unlockpt(end.ours) != 0 ||
      ptsname_r(end.ours, name, sizeof name) != 0) {
    error = Errno("pseudo-terminal set-up");
    return false;
  }
  end.slavePath = name;
  end.theirs = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (end.theirs < 0) {
    error = Errno(name);
    return false;
  }
  termios tio{};
  if (tcgetattr(end.theirs, &tio) != 0) {
    error = Errno("tcgetattr");
    return false;
  }
  cfmakeraw(&tio);
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (const speed_t speed = StandardSpeed(bitRate); speed != B0) cfsetspeed(&tio, speed);
  if (tcsetattr(end.theirs, TCSANOW, &tio) != 0) {
    error = Errno("tcsetattr");
    return false;
  }
  SetFlags(end.ours);
  return true;
}

// The child's send buffer plays the part of a UART's transmit buffer: on a paced line
// it is kept small (about 20 ms of line time, at least the kernel's 4 KiB minimum), so
// a sender cannot queue minutes of data that it could no longer take back when the
// receiver asks for a resend. Unthrottled lines get large buffers for throughput.
int ChildSendBuffer(uint64_t bitRate) {
  constexpr uint64_t kLarge = 1 << 20;
  if (bitRate == 0) return static_cast<int>(kLarge);
  return static_cast<int>(std::clamp<uint64_t>(bitRate / 10 / 50, 4096, kLarge));
}

bool OpenSocketPair(uint64_t bitRate, LineEnd& end, std::string& error) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    error = Errno("socketpair");
    return false;
  }
  end.ours = fds[0];
  end.theirs = fds[1];
  SetFlags(end.ours);
  const int large = 1 << 20;
  const int childSend = ChildSendBuffer(bitRate);
  setsockopt(end.ours, SOL_SOCKET, SO_SNDBUF, &large, sizeof large);
  setsockopt(end.theirs, SOL_SOCKET, SO_SNDBUF, &childSend, sizeof childSend);
  return true;
}

void ResetSignals() {
  for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

void CloseOtherDescriptors() {
  if (close_range(4, ~0u, 0) == 0) return;
  const long max = sysconf(_SC_OPEN_MAX);
  for (long fd = 4; fd < (max > 0 ? max : 1024); ++fd) close(static_cast<int>(fd));
}

// Runs in the child after fork: only async-signal-safe calls until exec.
[[noreturn]] void ExecChild(char* const* argv, int lineFd) {
  setsid();
  // Move the line above the descriptors it is about to occupy, then place it.
  const int line = fcntl(lineFd, F_DUPFD, 4);
  if (line < 0 || dup2(line, 0) < 0 || dup2(line, 1) < 0 || dup2(line, 3) < 0) _exit(127);
  CloseOtherDescriptors();
  ResetSignals();
  execvp(argv[0], argv);
  const char* reason = strerror(errno);
  const char* parts[] = {"linesim: cannot run ", argv[0], ": ", reason, "\n"};
  for (const char* part : parts) {
    if (write(2, part, strlen(part)) < 0) break;
  }
  _exit(127);
}

}  // namespace

bool OpenLineEnd(LineKind kind, uint64_t bitRate, LineEnd& end, std::string& error) {
  return kind == LineKind::Pty ? OpenPty(bitRate, end, error) : OpenSocketPair(bitRate, end, error);
}

pid_t SpawnChild(const Command& command, int lineFd, std::string& error) {
  // Build argv before fork: the child may not allocate.
  std::vector<std::string> words = command.argv;
  if (words.empty()) words = {"/bin/sh", "-c", command.shell};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) {
    error = Errno("fork");
    return -1;
  }
  if (pid == 0) ExecChild(argv.data(), lineFd);
  return pid;
}

int OpenSlaveProbe(const std::string& path) {
  return open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

bool SlaveInputPending(int probe) {
  pollfd pfd{probe, POLLIN, 0};
  return poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN) != 0;
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace linesim
