#include "tools/linesim/relay.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

namespace linesim {

namespace {

constexpr size_t kReadChunk = 64 * 1024;
constexpr int64_t kMs = 1'000'000;
// How long a pty child may leave its input unread before its line is dropped anyway.
constexpr int64_t kDrainPatienceNs = 2000 * kMs;
constexpr int64_t kProbeIntervalNs = 2 * kMs;
constexpr int kEmptyProbesToDrop = 3;
constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

// Signal handlers only note the event and wake the poll loop through a pipe.
int gWakePipe[2] = {-1, -1};
volatile sig_atomic_t gChildEvent = 0;
volatile sig_atomic_t gInterrupts = 0;

void OnSignal(int sig) {
  const int saved = errno;
  if (sig == SIGCHLD) {
    gChildEvent = 1;
  } else {
    gInterrupts = gInterrupts + 1;
  }
  const char byte = 0;
  if (write(gWakePipe[1], &byte, 1) < 0) {
    // A full pipe already holds a wake-up.
  }
  errno = saved;
}

int64_t SecondsToNs(double seconds) { return static_cast<int64_t>(seconds * 1e9); }

double CpuSeconds(const rusage& usage) {
  auto seconds = [](const timeval& tv) { return tv.tv_sec + tv.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Room for what the line holds during one latency period, plus a few reads.
size_t FlightCap(uint64_t bitRate, int64_t latencyNs) {
  const double bytesPerSecond = bitRate != 0 ? bitRate / 10.0 : (latencyNs != 0 ? 64e6 : 0.0);
  const double inLatency = bytesPerSecond * static_cast<double>(latencyNs) / 1e9;
  return 4 * kReadChunk + static_cast<size_t>(std::min(inLatency, 64.0 * 1024 * 1024));
}

void Discard(Direction& dir) {
  dir.flight.clear();
  dir.flightBytes = 0;
}

}  // namespace

Relay::Relay(const Options& options)
    : options_(options),
      aToB_(a_, b_, options.bitRate,
            options.errorDirections != ErrorDirections::BToA ? options.ber : 0.0,
            DirectionSeed(options.seed, 0)),
      bToA_(b_, a_, options.bitRate,
            options.errorDirections != ErrorDirections::AToB ? options.ber : 0.0,
            DirectionSeed(options.seed, 1)) {
  a_.name = 'a';
  a_.kind = options.kindA;
  b_.name = 'b';
  b_.kind = options.kindB;
  latencyNs_ = static_cast<int64_t>(options.latencyMs * 1e6);
  flightCap_ = FlightCap(options.bitRate, latencyNs_);
  aToB_.limit = options.hangupBytesAB;
  bToA_.limit = options.hangupBytesBA;
}

Relay::~Relay() {
  for (Side* side : {&a_, &b_}) {
    CloseFd(side->probe);
    CloseFd(side->end.ours);
    CloseFd(side->end.theirs);
  }
  CloseFd(gWakePipe[0]);
  CloseFd(gWakePipe[1]);
}

bool Relay::Start(std::string& error) {
  if (pipe2(gWakePipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    error = "cannot create the wake-up pipe";
    return false;
  }
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  for (int sig : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
  // A child that has closed its end must show up as a failed write, not kill linesim.
  signal(SIGPIPE, SIG_IGN);

  if (!OpenLineEnd(a_.kind, options_.bitRate, a_.end, error) ||
      !OpenLineEnd(b_.kind, options_.bitRate, b_.end, error)) {
    return false;
  }
  start_ = NowNs();
  a_.pid = SpawnChild(options_.a, a_.end.theirs, error);
  if (a_.pid > 0) b_.pid = SpawnChild(options_.b, b_.end.theirs, error);
  if (a_.pid < 0 || b_.pid < 0) {
    Signal(SIGKILL);
    return false;
  }
  // Only the children hold their ends now, so their exit shows as end-of-file here.
  CloseFd(a_.end.theirs);
  CloseFd(b_.end.theirs);
  return true;
}

RunReport Relay::Run() {
  for (;;) {
    const int64_t now = NowNs();
    Step(now);
    if (a_.reaped && b_.reaped) break;
    PollAndWait(now);
  }
  RunReport report;
  report.aToB = aToB_.delivered;
  report.bToA = bToA_.delivered;
  report.seconds = static_cast<double>(NowNs() - start_) / 1e9;
  report.a = a_.report;
  report.b = b_.report;
  report.flipsAToB = aToB_.errors.TotalFlips();
  report.flipsBToA = bToA_.errors.TotalFlips();
  report.end = endReason_;
  const bool clean =
      a_.report.exited && a_.report.code == 0 && b_.report.exited && b_.report.code == 0;
  report.exitStatus = failed_ || !clean ? 1 : 0;
  return report;
}

void Relay::Step(int64_t now) {
  if (gChildEvent) {
    gChildEvent = 0;
    Reap();
  }
  CheckTimers(now);
  // Take and deliver a few rounds before polling again: on an unthrottled line this
  // keeps the number of poll calls per megabyte small.
  for (int round = 0; round < 4; ++round) {
    const uint64_t before = aToB_.delivered + bToA_.delivered + aToB_.taken + bToA_.taken;
    Take(aToB_, now);
    Take(bToA_, now);
    Deliver(aToB_, now);
    Deliver(bToA_, now);
    if (aToB_.delivered + bToA_.delivered + aToB_.taken + bToA_.taken == before) break;
  }
  CheckEnds(now);
}

uint64_t Relay::HangupBudget(const Direction& dir) const {
  uint64_t budget = std::numeric_limits<uint64_t>::max();
  if (options_.hangupBytes != 0) {
    const uint64_t total = aToB_.taken + bToA_.taken;
    budget = options_.hangupBytes > total ? options_.hangupBytes - total : 0;
  }
  if (dir.limit != 0) budget = std::min(budget, dir.limit > dir.taken ? dir.limit - dir.taken : 0);
  return budget;
}

uint64_t Relay::ReadSize(const Direction& dir, int64_t now, bool& discard, bool& paced) const {
  discard = false;
  paced = false;
  const Side& from = dir.from;
  if (from.closed || from.readEof) return 0;
  // Once the line is going down, or nobody is left at the far end, whatever the child
  // still sends is read and lost, as on a real line.
  discard = hangup_ != Hangup::None || dir.to.closed || dir.to.writeDead;
  if (discard) return kReadChunk;
  if (dir.flightBytes >= flightCap_) return 0;
  const uint64_t budget = HangupBudget(dir);
  const uint64_t allowance = dir.pacer.Allowance(now);
  const uint64_t size =
      std::min<uint64_t>({kReadChunk, flightCap_ - dir.flightBytes, budget, allowance});
  if (size == 0 || size < std::min(dir.pacer.MinChunk(), budget)) {
    paced = allowance < dir.pacer.MinChunk();
    return 0;
  }
  return size;
}

void Relay::Take(Direction& dir, int64_t now) {
  Side& from = dir.from;
  if (!from.readable && !(from.hupSeen && now >= from.retryReadAt)) return;
  bool discard = false;
  bool paced = false;
  const uint64_t size = ReadSize(dir, now, discard, paced);
  if (size == 0) return;
  std::vector<uint8_t> bytes(size);
  const ssize_t got = read(from.end.ours, bytes.data(), bytes.size());
  if (got > 0) {
    if (static_cast<uint64_t>(got) < size) from.readable = false;
    if (discard) return;
    bytes.resize(static_cast<size_t>(got));
    dir.errors.Apply(bytes);
    dir.pacer.Consume(bytes.size(), now);
    dir.taken += bytes.size();
    dir.flightBytes += bytes.size();
    dir.flight.push_back(InFlight{now + latencyNs_, std::move(bytes), 0});
    if (HangupBudget(dir) == 0) StartHangup(now);
    return;
  }
  if (got < 0 && errno == EINTR) return;
  from.readable = false;
  if (got < 0 && errno == EAGAIN) {
    from.retryReadAt = now + kMs;
    return;
  }
  // End of file on a socket, EIO on a pty master whose slave is closed, or an error:
  // nothing more will come from this child.
  from.readEof = true;
}

void Relay::Deliver(Direction& dir, int64_t now) {
  Side& to = dir.to;
  while (!dir.flight.empty() && dir.flight.front().due <= now) {
    if (to.closed || to.writeDead || to.writeShut) {
      Discard(dir);
      return;
    }
    if (to.writeBlocked) return;
    InFlight& head = dir.flight.front();
    const ssize_t put =
        write(to.end.ours, head.bytes.data() + head.offset, head.bytes.size() - head.offset);
    if (put > 0) {
      head.offset += static_cast<size_t>(put);
      dir.flightBytes -= static_cast<size_t>(put);
      dir.delivered += static_cast<uint64_t>(put);
      if (head.offset == head.bytes.size()) dir.flight.pop_front();
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno == EAGAIN) {
      to.writeBlocked = true;
      return;
    }
    // EPIPE or EIO: the child has closed its end; what was meant for it is lost.
    to.writeDead = true;
    Discard(dir);
    return;
  }
}

void Relay::CheckEnds(int64_t now) {
  for (Direction* dir : {&aToB_, &bToA_}) {
    Side& from = dir->from;
    Side& to = dir->to;
    if (!from.readEof || !dir->flight.empty() || to.closed) continue;
    // A pty end reads end-of-file only when no process holds the slave any more.
    const bool gone = from.closed || from.kind == LineKind::Pty || from.reaped;
    if (gone) {
      CloseSide(from);
      RequestDrop(to, now);
    } else if (to.kind == LineKind::Socket && !to.writeShut) {
      // The child shut down only its sending half: pass the half-close on.
      shutdown(to.end.ours, SHUT_WR);
      to.writeShut = true;
    }
  }
  if (hangup_ == Hangup::Draining &&
      ((aToB_.flight.empty() && bToA_.flight.empty()) || now >= hangupDeadline_)) {
    hangup_ = Hangup::Dropped;
    RequestDrop(a_, now);
    RequestDrop(b_, now);
  }
  for (Side* side : {&a_, &b_}) {
    if (side->dropRequested && !side->closed) AdvanceDrop(*side, now);
  }
}

void Relay::RequestDrop(Side& side, int64_t now) {
  if (side.closed || side.dropRequested) return;
  side.dropRequested = true;
  side.dropDeadline = now + kDrainPatienceNs;
  // Closing a pty master throws away what the slave has not read yet, so a pty child
  // first gets the time to read its input. Unread socket data survives the close.
  if (side.kind == LineKind::Pty && !side.writeDead && !side.reaped) {
    side.probe = OpenSlaveProbe(side.end.slavePath);
  }
  AdvanceDrop(side, now);
}

void Relay::AdvanceDrop(Side& side, int64_t now) {
  if (side.probe < 0 || side.reaped || side.writeDead) {
    CloseSide(side);
    return;
  }
  if (!Into(side).flight.empty() && now < side.dropDeadline) return;
  // A read in progress on the slave can briefly hide bytes that wait in the kernel's
  // transfer buffer, so the input must be seen empty several times in a row.
  if (!SlaveInputPending(side.probe)) {
    if (++side.emptyProbes >= kEmptyProbesToDrop) CloseSide(side);
    return;
  }
  side.emptyProbes = 0;
  int queued = 0;
  ioctl(side.probe, FIONREAD, &queued);
  if (queued != side.probeQueued) {
    side.probeQueued = queued;
    side.dropDeadline = now + kDrainPatienceNs;
  }
  if (now >= side.dropDeadline) CloseSide(side);
}

void Relay::CloseSide(Side& side) {
  if (side.closed) return;
  CloseFd(side.probe);
  CloseFd(side.end.ours);
  side.closed = true;
  side.readEof = true;
  side.readable = false;
  Discard(Into(side));
}

void Relay::StartHangup(int64_t now) {
  if (hangup_ != Hangup::None) return;
  hangup_ = Hangup::Draining;
  hangupDeadline_ = now + latencyNs_ + kDrainPatienceNs;
  if (endReason_ == "done") endReason_ = "hangup";
}

void Relay::CheckTimers(int64_t now) {
  if (options_.hangupAfterS > 0 && now >= start_ + SecondsToNs(options_.hangupAfterS)) {
    StartHangup(now);
  }
  if (options_.timeoutS > 0 && !killing_ && now >= start_ + SecondsToNs(options_.timeoutS)) {
    StartKill(now, "timeout");
  }
  if (gInterrupts != interruptsSeen_) {
    interruptsSeen_ = gInterrupts;
    if (killing_) {
      killAt_ = now;  // asked again: do not wait for the grace period
    } else {
      StartKill(now, "interrupted");
    }
  }
  if (killPending_ && now >= killAt_) {
    killPending_ = false;
    Signal(SIGKILL);
  }
}

void Relay::StartKill(int64_t now, const char* reason) {
  killing_ = true;
  failed_ = true;
  endReason_ = reason;
  Signal(SIGTERM);
  killPending_ = true;
  killAt_ = now + SecondsToNs(options_.graceS);
}

void Relay::Signal(int sig) {
  for (Side* side : {&a_, &b_}) {
    if (side->pid <= 0 || side->reaped) continue;
    // The whole process group, so that a shell's children go too; the plain pid in
    // case the child has not made its group yet.
    if (kill(-side->pid, sig) != 0) kill(side->pid, sig);
  }
}

void Relay::Reap() {
  for (Side* side : {&a_, &b_}) {
    if (side->pid <= 0 || side->reaped) continue;
    int status = 0;
    rusage usage{};
    if (wait4(side->pid, &status, WNOHANG, &usage) != side->pid) continue;
    side->reaped = true;
    side->report.exited = WIFEXITED(status);
    side->report.code = WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status);
    side->report.cpuSeconds = CpuSeconds(usage);
  }
}

void Relay::DrainWakePipe() {
  char bytes[64];
  while (read(gWakePipe[0], bytes, sizeof bytes) > 0) {
  }
}

void Relay::PollAndWait(int64_t now) {
  int64_t wake = kNever;
  auto soon = [&wake](int64_t at) { wake = std::min(wake, at); };
  for (Side* side : {&a_, &b_}) side->pollIn = side->pollOut = false;

  for (Direction* dir : {&aToB_, &bToA_}) {
    Side& from = dir->from;
    bool discard = false;
    bool paced = false;
    if (ReadSize(*dir, now, discard, paced) > 0) {
      if (from.hupSeen) {
        soon(std::max(now, from.retryReadAt));
      } else {
        from.pollIn = true;
      }
    } else if (paced) {
      soon(dir->pacer.NextChunkAt(now));
    }
    if (!dir->flight.empty()) {
      const int64_t due = dir->flight.front().due;
      if (due > now) {
        soon(due);
      } else if (dir->to.hupSeen) {
        soon(now + kMs);
      } else {
        dir->to.pollOut = true;
      }
    }
  }
  if (options_.hangupAfterS > 0 && hangup_ == Hangup::None) {
    soon(start_ + SecondsToNs(options_.hangupAfterS));
  }
  if (hangup_ == Hangup::Draining) soon(hangupDeadline_);
  if (options_.timeoutS > 0 && !killing_) soon(start_ + SecondsToNs(options_.timeoutS));
  if (killPending_) soon(killAt_);
  for (Side* side : {&a_, &b_}) {
    if (side->dropRequested && !side->closed) soon(now + kProbeIntervalNs);
  }

  pollfd fds[3] = {{gWakePipe[0], POLLIN, 0}, {-1, 0, 0}, {-1, 0, 0}};
  Side* sides[3] = {nullptr, &a_, &b_};
  for (int i = 1; i < 3; ++i) {
    Side& side = *sides[i];
    if (side.closed || side.hupSeen) continue;
    fds[i].fd = side.end.ours;
    fds[i].events = static_cast<short>((side.pollIn ? POLLIN : 0) | (side.pollOut ? POLLOUT : 0));
  }
  timespec timeout{};
  timespec* timeoutPtr = nullptr;
  if (wake != kNever) {
    const int64_t wait = std::max<int64_t>(0, wake - NowNs());
    timeout.tv_sec = wait / 1'000'000'000;
    timeout.tv_nsec = wait % 1'000'000'000;
    timeoutPtr = &timeout;
  }
  if (ppoll(fds, 3, timeoutPtr, nullptr) <= 0) return;
  if (fds[0].revents != 0) DrainWakePipe();
  for (int i = 1; i < 3; ++i) {
    Side& side = *sides[i];
    const short revents = fds[i].revents;
    if (revents & (POLLIN | POLLHUP | POLLERR)) side.readable = true;
    if (revents & (POLLHUP | POLLERR)) side.hupSeen = true;
    if (revents & (POLLOUT | POLLHUP | POLLERR)) side.writeBlocked = false;
  }
}

}  // namespace linesim
