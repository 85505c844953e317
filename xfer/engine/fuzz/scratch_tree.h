// The working directory of the front-end fuzz targets: a fresh directory, made the
// current one, holding a few files and a subdirectory for names, lists and patterns
// to find. It is removed when the fuzzer exits.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace xfer::fuzz {

inline std::string& ScratchTree() {
  static std::string path;
  return path;
}

inline void RemoveScratchTree() {
  std::error_code ignored;
  if (!ScratchTree().empty()) std::filesystem::remove_all(ScratchTree(), ignored);
}

inline void WriteScratchFile(const std::string& name, const void* data, size_t size) {
  std::FILE* file = std::fopen(name.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, size, 1, file) != 1) std::abort();
  std::fclose(file);
}

inline void MakeScratchTree() {
  char dir[] = "/tmp/ov-frontend-fuzz-XXXXXX";
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0) std::abort();
  ScratchTree() = dir;
  std::atexit(&RemoveScratchTree);
  std::filesystem::create_directory("sub");
  std::filesystem::create_directory("downloads");
  WriteScratchFile("a.txt", "alpha\n", 6);
  WriteScratchFile("B.DAT", "bravo", 5);
  WriteScratchFile("sub/c.bin", "\x01\x02", 2);
  WriteScratchFile("names.lst", "a.txt\nsub/c.bin\r\nmissing\n", 25);
}

}  // namespace xfer::fuzz
