// The port driver over an inherited POSIX descriptor. The descriptor belongs to the
// caller: the driver never opens or closes it, and every change it makes to the open
// file description (non-blocking mode) and every line setting it changes (termios:
// flow control, rate, character size) is undone on Close and on every exit path.
//
// Reads never wait: the descriptor is non-blocking for the life of the port, so one
// read() returns at once with what is queued. Writes that cannot complete report how
// far they got, and the engine's stall handling takes it from there.
#include "xfer/port/posix_port.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/serial.h>
#endif

#include <algorithm>
#include <cerrno>
#include <new>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/serial.h"

namespace xfer {
namespace {

// Flags of the descriptors as the caller left them; the restore action puts them
// back. Plain data, so that the action is safe to run from a signal handler.
struct SavedFlags {
  int readFd = -1;
  int readFlags = -1;
  int writeFd = -1;
  int writeFlags = -1;
  bool haveLine = false;  // the line is a terminal and its settings were read
  termios line{};         // flow control, rate, modes as the caller had them
};

void RestoreFlags(void* arg) {
  auto* saved = static_cast<SavedFlags*>(arg);
  // The line settings first (flow control and the rest of termios), then the flags.
  if (saved->haveLine && saved->readFd >= 0) tcsetattr(saved->readFd, TCSANOW, &saved->line);
  if (saved->writeFd >= 0 && saved->writeFlags != -1)
    fcntl(saved->writeFd, F_SETFL, saved->writeFlags);
  if (saved->readFd >= 0 && saved->readFlags != -1) fcntl(saved->readFd, F_SETFL, saved->readFlags);
}

// A write to a pipe or socket whose reader has gone raises SIGPIPE, which would end
// the program before it could report the lost line. While any port is open the
// signal is ignored (the write then fails with EPIPE and the engine sees a stalled
// or failed write, then the lost carrier); the caller's disposition comes back when
// the last port closes.
int g_sigpipeUsers = 0;
struct sigaction g_savedSigpipe;

void IgnoreSigpipe() {
  if (g_sigpipeUsers++ > 0) return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &g_savedSigpipe);
}

void RestoreSigpipe() {
  if (g_sigpipeUsers == 0 || --g_sigpipeUsers > 0) return;
  sigaction(SIGPIPE, &g_savedSigpipe, nullptr);
}

bool WouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

// Bit rates that SetLine accepts (300 to 57600) with their termios codes.
struct Rate {
  int32_t bitRate;
  speed_t code;
};
constexpr Rate kRates[] = {{300, B300},     {600, B600},     {1200, B1200},
                           {2400, B2400},   {4800, B4800},   {9600, B9600},
                           {19200, B19200}, {38400, B38400}, {57600, B57600}};

const Rate* FindRate(int32_t bitRate) {
  for (const Rate& r : kRates)
    if (r.bitRate == bitRate) return &r;
  return nullptr;
}

class PosixPort final : public Port {
 public:
  PosixPort(int readFd, int writeFd, int32_t bitRate, int32_t parity, int32_t dataBits,
            int32_t stopBits)
      : readFd_(readFd),
        writeFd_(writeFd),
        bitRate_(bitRate),
        parity_(parity),
        dataBits_(dataBits),
        stopBits_(stopBits) {}
  ~PosixPort() override { PutBack(); }

  // Makes the descriptors non-blocking and registers the undo; false (status set)
  // when the descriptor's flags cannot be read or changed.
  bool Start();

  int32_t ReadChar() override;
  int32_t WriteChar(int32_t byte) override;
  int32_t Close() override;
  int32_t SetLine(int32_t bitRate, int32_t parity, int32_t dataBits, int32_t stopBits) override;
  int32_t SetXonXoff(int32_t on) override;
  int32_t SetCtsHandshake(int32_t on) override {
    return OsResult(platform::SetRtsCts(readFd_, on));
  }
  int32_t SetDtr(int32_t on) override { return OsResult(platform::SetDtr(readFd_, on)); }
  int32_t TxCount() override;
  int32_t RxCount() override;
  int32_t FlushTx() override;
  int32_t WriteBlock(const uint8_t* buffer, int32_t length) override;
  int32_t ReadBlock(uint8_t* buffer, int32_t length) override;
  int32_t SendBreak(int32_t ms) override;
  int32_t ModemInput() override;
  int32_t LineErrors() override;
  int32_t ClearLineErrors() override;
  void IdleWait(int32_t ms) override;
  int32_t WaitRoomOrInput(int32_t ms) override;

