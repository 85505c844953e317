// The relay: starts the two children on their line ends and carries bytes between the
// ends through the line model (pacing, bit errors, latency) until both children have
// exited, applying the hang-up and time-out rules on the way.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "tools/linesim/child.h"
#include "tools/linesim/line_model.h"
#include "tools/linesim/options.h"
#include "tools/linesim/stats.h"

namespace linesim {

// One child and linesim's end of its line.
struct Side {
  char name = 'a';
  LineKind kind = LineKind::Socket;
  LineEnd end;
  pid_t pid = -1;
  bool reaped = false;
  ChildReport report;
  bool readable = false;    // poll said a read may find something
  bool hupSeen = false;     // poll reported a hang-up; kept out of poll from now on
  int64_t retryReadAt = 0;  // after a fruitless read on a hung-up end
  bool readEof = false;     // nothing more will come from this end
  bool writeBlocked = false;
  bool writeDead = false;  // writes into this end fail: its child has closed it
  bool writeShut = false;  // linesim shut down the way into this end (half-close)
  bool dropRequested = false;
  int64_t dropDeadline = 0;
  int probe = -1;  // pty slave opened while waiting for the child to read
  int probeQueued = -1;
  int emptyProbes = 0;  // consecutive probes that found the input read
  bool pollIn = false;  // scratch: what the next poll asks for
  bool pollOut = false;
  bool closed = false;  // linesim's end is closed: the line is down for this child
};

// Bytes on the line, delivered once `due` has come.
struct InFlight {
  int64_t due = 0;
  std::vector<uint8_t> bytes;
  size_t offset = 0;
};

// One way of the line.
struct Direction {
  Direction(Side& from, Side& to, uint64_t bitRate, double ber, uint64_t seed)
      : from(from), to(to), pacer(bitRate), errors(ber, seed) {}
  Side& from;
  Side& to;
  Pacer pacer;
  BitErrorInjector errors;
  std::deque<InFlight> flight;
  size_t flightBytes = 0;
  uint64_t taken = 0;      // bytes that went onto the line
  uint64_t delivered = 0;  // bytes written into the far end
  uint64_t limit = 0;      // hang-up after this many bytes taken; 0 = none
};

class Relay {
 public:
  explicit Relay(const Options& options);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // Opens both line ends and starts both children. False with a message on failure.
  bool Start(std::string& error);
  // Relays until both children have exited and returns what happened.
  RunReport Run();

 private:
  enum class Hangup { None, Draining, Dropped };

  void Step(int64_t now);
  void Take(Direction& dir, int64_t now);
  void Deliver(Direction& dir, int64_t now);
  uint64_t ReadSize(const Direction& dir, int64_t now, bool& discard, bool& paced) const;
  uint64_t HangupBudget(const Direction& dir) const;
  void CheckEnds(int64_t now);
  void RequestDrop(Side& side, int64_t now);
  void AdvanceDrop(Side& side, int64_t now);
  void CloseSide(Side& side);
  void StartHangup(int64_t now);
  void CheckTimers(int64_t now);
  void StartKill(int64_t now, const char* reason);
  void Signal(int sig);
  void Reap();
  void DrainWakePipe();
  void PollAndWait(int64_t now);
  Direction& Into(Side& side) { return &side == &a_ ? bToA_ : aToB_; }

  const Options& options_;
  Side a_, b_;
  Direction aToB_, bToA_;
  int64_t latencyNs_ = 0;
  size_t flightCap_ = 0;
  int64_t start_ = 0;
  Hangup hangup_ = Hangup::None;
  int64_t hangupDeadline_ = 0;
  bool killing_ = false;      // SIGTERM has been sent
  bool killPending_ = false;  // SIGKILL is still to come at killAt_
  int64_t killAt_ = 0;
  int interruptsSeen_ = 0;
  std::string endReason_ = "done";
  bool failed_ = false;  // a time-out or interrupt forces exit status 1
};

}  // namespace linesim
