// The console on a real terminal: raw mode, drawing through the renderer, and key
// input through the decoder. Headless when not attached.
#include "platform/console.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/clock.h"

namespace platform {

// Everything needed to put the terminal back, reachable from a signal handler.
struct AttachState {
  int inFd = -1;
  int outFd = -1;
  bool alternate = false;
  bool overlay = false;  // drawn over the caller's screen, which the caller repaints
  termios saved{};
  termios raw{};
  int restoreHandle = -1;
};

namespace {

// Writes all bytes, waiting briefly when the terminal is not ready; gives up on a
// real error (the terminal has gone). Only async-signal-safe calls.
void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, 1000) <= 0) return;
    } else {
      return;
    }
  }
}

void WriteText(int fd, const char* text) { WriteAll(fd, text, strlen(text)); }

// Colours off, cursor on, the normal screen (or the line below our 25 rows), and the
// terminal's own mode back. Runs from Detach, at exit and from the signal handler.
void RestoreTerminal(void* arg) {
  auto* st = static_cast<AttachState*>(arg);
  WriteText(st->outFd, "\x1b[0m\x1b[?25h");
  if (!st->overlay) WriteText(st->outFd, st->alternate ? "\x1b[?1049l" : "\x1b[25;1H\r\n");
  tcsetattr(st->inFd, TCSADRAIN, &st->saved);
}

// The attached terminal as the signal handlers see it, and what they ask of the
// program.
std::atomic<AttachState*> g_attached{nullptr};
std::atomic<bool> g_repaint{false};

// Takes the terminal again: raw mode and the alternate screen. Async-signal-safe.
void TakeTerminal(AttachState* st) {
  tcsetattr(st->inFd, TCSADRAIN, &st->raw);
  if (st->alternate) WriteText(st->outFd, "\x1b[?1049h\x1b[0m\x1b[2J");
}

// Ctrl-Z or SIGTSTP: the terminal goes back to the shell before the process stops,
// and is taken again when it continues.
void OnStop(int) {
  int saved = errno;
  AttachState* st = g_attached.load();
  if (st) RestoreTerminal(st);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  struct sigaction mine {};
  sigaction(SIGTSTP, &dfl, &mine);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, SIGTSTP);
  raise(SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);  // stops here until SIGCONT
  sigprocmask(SIG_BLOCK, &unblock, nullptr);
  sigaction(SIGTSTP, &mine, nullptr);
  if (st) TakeTerminal(st);
  g_repaint.store(true);
  errno = saved;
}

// A continue that did not pass through OnStop (SIGSTOP, then fg): the shell may
// have put its own mode on the terminal meanwhile.
void OnContinue(int) {
  int saved = errno;
  AttachState* st = g_attached.load();
  if (st) tcsetattr(st->inFd, TCSADRAIN, &st->raw);
  g_repaint.store(true);
  errno = saved;
}

void OnResize(int) { g_repaint.store(true); }

// Raw input: no echo, no line editing, no signal keys (Ctrl-C arrives as key 3), no
// CR/LF or flow-control mapping. Output processing stays on so that a stray "\n"
// written by anyone still starts a new line.
termios RawMode(const termios& saved) {
  termios t = saved;
  t.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  t.c_cflag |= CS8;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

}  // namespace

Console::~Console() { Detach(); }

bool Console::Attach(int inFd, int outFd, bool alternateScreen) {
  Detach();
  if (inFd < 0 || outFd < 0 || !isatty(inFd) || !isatty(outFd)) return false;
  auto* st = new AttachState{inFd, outFd, alternateScreen, false, {}, {}, -1};
  if (tcgetattr(inFd, &st->saved) != 0) {
    delete st;
    return false;
  }
  // The restore action goes in before the mode changes, so no signal can come
  // between a raw terminal and the means to put it back.
  st->restoreHandle = AddRestoreAction(&RestoreTerminal, st);
  st->raw = RawMode(st->saved);
  if (tcsetattr(inFd, TCSADRAIN, &st->raw) != 0) {
    RemoveRestoreAction(st->restoreHandle);
    delete st;
    return false;
  }
  attach_ = st;
  inFd_ = inFd;
  outFd_ = outFd;
  alternate_ = alternateScreen;
  inputGone_ = false;
  if (alternateScreen) WriteText(outFd, "\x1b[?1049h\x1b[0m\x1b[2J");
  fullRedraw_ = true;
  g_attached.store(st);
  return true;
}

void Console::Release(bool keepScreen) {
  if (!attach_) return;
  g_attached.store(nullptr);
  if (keepScreen) {
    WriteText(attach_->outFd, "\x1b[0m\x1b[?25h");
    tcsetattr(attach_->inFd, TCSADRAIN, &attach_->saved);
    return;
  }
  RestoreTerminal(attach_);
}

bool Console::AttachOverlay(int inFd, int outFd) {
  if (!Attach(inFd, outFd, false)) return false;
  attach_->overlay = true;
  // The terminal is taken to show what the cell screen holds now, so only what is
  // drawn from here on reaches it.
  shown_ = Screen();
  fullRedraw_ = false;
  return true;
}

