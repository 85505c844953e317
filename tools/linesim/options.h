// The command line of linesim: the line's properties, the two commands and where the
// statistics go.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace linesim {

// How a child is attached to its end of the line.
enum class LineKind { Socket, Pty };

const char* LineKindName(LineKind kind);

// One side's command: either argv words run directly (looked up on PATH) or a text run
// by /bin/sh -c.
struct Command {
  std::vector<std::string> argv;
  std::string shell;
  bool Empty() const { return argv.empty() && shell.empty(); }
};

enum class ErrorDirections { Both, AToB, BToA };

struct Options {
  Command a, b;
  LineKind kindA = LineKind::Socket;
  LineKind kindB = LineKind::Socket;
  uint64_t bitRate = 0;  // bit/s, 0 = unthrottled
  double ber = 0.0;
  uint64_t seed = 1;
  ErrorDirections errorDirections = ErrorDirections::Both;
  double latencyMs = 0.0;
  uint64_t hangupBytes = 0;    // total both ways, 0 = never
  uint64_t hangupBytesAB = 0;  // a->b only, 0 = never
  uint64_t hangupBytesBA = 0;  // b->a only, 0 = never
  double hangupAfterS = 0.0;   // 0 = never
  double timeoutS = 0.0;       // 0 = never
  double graceS = 2.0;
  std::string statsFile;  // empty: the statistics line goes to stderr
  std::string statsJsonFile;
  bool quiet = false;
  bool help = false;
};

// Parses argv (without the program name) into `out`. Returns false with a message in
// `error` when the command line is not usable.
bool ParseCommandLine(const std::vector<std::string>& args, Options& out, std::string& error);

// The text printed by --help.
const char* UsageText();

}  // namespace linesim
