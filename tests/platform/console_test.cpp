// The console: headless keys, and on a real pseudo-terminal raw mode, drawing, key
// input and the terminal put back on every way out (Detach, exit, fatal signals).
#include "platform/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <ostream>
#include <string>

#include "platform/clock.h"

namespace platform {
namespace {

bool SameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Reads what has arrived on fd within ms milliseconds.
std::string ReadFor(int fd, int ms) {
  std::string out;
  uint32_t end = MonotonicMs() + static_cast<uint32_t>(ms);
  for (;;) {
    int left = static_cast<int>(end - MonotonicMs());
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) break;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

class Pty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(tcgetattr(slave_, &original_), 0);
  }
  void TearDown() override {
    close(master_);
    close(slave_);
  }
  termios Mode() {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
  }
  int master_ = -1, slave_ = -1;
  termios original_{};
};

TEST(ConsoleHeadless, FedKeysComeOutAsThePcReportsThem) {
  Console c;
  EXPECT_TRUE(c.headless());
  EXPECT_FALSE(c.KeyWaiting());
  c.FeedKeys("a\x1b[1;2A\x1b");
  ASSERT_TRUE(c.KeyWaiting());
  EXPECT_EQ(c.ReadKey(), 'a');
  EXPECT_EQ(c.ReadKey(), 0);
  EXPECT_TRUE(c.lastKeyShifted());
  EXPECT_TRUE(c.KeyWaiting());  // the scan code is still to come
  EXPECT_EQ(c.ReadKey(), 72);
  EXPECT_EQ(c.ReadKey(), 27);  // a trailing ESC in fed input is the Esc key
  EXPECT_FALSE(c.lastKeyShifted());
  EXPECT_FALSE(c.KeyWaiting());
  EXPECT_EQ(c.ReadKey(), -1);  // nothing can come: no waiting for ever
  EXPECT_FALSE(c.ReadPcKey().has_value());
}

TEST(ConsoleHeadless, WholeKeysAndHalfReadKeys) {
  Console c;
  c.FeedKey(PcKey{0, 59, false});
  c.FeedKeys("\x1b[6~");
  EXPECT_EQ(c.ReadPcKey(), (PcKey{0, 59, false}));
  EXPECT_EQ(c.ReadKey(), 0);
  EXPECT_EQ(c.ReadPcKey(), (PcKey{0, 81, false}));  // the rest of the half-read key
  c.Flush();  // headless: nothing to draw on, and no harm done
  EXPECT_EQ(TheConsole().headless(), true);
}

TEST_F(Pty, AttachRefusesNonTerminals) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  Console c;
  EXPECT_FALSE(c.Attach(p[0], slave_, false));
  EXPECT_FALSE(c.Attach(slave_, p[1], false));
  EXPECT_TRUE(c.headless());
  close(p[0]);
  close(p[1]);
}

TEST_F(Pty, AttachMakesRawAndDetachPutsBack) {
  Console c;
  ASSERT_TRUE(c.Attach(slave_, slave_, true));
  EXPECT_FALSE(c.headless());
  termios raw = Mode();
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG), 0u);
  EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
  EXPECT_NE(ReadFor(master_, 50).find("\x1b[?1049h"), std::string::npos);
  c.Detach();
  EXPECT_TRUE(c.headless());
  EXPECT_TRUE(SameMode(Mode(), original_));
  std::string tail = ReadFor(master_, 50);
  EXPECT_NE(tail.find("\x1b[?1049l"), std::string::npos);
  EXPECT_NE(tail.find("\x1b[?25h"), std::string::npos);
  c.Detach();  // a second Detach does nothing
  EXPECT_TRUE(SameMode(Mode(), original_));
}

TEST_F(Pty, DestroyingAnAttachedConsolePutsTheTerminalBack) {
  {
    Console c;
    ASSERT_TRUE(c.Attach(slave_, slave_, false));
    EXPECT_FALSE(SameMode(Mode(), original_));
  }
  EXPECT_TRUE(SameMode(Mode(), original_));
}

TEST_F(Pty, FlushDrawsOnlyWhatChanged) {
  Console c;
  ASSERT_TRUE(c.Attach(slave_, slave_, false));
  CellScreen saved = Screen();
  Screen().WriteText(0, 0, "Hello \xDB", 0x0A);
  c.Flush();
  std::string first = ReadFor(master_, 50);
  EXPECT_NE(first.find("Hello █"), std::string::npos);
  c.Flush();
  EXPECT_EQ(ReadFor(master_, 20), "");
  Screen().WriteChars(0, 0, "J");
  c.Flush();
  std::string second = ReadFor(master_, 50);
  EXPECT_NE(second.find("J"), std::string::npos);
  EXPECT_EQ(second.find("ello"), std::string::npos);
  c.Invalidate();
  c.Flush();
  EXPECT_NE(ReadFor(master_, 50).find("Jello █"), std::string::npos);
  c.Detach();
  Screen() = saved;
}

