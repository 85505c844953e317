// Pieces of the reliability tests: running two commands through linesim (headless,
// or inside a tmux terminal whose screen is watched), its statistics, the shell text
// that starts xfer on one side, and the transfer log.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace ovtest {

// A word for /bin/sh, quoted so that nothing in it is interpreted.
inline std::string ShellQuote(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Shell text for one side of the line: xfer with the line as descriptor 3, run in
// `cwd`, logging to `logPath`. With `screen` false its status box goes nowhere (its
// standard error is /dev/null); otherwise it draws on linesim's standard error.
inline std::string XferSide(const std::string& cwd, const std::string& logPath,
                            const std::vector<std::string>& args, bool screen = false) {
  std::string text = "cd " + ShellQuote(cwd) + " && TZ=UTC KAVROLOG=" + ShellQuote(logPath) +
                     " exec " + ShellQuote(OV_XFER_BINARY);
  for (const std::string& a : args) text += " " + ShellQuote(a);
  return text + " /P3" + (screen ? "" : " 2>/dev/null");
}

// Shell text for the scripted peer of the abort tests.
inline std::string PeerSide(const std::vector<std::string>& args) {
  std::string text = "exec " + ShellQuote(OV_ZPEER_BINARY);
  for (const std::string& a : args) text += " " + ShellQuote(a);
  return text + " 2>/dev/null";
}

// What linesim reported at the end of a run (its --stats-json file).
struct LineStats {
  bool finished = false;  // linesim itself ended within the test's limit
  std::string end;        // done, hangup, timeout, interrupted
  long long aToB = -1, bToA = -1;
  double seconds = -1;
  int aExit = -1, bExit = -1;  // -1 when the child was ended by a signal
};

inline LineStats ReadStats(const std::string& jsonPath) {
  LineStats stats;
  const std::string json = ReadFile(jsonPath);
  std::smatch m;
  auto number = [&](const std::string& pattern) -> double {
    return std::regex_search(json, m, std::regex(pattern)) ? std::stod(m[1].str()) : -1;
  };
  stats.aToB = static_cast<long long>(number(R"re("a_to_b_bytes": (\d+))re"));
  stats.bToA = static_cast<long long>(number(R"re("b_to_a_bytes": (\d+))re"));
  stats.seconds = number(R"re("seconds": ([0-9.]+))re");
  stats.aExit = static_cast<int>(number(R"re("a": \{"exit": (-?\d+))re"));
  stats.bExit = static_cast<int>(number(R"re("b": \{"exit": (-?\d+))re"));
  if (std::regex_search(json, m, std::regex(R"re("end": "(\w+)")re"))) stats.end = m[1].str();
  return stats;
}

inline std::ostream& operator<<(std::ostream& os, const LineStats& s) {
  return os << "linesim: end " << s.end << ", a->b " << s.aToB << ", b->a " << s.bToA << ", "
            << s.seconds << " s, a exit " << s.aExit << ", b exit " << s.bExit;
}

// The options every run gives linesim: statistics to a file, nothing on stderr, and a
// time-out that ends a hung run well inside the test's own limit. (A run normally takes
// a few seconds; on a noisy line a lost acknowledgement costs a ten-second wait.)
inline std::vector<std::string> LinesimArgs(const std::string& statsPath,
                                            const std::vector<std::string>& options,
                                            const std::string& a, const std::string& b) {
  std::vector<std::string> args = {"--quiet", "--stats-json", statsPath, "--timeout", "40"};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"--a", a, "--b", b});
  return args;
}

// Runs linesim to its end with nothing drawn anywhere. `limitMs` bounds the wait for
// linesim itself (whose own time-out, given in `options`, must end the run first).
inline LineStats RunLine(const std::string& workDir, const std::vector<std::string>& options,
                         const std::string& a, const std::string& b, int limitMs = 55000) {
  const std::string statsPath = workDir + "/linesim.json";
  unlink(statsPath.c_str());
  ChildSpec spec;
  spec.program = OV_LINESIM_BINARY;
  spec.argv = {"linesim"};
  for (const std::string& arg : LinesimArgs(statsPath, options, a, b)) spec.argv.push_back(arg);
  spec.cwd = workDir;
  RunResult run = RunCapture(spec, limitMs);
  LineStats stats = ReadStats(statsPath);
  stats.finished = run.exit.finished;
  return stats;
}

