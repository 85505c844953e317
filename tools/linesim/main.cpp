// linesim: connects two commands through a simulated serial line. See README.md and
// `linesim --help`.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/linesim/options.h"
#include "tools/linesim/relay.h"
#include "tools/linesim/stats.h"

namespace {

// Children inherit descriptor 2, and the line ends must never land on 0, 1 or 2.
void EnsureStandardDescriptors() {
  // Fills descriptors in order. Once 0..fd-1 are open, open() returns exactly fd when fd is
  // closed, so the new descriptor is kept there.
  for (int fd = 0; fd < 3; ++fd) {
    if (fcntl(fd, F_GETFD) < 0) {
      const int opened = open("/dev/null", O_RDWR);
      if (opened >= 0 && opened != fd) close(opened);
    }
  }
}

// Returns false if the open, the write or the close fails; fclose is checked because buffered
// write errors can surface only there.
bool WriteFile(const std::string& path, const std::string& text) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  const bool ok = std::fputs(text.c_str(), file) >= 0;
  return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  EnsureStandardDescriptors();
  linesim::Options options;
  std::string error;
  if (!linesim::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
    std::fprintf(stderr, "linesim: %s\nTry 'linesim --help'.\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(linesim::UsageText(), stdout);
    return 0;
  }
  linesim::Relay relay(options);
  if (!relay.Start(error)) {
    std::fprintf(stderr, "linesim: %s\n", error.c_str());
    return 2;
  }
  // Blocks until the run ends; the report carries the byte counts, the exit statuses and the end
  // reason.
  const linesim::RunReport report = relay.Run();
  const std::string line = linesim::FormatStatsLine(report);
  // Starts from the children's verdict and becomes 1 if a statistics file cannot be written.
  int status = report.exitStatus;
  // A statistics file replaces the stderr line; --quiet only affects stderr.
  if (!options.statsFile.empty()) {
    if (!WriteFile(options.statsFile, line)) {
      std::fprintf(stderr, "linesim: cannot write %s\n", options.statsFile.c_str());
      status = 1;
    }
  } else if (!options.quiet) {
    std::fputs(line.c_str(), stderr);
  }
  // JSON output does not depend on --stats or --quiet.
  if (!options.statsJsonFile.empty() &&
      !WriteFile(options.statsJsonFile, linesim::FormatStatsJson(report))) {
    std::fprintf(stderr, "linesim: cannot write %s\n", options.statsJsonFile.c_str());
    status = 1;
  }
  return status;
}
