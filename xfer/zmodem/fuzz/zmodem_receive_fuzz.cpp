// Fuzzes the whole ZMODEM receiver with the line as the sender's stream: ZRQINIT,
// ZSINIT, ZFILE and its file information, ZDATA and subpackets, ZEOF, ZFIN, cancels
// and garbage in any order. Received files go to one scratch file; nothing else is
// written.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "xfer/zmodem/fuzz/fuzz_line.h"
#include "xfer/zmodem/zmodem.h"

namespace {

std::string scratchDir, scratch;

void RemoveScratch() {
  std::remove(scratch.c_str());
  rmdir(scratchDir.c_str());
}

std::FILE* OpenScratch(xfer::TransferState*, const char*, const char* mode) {
  return std::fopen(scratch.c_str(), mode);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/ov-zmodem-fuzz-XXXXXX";
  if (mkdtemp(dir) == nullptr) std::abort();
  scratchDir = dir;
  scratch = scratchDir + "/received";
  std::atexit(&RemoveScratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace xfer;
  fuzz::InstallFakeTime();
  SetFileOpenHook(&OpenScratch);
  fuzz::FuzzLine line(data, size);
  ZmodemLookAhead().Reset();
  // The state as the entry point fills it for a ZMODEM receive.
  TransferState state;
  state.port = &line;
  state.message = &fuzz::IgnoreMessage;
  state.protocol = KindZmodem;
  state.sending = 0;
  state.abortKey = 27;
  state.useCrc = 1;
  state.stripPath = 1;
  state.fileTime = 0;
  ZmodemReceiveBatch(state);
  return 0;
}
