// Control of an inherited serial descriptor (tty, pseudo-terminal, socket, pipe).
#include "platform/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/sockios.h>
#endif

#include <cerrno>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/serial_rate.h"

namespace platform {
namespace {

// Modem-line bits reported by ModemLines.
constexpr int kDcd = 0x80, kRi = 0x40, kDsr = 0x20, kCts = 0x10;

bool IsPseudoTerminal(int fd, const struct stat& st) {
#if defined(__linux__)
  // Pseudo-terminal slaves have majors 136-143; a master answers TIOCGPTN.
  unsigned maj = major(st.st_rdev);
  if (maj >= 136 && maj <= 143) return true;
  unsigned int n = 0;
  if (ioctl(fd, TIOCGPTN, &n) == 0) return true;
#else
  (void)st;
#endif
  // A tty without modem-control lines behaves like a pseudo-terminal for us.
  int bits = 0;
  return ioctl(fd, TIOCMGET, &bits) != 0;
}

struct RateConstant {
  int32_t rate;
  speed_t code;
};
constexpr RateConstant kStandardRates[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},     {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},   {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200}, {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400},
#if defined(B460800)
    {460800, B460800}, {921600, B921600},
#endif
};

// Raw 8N1: no echo, no line editing, no signals, no CR/LF mapping, no software flow
// control, receiver on, modem-control lines not waited for. Hardware flow control
// (CRTSCTS) is left as it was.
void MakeRaw(termios& t) {
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IXON | IXOFF | IXANY | INPCK);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

int ChangeTermios(int fd, tcflag_t termios::*field, tcflag_t bits, bool on) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return -1;
  if (on)
    t.*field |= bits;
  else
    t.*field &= ~bits;
  return tcsetattr(fd, TCSANOW, &t);
}

}  // namespace

DescriptorKind ClassifyDescriptor(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return DescriptorKind::Closed;
  if (S_ISSOCK(st.st_mode)) return DescriptorKind::Socket;
  if (S_ISFIFO(st.st_mode)) return DescriptorKind::Pipe;
  if (S_ISREG(st.st_mode)) return DescriptorKind::File;
  if (S_ISCHR(st.st_mode) && isatty(fd))
    return IsPseudoTerminal(fd, st) ? DescriptorKind::PseudoTerminal : DescriptorKind::Tty;
  return DescriptorKind::Other;
}

bool DescriptorOpen(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

int ReadableCount(int fd) {
  int n = 0;
  if (ioctl(fd, FIONREAD, &n) != 0) return -1;
  return n;
}

int OutputQueueCount(int fd) {
  int n = 0;
  switch (ClassifyDescriptor(fd)) {
    case DescriptorKind::Tty:
    case DescriptorKind::PseudoTerminal: return ioctl(fd, TIOCOUTQ, &n) == 0 ? n : -1;
#if defined(SIOCOUTQ)
    case DescriptorKind::Socket: return ioctl(fd, SIOCOUTQ, &n) == 0 ? n : -1;
#endif
    case DescriptorKind::Closed: errno = EBADF; return -1;
    default: errno = ENOTSUP; return -1;
  }
}

int ModemLines(int fd) {
  DescriptorKind kind = ClassifyDescriptor(fd);
  if (kind == DescriptorKind::Closed) {
    errno = EBADF;
    return -1;
  }
  if (kind == DescriptorKind::Tty) {
    int bits = 0;
    if (ioctl(fd, TIOCMGET, &bits) != 0) return -1;
    int lines = 0;
    if (bits & TIOCM_CD) lines |= kDcd;
    if (bits & TIOCM_RI) lines |= kRi;
    if (bits & TIOCM_DSR) lines |= kDsr;
    if (bits & TIOCM_CTS) lines |= kCts;
    return lines;
  }
  return PeerHungUp(fd) ? 0 : (kDcd | kDsr | kCts);
}

bool PeerHungUp(int fd) {
  pollfd p{fd, POLLIN, 0};
#if defined(POLLRDHUP)
  p.events |= POLLRDHUP;
#endif
  int r;
  do {
    r = poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return false;
  short gone = POLLHUP | POLLERR | POLLNVAL;
#if defined(POLLRDHUP)
  gone |= POLLRDHUP;
#endif
  return (p.revents & gone) != 0;
}

int SetXonXoff(int fd, bool on) { return ChangeTermios(fd, &termios::c_iflag, IXON | IXOFF, on); }

int SetRtsCts(int fd, bool on) { return ChangeTermios(fd, &termios::c_cflag, CRTSCTS, on); }

int SetDtr(int fd, bool on) {
  int bits = TIOCM_DTR;
  return ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits);
}

int SendBreak(int fd, int ms) {
  if (ioctl(fd, TIOCSBRK) != 0) return -1;
  SleepMs(ms);
  return ioctl(fd, TIOCCBRK);
}

int FlushInput(int fd) { return tcflush(fd, TCIFLUSH); }
int FlushOutput(int fd) { return tcflush(fd, TCOFLUSH); }
int DrainOutput(int fd) { return tcdrain(fd); }

int32_t BitRate(int fd) {
  if (!isatty(fd)) return 0;
  int32_t rate = detail::ReadBitRate(fd);
  if (rate >= 0) return rate;
  termios t{};
  if (tcgetattr(fd, &t) != 0) return 0;
  speed_t code = cfgetospeed(&t);
  for (const RateConstant& r : kStandardRates)
    if (r.code == code) return r.rate;
  return 0;
}

// The line is set in two steps: the raw mode with the nearest standard constant, then
// (for a rate without one) the exact rate through termios2. A rate the device rounds
// by more than 2 % (more than a UART tolerates) counts as refused.
int SetRawLine(int fd, int32_t bitRate) {
  if (bitRate <= 0) {
    errno = EINVAL;
    return -1;
  }
  termios t{};
  if (tcgetattr(fd, &t) != 0) return -1;
  MakeRaw(t);
  const RateConstant* standard = nullptr;
  for (const RateConstant& r : kStandardRates)
    if (r.rate == bitRate) standard = &r;
  if (standard) {
    cfsetispeed(&t, standard->code);
    cfsetospeed(&t, standard->code);
  }
  if (tcsetattr(fd, TCSANOW, &t) != 0) return -1;
  if (!standard && detail::WriteArbitraryBitRate(fd, bitRate) != 0) return -1;
  int32_t actual = BitRate(fd);
  if (actual <= 0 || std::abs(static_cast<long>(actual) - bitRate) * 50 > bitRate) {
    errno = EINVAL;
    return -1;
  }
  return 0;
}

int OpenSerialDevice(const char* path) {
  // O_NONBLOCK keeps open from waiting for carrier; the descriptor is made blocking
  // again afterwards. No O_CLOEXEC: child processes inherit the line.
  int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  int flags = fcntl(fd, F_GETFL);
  if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

int WaitDescriptor(int fd, int ms, bool wantWrite) {
  pollfd p{fd, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0};
  uint32_t deadline = MonotonicMs() + static_cast<uint32_t>(ms < 0 ? 0 : ms);
  for (;;) {
    int left = static_cast<int>(deadline - MonotonicMs());
    int r = poll(&p, 1, left < 0 ? 0 : left);
    if (r >= 0 || errno != EINTR) return r;
  }
}

}  // namespace platform
