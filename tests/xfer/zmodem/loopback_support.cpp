// Processes and the relay for the loopback and interoperability tests.
#include "loopback_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <random>

#include "xfer/engine/services.h"
#include "xfer/entry/entry_points.h"
#include "xfer/port/posix_port.h"
#include "xfer/zmodem/zmodem.h"

namespace xfer::ztest {
namespace {

// Set by RunReceiver inside its child; after fork each process has its own copy.
std::string gReceiveDir;

// File-open hook for the receiver: the sender's name goes through BaseName and is opened under
// gReceiveDir.
std::FILE* OpenInDir(TransferState*, const char* name, const char* mode) {
  return std::fopen((gReceiveDir + "/" + BaseName(name)).c_str(), mode);
}

// Abort check that always returns 0, so no transfer is ever aborted from outside.
int32_t NoAbort(TransferState*) { return 0; }

// With ZTEST_LOG set, each side's status texts go to <ZTEST_LOG>.<pid> for diagnosis.
std::FILE* gLog = nullptr;
// Writes one line per status text; does nothing while no log is open.
void LogMessage(const char* text) {
  if (gLog) std::fprintf(gLog, "%s\n", text);
}
// The pid suffix keeps the two children's logs apart. Line buffering keeps every finished line on
// disk even if the relay later SIGKILLs the child.
MessageFn MessageLog() {
  const char* base = std::getenv("ZTEST_LOG");
  if (!base) return nullptr;
  gLog = std::fopen((std::string(base) + "." + std::to_string(getpid())).c_str(), "w");
  setvbuf(gLog, nullptr, _IOLBF, 0);
  return &LogMessage;
}

// Maps a negative result -(500 + k) to exit code 100 + k for 0 < k < 150. For example, -606 gives
// 206 and -610 gives 210; -500, -650 and every other negative give 99.
int ExitCodeOf(int32_t result) {
  if (result >= 0) return 0;
  const int32_t code = -result - 500;
  return code > 0 && code < 150 ? 100 + code : 99;
}

// Run in each child before a transfer. Ignoring SIGPIPE makes a write to a closed socket return an
// error instead of killing the process. The clock, idle and file-open hooks are set to null, and
// the abort check never fires.
void UseRealWorld() {
  signal(SIGPIPE, SIG_IGN);
  SetNowMsSource(nullptr);
  SetIdleFn(nullptr);
  SetAbortCheck(&NoAbort);
  SetFileOpenHook(nullptr);
  ZmodemLookAhead().Reset();
}

// A normal exit gives its status; death by a signal gives 128 + the signal number, for example 137
// for SIGKILL.
int ExitOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // Running to start == size makes the entry after the last colon count as well.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

// Flushing every stdio stream first stops buffered output from being written twice, once by each
// process. _exit skips the exit handlers the child inherited.
pid_t Spawn(const std::function<int()>& body) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  return pid;
}

// Returns -1 when the program is not found; WaitBoth treats a negative pid as already finished.
pid_t SpawnProgram(const std::vector<std::string>& argv, int fd, const std::string& dir) {
  if (!OnPath(argv[0])) {
    ADD_FAILURE() << argv[0] << " is not installed (lrzsz is needed by this test)";
    return -1;
  }
  return Spawn([&]() -> int {
    // The socket serves as both standard input and output, and stderr goes to /dev/null. The child
    // exits 127 if chdir or exec fails.
    dup2(fd, 0);
    dup2(fd, 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    if (chdir(dir.c_str()) != 0) return 127;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    return 127;
  });
}

int RunSender(int fd, const std::string& spec, int32_t blockMax) {
  UseRealWorld();
  // ZedZapBlockMax is set before the send starts, so it is in force for the whole transfer.
  ZedZapBlockMax = blockMax;
  Port* port = CreatePosixPort(fd, 0, 'N', 8, 1);
  const int32_t r = ZmodemSend(port, spec.c_str(), MessageLog(), nullptr, nullptr, {0});
  port->Close();
  return ExitCodeOf(r);
}

int RunReceiver(int fd, const std::string& dir) {
  UseRealWorld();
  gReceiveDir = dir;
  SetFileOpenHook(&OpenInDir);
  Port* port = CreatePosixPort(fd, 0, 'N', 8, 1);
  const int32_t r = ZmodemReceive(port, MessageLog(), nullptr, nullptr, {0});
  port->Close();
  return ExitCodeOf(r);
}

namespace {

// Bytes read from `from` wait in pending until `to` accepts them. spoil is set only on the
// sender-to-receiver direction, and open clears at end of file.
struct Direction {
  int from, to;
  std::deque<uint8_t> pending;
  bool spoil;
  bool open = true;
};

class Spoiler {
 public:
  explicit Spoiler(const Faults& f) : f_(f), rng_(f.seed) {}
  // At most one fault per chunk. passed_ counts every relayed byte, so the cancel fires in the
  // first chunk that reaches cancelAfter. It puts ten CAN before that chunk, once, counts as a
  // fault, and ignores maxFaults.
  void Apply(std::vector<uint8_t>& chunk) {
    passed_ += static_cast<int64_t>(chunk.size());
    if (f_.cancelAfter >= 0 && !cancelled_ && passed_ >= f_.cancelAfter) {
      cancelled_ = true;
      chunk.insert(chunk.begin(), 10, 0x18);
      ++count;
      return;
    }
    // The empty check must come first: for an empty chunk, chunk.size() - 1 would wrap.
    if (chunk.empty() || count >= f_.maxFaults) return;
    if (std::uniform_real_distribution<double>(0, 1)(rng_) >= f_.chance) return;
    const size_t at = std::uniform_int_distribution<size_t>(0, chunk.size() - 1)(rng_);
    std::vector<int> kinds;
    if (f_.flip) kinds.push_back(0);
    if (f_.drop) kinds.push_back(1);
    if (f_.canBurst > 0) kinds.push_back(2);
    if (kinds.empty()) return;
    // The kind is chosen evenly among those enabled: flip one of the 8 bits at `at`, drop the byte
    // there, or insert canBurst CAN bytes before it.
    switch (kinds[std::uniform_int_distribution<size_t>(0, kinds.size() - 1)(rng_)]) {
      case 0:
        chunk[at] ^= static_cast<uint8_t>(1u << std::uniform_int_distribution<int>(0, 7)(rng_));
        break;
      case 1: chunk.erase(chunk.begin() + static_cast<long>(at)); break;
      default:
        chunk.insert(chunk.begin() + static_cast<long>(at), static_cast<size_t>(f_.canBurst), 0x18);
    }
    ++count;
  }
  int count = 0;

 private:
  Faults f_;
  std::mt19937 rng_;
  int64_t passed_ = 0;
  bool cancelled_ = false;
};

// Per-direction cap on held bytes, 64 KiB.
constexpr size_t kLineBuffer = 64 * 1024;

double Since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

RunResult Relay(int senderFd, int receiverFd, pid_t sender, pid_t receiver, const Faults& faults,
                int32_t deadlineMs) {
  const auto t0 = std::chrono::steady_clock::now();
  signal(SIGPIPE, SIG_IGN);
  // Non-blocking descriptors keep a quiet or full side from stalling the loop.
  fcntl(senderFd, F_SETFL, fcntl(senderFd, F_GETFL) | O_NONBLOCK);
  fcntl(receiverFd, F_SETFL, fcntl(receiverFd, F_GETFL) | O_NONBLOCK);
  Direction dirs[2] = {{senderFd, receiverFd, {}, true}, {receiverFd, senderFd, {}, false}};
  Spoiler spoiler(faults);
  RunResult result;
  bool senderDone = false, receiverDone = false;
  std::vector<uint8_t> chunk(8192);
  while (!(senderDone && receiverDone)) {
    if (Since(t0) * 1000 > deadlineMs) {
      result.timedOut = true;
      if (!senderDone) kill(sender, SIGKILL);
      if (!receiverDone) kill(receiver, SIGKILL);
      int st;
      if (!senderDone) waitpid(sender, &st, 0);
      if (!receiverDone) waitpid(receiver, &st, 0);
      break;
    }
    pollfd fds[2];
    for (int i = 0; i < 2; ++i) {
      // Like a real line, the relay holds a bounded amount: a full direction stops
      // taking bytes, so a fast sender is held back as by the line's buffers.
      const bool room = dirs[i].pending.size() < kLineBuffer;
      fds[i] = {dirs[i].from, static_cast<short>(dirs[i].open && room ? POLLIN : 0), 0};
    }
    // A 20 ms timeout lets the deadline and the children's exits be checked even when no bytes
    // move.
    poll(fds, 2, 20);
    for (auto& d : dirs) {
      // -1 means no read was made, because the direction is closed or full. Failed reads also give
      // -1 and are ignored; 0 marks end of file.
      ssize_t n = !d.open || d.pending.size() >= kLineBuffer
                      ? -1
                      : read(d.from, chunk.data(), chunk.size());
      if (n == 0) d.open = false;
      if (n > 0) {
        std::vector<uint8_t> piece(chunk.begin(), chunk.begin() + n);
        if (d.spoil) spoiler.Apply(piece);
        d.pending.insert(d.pending.end(), piece.begin(), piece.end());
      }
      // Writes go out in pieces of at most 64 KiB until the socket refuses one. The rest waits for
      // the next round, even after `from` has closed.
      while (!d.pending.empty()) {
        std::vector<uint8_t> out(
            d.pending.begin(),
            d.pending.begin() + static_cast<long>(std::min<size_t>(d.pending.size(), 65536)));
        ssize_t w = write(d.to, out.data(), out.size());
        if (w <= 0) break;
        d.pending.erase(d.pending.begin(), d.pending.begin() + w);
      }
    }
    int st;
    // WNOHANG reaps a child that has ended without blocking while the other is still running.
    if (!senderDone && waitpid(sender, &st, WNOHANG) == sender) {
      senderDone = true;
      result.senderExit = ExitOf(st);
    }
    if (!receiverDone && waitpid(receiver, &st, WNOHANG) == receiver) {
      receiverDone = true;
      result.receiverExit = ExitOf(st);
    }
  }
  result.faults = spoiler.count;
  result.seconds = Since(t0);
  return result;
}

RunResult WaitBoth(pid_t sender, pid_t receiver, int32_t deadlineMs) {
  const auto t0 = std::chrono::steady_clock::now();
  RunResult result;
  // A negative pid, from a failed SpawnProgram, counts as already finished.
  bool senderDone = sender < 0, receiverDone = receiver < 0;
  while (!(senderDone && receiverDone)) {
    int st;
    if (!senderDone && waitpid(sender, &st, WNOHANG) == sender) {
      senderDone = true;
      result.senderExit = ExitOf(st);
    }
    if (!receiverDone && waitpid(receiver, &st, WNOHANG) == receiver) {
      receiverDone = true;
      result.receiverExit = ExitOf(st);
    }
    if (Since(t0) * 1000 > deadlineMs) {
      result.timedOut = true;
      // The kill is followed by waitpid so no zombie remains. The exit code stays -1.
      if (!senderDone) kill(sender, SIGKILL), waitpid(sender, &st, 0);
      if (!receiverDone) kill(receiver, SIGKILL), waitpid(receiver, &st, 0);
      break;
    }
    usleep(2000);
  }
  result.seconds = Since(t0);
  return result;
}

}  // namespace xfer::ztest
