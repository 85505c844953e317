// The statistics reported at the end of a run: one line for people and scripts, and
// the same facts as JSON.
#pragma once
#include <cstdint>
#include <string>

namespace linesim {

struct ChildReport {
  bool exited = false;  // false: ended by a signal
  int code = 0;         // exit code, or signal number
  double cpuSeconds = 0.0;
};

struct RunReport {
  uint64_t aToB = 0;  // bytes delivered to B's end
  uint64_t bToA = 0;
  double seconds = 0.0;
  ChildReport a, b;
  uint64_t flipsAToB = 0;
  uint64_t flipsBToA = 0;
  std::string end = "done";  // done, hangup, timeout or interrupted
  int exitStatus = 0;
};

std::string FormatStatsLine(const RunReport& report);
std::string FormatStatsJson(const RunReport& report);

}  // namespace linesim