// Over a caller's screen: no screen switch and nothing cleared, only the cells drawn
// reach the terminal, and Detach leaves the screen as it is (the caller repaints).
TEST_F(Pty, OverlayDrawsOnlyItsOwnCellsOverTheScreen) {
  Console c;
  CellScreen saved = Screen();
  Screen() = CellScreen();
  ASSERT_TRUE(c.AttachOverlay(slave_, slave_));
  EXPECT_FALSE(SameMode(Mode(), original_));
  Screen().WriteText(10, 7, "box", 0x1F);
  c.Flush();
  std::string drawn = ReadFor(master_, 50);
  EXPECT_NE(drawn.find("box"), std::string::npos);
  for (const char* never : {"\x1b[?1049", "\x1b[2J"}) {
    EXPECT_EQ(drawn.find(never), std::string::npos) << never;
  }
  EXPECT_EQ(drawn.find("   "), std::string::npos) << "blank cells were drawn";
  c.Detach();
  EXPECT_TRUE(SameMode(Mode(), original_));
  std::string tail = ReadFor(master_, 50);
  EXPECT_EQ(tail.find("\x1b[?1049"), std::string::npos);
  EXPECT_EQ(tail.find("\r\n"), std::string::npos);
  Screen() = saved;
}

// Lending the terminal with the screen kept: its mode goes back, the screen stays.
TEST_F(Pty, ReleaseKeepingTheScreenGivesBackOnlyTheMode) {
  Console c;
  ASSERT_TRUE(c.Attach(slave_, slave_, true));
  ReadFor(master_, 50);
  c.Release(true);
  EXPECT_TRUE(SameMode(Mode(), original_));
  EXPECT_EQ(ReadFor(master_, 50).find("\x1b[?1049l"), std::string::npos);
  c.Retake();
  EXPECT_FALSE(SameMode(Mode(), original_));
  c.Detach();
  EXPECT_NE(ReadFor(master_, 50).find("\x1b[?1049l"), std::string::npos);
}

TEST_F(Pty, KeysFromTheTerminal) {
  Console c;
  ASSERT_TRUE(c.Attach(slave_, slave_, false));
  ReadFor(master_, 20);
  EXPECT_FALSE(c.KeyWaiting());
  ASSERT_EQ(write(master_, "\x1b[Bq\r", 5), 5);
  EXPECT_EQ(c.ReadPcKey(), (PcKey{0, 80, false}));
  EXPECT_EQ(c.ReadKey(), 'q');
  EXPECT_EQ(c.ReadKey(), 13);  // Enter arrives as CR, not mapped to LF
  ASSERT_EQ(write(master_, "\x1b", 1), 1);
  uint32_t start = MonotonicMs();
  EXPECT_EQ(c.ReadKey(), 27);  // decided by the time-out, without further input
  EXPECT_GE(static_cast<int32_t>(MonotonicMs() - start),
            static_cast<int32_t>(KeyDecoder::kEscTimeoutMs) - 5);
  c.Detach();
}

TEST(RestoreActions, RunOnceAndCanBeRemoved) {
  static int runs[3];
  runs[0] = runs[1] = runs[2] = 0;
  auto count = [](void* arg) { ++*static_cast<int*>(arg); };
  int h0 = AddRestoreAction(count, &runs[0]);
  int h1 = AddRestoreAction(count, &runs[1]);
  int h2 = AddRestoreAction(count, &runs[2]);
  ASSERT_GE(h0, 0);
  ASSERT_GE(h1, 0);
  ASSERT_GE(h2, 0);
  RemoveRestoreAction(h1);
  RunRestoreActions();
  RunRestoreActions();
  EXPECT_EQ(runs[0], 1);
  EXPECT_EQ(runs[1], 0);
  EXPECT_EQ(runs[2], 1);
  EXPECT_EQ(AddRestoreAction(nullptr, nullptr), -1);
}

// How the child leaves: by a signal from outside, or by returning through exit().
struct ExitRow {
  const char* name;
  int signal;  // 0: the child calls exit(3)
};
void PrintTo(const ExitRow& r, std::ostream* os) { *os << r.name; }
class TerminalPutBack : public ::testing::TestWithParam<ExitRow> {};

TEST_P(TerminalPutBack, AfterTheChildEnds) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios original{};
  ASSERT_EQ(tcgetattr(slave, &original), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const int sig = GetParam().signal;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(ready[0]);
    // The test runner may have set dispositions of its own; start from defaults.
    for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
    Console c;
    if (!c.Attach(slave, slave, true)) _exit(20);
    (void)!write(ready[1], "r", 1);
    if (sig == 0) exit(3);
    for (;;) pause();
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  termios inChild{};
  tcgetattr(slave, &inChild);
  if (sig != 0) {
    EXPECT_FALSE(SameMode(inChild, original));  // the child really made it raw
    kill(pid, sig);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  if (sig != 0) {
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), sig);  // it still dies of the signal
  } else {
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
  }
  termios after{};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_TRUE(SameMode(after, original));
  EXPECT_NE(ReadFor(master, 50).find("\x1b[?1049l"), std::string::npos);
  close(master);
  close(slave);
}

INSTANTIATE_TEST_SUITE_P(Ways, TerminalPutBack,
                         ::testing::Values(ExitRow{"SIGTERM", SIGTERM}, ExitRow{"SIGINT", SIGINT},
                                           ExitRow{"SIGHUP", SIGHUP}, ExitRow{"exit", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform
