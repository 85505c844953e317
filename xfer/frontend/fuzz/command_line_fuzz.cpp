// Fuzzes the command line: the input, split at NUL bytes, is the argument list
// (options /B /L /N /P /R /S /T /U with any values, file arguments, @lists,
// patterns, receive paths, or KAVROCONTROLFILE n), read and settled as xfer does at
// start-up.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "xfer/engine/fuzz/scratch_tree.h"
#include "xfer/frontend/command_line.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  xfer::fuzz::MakeScratchTree();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words = {"xfer"};
  std::string word;
  for (size_t i = 0; i < size && words.size() < 64; ++i) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  if (!word.empty()) words.push_back(word);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());
  if (xfer::IsHelpRequest(argc, argv.data())) return 0;
  xfer::RunSettings settings;
  (void)xfer::ReadSettings(argc, argv.data(), settings);
  return 0;
}
