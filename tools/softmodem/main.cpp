// softmodem: a Hayes-compatible modem in software on a pseudo-terminal. See README.md
// and `softmodem --help`.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tools/softmodem/session.h"

namespace {

// Set by OnStopSignal and tested by Session::Run on each loop; volatile, so every test reads it
// afresh.
volatile int stopRequested = 0;

void OnStopSignal(int) { stopRequested = 1; }

const char kUsage[] =
    "Usage: softmodem [OPTIONS]\n"
    "A Hayes-compatible modem on a pseudo-terminal: a terminal program opens the\n"
    "printed slave path (or the --link) as its serial port and dials with ATDT.\n"
    "ATDT HOST:PORT makes a telnet call; ATDT NAME dials an entry of the directory.\n"
    "\n"
    "  --link PATH        make PATH a symbolic link to the slave (removed at the end)\n"
    "  --rate TEXT        rate shown after CONNECT (default 115200)\n"
    "  --directory FILE   directory entries, one per line\n"
    "  --entry 'LINE'     one directory entry (may be repeated)\n"
    "  --verbose          events on standard error\n"
    "  --help             this text\n"
    "\n"
    "Directory lines: NAME [after SECONDS] ACTION [ARGUMENTS], where ACTION is\n"
    "  run COMMAND...     the command (through /bin/sh) is on the line\n"
    "  telnet HOST:PORT   a telnet call\n"
    "  echo               a line that sends back what it receives\n"
    "  busy | no-answer | no-dialtone | no-dial-tone   scripted answers\n";

bool Parse(int argc, char** argv, softmodem::SessionOptions& options, bool& help,
           std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument as the option's value and advances the shared index past it; when
    // none is left, it names the option in `error` and fails.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        error = arg + " needs a value";
        return false;
      }
      out = argv[++i];
      return true;
    };
    std::string text;
    if (arg == "--help" || arg == "-h") {
      help = true;
    } else if (arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--link") {
      if (!value(options.link)) return false;
    } else if (arg == "--rate") {
      if (!value(options.rate)) return false;
    } else if (arg == "--directory") {
      // Directory files and --entry lines are parsed as they come and appended in command-line
      // order, so with duplicate names the earliest wins when dialing.
      if (!value(text) || !softmodem::LoadDirectoryFile(text, options.entries, error)) return false;
    } else if (arg == "--entry") {
      softmodem::DirectoryEntry entry;
      if (!value(text) || !softmodem::ParseDirectoryLine(text, entry, error)) return false;
      options.entries.push_back(std::move(entry));
    } else {
      error = "unknown option " + arg;
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  softmodem::SessionOptions options;
  bool help = false;
  std::string error;
  // An option error exits with status 2, even when --help was also given; a failed Open exits with
  // 1.
  if (!Parse(argc, argv, options, help, error)) {
    std::fprintf(stderr, "softmodem: %s\nTry 'softmodem --help'.\n", error.c_str());
    return 2;
  }
  if (help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // No SA_RESTART flag is set, so a stop signal during poll makes it return EINTR and Run rechecks
  // the flag at once.
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  // Writes to a closed peer then fail with an error instead of ending the process; StartCommand
  // restores the default in its child.
  signal(SIGPIPE, SIG_IGN);
  softmodem::Session session(std::move(options));
  if (!session.Open(error)) {
    std::fprintf(stderr, "softmodem: %s\n", error.c_str());
    return 1;
  }
  // The slave path goes to standard output and is flushed at once, so a script reading it can open
  // the port while the modem runs.
  std::printf("%s\n", session.SlavePath().c_str());
  std::fflush(stdout);
  // Returns on a stop signal or a poll failure; the session's destructor then ends any call and
  // removes the link.
  session.Run(stopRequested);
  return 0;
}
