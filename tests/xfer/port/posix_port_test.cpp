// The POSIX descriptor driver over real pseudo-terminal pairs, socket pairs and
// pipes: counts, reads that never wait, writes, carrier, line settings, and the
// descriptor's flags put back on every way out.
#include "xfer/port/posix_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "xfer/engine/transfer.h"

namespace xfer {
namespace {

// Waits (up to a second) until `fd` has at least `n` bytes queued for reading; a
// pseudo-terminal passes data on asynchronously.
bool WaitQueued(int fd, int n) {
  for (int i = 0; i < 200; ++i) {
    int queued = 0;
    if (ioctl(fd, FIONREAD, &queued) == 0 && queued >= n) return true;
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 5);
  }
  return false;
}

std::string ReadExactly(int fd, size_t n) {
  std::string out;
  char buf[4096];
  while (out.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) break;
    ssize_t r = read(fd, buf, std::min(sizeof buf, n - out.size()));
    if (r <= 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  return out;
}

void WriteAll(int fd, const std::string& bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

int64_t ElapsedMs(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// A line and its far end. `line` is what the port wraps; `peer` is the other side.
struct Pair {
  int line = -1;
  int peer = -1;
  void ClosePeer() {
    if (peer >= 0) close(peer);
    peer = -1;
  }
  ~Pair() {
    if (line >= 0) close(line);
    ClosePeer();
  }
};

// A pseudo-terminal whose slave is the line (as when xfer runs on a terminal's
// slave) and whose master is the far end; the slave is raw so bytes pass unchanged.
void OpenPty(Pair& pair) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios t{};
  ASSERT_EQ(tcgetattr(slave, &t), 0);
  cfmakeraw(&t);
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);
  pair.line = slave;
  pair.peer = master;
}

void OpenSockets(Pair& pair) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  pair.line = sv[0];
  pair.peer = sv[1];
}

// The port and its closing, so that a failed assertion does not leak it.
struct PortHolder {
  Port* port = nullptr;
  ~PortHolder() {
    if (port) port->Close();
  }
  Port* operator->() const { return port; }
};

// Writes 64 KiB blocks until the line takes no more; the last write's result.
int32_t FillOutput(const PortHolder& port) {
  std::vector<uint8_t> chunk(65536, 'q');
  int32_t r = PortOk;
  for (int i = 0; i < 1000 && r == PortOk; ++i)
    r = port->WriteBlock(chunk.data(), static_cast<int32_t>(chunk.size()));
  return r;
}

// Reads at the far end everything the port has written so far.
void DrainPeer(int peer) {
  std::vector<char> sink(1 << 20);
  while (read(peer, sink.data(), sink.size()) > 0) {
    pollfd p{peer, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) break;
  }
}

enum class LineKind { Pty, Socket };

class PosixLine : public ::testing::TestWithParam<LineKind> {
 protected:
  void SetUp() override {
    if (GetParam() == LineKind::Pty)
      OpenPty(pair_);
    else
      OpenSockets(pair_);
    port_.port = CreatePosixPort(pair_.line, 38400, 'N', 8, 1);
  }
  Pair pair_;
  PortHolder port_;
};

INSTANTIATE_TEST_SUITE_P(Lines, PosixLine, ::testing::Values(LineKind::Pty, LineKind::Socket),
                         [](const auto& info) {
                           return info.param == LineKind::Pty ? "Pty" : "Socket";
                         });

TEST_P(PosixLine, CreatedWithItsFields) {
  EXPECT_EQ(port_->status, PortOk);
  EXPECT_EQ(port_->kind, kPortKindPosix);
  EXPECT_EQ(port_->portId, pair_.line);
  EXPECT_EQ(OpenPortsHead(), port_.port);
}

TEST_P(PosixLine, ReadsNeverWait) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(port_->ReadChar(), PortErrTimeout);
  uint8_t buf[64];
  EXPECT_EQ(port_->ReadBlock(buf, 64), PortErrTimeout);
  EXPECT_EQ(port_->count, 0);
  EXPECT_EQ(port_->status, PortOk);
  EXPECT_LT(ElapsedMs(start), 100);
}

TEST_P(PosixLine, ShortReadGivesTimeoutWithTheCount) {
  WriteAll(pair_.peer, "0123456789");
  ASSERT_TRUE(WaitQueued(pair_.line, 10));
  EXPECT_EQ(port_->RxCount(), 10);
  uint8_t buf[64] = {};
  EXPECT_EQ(port_->ReadBlock(buf, 64), PortErrTimeout);
  EXPECT_EQ(port_->count, 10);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 10), "0123456789");
  EXPECT_EQ(port_->status, PortOk);
  EXPECT_EQ(port_->RxCount(), 0);
}

