// Helpers for tests that run whole programs: temporary directories, files, child
// processes with chosen descriptors, and the lines between them (socket pairs and
// pseudo-terminals). Header-only, so that unit tests can run the real binary too.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace ovtest {

namespace fs = std::filesystem;

// A directory under the system's temporary directory, removed with its contents.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "ovtest-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    path_ = mkdtemp(buf.data()) ? buf.data() : "";
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool FileExists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

inline time_t ModifiedTime(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

inline void SetModifiedTime(const std::string& path, time_t t) {
  timespec times[2] = {{t, 0}, {t, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// The full path of a program found on PATH, or "" when it is not installed.
inline std::string FindTool(const std::string& name) {
  const char* path = getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string full = dir + "/" + name;
    if (access(full.c_str(), X_OK) == 0) return full;
  }
  return "";
}

// What a child gets: its program and arguments, directory, extra environment, and
// which of the parent's descriptors become which of its own.
struct ChildSpec {
  std::string program;            // path to execute
  std::vector<std::string> argv;  // argv[0] included
  std::string cwd;
  std::vector<std::string> env;  // "NAME=value" added to (or replacing in) ours
  std::map<int, int> fds;        // child descriptor -> parent descriptor
  int controllingTty = -1;       // child descriptor to make its controlling terminal
};

// Starts the child in a session of its own (so it has no controlling terminal unless
// one is given). Descriptors not named in `fds` are closed in the child; standard
// input defaults to /dev/null.
inline pid_t Spawn(const ChildSpec& spec) {
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string key = entry.substr(0, entry.find('='));
    if (key == "KAVROLOG" || key == "DSZLOG" || key == "TMUX") continue;
    bool replaced = false;
    for (const std::string& extra : spec.env) {
      if (extra.substr(0, extra.find('=')) == key) replaced = true;
    }
    if (!replaced) envStrings.push_back(entry);
  }
  for (const std::string& extra : spec.env) envStrings.push_back(extra);
  std::vector<char*> envp, argv;
  for (std::string& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = spec.argv;
  for (std::string& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::pair<int, int>> moves(spec.fds.begin(), spec.fds.end());
  int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  bool hasStdin = spec.fds.count(0) > 0;
  std::vector<int> lifted(moves.size());

  pid_t pid = fork();
  if (pid != 0) {
    close(devNull);
    return pid;
  }
  // Child: only async-signal-safe calls from here to exec.
  setsid();
  // Lift every source out of the way first, so that moves cannot clobber each other.
  for (size_t i = 0; i < moves.size(); ++i) lifted[i] = fcntl(moves[i].second, F_DUPFD, 200);
  if (!hasStdin) dup2(devNull, 0);
  for (size_t i = 0; i < moves.size(); ++i) dup2(lifted[i], moves[i].first);
  for (int fd = 3; fd < 1024; ++fd) {
    if (!spec.fds.count(fd)) close(fd);
  }
  if (spec.controllingTty >= 0) ioctl(spec.controllingTty, TIOCSCTTY, 0);
  if (!spec.cwd.empty() && chdir(spec.cwd.c_str()) != 0) _exit(126);
  execve(spec.program.c_str(), argv.data(), envp.data());
  _exit(127);
}

struct ExitStatus {
  bool finished = false;  // false: killed after the time limit
  int code = -1;          // exit code, or -signal
};

// Waits for the child; past the limit it is killed and reported unfinished.
inline ExitStatus WaitChild(pid_t pid, int limitMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (WIFEXITED(status)) return {true, WEXITSTATUS(status)};
      return {true, -WTERMSIG(status)};
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return {false, -1};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Runs a program to its end with standard output captured.
struct RunResult {
  ExitStatus exit;
  std::string out;
};
inline RunResult RunCapture(ChildSpec spec, int limitMs = 20000) {
  char name[] = "/tmp/ovtest-out-XXXXXX";
  int outFd = mkstemp(name);
  unlink(name);
  spec.fds[1] = outFd;
  if (!spec.fds.count(2)) spec.fds[2] = outFd;
  pid_t pid = Spawn(spec);
  RunResult result;
  result.exit = WaitChild(pid, limitMs);
  lseek(outFd, 0, SEEK_SET);
  char buf[4096];
  ssize_t n;
  while ((n = read(outFd, buf, sizeof buf)) > 0) result.out.append(buf, static_cast<size_t>(n));
  close(outFd);
  return result;
}

// Both ends of a connected stream socket pair; closed on destruction.
struct SocketLine {
  int a = -1, b = -1;
  SocketLine() {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0) {
      a = sv[0];
      b = sv[1];
    }
  }
  ~SocketLine() {
    if (a >= 0) close(a);
    if (b >= 0) close(b);
  }
};

// A pseudo-terminal in raw 8-bit mode: master and slave both held open.
struct PtyLine {
  int master = -1, slave = -1;
  std::string slaveName;
  PtyLine() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    slaveName = ptsname(master);
    slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
  }
  ~PtyLine() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
};

}  // namespace ovtest