 private:
  int32_t OsResult(int r) { return r == 0 ? 0 : Fail(PortErrOs); }
  // Input taken in while a write waited for room (see HoldInput); reads serve it
  // first.
  int32_t Held() const { return static_cast<int32_t>(held_.size() - heldStart_); }
  int32_t TakeHeld(uint8_t* buffer, int32_t length);
  bool HoldInput();
  void WaitForRoom(int32_t ms);
  static constexpr size_t kHoldMax = 16 << 20;
  int32_t Fail(int32_t code) {
    status = code;
    return code;
  }
  void PutBack();

  int readFd_;
  int writeFd_;
  platform::DescriptorKind lineKind_ = platform::ClassifyDescriptor(readFd_);
  int32_t bitRate_;
  int32_t parity_, dataBits_, stopBits_;  // as given at creation; not applied
  int32_t lineState_ = 0;
  bool lastWriteShort_ = false;  // the idle wait is for room to write, not for input
  int smallWakes_ = 0;           // waits in a row that found only a trickle of input
  int32_t gatherStep_ = 2;       // ms between looks at a trickle (see IdleWait)
  int32_t trickleRate_ = 1;      // bytes per ms the trickle brought at the last look
  int fastWakes_ = 0;            // waits in a row that found a block of input
  int64_t lastWakeMs_ = 0;
  std::vector<uint8_t> held_;
  size_t heldStart_ = 0;
  SavedFlags saved_;
  int restoreHandle_ = -1;
  bool sigpipeIgnored_ = false;
#if defined(__linux__) && defined(TIOCGICOUNT)
  serial_icounter_struct lastCounts_{};
  bool haveCounts_ = false;
#endif
};

bool PosixPort::Start() {
  saved_.readFd = readFd_;
  saved_.readFlags = fcntl(readFd_, F_GETFL);
  if (writeFd_ != readFd_) {
    saved_.writeFd = writeFd_;
    saved_.writeFlags = fcntl(writeFd_, F_GETFL);
  }
  if (saved_.readFlags == -1 || (writeFd_ != readFd_ && saved_.writeFlags == -1)) {
    status = PortErrBadPort;
    return false;
  }
  saved_.haveLine = isatty(readFd_) && tcgetattr(readFd_, &saved_.line) == 0;
  restoreHandle_ = platform::AddRestoreAction(&RestoreFlags, &saved_);
  bool ok = fcntl(readFd_, F_SETFL, saved_.readFlags | O_NONBLOCK) == 0;
  if (ok && writeFd_ != readFd_) ok = fcntl(writeFd_, F_SETFL, saved_.writeFlags | O_NONBLOCK) == 0;
  IgnoreSigpipe();
  sigpipeIgnored_ = true;
  if (!ok) status = PortErrOs;
  return ok;
}

void PosixPort::PutBack() {
  if (restoreHandle_ >= 0) platform::RemoveRestoreAction(restoreHandle_);
  restoreHandle_ = -1;
  RestoreFlags(&saved_);
  saved_ = SavedFlags{};
  if (sigpipeIgnored_) RestoreSigpipe();
  sigpipeIgnored_ = false;
}

// One byte if one is waiting. End of file, a hung-up pseudo-terminal (EIO) and an
// empty queue all read as "nothing arrived"; the hang-up shows as lost carrier.
int32_t PosixPort::ReadChar() {
  uint8_t byte = 0;
  if (TakeHeld(&byte, 1) == 1) return byte;
  ssize_t n = read(readFd_, &byte, 1);
  if (n == 1) return byte;
  if (n == 0 || WouldBlock(errno) || errno == EIO) return PortErrTimeout;
  return Fail(PortErrOs);
}

int32_t PosixPort::WriteChar(int32_t byte) {
  uint8_t b = static_cast<uint8_t>(byte);
  ssize_t n = write(writeFd_, &b, 1);
  lastWriteShort_ = n != 1;
  if (n == 1) return PortOk;
  if (n == 0 || WouldBlock(errno)) return Fail(PortErrShortWrite);
  return Fail(PortErrOs);
}

int32_t PosixPort::Close() {
  PutBack();
  return Port::Close();
}

// Checks come in a fixed order (rate, parity, stop bits, data bits) so that the first
// fault is the one reported; only a valid setting reaches the device.
int32_t PosixPort::SetLine(int32_t bitRate, int32_t parity, int32_t dataBits, int32_t stopBits) {
  const Rate* rate = FindRate(bitRate);
  if (!rate) return Fail(PortErrBadRate);
  int32_t letter = (parity >= 'a' && parity <= 'z') ? parity - 'a' + 'A' : parity;
  if (letter != 'E' && letter != 'N' && letter != 'O') return Fail(PortErrBadParity);
  if (stopBits != 1 && stopBits != 2) return Fail(PortErrBadStopBits);
  if (dataBits < 5 || dataBits > 8) return Fail(PortErrBadDataBits);

  termios t{};
  if (tcgetattr(readFd_, &t) != 0) return Fail(PortErrOs);
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
  t.c_cflag |= kSizes[dataBits - 5];
  if (letter != 'N') t.c_cflag |= PARENB;
  if (letter == 'O') t.c_cflag |= PARODD;
  if (stopBits == 2) t.c_cflag |= CSTOPB;
  cfsetispeed(&t, rate->code);
  cfsetospeed(&t, rate->code);
  if (tcsetattr(readFd_, TCSANOW, &t) != 0) return Fail(PortErrOs);
  bitRate_ = bitRate;
  parity_ = letter;
  dataBits_ = dataBits;
  stopBits_ = stopBits;
  return PortOk;
}

// XON/XOFF flow control of our output (IXON, with IXOFF beside it). On a
// pseudo-terminal it stays off whatever the protocol asks: the far end is a program
// that the kernel already paces, with no modem between that could ask us to pause,
// and while IXON is set the terminal examines every byte it receives instead of
// passing raw input on in blocks, which costs a quarter of the throughput of a fast
// stream, and takes away the XON that ends headers. A caller's setting comes back
// when the port closes.
int32_t PosixPort::SetXonXoff(int32_t on) {
  if (lineKind_ == platform::DescriptorKind::PseudoTerminal) on = 0;
  return OsResult(platform::SetXonXoff(readFd_, on));
}

// Bytes still to go out. Pipes and files have no count: that is "not supported",
// which the engine tolerates, rather than an error.
int32_t PosixPort::TxCount() {
  int n = platform::OutputQueueCount(writeFd_);
  if (n >= 0) return n;
  return Fail(errno == ENOTSUP ? PortErrUnsupported : PortErrOs);
}

int32_t PosixPort::RxCount() {
  int n = platform::ReadableCount(readFd_);
  return n >= 0 ? n + Held() : Fail(PortErrOs);
}

int32_t PosixPort::TakeHeld(uint8_t* buffer, int32_t length) {
  const int32_t n = std::min(length, Held());
  if (n <= 0) return 0;
  std::copy_n(held_.begin() + static_cast<std::ptrdiff_t>(heldStart_), n, buffer);
  heldStart_ += static_cast<size_t>(n);
  if (heldStart_ == held_.size()) {
    held_.clear();
    heldStart_ = 0;
  }
  return n;
}

// Takes in what has arrived while a write waits for room. Both ends of a line may
// be writing at once (a sender streaming data, a receiver repeating its request to
// resend); if neither read until its own write went through, each would wait for the
// other for ever once the line's buffers in both directions were full. Like a UART's
// receive buffer, this keeps the input moving whatever the output does. It holds at
// most kHoldMax bytes; beyond that the line's own buffers hold the rest.
// False when nothing could be read (an end of file or a hang-up).
bool PosixPort::HoldInput() {
  constexpr size_t kPiece = 16384;
  bool took = false;
  while (held_.size() < kHoldMax) {
    const size_t at = held_.size();
    held_.resize(at + kPiece);
    const ssize_t n = read(readFd_, held_.data() + at, kPiece);
    held_.resize(at + static_cast<size_t>(n > 0 ? n : 0));
    took = took || n > 0;
    if (n < static_cast<ssize_t>(kPiece)) break;
  }
  return took;
}

// Waits up to `ms` for room to write, taking in input meanwhile. A hang-up ends the
// wait (the write that follows reports it); a line that shows input which cannot be
// read is slept on, so the wait never spins.
void PosixPort::WaitForRoom(int32_t ms) {
  short hangUp = POLLHUP | POLLERR | POLLNVAL;
  short in = POLLIN;
#if defined(POLLRDHUP)
  in |= POLLRDHUP;
  hangUp |= POLLRDHUP;
#endif
  const int64_t end = platform::MonotonicMs() + ms;
  for (;;) {
    const int64_t left = std::max<int64_t>(0, end - platform::MonotonicMs());
    const bool watchInput = held_.size() < kHoldMax;
    pollfd fds[2] = {{writeFd_, POLLOUT, 0}, {readFd_, in, 0}};
    int count = watchInput ? 2 : 1;
    if (readFd_ == writeFd_) {
      if (watchInput) fds[0].events |= in;
      count = 1;
    }
    const int r = poll(fds, static_cast<nfds_t>(count), static_cast<int>(left));
    if (r <= 0) return;
    bool room = false, hung = false, input = false;
    for (int i = 0; i < count; ++i) {
      room = room || (fds[i].revents & POLLOUT) != 0;
      hung = hung || (fds[i].revents & hangUp) != 0;
      input = input || (fds[i].revents & POLLIN) != 0;
    }
    if (room) {
      // A caller that was not retrying the write (one that gave up on it and now
      // waits for input) must not find every later wait ending at once.
      lastWriteShort_ = false;
      return;
    }
    if (hung || (input && !HoldInput())) {
      platform::SleepMs(static_cast<int>(left));
      return;
    }
    if (left == 0) return;
  }
}

// Discards output not yet sent. As on the original device, the result is always 0.
int32_t PosixPort::FlushTx() {
  platform::FlushOutput(writeFd_);
  return PortOk;
}

// One write() of the whole buffer. Whatever did not go out (output full, flow
// control, a failed write) is a short write; `count` tells how far it got.
int32_t PosixPort::WriteBlock(const uint8_t* buffer, int32_t length) {
  count = 0;
  if (length <= 0) return PortOk;
  if (!buffer) return Fail(PortErrNullBuffer);
  ssize_t n = write(writeFd_, buffer, static_cast<size_t>(length));
  count = n > 0 ? static_cast<int32_t>(n) : 0;
  lastWriteShort_ = count < length;
  return lastWriteShort_ ? PortErrShortWrite : PortOk;
}

// One non-blocking read() of up to `length`: it returns at once with what is queued,
// which is what asking FIONREAD first would give, for one system call less.
int32_t PosixPort::ReadBlock(uint8_t* buffer, int32_t length) {
  if (!buffer) return Fail(PortErrNullBuffer);
  count = 0;
  if (length <= 0) return PortOk;
  count = TakeHeld(buffer, length);
  if (count < length) {
    ssize_t n = read(readFd_, buffer + count, static_cast<size_t>(length - count));
    count += n > 0 ? static_cast<int32_t>(n) : 0;
  }
  return count == length ? PortOk : PortErrTimeout;
}

// Holds a break for whole 55 ms ticks (at least one), waiting through the idle hook.
// The result is 0 whether or not the device could send a break.
int32_t PosixPort::SendBreak(int32_t ms) {
  int32_t ticks = std::max<int32_t>(1, ms * 18 / 1000);
  if (ioctl(writeFd_, TIOCSBRK) != 0) return PortOk;
  WaitTicks(ticks);
  ioctl(writeFd_, TIOCCBRK);
  return PortOk;
}

// Modem lines of a real tty; on a pseudo-terminal, socket or pipe DCD, DSR and CTS
// read as on while the other end has not hung up. The carrier is tested at every
// poll of a transfer, so the descriptor's kind is settled once at creation and each
// test costs one system call. Lines that cannot be read give an OS error, which
// callers count as carrier present.
int32_t PosixPort::ModemInput() {
  int lines = 0;
  if (lineKind_ == platform::DescriptorKind::Tty) {
    int bits = 0;
    if (ioctl(readFd_, TIOCMGET, &bits) != 0) return Fail(PortErrOs);
    if (bits & TIOCM_CD) lines |= kModemDcd;
    if (bits & TIOCM_RI) lines |= kModemRi;
    if (bits & TIOCM_DSR) lines |= kModemDsr;
    if (bits & TIOCM_CTS) lines |= kModemCts;
  } else if (!platform::PeerHungUp(readFd_)) {
    lines = kModemDcd | kModemDsr | kModemCts;
  }
  lineState_ = lines;
  return lines;
}

// Line errors since the previous call, from the kernel's error counters where the
// device keeps them (overrun 2, parity 4, framing 8); 0 where it does not.
int32_t PosixPort::LineErrors() {
  lineState_ = 0;
#if defined(__linux__) && defined(TIOCGICOUNT)
  serial_icounter_struct now{};
  if (ioctl(readFd_, TIOCGICOUNT, &now) != 0) return 0;
  if (haveCounts_) {
    if (now.overrun != lastCounts_.overrun || now.buf_overrun != lastCounts_.buf_overrun)
      lineState_ += 2;
    if (now.parity != lastCounts_.parity) lineState_ += 4;
    if (now.frame != lastCounts_.frame) lineState_ += 8;
  }
  lastCounts_ = now;
  haveCounts_ = true;
#endif
  return lineState_;
}

int32_t PosixPort::ClearLineErrors() {
  LineErrors();
  lineState_ = 0;
  return PortOk;
}

// Waits until input arrives or the time is up.
//
// After a short write the caller is waiting for room to send the rest, so then the
// wait is for room (WaitForRoom): input that arrives meanwhile is taken in and held
// for later reads rather than ending the wait, which would turn the sender's wait
// into a busy loop. A stream or terminal reports room only once a good part of its
// buffer is free, so such a wait may last up to kRoomWaitMs; a hang-up still ends it
// at once. Input held that way ends any later wait for input at once.
//
// A slow line delivers its bytes a few at a time, about every millisecond, and
// waking for each piece would cost far more processor time than the bytes are worth.
// Once several waits in a row, close together, have each found only a few bytes,
// each later wait that input ends lingers up to kGatherMs so that more of the trickle
// comes in one read; it ends early once the trickle stops, so a block that waits for
// its answer is not held back. Its looks start kGatherStepMs apart. When the reader
// has said how many bytes it waits for (expectedInput), the next look comes about
// when they should all be there at the rate seen, and the gathering ends once they
// are; otherwise the looks grow further apart while the trickle goes on, up to
// kGatherMaxStepMs, which is then the most an answer can be held back. A gathering
// that finds a lot waiting (a fast line), or only a little (a quiet line, or one
// exchange of headers), ends the mode, so that an exchange of short headers on a
// fast line is never held up for long.
//
// A descriptor whose other end has gone reports ready at once for ever; then the wait
// simply sleeps, so a loop over a dead line costs no processor time.
void PosixPort::IdleWait(int32_t ms) {
  constexpr int32_t kRoomWaitMs = 100;
  constexpr int kTrickleBytes = 256;
  constexpr int kTrickleWakes = 16;
  constexpr int64_t kTrickleGapMs = 3;
  constexpr int32_t kGatherMs = 50;
  constexpr int32_t kGatherStepMs = 2;
  constexpr int32_t kGatherMaxStepMs = 16;
  constexpr int kFastWakes = 2;
  constexpr int kFastNapUs = 300;
  constexpr int kFastBytes = 8192;  // gathered in kGatherMs: not a trickle
  if (ms <= 0) return;
  const bool forRoom = lastWriteShort_;
  if (!forRoom && fastWakes_ >= kFastWakes) {
    // A fast stream (the last wakes each found a block waiting): a short nap lets a
    // good piece gather instead of waking for every few kilobytes the line passes on,
    // which on a busy machine takes the processor from the sender. It ends as soon
    // as a nap finds less than a good piece.
    platform::SleepUs(kFastNapUs);
    if (platform::ReadableCount(readFd_) < 2 * kFastBytes) fastWakes_ = 0;
    lastWakeMs_ = platform::MonotonicMs();
    return;
  }
  if (!forRoom && smallWakes_ >= kTrickleWakes) {
    // A trickle: let it gather for up to kGatherMs, looking now and then. A look
    // that finds nothing new ends the gathering: the other side has stopped
    // sending (a block or a header is complete and waits for an answer), and holding
    // it longer would only delay that answer. A quiet line (or a dead one) leaves
    // this mode, so the next wait watches the line again.
    int waiting = platform::ReadableCount(readFd_);
    // The next look: when the bytes the reader waits for should be there at the rate
    // seen, or else a step that grew while the trickle went on.
    const auto nextStep = [&](int have) {
      const int32_t expected = expectedInput - Held();
      const int32_t step = expected > 0 ? (expected - have) / trickleRate_ : gatherStep_;
      return std::clamp(step, kGatherStepMs, kGatherMaxStepMs);
    };
    bool complete = false;  // the bytes the reader waits for (or more to come) are there
    for (int32_t slept = 0, step = nextStep(waiting); slept < kGatherMs; slept += step) {
      platform::SleepMs(step);
      const int now = platform::ReadableCount(readFd_);
      if (now <= waiting) {
        gatherStep_ = kGatherStepMs;
        if (now == 0) {
          // Nothing at all yet: the other side may be waiting for our answer before
          // it goes on (the next block after an acknowledgement). Its first bytes
          // end this wait and the mode stays; a line quiet for the whole wait leaves
          // it.
          pollfd fds[1] = {{readFd_, POLLIN, 0}};
          if (poll(fds, 1, ms) > 0 && (fds[0].revents & POLLIN) != 0) complete = true;
        }
        break;
      }
      trickleRate_ = std::max<int32_t>(1, (now - waiting) / step);
      waiting = now;
      const int32_t expected = expectedInput - Held();
      complete = expected > 0 && now >= expected;
      if (complete) break;
      if (expected <= 0) gatherStep_ = std::min(2 * gatherStep_, kGatherMaxStepMs);
      step = nextStep(now);
    }
    if ((waiting < kTrickleBytes && !complete) || waiting >= kFastBytes) smallWakes_ = 0;
    lastWakeMs_ = platform::MonotonicMs();
    return;
  }
  if (!forRoom && Held() > 0) return;  // input taken in earlier is waiting
  if (forRoom) {
    WaitForRoom(ms < kRoomWaitMs ? kRoomWaitMs : ms);
    return;
  }
  short hangUp = POLLHUP | POLLERR | POLLNVAL;
  pollfd fds[1] = {{readFd_, POLLIN, 0}};
#if defined(POLLRDHUP)
  fds[0].events |= POLLRDHUP;
  hangUp |= POLLRDHUP;
#endif
  int r = poll(fds, 1, ms);
  if (r <= 0) return;
  if (fds[0].revents & hangUp) {
    platform::SleepMs(ms);
    return;
  }
  const int64_t now = platform::MonotonicMs();
  const int waiting = platform::ReadableCount(readFd_);
  fastWakes_ = waiting >= kFastBytes && now - lastWakeMs_ <= kTrickleGapMs ? fastWakes_ + 1 : 0;
  if (waiting < 0 || waiting >= kTrickleBytes) {
    smallWakes_ = 0;
  } else if (now - lastWakeMs_ <= kTrickleGapMs) {
    ++smallWakes_;
  }
  lastWakeMs_ = now;
}

int32_t PosixPort::WaitRoomOrInput(int32_t ms) {
  if (Held() > 0) return kReadyInput;
  short hangUp = POLLHUP | POLLERR | POLLNVAL;
  short in = POLLIN;
#if defined(POLLRDHUP)
  in |= POLLRDHUP;
  hangUp |= POLLRDHUP;
#endif
  pollfd fds[2] = {{writeFd_, POLLOUT, 0}, {readFd_, in, 0}};
  int count = 2;
  if (readFd_ == writeFd_) {
    fds[0].events |= in;
    count = 1;
  }
  int r;
  do {
    r = poll(fds, static_cast<nfds_t>(count), ms < 0 ? 0 : ms);
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return 0;
  int32_t ready = 0;
  for (int i = 0; i < count; ++i) {
    if (fds[i].revents & (POLLOUT | hangUp)) ready |= kReadyRoom;
    if (fds[i].revents & POLLIN) ready |= kReadyInput;
  }
  // Room now: the next idle wait is for input again (see IdleWait).
  if (ready & kReadyRoom) lastWriteShort_ = false;
  return ready;
}

}  // namespace

Port* CreatePosixPort(int32_t handle, int32_t bitRate, int32_t parity, int32_t dataBits,
                      int32_t stopBits) {
  int readFd = handle;
  int writeFd = handle;
  // Standard input open for reading only (a pipe, as under ssh): the line is written
  // through standard output.
  if (handle == 0 && platform::DescriptorOpen(0) && (fcntl(0, F_GETFL) & O_ACCMODE) == O_RDONLY)
    writeFd = 1;

  if (!platform::DescriptorOpen(readFd) || !platform::DescriptorOpen(writeFd)) {
    // Not a line at all. The caller still gets a port it can test and close.
    Port* bad = new (std::nothrow) Port();
    if (!bad) return GetNullPort();
    InitPort(bad);
    bad->portId = handle;
    bad->kind = kPortKindPosix;
    bad->status = PortErrBadPort;
    return bad;
  }

  // The line keeps the rate and framing the caller set; the driver only reads the
  // rate. The requested values are kept for reference.
  (void)bitRate;
  auto* port = new (std::nothrow)
      PosixPort(readFd, writeFd, platform::BitRate(readFd), parity, dataBits, stopBits);
  if (!port) return GetNullPort();
  InitPort(port);
  port->portId = handle;
  port->kind = kPortKindPosix;
  port->Start();
  return port;
}

}  // namespace xfer
