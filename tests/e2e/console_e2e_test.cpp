// xfer and its terminal: the status box in a real terminal (tmux), ESC typed on the
// terminal aborting a transfer, and the choice of the terminal to draw on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace ovtest {
namespace {

constexpr int kLimitMs = 60000;

TEST(Keyboard, EscTypedOnXfersTerminalAbortsTheTransfer) {
  TempDir root;
  std::string src = root / "src", dst = root / "dst";
  fs::create_directory(src);
  fs::create_directory(dst);
  TestFile large = StandardBatch()[4];
  WriteBatch(src, {large});
  SocketLine senderLine, receiverLine;
  PtyLine keyboard;
  termios before{};
  tcgetattr(keyboard.slave, &before);
  TerminalReader screen(keyboard.master);
  Relay relay(senderLine.b, receiverLine.a, 256 * 1024);
  OutputFile senderOut, receiverOut;

  pid_t receiver = StartXfer({"/RZ", dst}, receiverLine.b, src, "", receiverOut.fd());
  ChildSpec spec;
  spec.program = OV_XFER_BINARY;
  spec.argv = {"xfer", "/SZ", "/P3", "/B115200", large.name};
  spec.cwd = src;
  spec.env = Environment(root / "send.log");
  spec.fds = {{1, senderOut.fd()}, {2, keyboard.slave}, {3, senderLine.a}};
  spec.controllingTty = 2;
  pid_t sender = Spawn(spec);

  ASSERT_TRUE(WaitFor([&] { return relay.holding(); }, 20000)) << "the transfer never got going";
  ASSERT_EQ(write(keyboard.master, "\x1b", 1), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  relay.Release();  // let the cancel through to the receiver
  ExitStatus s = WaitChild(sender, kLimitMs);
  ExitStatus r = WaitChild(receiver, kLimitMs);
  ASSERT_TRUE(s.finished && r.finished);
  EXPECT_EQ(s.code, 1);
  EXPECT_EQ(r.code, 1);
  std::vector<std::string> log = Lines(root / "send.log");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0][0], 'E') << log[0];
  std::string received = ReadFile(FindNoCase(dst, large.name));
  EXPECT_LT(received.size(), large.bytes.size());
  // The sender logs what the receiver confirmed, never what only went into the line.
  EXPECT_LE(std::atoll(log[0].c_str() + 2), static_cast<long long>(received.size())) << log[0];
  // The box was drawn on the alternate screen of the terminal, and the terminal was
  // given back in its own mode.
  WaitFor([&] { return screen.Text().rfind("\x1b[?1049l") != std::string::npos; }, 3000);
  std::string shown = screen.Text();
  EXPECT_NE(shown.find("\x1b[?1049h"), std::string::npos);
  // Only changed cells are sent, so a message may arrive in pieces; its start is whole.
  EXPECT_NE(shown.find("ESC pressed"), std::string::npos);
  EXPECT_NE(shown.rfind("\x1b[?1049l"), std::string::npos);
  termios after{};
  tcgetattr(keyboard.slave, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
}

TEST(Terminal, StandardErrorIsUsedWhenItIsATerminal) {
  PtyLine terminal;
  SocketLine line;
  close(line.b);  // no carrier: the run shows its box, waits two seconds and ends
  line.b = -1;
  TerminalReader screen(terminal.master);
  ChildSpec spec;
  spec.program = OV_XFER_BINARY;
  spec.argv = {"xfer", "/RZ", "/P3", "/tmp"};
  spec.fds = {{2, terminal.slave}, {3, line.a}};
  ExitStatus s = WaitChild(Spawn(spec), kLimitMs);
  EXPECT_EQ(s.code, 1);
  // The reader may still be on its way to the last bytes on a loaded machine.
  WaitFor([&] { return screen.Text().find("\x1b[?1049l") != std::string::npos; }, 3000);
  std::string shown = screen.Text();
  EXPECT_EQ(shown.find("\x1b[?1049h"), 0u);
  EXPECT_NE(shown.find("NO CARRIER"), std::string::npos);
  EXPECT_NE(shown.find("\x1b[?1049l"), std::string::npos);
}

TEST(Terminal, NeverDrawsOnTheLine) {
  // Standard error is the line itself: the box must not go into the data stream.
  PtyLine line;
  TerminalReader wire(line.master);
  ChildSpec spec;
  spec.program = OV_XFER_BINARY;
  spec.argv = {"xfer", "/RZ", "/P3", "/tmp"};
  spec.fds = {{2, line.slave}, {3, line.slave}};
  pid_t pid = Spawn(spec);
  bool invited = WaitFor(
      [&] {
        return wire.Text().find(
                   "**\x18"
                   "B01") != std::string::npos;
      },
      10000);
  kill(pid, SIGTERM);
  WaitChild(pid, kLimitMs);
  EXPECT_TRUE(invited) << "no ZRINIT on the line";
  EXPECT_EQ(wire.Text().find("\x1b["), std::string::npos);
}

// tmux runs xfer in a real 80 x 25 terminal; the screen is read with capture-pane.
class Tmux {
 public:
  Tmux() : socket_("ovtest-" + std::to_string(getpid())) {}
  ~Tmux() { Command({"kill-server"}); }
  RunResult Command(std::vector<std::string> args) {
    ChildSpec spec;
    spec.program = FindTool("tmux");
    spec.argv = {"tmux", "-L", socket_};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    return RunCapture(spec, 10000);
  }
  std::string Screen() { return Command({"capture-pane", "-p", "-t", "box"}).out; }
  // The screen with the lines scrolled off above it (tmux's "Pane is dead" line at
  // the bottom can push the last ones there).
  std::string ScreenAndHistory() {
    return Command({"capture-pane", "-p", "-S", "-", "-t", "box"}).out;
  }

