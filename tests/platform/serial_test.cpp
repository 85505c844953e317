// Serial descriptor control over real pseudo-terminals, socket pairs and pipes.
#include "platform/serial.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

namespace platform {
namespace {

// The exact value ModemLines must return while the far end is still open.
constexpr int kCarrierLines = 0x80 | 0x20 | 0x10;  // DCD, DSR, CTS

// Closes whatever is still open at the end of a test.
struct Fds {
  // -1 marks an end that is not owned. CloseA and CloseB reset it so the destructor does not close
  // a number that may since have been reused.
  int a = -1, b = -1;
  ~Fds() {
    if (a >= 0) close(a);
    if (b >= 0) close(b);
  }
  void CloseA() {
    close(a);
    a = -1;
  }
  void CloseB() {
    close(b);
    b = -1;
  }
};

// openpty puts the master in a and the slave in b.
void OpenPty(Fds& f) { ASSERT_EQ(openpty(&f.a, &f.b, nullptr, nullptr, nullptr), 0); }
// Two connected stream ends: bytes written to one are readable on the other.
void OpenSockets(Fds& f) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  f.a = sv[0];
  f.b = sv[1];
}
void OpenPipe(Fds& f) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  f.a = p[0];  // read end
  f.b = p[1];  // write end
}

// Waits (bounded) until fd has at least n bytes queued for reading.
int WaitReadable(int fd, int n) {
  for (int i = 0; i < 200; ++i) {
    int count = ReadableCount(fd);
    if (count >= n) return count;
    WaitDescriptor(fd, 5, false);
  }
  return ReadableCount(fd);
}

// A dup closed at once gives a descriptor number known not to be open, which must classify as
// Closed.
TEST(Serial, ClassifiesDescriptors) {
  Fds pty, sock, pip;
  OpenPty(pty);
  OpenSockets(sock);
  OpenPipe(pip);
  EXPECT_EQ(ClassifyDescriptor(pty.a), DescriptorKind::PseudoTerminal);
  EXPECT_EQ(ClassifyDescriptor(pty.b), DescriptorKind::PseudoTerminal);
  EXPECT_EQ(ClassifyDescriptor(sock.a), DescriptorKind::Socket);
  EXPECT_EQ(ClassifyDescriptor(pip.a), DescriptorKind::Pipe);
  EXPECT_EQ(ClassifyDescriptor(pip.b), DescriptorKind::Pipe);
  int file = open("/proc/self/exe", O_RDONLY);
  EXPECT_EQ(ClassifyDescriptor(file), DescriptorKind::File);
  close(file);
  int devnull = open("/dev/null", O_RDWR);
  EXPECT_EQ(ClassifyDescriptor(devnull), DescriptorKind::Other);
  close(devnull);
  EXPECT_TRUE(DescriptorOpen(pty.a));
  int closed = dup(pty.a);
  close(closed);
  EXPECT_EQ(ClassifyDescriptor(closed), DescriptorKind::Closed);
  EXPECT_FALSE(DescriptorOpen(closed));
  EXPECT_FALSE(DescriptorOpen(-1));
}

// Raw mode stops the slave's line discipline from holding bytes until a newline. Socket data is
// counted at once without waiting. -1 is not a descriptor, and the count reports -1.
TEST(Serial, ReadableCountOnPtyAndSocket) {
  Fds pty, sock;
  OpenPty(pty);
  OpenSockets(sock);
  ASSERT_EQ(SetRawLine(pty.b, 115200), 0);  // no line editing: bytes readable at once
  EXPECT_EQ(ReadableCount(pty.b), 0);
  ASSERT_EQ(write(pty.a, "hello", 5), 5);
  EXPECT_EQ(WaitReadable(pty.b, 5), 5);
  ASSERT_EQ(write(pty.b, "abc", 3), 3);
  EXPECT_EQ(WaitReadable(pty.a, 3), 3);
  ASSERT_EQ(write(sock.a, "0123456789", 10), 10);
  EXPECT_EQ(ReadableCount(sock.b), 10);
  EXPECT_EQ(ReadableCount(-1), -1);
}