TEST_P(PosixLine, FullReadAndSingleBytes) {
  WriteAll(pair_.peer, "abcdef");
  ASSERT_TRUE(WaitQueued(pair_.line, 6));
  uint8_t buf[4] = {};
  EXPECT_EQ(port_->ReadBlock(buf, 4), PortOk);
  EXPECT_EQ(port_->count, 4);
  EXPECT_EQ(port_->ReadChar(), 'e');
  EXPECT_EQ(port_->ReadChar(), 'f');
  EXPECT_EQ(port_->ReadChar(), PortErrTimeout);
}

TEST_P(PosixLine, ReadBlockWithoutBufferIsRefused) {
  EXPECT_EQ(port_->ReadBlock(nullptr, 10), PortErrNullBuffer);
  EXPECT_EQ(port_->status, PortErrNullBuffer);
}

TEST_P(PosixLine, WritesReachThePeer) {
  std::string data;
  for (int i = 0; i < 256; ++i) data.push_back(static_cast<char>(i));
  EXPECT_EQ(port_->WriteBlock(reinterpret_cast<const uint8_t*>(data.data()),
                              static_cast<int32_t>(data.size())),
            PortOk);
  EXPECT_EQ(port_->count, 256);
  EXPECT_EQ(port_->WriteChar(0x18), PortOk);
  EXPECT_EQ(ReadExactly(pair_.peer, 257), data + "\x18");
}

TEST_P(PosixLine, OutputQueueIsCounted) {
  int32_t queued = port_->TxCount();
  EXPECT_GE(queued, 0);
  EXPECT_EQ(port_->status, PortOk);
}

TEST_P(PosixLine, CarrierHoldsUntilTheFarEndCloses) {
  EXPECT_EQ(Carrier(port_.port), kModemDcd);
  EXPECT_EQ(port_->ModemInput() & (kModemDcd | kModemDsr | kModemCts),
            kModemDcd | kModemDsr | kModemCts);
  pair_.ClosePeer();
  EXPECT_EQ(Carrier(port_.port), 0);
  // Reads on the dead line still come back at once, as "nothing arrived".
  EXPECT_EQ(port_->ReadChar(), PortErrTimeout);
  uint8_t buf[8];
  EXPECT_EQ(DrainInput(port_.port), 0);
  EXPECT_EQ(port_->ReadBlock(buf, 8), PortErrTimeout);
}

TEST_P(PosixLine, WriteToAHungUpLineFailsWithoutKillingTheProgram) {
  pair_.ClosePeer();
  uint8_t data[16] = {};
  int32_t r = port_->WriteBlock(data, 16);
  EXPECT_EQ(r, PortErrShortWrite);
  EXPECT_EQ(port_->count, 0);
  EXPECT_LT(port_->WriteChar('x'), 0);
}

