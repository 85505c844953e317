/*
 * Support for the linesim tests: a scratch directory that lives only as long as its object, a
 * runner that starts the linesim binary as a child and reports its exit status, wall time and
 * stderr, and small file and data helpers. RunLinesim writes the child's stderr into the given
 * directory, so that directory must already exist, usually a ScratchDir's path.
 */
#include "tests/linesim/run_helpers.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace linesim_test {

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "linesim-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, which is why it gets the string's own buffer; if it
  // fails, no test gets a directory.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing if removal fails.
  std::filesystem::remove_all(path_, ignored);
}

RunResult RunLinesim(const std::vector<std::string>& args, const std::string& dir) {
  std::vector<std::string> words = {LINESIM_PATH};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The argv pointers point into `words`, which stays alive until execv.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string errPath = dir + "/linesim.stderr";

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Status 126 marks a failure to set up or start the child; _exit skips the parent's exit
    // handlers in the forked copy.
    if (null < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(126);
    dup2(null, 0);
    dup2(null, 1);
    dup2(err, 2);
    execv(argv[0], argv.data());
    _exit(126);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  RunResult result;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A child ended by a signal reports -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.stderrText = ReadFile(errPath);
  return result;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string TestBytes(size_t count, uint32_t seed) {
  std::string bytes(count, '\0');
  std::mt19937 rng(seed);
  for (size_t i = 0; i < count; ++i) {
    // The first 256 bytes are 0 through 255, so every byte value appears; after that the seed
    // decides each byte. For example, 300 bytes give 0..255 followed by 44 random bytes.
    bytes[i] = static_cast<char>(i < 256 ? i : rng() & 0xFF);
  }
  return bytes;
}

// This finds `label` after the first `after` and parses the integer that follows it. In a stats
// line like "…, bit errors a->b 3 b->a 0, …", the label "a->b " after "bit errors" yields 3. It
// returns -1 if either string is missing, and atoll yields 0 on text that is not a number.
long long StatField(const std::string& stats, const std::string& label, const std::string& after) {
  const size_t at = stats.find(after);
  if (at == std::string::npos) return -1;
  const size_t field = stats.find(label, at);
  if (field == std::string::npos) return -1;
  return std::atoll(stats.c_str() + field + label.size());
}

}  // namespace linesim_test