// For a pty only a non-negative count is required. A pipe end is unsupported and reports -1 with
// errno ENOTSUP.
TEST(Serial, OutputQueueCountByKind) {
  Fds pty, sock, pip;
  OpenPty(pty);
  OpenSockets(sock);
  OpenPipe(pip);
  EXPECT_GE(OutputQueueCount(pty.b), 0);
  EXPECT_GE(OutputQueueCount(pty.a), 0);
  // Socket: what the peer has not read yet is still counted as queued.
  EXPECT_EQ(OutputQueueCount(sock.a), 0);
  std::string data(1000, 'x');
  ASSERT_EQ(write(sock.a, data.data(), data.size()), 1000);
  EXPECT_GE(OutputQueueCount(sock.a), 1000);
  char buf[1000];
  ASSERT_EQ(read(sock.b, buf, sizeof buf), 1000);
  EXPECT_EQ(OutputQueueCount(sock.a), 0);
  errno = 0;
  EXPECT_EQ(OutputQueueCount(pip.b), -1);
  EXPECT_EQ(errno, ENOTSUP);
}

// Carrier on a pseudo-terminal, socket or pipe is "the far end is still there".
enum class Pair { PtySlave, PtyMaster, Socket, PipeReader, PipeWriter };
// name becomes the test name; pair selects which kind of descriptor pair is opened and which end
// is the near one.
struct CarrierRow {
  const char* name;
  Pair pair;
};
void PrintTo(const CarrierRow& r, std::ostream* os) { *os << r.name; }
class Carrier : public ::testing::TestWithParam<CarrierRow> {};

// Opens the pair chosen by the parameter and keeps one end as near. While the other end is open
// there is no hang-up and all three lines are up. Once it is closed, hang-up is reported and the
// lines drop to 0.
TEST_P(Carrier, PresentThenGoneWhenTheFarEndCloses) {
  Fds f;
  int near = -1;
  switch (GetParam().pair) {
    case Pair::PtySlave:
      OpenPty(f);
      near = f.b;
      break;
    case Pair::PtyMaster:
      OpenPty(f);
      near = f.a;
      break;
    case Pair::Socket:
      OpenSockets(f);
      near = f.a;
      break;
    case Pair::PipeReader:
      OpenPipe(f);
      near = f.a;
      break;
    case Pair::PipeWriter:
      OpenPipe(f);
      near = f.b;
      break;
  }
  EXPECT_FALSE(PeerHungUp(near));
  EXPECT_EQ(ModemLines(near), kCarrierLines);
  // Closes whichever member is not the near end.
  if (near == f.a)
    f.CloseB();
  else
    f.CloseA();
  EXPECT_TRUE(PeerHungUp(near));
  EXPECT_EQ(ModemLines(near), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Carrier,
                         ::testing::Values(CarrierRow{"PtySlave", Pair::PtySlave},
                                           CarrierRow{"PtyMaster", Pair::PtyMaster},
                                           CarrierRow{"Socket", Pair::Socket},
                                           CarrierRow{"PipeReader", Pair::PipeReader},
                                           CarrierRow{"PipeWriter", Pair::PipeWriter}),
                         [](const auto& info) { return std::string(info.param.name); });

// Unread data from the peer sitting in a's queue does not drop the carrier lines.
TEST(Serial, CarrierStaysWhileDataIsStillQueued) {
  Fds sock;
  OpenSockets(sock);
  ASSERT_EQ(write(sock.b, "x", 1), 1);
  EXPECT_EQ(ModemLines(sock.a), kCarrierLines);
}

TEST(Serial, ModemLinesOfAClosedDescriptorFail) {
  Fds pty;
  OpenPty(pty);
  int closed = dup(pty.a);
  close(closed);
  EXPECT_EQ(ModemLines(closed), -1);
}

// A pty reports some positive rate, and a socket, which has no line rate, reports 0.
TEST(Serial, BitRateOfPtyAndNonTty) {
  Fds pty, sock;
  OpenPty(pty);
  OpenSockets(sock);
  EXPECT_GT(BitRate(pty.b), 0);
  EXPECT_EQ(BitRate(sock.a), 0);
}

// The parameter is the bit rate in bits per second.
class RawLine : public ::testing::TestWithParam<int32_t> {};

// The rate must read back exactly, including the non-standard 250000 and 31250. Echo, canonical
// mode, signals and all input and output translation must be off, with 8 data bits, no parity, one
// stop bit and the receiver enabled.
TEST_P(RawLine, SetsRawModeAndTheExactRate) {
  Fds pty;
  OpenPty(pty);
  ASSERT_EQ(SetRawLine(pty.b, GetParam()), 0) << strerror(errno);
  EXPECT_EQ(BitRate(pty.b), GetParam());
  termios t{};
  ASSERT_EQ(tcgetattr(pty.b, &t), 0);
  EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | IXON | ISTRIP), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
  EXPECT_NE(t.c_cflag & CREAD, 0u);
  // Bytes pass unchanged: CR stays CR, ^C is data.
  ASSERT_EQ(write(pty.a, "\r\x03\n", 3), 3);
  ASSERT_EQ(WaitReadable(pty.b, 3), 3);
  char buf[3];
  ASSERT_EQ(read(pty.b, buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "\r\x03\n");
}

INSTANTIATE_TEST_SUITE_P(Rates, RawLine,
                         ::testing::Values(300, 9600, 38400, 115200, 250000, 31250));

// A zero or negative rate fails with -1, as does a descriptor that is not a terminal.
TEST(Serial, RawLineRefusesNonsenseAndNonTty) {
  Fds pty, sock;
  OpenPty(pty);
  OpenSockets(sock);
  EXPECT_EQ(SetRawLine(pty.b, 0), -1);
  EXPECT_EQ(SetRawLine(pty.b, -5), -1);
  EXPECT_EQ(SetRawLine(sock.a, 9600), -1);
}

// On a pty, XON/XOFF turns both IXON and IXOFF on and off together. On a socket every line control
// returns -1.
TEST(Serial, FlowControlSwitchesOnTtyAndFailsElsewhere) {
  Fds pty, sock;
  OpenPty(pty);
  OpenSockets(sock);
  termios t{};
  ASSERT_EQ(SetXonXoff(pty.b, true), 0);
  tcgetattr(pty.b, &t);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));
  ASSERT_EQ(SetXonXoff(pty.b, false), 0);
  tcgetattr(pty.b, &t);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
  EXPECT_EQ(SetXonXoff(sock.a, true), -1);
  EXPECT_EQ(SetRtsCts(sock.a, true), -1);
  EXPECT_EQ(SetDtr(sock.a, true), -1);
  EXPECT_EQ(SendBreak(sock.a, 1), -1);
  EXPECT_EQ(FlushInput(sock.a), -1);
  EXPECT_EQ(FlushOutput(sock.a), -1);
  EXPECT_EQ(DrainOutput(sock.a), -1);
}

