// Runs the linesim program in a scratch directory and collects what it reported.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace linesim_test {

// A fresh directory, removed again with everything in it when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct RunResult {
  int status = -1;  // linesim's exit code, or -1 if it did not exit normally
  std::string stderrText;
  double seconds = 0.0;
};

// Runs linesim with `args` in `dir`, standard input and output on /dev/null.
RunResult RunLinesim(const std::vector<std::string>& args, const std::string& dir);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
// Bytes covering every value, then pseudo-random ones.
std::string TestBytes(size_t count, uint32_t seed);
// The number in the statistics line after `label`, e.g. "a->b " or "a exit ", looking
// only past the first `after`; -1 when absent.
long long StatField(const std::string& stats, const std::string& label,
                    const std::string& after = "linesim: ");

}  // namespace linesim_test
