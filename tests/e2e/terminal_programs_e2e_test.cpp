// xfer as the external protocol of the terminal programs Linux users run: picocom and
// minicom in a real terminal (tmux), on a pseudo-terminal standing for the serial
// port, with lrzsz on the far side, in both directions. Every error must show on the
// user's screen, since the line is xfer's standard input and output there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace ovtest {
namespace {

constexpr int kLimitMs = 60000;

std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A private tmux server with one 80 x 25 window running a command.
class Screen {
 public:
  explicit Screen(const std::string& command)
      : socket_("ovtest-term-" + std::to_string(getpid()) + "-" + std::to_string(++count_)) {
    Tmux({"new-session", "-d", "-s", "box", "-x", "80", "-y", "25", command});
  }
  ~Screen() {
    Tmux({"kill-server"});
    unlink(("/tmp/tmux-" + std::to_string(getuid()) + "/" + socket_).c_str());
  }
  RunResult Tmux(std::vector<std::string> args) {
    ChildSpec spec;
    spec.program = FindTool("tmux");
    spec.argv = {"tmux", "-L", socket_};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    return RunCapture(spec, 10000);
  }
  // What the window shows, with the lines that scrolled off above it.
  std::string Text() { return Tmux({"capture-pane", "-p", "-S", "-200", "-t", "box"}).out; }
  void Keys(const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"send-keys", "-t", "box"};
    args.insert(args.end(), keys.begin(), keys.end());
    Tmux(args);
  }
  void Type(const std::string& text) { Tmux({"send-keys", "-t", "box", "-l", text}); }
  bool WaitFor(const std::string& text, int limitMs) {
    return ovtest::WaitFor([&] { return Text().find(text) != std::string::npos; }, limitMs);
  }
  // How often the text is on the screen (earlier prompts stay in view).
  size_t Count(const std::string& text) {
    const std::string shown = Text();
    size_t n = 0;
    for (size_t at = shown.find(text); at != std::string::npos; at = shown.find(text, at + 1)) ++n;
    return n;
  }
  // Presses the keys and waits until one more `prompt` than before is shown.
  bool Prompt(const std::vector<std::string>& keys, const std::string& prompt, int limitMs) {
    const size_t before = Count(prompt);
    Keys(keys);
    return ovtest::WaitFor([&] { return Count(prompt) > before; }, limitMs);
  }

 private:
  static inline int count_ = 0;
  std::string socket_;
};

// The far end of the serial line: an lrzsz program on the pseudo-terminal's master.
pid_t StartFarEnd(const std::string& tool, const std::vector<std::string>& args, int master,
                  const std::string& cwd, int outputFd) {
  return StartLrzsz(tool, args, master, cwd, outputFd);
}

class TerminalProgram : public testing::Test {
 protected:
  void SetUp() override {
    RequireTool("tmux");
    RequireTool("sz");
    RequireTool("rz");
    here = root / "here";
    far = root / "far";
    fs::create_directory(here);
    fs::create_directory(far);
    fs::create_directory(here + "/inbox");
    WriteFile(here + "/up load.txt", "going up, with a blank in the name");
    WriteFile(far + "/Down.bin", NoiseBytes(50000, 3));
    // xfer as the user has it installed: on the PATH.
    fs::create_directory(root / "bin");
    fs::create_symlink(OV_XFER_BINARY, root / "bin/xfer");
  }
  std::string Environment() const {
    return "cd " + Quote(here) + " && HOME=" + Quote(root.path()) + " PATH=" + Quote(root / "bin") +
           ":\"$PATH\" TERM=xterm ";
  }

  TempDir root;
  std::string here, far;
  PtyLine serial;
  OutputFile farOut;
};