TEST_P(PosixLine, DescriptorIsNonBlockingOnlyWhileThePortIsOpen) {
  int line = pair_.line;
  EXPECT_NE(fcntl(line, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(port_->Close(), PortOk);
  port_.port = nullptr;
  EXPECT_EQ(fcntl(line, F_GETFL) & O_NONBLOCK, 0);
  // The descriptor itself stays open.
  EXPECT_NE(fcntl(line, F_GETFD), -1);
}

TEST_P(PosixLine, IdleWaitReturnsAsSoonAsInputArrives) {
  WriteAll(pair_.peer, "x");
  ASSERT_TRUE(WaitQueued(pair_.line, 1));
  auto start = std::chrono::steady_clock::now();
  port_->IdleWait(2000);
  EXPECT_LT(ElapsedMs(start), 500);
}

TEST_P(PosixLine, IdleWaitWaitsItsTimeOnAQuietLine) {
  auto start = std::chrono::steady_clock::now();
  port_->IdleWait(30);
  int64_t ms = ElapsedMs(start);
  EXPECT_GE(ms, 28);
  EXPECT_LT(ms, 500);
}

TEST_P(PosixLine, IdleWaitDoesNotSpinOnAHungUpLine) {
  pair_.ClosePeer();
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) port_->IdleWait(10);
  EXPECT_GE(ElapsedMs(start), 45);
}

TEST_P(PosixLine, OperationsWithoutAMeaningHereAnswerAsTheDefaults) {
  EXPECT_EQ(port_->HoldRemote(1), PortErrUnsupported);
  EXPECT_EQ(port_->TxFree(), PortErrUnsupported);
  EXPECT_EQ(port_->RxFree(), PortErrUnsupported);
  port_->ClearStatus();
  EXPECT_EQ(port_->FlushTx(), PortOk);
  EXPECT_EQ(port_->LineErrors(), 0);
  EXPECT_EQ(port_->ClearLineErrors(), PortOk);
}

// The wait of a sender whose line is full: it ends when room comes or when the far
// end says something, whichever is first, and reports which.
TEST_P(PosixLine, WaitRoomOrInputTellsRoomFromInput) {
  EXPECT_EQ(port_->WaitRoomOrInput(1000), Port::kReadyRoom);  // an empty line has room

  // A pseudo-terminal passes written data on asynchronously and may find room again
  // just after a short write: fill until the wait runs out without room.
  int32_t ready = Port::kReadyRoom;
  for (int i = 0; i < 50 && ready != 0; ++i) {
    ASSERT_EQ(FillOutput(port_), PortErrShortWrite);
    auto start = std::chrono::steady_clock::now();
    ready = port_->WaitRoomOrInput(50);  // full, and nobody speaks
    if (ready == 0) {
      EXPECT_GE(ElapsedMs(start), 40);
    }
  }
  ASSERT_EQ(ready, 0);

  WriteAll(pair_.peer, "*");
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(port_->WaitRoomOrInput(5000) & Port::kReadyInput);
  EXPECT_LT(ElapsedMs(start), 2500);

  DrainPeer(pair_.peer);
  EXPECT_TRUE(port_->WaitRoomOrInput(5000) & Port::kReadyRoom);
}

// On a tty, output still queued in the line (not yet taken in by the far end) is
// discarded by FlushTx, so that data made stale by a request to resend does not cross
// the line. (What the far end's own input buffer already holds stays there.)
TEST(PosixPort, FlushTxDiscardsQueuedOutputOnATty) {
  Pair pair;
  OpenPty(pair);
  PortHolder port{CreatePosixPort(pair.line, 0, 'N', 8, 1)};
  std::vector<uint8_t> stale(4096, 's');
  long long written = 0;
  for (int i = 0; i < 1000; ++i) {
    const int32_t r = port->WriteBlock(stale.data(), static_cast<int32_t>(stale.size()));
    written += port->count;
    if (r != PortOk) break;
  }
  ASSERT_GT(written, 8192);
  EXPECT_EQ(port->FlushTx(), PortOk);
  EXPECT_EQ(port->status, PortOk);
  ASSERT_EQ(port->WriteBlock(reinterpret_cast<const uint8_t*>("fresh"), 5), PortOk);
  std::string arrived;
  char buf[4096];
  while (arrived.size() < 5 || arrived.compare(arrived.size() - 5, 5, "fresh") != 0) {
    pollfd p{pair.peer, POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 2000), 0) << "arrived " << arrived.size() << " bytes";
    const ssize_t n = read(pair.peer, buf, sizeof buf);
    ASSERT_GT(n, 0);
    arrived.append(buf, static_cast<size_t>(n));
  }
  EXPECT_LT(static_cast<long long>(arrived.size()) - 5, written / 2)
      << "of " << written << " bytes queued, most crossed after FlushTx";
}

// A writer that outruns its reader: the write reports how far it got instead of
// waiting, and the idle wait wakes once the reader makes room.
TEST(PosixPort, FullOutputGivesAShortWriteAndIdleWaitsForRoom) {
  Pair pair;
  OpenSockets(pair);
  PortHolder port{CreatePosixPort(pair.line, 0, 'N', 8, 1)};
  const int32_t r = FillOutput(port);
  EXPECT_EQ(r, PortErrShortWrite);
  EXPECT_LT(port->count, 65536);
  EXPECT_EQ(port->status, PortOk);  // a short block write leaves status alone
  EXPECT_EQ(port->WriteChar('z'), PortErrShortWrite);
  EXPECT_EQ(port->status, PortErrShortWrite);
  EXPECT_GT(port->TxCount(), 0);

  // Drain the reader side; the wait for room then ends early.
  DrainPeer(pair.peer);
  auto start = std::chrono::steady_clock::now();
  port->IdleWait(2000);
  EXPECT_LT(ElapsedMs(start), 500);
}