// One line of a transfer log: its result letter, byte count and file name.
struct LogEntry {
  char letter;
  long long bytes;
  std::string name;
};

inline std::vector<LogEntry> ReadLog(const std::string& path) {
  static const std::regex kLine(
      R"(^([zZSRLE]) +(\d+) +\d+ bps +-?\d+ cps +\d+ errors     0 +-?\d+ (.*) -1$)");
  std::vector<LogEntry> entries;
  if (!FileExists(path)) return entries;
  for (const std::string& line : Lines(path)) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, kLine)) << "log line: " << line;
    if (m.size() == 4) entries.push_back({m[1].str()[0], std::stoll(m[2].str()), m[3].str()});
  }
  return entries;
}

// True when the logged name (a bare name or a full path, as on disk) is `name`.
inline bool LogNames(const LogEntry& entry, const std::string& name) {
  const size_t slash = entry.name.find_last_of("/\\");
  const std::string base = slash == std::string::npos ? entry.name : entry.name.substr(slash + 1);
  return base == name;
}

// A terminal of 80 by 25 cells (a detached tmux session) running one shell command;
// its screen is read while the command runs.
class TmuxTerminal {
 public:
  TmuxTerminal(const std::string& workDir, const std::string& command)
      : socket_("ovrel-" + std::to_string(getpid()) + "-" + std::to_string(++Counter())),
        marker_(workDir + "/terminal.done") {
    unlink(marker_.c_str());
    const std::string conf = workDir + "/tmux.conf";
    WriteFile(conf, "set -g status off\nset -g remain-on-exit on\n");
    started_ = Tmux({"-f", conf, "new-session", "-d", "-x", "80", "-y", "25", "-s", "run",
                     command + "; touch " + ShellQuote(marker_)});
  }
  ~TmuxTerminal() {
    Tmux({"kill-server"});
    // The server leaves its socket file behind; it is of no use to anyone afterwards.
    const char* dir = getenv("TMUX_TMPDIR");
    const std::string path = std::string(dir && *dir ? dir : "/tmp") + "/tmux-" +
                             std::to_string(getuid()) + "/" + socket_;
    unlink(path.c_str());
  }
  TmuxTerminal(const TmuxTerminal&) = delete;
  TmuxTerminal& operator=(const TmuxTerminal&) = delete;

  bool started() const { return started_.exit.code == 0; }
  std::string Screen() { return Tmux({"capture-pane", "-p", "-t", "run"}).out; }

  // Reads the screen every 50 ms until the command has ended (or `limitMs` passed);
  // afterwards Seen(text) tells whether a screen showed `text` and Shown(text) gives
  // that screen. The texts are looked for while they are on screen, since xfer gives
  // the caller's screen back when it ends.
  bool WatchUntilDone(const std::vector<std::string>& texts, int limitMs) {
    for (int waited = 0; waited < limitMs; waited += 50) {
      const bool done = FileExists(marker_);
      const std::string screen = Screen();
      for (const std::string& text : texts) {
        if (!seen_.count(text) && screen.find(text) != std::string::npos) seen_[text] = screen;
      }
      if (screen.find_first_not_of(" \n") != std::string::npos) last_ = screen;
      if (done) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  bool Seen(const std::string& text) const { return seen_.count(text) > 0; }
  std::string Shown(const std::string& text) const {
    auto it = seen_.find(text);
    return it == seen_.end() ? "(never shown; last screen with text:)\n" + last_ : it->second;
  }

 private:
  static int& Counter() {
    static int counter = 0;
    return counter;
  }
  RunResult Tmux(const std::vector<std::string>& args) {
    ChildSpec spec;
    spec.program = FindTool("tmux");
    spec.argv = {"tmux", "-L", socket_};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    return RunCapture(spec, 10000);
  }
  std::string socket_, marker_, last_;
  RunResult started_;
  std::map<std::string, std::string> seen_;
};

// Shell text that runs linesim with `options` between `a` and `b`; the side whose
// xfer draws its box draws it on this terminal.
inline std::string LinesimCommand(const std::string& statsPath,
                                  const std::vector<std::string>& options, const std::string& a,
                                  const std::string& b) {
  std::string text = ShellQuote(OV_LINESIM_BINARY);
  for (const std::string& arg : LinesimArgs(statsPath, options, a, b))
    text += " " + ShellQuote(arg);
  return text;
}

}  // namespace ovtest