// Bytes already queued for reading are discarded. DrainOutput succeeds when nothing is waiting to
// be sent.
TEST(Serial, FlushInputDiscardsQueuedBytes) {
  Fds pty;
  OpenPty(pty);
  ASSERT_EQ(SetRawLine(pty.b, 9600), 0);
  ASSERT_EQ(write(pty.a, "junk", 4), 4);
  ASSERT_EQ(WaitReadable(pty.b, 4), 4);
  EXPECT_EQ(FlushInput(pty.b), 0);
  EXPECT_EQ(ReadableCount(pty.b), 0);
  EXPECT_EQ(DrainOutput(pty.b), 0);
}

// The device is opened by the slave's path. The descriptor must be blocking, survive exec and be
// read-write. A path that does not exist gives -1.
TEST(Serial, OpenSerialDeviceIsBlockingAndInheritable) {
  Fds pty;
  OpenPty(pty);
  char name[256];
  ASSERT_EQ(ttyname_r(pty.b, name, sizeof name), 0);
  int fd = OpenSerialDevice(name);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDWR);
  close(fd);
  EXPECT_EQ(OpenSerialDevice("/nonexistent/ttyS99"), -1);
}

// With no data, the read wait returns 0 after 10 ms. A write wait on an empty socket is ready at
// once. After the peer writes a byte, the read wait reports ready.
TEST(Serial, WaitDescriptorTimesOutOrReportsReady) {
  Fds sock;
  OpenSockets(sock);
  EXPECT_EQ(WaitDescriptor(sock.a, 10, false), 0);
  EXPECT_GT(WaitDescriptor(sock.a, 10, true), 0);  // writable at once
  ASSERT_EQ(write(sock.b, "x", 1), 1);
  EXPECT_GT(WaitDescriptor(sock.a, 1000, false), 0);
}

}  // namespace
}  // namespace platform
