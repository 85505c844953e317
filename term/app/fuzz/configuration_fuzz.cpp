// Fuzzes the Term.Cfg reader: the thirteen setting lines (numbers in decimal and
// "$" hexadecimal, texts cut to their sizes, colours) and the macro lines, with any
// line ends and any bytes. The input is written to a scratch file that the reader
// then reads as the configuration.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "term/app/configuration.h"

namespace {

std::string scratchDir, scratch;

void RemoveScratch() {
  std::remove(scratch.c_str());
  rmdir(scratchDir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/ov-config-fuzz-XXXXXX";
  if (mkdtemp(dir) == nullptr) std::abort();
  scratchDir = dir;
  scratch = scratchDir + "/Term.Cfg";
  std::atexit(&RemoveScratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::FILE* file = std::fopen(scratch.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, size, 1, file) != 1) std::abort();
  std::fclose(file);
  if (!term::ReadConfigurationFile(scratch, stderr)) std::abort();  // the file is there
  // Each text keeps to its size.
  if (term::ModemInit.size() > 80 || term::ProtocolProgram.size() > 25 ||
      term::UploadArgs.size() > 25 || term::DownloadArgs.size() > 25 ||
      term::DownloadDir.size() > 25) {
    __builtin_trap();
  }
  (void)term::ParseConfigNumber(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
