// The term program: checks its arguments and its terminal, then runs the terminal.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "term/app/terminal.h"

namespace {

constexpr const char* kUsage =
    "Usage: term [CONFIG]\n"
    "Ovintrel term " OV_VERSION
    ", a full-screen BBS terminal for a serial line.\n"
    "\n"
    "CONFIG is the configuration file to read (default: Term.Cfg in the current\n"
    "directory); the phone book Term.Fon is kept beside it in the current directory.\n"
    "Port n of the configuration is the file COMn in the current directory (usually a\n"
    "link to /dev/ttyUSB0, /dev/ttyS1 or a pseudo-terminal), else /dev/ttyS(n-1).\n"
    "\n"
    "term needs a terminal of at least 80 x 25. Alt-Z shows the keys, Alt-X quits,\n"
    "Ctrl-Z suspends (fg comes back).\n"
    "\n"
    "Exit status: 0 after Alt-X; 1 when the configuration is missing, the port cannot\n"
    "be opened, or standard input and output are not a terminal.\n";

}  // namespace

// Only argv[1] is checked for --help, -h and --version, and this happens before the argument count
// is checked, so "term --help extra" still prints the usage and exits 0.
int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("term (Ovintrel) " OV_VERSION);
    return 0;
  }
  // A lone "-" passes here as a configuration name, because argv[1][1] is '\0'. Any other argument
  // starting with '-' is rejected as an unknown option.
  if (argc > 2 || (argc == 2 && argv[1][0] == '-' && argv[1][1] != '\0')) {
    std::fprintf(stderr, "term: %s\nTry 'term --help'.\n",
                 argc > 2 ? "one configuration file at most" : "unknown option");
    return 1;
  }
  // Both ends must be terminals before TerminalMain takes over the screen; a pipe on either side
  // exits with status 1.
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    std::fputs(
        "term: standard input and output must be a terminal (term is a full-screen\n"
        "program; run it in a terminal window of at least 80 x 25).\n",
        stderr);
    return 1;
  }
  // TerminalMain is [[noreturn]], so main needs no return statement after it.
  term::TerminalMain(argc, argv);
}