// A sender whose output is full waits for room, not for input: the remote's answer
// waiting unread must not end each wait at once (a busy loop). Once room has come,
// a wait for input on a writable line waits its time again.
TEST(PosixPort, WaitForRoomIsNotEndedByWaitingInputNorLaterByRoom) {
  Pair pair;
  OpenSockets(pair);
  PortHolder port{CreatePosixPort(pair.line, 0, 'N', 8, 1)};
  const int32_t r = FillOutput(port);
  ASSERT_EQ(r, PortErrShortWrite);
  ASSERT_EQ(write(pair.peer, "x", 1), 1);

  auto start = std::chrono::steady_clock::now();
  port->IdleWait(100);
  EXPECT_GE(ElapsedMs(start), 80) << "input ended the wait for room";

  DrainPeer(pair.peer);
  start = std::chrono::steady_clock::now();
  port->IdleWait(2000);
  EXPECT_LT(ElapsedMs(start), 500);

  EXPECT_EQ(port->ReadChar(), 'x');
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) port->IdleWait(10);
  EXPECT_GE(ElapsedMs(start), 40) << "a writable line ended the waits for input";
}

TEST(PosixPort, PipeHasNoOutputCountAndCarrierFollowsTheWriter) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  PortHolder port{CreatePosixPort(fds[0], 0, 'N', 8, 1)};
  EXPECT_EQ(port->status, PortOk);
  EXPECT_EQ(port->TxCount(), PortErrUnsupported);
  EXPECT_EQ(port->status, PortErrUnsupported);
  EXPECT_EQ(Carrier(port.port), kModemDcd);
  close(fds[1]);
  EXPECT_EQ(Carrier(port.port), 0);
  EXPECT_EQ(port->ReadChar(), PortErrTimeout);
  port->Close();
  port.port = nullptr;
  close(fds[0]);
}

TEST(PosixPort, ClosedDescriptorGivesABadPortThatCanBeClosed) {
  int fd = dup(2);
  ASSERT_GE(fd, 0);
  close(fd);
  for (int handle : {fd, -1}) {
    Port* port = CreatePosixPort(handle, 38400, 'N', 8, 1);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->status, PortErrBadPort);
    EXPECT_EQ(port->kind, kPortKindPosix);
    EXPECT_EQ(port->portId, handle);
    EXPECT_EQ(OpenPortsHead(), port);
    EXPECT_EQ(port->Close(), PortOk);
  }
}

struct SetLineRow {
  int32_t rate, parity, dataBits, stopBits, expected;
};

TEST(PosixPort, SetLineValidatesInOrderThenApplies) {
  const SetLineRow rows[] = {
      {115200, 'N', 8, 1, PortErrBadRate},
      {0, 'N', 8, 1, PortErrBadRate},
      {250, 'N', 8, 1, PortErrBadRate},
      {14400, 'N', 8, 1, PortErrBadRate},  // 144 hundreds is not a listed rate
      {2400, 'X', 9, 3, PortErrBadParity},
      {2400, 'n', 9, 3, PortErrBadStopBits},
      {2400, 'N', 9, 1, PortErrBadDataBits},
      {2400, 'N', 4, 2, PortErrBadDataBits},
      {19200, 'e', 7, 1, PortOk},
      {300, 'O', 5, 2, PortOk},
      {57600, 'n', 8, 1, PortOk},
  };
  Pair pair;
  OpenPty(pair);
  PortHolder port{CreatePosixPort(pair.line, 0, 'N', 8, 1)};
  for (const SetLineRow& row : rows) {
    SCOPED_TRACE(testing::Message() << row.rate << " " << char(row.parity) << " " << row.dataBits
                                    << " " << row.stopBits);
    port->ClearStatus();
    EXPECT_EQ(port->SetLine(row.rate, row.parity, row.dataBits, row.stopBits), row.expected);
    EXPECT_EQ(port->status, row.expected);
  }
}