TEST_F(TerminalProgram, PicocomSendsAndReceivesAndShowsEveryError) {
  RequireTool("picocom");
  Screen screen(Environment() + "picocom --nolock --noreset --noinit -b 115200 " +
                "--send-cmd 'xfer /SZ /B115200' --receive-cmd 'xfer /RZ /B115200' " +
                serial.slaveName + "; sleep 30");
  ASSERT_TRUE(screen.WaitFor("Terminal ready", 10000)) << screen.Text();

  // Upload: a file with a blank in its name and one that does not exist.
  pid_t rz = StartFarEnd("rz", {}, serial.master, far, farOut.fd());
  ASSERT_TRUE(screen.Prompt({"C-a", "C-s"}, "*** file:", 10000)) << screen.Text();
  screen.Type("'up load.txt' missing.txt");
  screen.Keys({"Enter"});
  EXPECT_TRUE(screen.WaitFor("*** exit status: 1", kLimitMs)) << screen.Text();
  EXPECT_EQ(WaitChild(rz, kLimitMs).code, 0) << farOut.Text();
  EXPECT_EQ(ReadFile(far + "/up load.txt"), "going up, with a blank in the name");
  std::string shown = screen.Text();
  EXPECT_NE(shown.find("Not sent: missing.txt: no such file"), std::string::npos) << shown;
  EXPECT_NE(shown.find("xfer: Transfer incomplete"), std::string::npos) << shown;

  // Download into a directory.
  pid_t sz = StartFarEnd("sz", {"Down.bin"}, serial.master, far, farOut.fd());
  ASSERT_TRUE(screen.Prompt({"C-a", "C-r"}, "*** file:", 10000)) << screen.Text();
  screen.Type("inbox");
  screen.Keys({"Enter"});
  EXPECT_TRUE(screen.WaitFor("*** exit status: 0", kLimitMs)) << screen.Text();
  EXPECT_EQ(WaitChild(sz, kLimitMs).code, 0) << farOut.Text();
  EXPECT_TRUE(ReadFile(here + "/inbox/Down.bin") == NoiseBytes(50000, 3));

  // A usage error: the receive directory does not exist.
  ASSERT_TRUE(screen.Prompt({"C-a", "C-r"}, "*** file:", 10000)) << screen.Text();
  screen.Type("nodir");
  screen.Keys({"Enter"});
  EXPECT_TRUE(screen.WaitFor("Receive directory does not exist.", kLimitMs)) << screen.Text();
  EXPECT_TRUE(WaitFor([&] { return screen.Count("*** exit status: 1") >= 2; }, kLimitMs))
      << screen.Text();
}

// minicom runs its ZMODEM entries ("sz" and "rz" of its default protocol list) with
// the line as standard input and output and shows their standard error in a window.
// Here those two names lead to xfer, as a user who made xfer their ZMODEM would have it
// (the far end is lrzsz, run by its full path).
TEST_F(TerminalProgram, MinicomSendsAndReceivesAndShowsEveryError) {
  RequireTool("minicom");
  WriteFile(root / "bin/sz",
            "#!/bin/sh\n"
            "# minicom's upload entry: xfer, without sz's own options\n"
            "for a; do shift; case \"$a\" in -*) ;; *) set -- \"$@\" \"$a\";; esac; done\n"
            "exec xfer /SZ /B115200 \"$@\"\n");
  WriteFile(root / "bin/rz",
            "#!/bin/sh\n"
            "# minicom's download entry: xfer into the directory named in $HOME/rzdir\n"
            "exec xfer /RZ /B115200 \"$(cat \"$HOME/rzdir\")\"\n");
  chmod((root / "bin/sz").c_str(), 0755);
  chmod((root / "bin/rz").c_str(), 0755);
  Screen screen(Environment() + "minicom -o -D " + serial.slaveName + " -b 115200; sleep 30");
  ASSERT_TRUE(screen.WaitFor("Welcome to minicom", 10000)) << screen.Text();

  // Upload: Ctrl-A S, the first entry (zmodem), [Okay] with nothing tagged, then the
  // name typed in (minicom runs the program in its upload directory, HOME here).
  WriteFile(here + "/up.txt", "going up");
  pid_t rz = StartLrzsz("rz", {}, serial.master, far, farOut.fd());
  screen.Keys({"C-a", "s"});
  ASSERT_TRUE(screen.WaitFor("zmodem", 10000)) << screen.Text();
  screen.Keys({"Enter"});
  ASSERT_TRUE(screen.WaitFor("[Okay]", 10000)) << screen.Text();
  screen.Keys({"Enter"});
  ASSERT_TRUE(screen.WaitFor("No file selected", 10000)) << screen.Text();
  screen.Type("here/up.txt");
  ASSERT_TRUE(screen.WaitFor("> here/up.txt", 10000)) << screen.Text();
  screen.Keys({"Enter"});
  EXPECT_EQ(WaitChild(rz, kLimitMs).code, 0) << farOut.Text() << screen.Text();
  EXPECT_EQ(ReadFile(far + "/up.txt"), "going up");
  std::this_thread::sleep_for(std::chrono::seconds(3));
  screen.Keys({"Enter"});  // minicom's "press any key" after the transfer

  // Downloads start by themselves when the far end begins a ZMODEM send. The first
  // goes into a directory, the second names one that does not exist: the error shows
  // in minicom's window for the program's messages.
  WriteFile(root / "rzdir", "here/inbox");
  pid_t sz = StartLrzsz("sz", {"Down.bin"}, serial.master, far, farOut.fd());
  EXPECT_EQ(WaitChild(sz, kLimitMs).code, 0) << farOut.Text() << screen.Text();
  EXPECT_TRUE(ReadFile(here + "/inbox/Down.bin") == NoiseBytes(50000, 3)) << screen.Text();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  screen.Keys({"Enter"});
  WriteFile(root / "rzdir", "nodir");
  sz = StartLrzsz("sz", {"Down.bin"}, serial.master, far, farOut.fd());
  EXPECT_TRUE(screen.WaitFor("Receive directory does not exist.", kLimitMs)) << screen.Text();
  kill(sz, SIGKILL);
  WaitChild(sz, kLimitMs);
}

}  // namespace
}  // namespace ovtest