void Console::Retake() {
  if (!attach_) return;
  TakeTerminal(attach_);
  g_attached.store(attach_);
  fullRedraw_ = true;
}

void Console::EnableJobControl() {
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = OnStop;
  sigaction(SIGTSTP, &sa, nullptr);
  sa.sa_handler = OnContinue;
  sigaction(SIGCONT, &sa, nullptr);
  sa.sa_handler = OnResize;
  sigaction(SIGWINCH, &sa, nullptr);
}

void Console::Suspend() {
  if (attach_) raise(SIGTSTP);
}

bool Console::TakeRepaintRequest() {
  if (!g_repaint.exchange(false)) return false;
  fullRedraw_ = true;
  return true;
}

bool Console::SizeFits(int cols, int rows) const {
  winsize ws{};
  if (outFd_ < 0 || ioctl(outFd_, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return true;
  return ws.ws_col >= cols && ws.ws_row >= rows;
}

void Console::ShowMessage(std::string_view text) {
  if (headless()) return;
  std::string bytes = "\x1b[0m\x1b[2J\x1b[H";
  bytes += text;
  WriteAll(outFd_, bytes.data(), bytes.size());
  fullRedraw_ = true;
}

void Console::Detach() {
  if (!attach_) return;
  g_attached.store(nullptr);
  RemoveRestoreAction(attach_->restoreHandle);
  RestoreTerminal(attach_);
  delete attach_;
  attach_ = nullptr;
  inFd_ = outFd_ = -1;
  alternate_ = false;
  fullRedraw_ = true;
}

void Console::Flush() {
  if (headless()) return;
  const CellScreen& now = Screen();
  // A full redraw clears first: after a resize the terminal may show anything
  // beside and below our 80 x 25 cells.
  std::string bytes = fullRedraw_ ? "\x1b[0m\x1b[2J" : "";
  bytes += RenderDiff(shown_, now, fullRedraw_);
  WriteAll(outFd_, bytes.data(), bytes.size());
  shown_ = now;
  fullRedraw_ = false;
}

void Console::Invalidate() { fullRedraw_ = true; }

// Reads what the terminal has sent, waiting up to waitMs (negative: until input)
// but never past the moment a held-back ESC becomes the Esc key.
void Console::PumpInput(int waitMs) {
  if (inFd_ >= 0 && !inputGone_) {
    int wait = waitMs;
    if (decoder_.Pending()) {
      int escWait = static_cast<int>(KeyDecoder::kEscTimeoutMs) + 1;
      wait = wait < 0 ? escWait : std::min(wait, escWait);
    }
    pollfd p{inFd_, POLLIN, 0};
    int r = poll(&p, 1, wait);
    if (r > 0) {
      unsigned char buf[256];
      ssize_t n = read(inFd_, buf, sizeof buf);
      uint32_t now = MonotonicMs();
      for (ssize_t i = 0; i < n; ++i) decoder_.Feed(buf[i], now);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) inputGone_ = true;
    }
  }
  decoder_.Tick(MonotonicMs());
}

void Console::WaitForInput(int otherFd, int maxMs) {
  pollfd p[2];
  nfds_t n = 0;
  if (inFd_ >= 0 && !inputGone_) p[n++] = pollfd{inFd_, POLLIN, 0};
  if (otherFd >= 0) p[n++] = pollfd{otherFd, POLLIN, 0};
  if (n == 0) return;
  int wait = maxMs;
  if (decoder_.Pending()) wait = std::min(wait, static_cast<int>(KeyDecoder::kEscTimeoutMs) + 1);
  poll(p, n, wait);
}

bool Console::KeyWaiting() {
  if (pendingScan_) return true;
  if (!decoder_.HasKey()) PumpInput(0);
  return decoder_.HasKey();
}

int Console::ReadKey() {
  if (pendingScan_) {
    int scan = *pendingScan_;
    pendingScan_.reset();
    return scan;
  }
  std::optional<PcKey> key = ReadPcKey();
  if (!key) return -1;
  if (key->ch == 0) pendingScan_ = key->scan;
  return key->ch;
}

std::optional<PcKey> Console::ReadPcKey() {
  if (pendingScan_) {
    PcKey rest{0, *pendingScan_, lastShifted_};
    pendingScan_.reset();
    return rest;
  }
  while (!decoder_.HasKey()) {
    if (inFd_ < 0 || inputGone_) {
      PumpInput(0);
      if (!decoder_.HasKey()) return std::nullopt;
      break;
    }
    PumpInput(-1);
  }
  std::optional<PcKey> key = decoder_.Next();
  if (key) lastShifted_ = key->shifted;
  return key;
}

void Console::FeedKeys(std::string_view bytes) {
  uint32_t now = MonotonicMs();
  for (char c : bytes) decoder_.Feed(static_cast<uint8_t>(c), now);
  // Fed input is complete: a trailing lone ESC is the Esc key at once.
  decoder_.Tick(now + KeyDecoder::kEscTimeoutMs);
}

void Console::FeedKey(PcKey key) { decoder_.Push(key); }

Console& TheConsole() {
  static Console console;
  return console;
}

}  // namespace platform
