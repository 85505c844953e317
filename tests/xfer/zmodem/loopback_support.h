// Running real transfers between processes: the engine's rings and hooks are
// process-wide, so each side of a transfer runs in a forked child on one end of a
// socket pair, with the POSIX port. The parent relays the bytes (optionally spoiling
// them) and watches the clock, so a hang ends the test instead of the run.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zmodem_test_support.h"

namespace xfer::ztest {

// Runs `body` in a child process; its result is the child's exit code.
pid_t Spawn(const std::function<int()>& body);
// Starts a program with the descriptor as its standard input and output; `dir` is
// its working directory. Fails the test (never skips) when the program is missing.
pid_t SpawnProgram(const std::vector<std::string>& argv, int fd, const std::string& dir);

// The engine in a child: a ZMODEM send of `spec`, or a receive into `dir`.
// Exit code 0 on success, otherwise 100 + (-status - 500) for ZMODEM failures.
int RunSender(int fd, const std::string& spec, int32_t blockMax);
int RunReceiver(int fd, const std::string& dir);

// What the relay does to the bytes going from the sender to the receiver.
struct Faults {
  double chance = 0;         // per relayed chunk
  int maxFaults = 0;         // in all
  bool flip = false;         // flip one bit of a byte
  bool drop = false;         // drop one byte
  int canBurst = 0;          // insert this many CAN
  int64_t cancelAfter = -1;  // insert ten CAN once this many bytes have gone by
  uint32_t seed = 1;
};

struct RunResult {
  bool timedOut = false;
  int senderExit = -1;
  int receiverExit = -1;
  int faults = 0;
  double seconds = 0;
};

// Relays between the sender's and the receiver's socket until both children have
// ended or the deadline has passed (then both are killed).
RunResult Relay(int senderFd, int receiverFd, pid_t sender, pid_t receiver, const Faults& faults,
                int32_t deadlineMs);
// Waits for both children without relaying (they share one socket pair).
RunResult WaitBoth(pid_t sender, pid_t receiver, int32_t deadlineMs);

}  // namespace xfer::ztest