// A pseudo-terminal keeps rate, stop bits and the odd/even choice, but the kernel
// holds its character size at 8 and its parity off; those are not looked at here.
TEST(PosixPort, SetLineReachesTheTerminalSettings) {
  Pair pair;
  OpenPty(pair);
  PortHolder port{CreatePosixPort(pair.line, 0, 'N', 8, 1)};
  termios t{};
  ASSERT_EQ(port->SetLine(19200, 'o', 7, 2), PortOk);
  ASSERT_EQ(tcgetattr(pair.line, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
  EXPECT_NE(t.c_cflag & PARODD, 0u);
  EXPECT_NE(t.c_cflag & CSTOPB, 0u);

  ASSERT_EQ(port->SetLine(2400, 'E', 8, 1), PortOk);
  ASSERT_EQ(tcgetattr(pair.line, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B2400));
  EXPECT_EQ(t.c_cflag & PARODD, 0u);
  EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
}

TEST(PosixPort, TerminalControlsOnATerminalAndOnASocket) {
  Pair pty;
  OpenPty(pty);
  PortHolder onPty{CreatePosixPort(pty.line, 0, 'N', 8, 1)};
  // A pseudo-terminal keeps XON/XOFF off even when it is asked for (and loses it
  // when the caller had it on): its raw input then passes in blocks, and the XON
  // that ends a header reaches the reader.
  termios t{};
  ASSERT_EQ(tcgetattr(pty.line, &t), 0);
  t.c_iflag |= IXON | IXOFF;
  ASSERT_EQ(tcsetattr(pty.line, TCSANOW, &t), 0);
  EXPECT_EQ(onPty->SetXonXoff(1), PortOk);
  ASSERT_EQ(tcgetattr(pty.line, &t), 0);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
  EXPECT_EQ(onPty->SetXonXoff(0), PortOk);
  EXPECT_EQ(onPty->SetCtsHandshake(0), PortOk);
  EXPECT_EQ(onPty->SendBreak(0), PortOk);
  EXPECT_EQ(onPty->status, PortOk);

  Pair sockets;
  OpenSockets(sockets);
  PortHolder onSocket{CreatePosixPort(sockets.line, 0, 'N', 8, 1)};
  EXPECT_EQ(onSocket->SetLine(19200, 'N', 8, 1), PortErrOs);
  onSocket->ClearStatus();
  EXPECT_EQ(onSocket->SetXonXoff(1), PortErrOs);
  EXPECT_EQ(onSocket->status, PortErrOs);
  EXPECT_EQ(onSocket->SetCtsHandshake(1), PortErrOs);
  EXPECT_EQ(onSocket->SetDtr(1), PortErrOs);
  onSocket->ClearStatus();
  EXPECT_EQ(onSocket->SendBreak(100), PortOk);
  EXPECT_EQ(onSocket->FlushTx(), PortOk);
}

// Runs `body` in a child process and returns its exit status (or -signal).
template <typename Body>
int InChild(Body body) {
  pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return WEXITSTATUS(status);
}

TEST(PosixPort, FlagsComeBackWhenTheProgramExitsWithoutClosing) {
  Pair pair;
  OpenSockets(pair);
  int before = fcntl(pair.line, F_GETFL);
  int line = pair.line;
  EXPECT_EQ(InChild([line] {
              Port* port = CreatePosixPort(line, 0, 'N', 8, 1);
              if (!(fcntl(line, F_GETFL) & O_NONBLOCK)) _exit(3);
              (void)port;
              std::exit(0);
            }),
            0);
  EXPECT_EQ(fcntl(pair.line, F_GETFL), before);
}

TEST(PosixPort, FlagsComeBackWhenTheProgramIsKilled) {
  Pair pair;
  OpenSockets(pair);
  int before = fcntl(pair.line, F_GETFL);
  int line = pair.line;
  EXPECT_EQ(InChild([line] {
              Port* port = CreatePosixPort(line, 0, 'N', 8, 1);
              (void)port;
              raise(SIGTERM);
              _exit(4);
            }),
            -SIGTERM);
  EXPECT_EQ(fcntl(pair.line, F_GETFL), before);
}

// /P0 with standard input open for reading only: reads come from standard input and
// writes go to standard output.
TEST(PosixPort, ReadOnlyStandardInputWritesThroughStandardOutput) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  WriteAll(in[1], "ping");
  int code = InChild([&] {
    dup2(in[0], 0);
    dup2(out[1], 1);
    Port* port = CreatePosixPort(0, 0, 'N', 8, 1);
    if (port->status != PortOk) _exit(2);
    uint8_t buf[4];
    if (ReadCharTimeout(port, 1000) != 'p') _exit(3);
    if (port->ReadBlock(buf, 3) != PortOk || port->count != 3) _exit(4);
    if (port->WriteBlock(reinterpret_cast<const uint8_t*>("pong"), 4) != PortOk) _exit(5);
    port->Close();
    _exit(0);
  });
  EXPECT_EQ(code, 0);
  close(out[1]);
  EXPECT_EQ(ReadExactly(out[0], 4), "pong");
  for (int fd : {in[0], in[1], out[0]}) close(fd);
}

}  // namespace
}  // namespace xfer