 private:
  std::string socket_;
};

std::vector<std::string> SplitRows(const std::string& text) {
  std::vector<std::string> rows;
  std::stringstream in(text);
  std::string row;
  while (std::getline(in, row)) rows.push_back(row);
  rows.resize(25);
  return rows;
}

TEST(StatusBox, ShownInARealTerminalAndTheScreenGivenBack) {
  RequireTool("tmux");
  TempDir root;
  std::string src = root / "src", dst = root / "dst";
  fs::create_directory(src);
  fs::create_directory(dst);
  std::vector<TestFile> batch = {StandardBatch()[1], StandardBatch()[4]};
  WriteBatch(src, batch);
  WriteFile(root / "tmux.conf", "set -g status off\nset -g remain-on-exit on\n");
  PtyLine line;
  OutputFile receiverOut;
  pid_t receiver = StartXfer({"/RZ", dst}, line.master, src, "", receiverOut.fd());

  Tmux tmux;
  std::string command = "cd " + src + " && echo shell-line && TZ=UTC " + OV_XFER_BINARY +
                        " /SZ /P3 /B38400 /Nsmith_john readme.txt large.bin 3<>" + line.slaveName +
                        "; echo xfer-exit=$?";
  RunResult started = tmux.Command({"-f", root / "tmux.conf", "new-session", "-d", "-x", "80", "-y",
                                    "25", "-s", "box", command});
  ASSERT_EQ(started.exit.code, 0) << started.out;
  std::string box;
  WaitFor(
      [&] {
        box = tmux.Screen();
        return box.find("Transfer Complete") != std::string::npos;
      },
      30000);
  std::string after;
  WaitFor(
      [&] {
        after = tmux.ScreenAndHistory();
        return after.find("xfer-exit=") != std::string::npos;
      },
      10000);
  ExitStatus r = WaitChild(receiver, kLimitMs);
  EXPECT_EQ(r.code, 0) << receiverOut.Text();
  ExpectReceived(dst, batch);

  std::vector<std::string> rows = SplitRows(box);
  EXPECT_NE(rows[7].find("Ovintrel xfer"), std::string::npos) << box;
  EXPECT_NE(rows[8].find("User : smith john"), std::string::npos) << box;
  EXPECT_NE(rows[9].find("Mode : Sending Zmodem/32"), std::string::npos) << box;
  const std::string size = std::to_string(batch[1].bytes.size());
  EXPECT_NE(rows[9].find("File Size : " + size + " bytes"), std::string::npos) << box;
  EXPECT_NE(rows[10].find("File : LARGE.BIN"), std::string::npos) << box;
  EXPECT_NE(rows[10].find("Bytes Sent: " + size + " bytes"), std::string::npos) << box;
  EXPECT_NE(rows[13].find("Line : 38400 bps"), std::string::npos) << box;
  EXPECT_NE(rows[7].find("\u250c"), std::string::npos) << box;  // the frame, as Unicode
  EXPECT_NE(box.find("- Sent LARGE.BIN  (" + size + " bytes at"), std::string::npos) << box;
  EXPECT_NE(rows[21].find("- Transfer Complete"), std::string::npos) << box;
  EXPECT_NE(rows[24].find("Press ESC to abort"), std::string::npos) << box;
  // Afterwards the shell's screen is back: its line is there and the box has gone.
  EXPECT_EQ(box.find("shell-line"), std::string::npos) << box;
  EXPECT_NE(after.find("shell-line\nxfer-exit=0\n"), std::string::npos) << after;
  EXPECT_EQ(after.find("Ovintrel"), std::string::npos) << after;
}

}  // namespace
}  // namespace ovtest
