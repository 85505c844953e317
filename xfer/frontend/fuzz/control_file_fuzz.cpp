// Fuzzes the control-file reader: KAVROCTL.001 with any lines (port, rate, driver,
// protocol name, user name, top row, then file names, @lists and patterns), then the
// settling of the settings that follows it.
#include <cstddef>
#include <cstdint>

#include "xfer/engine/fuzz/scratch_tree.h"
#include "xfer/frontend/command_line.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  xfer::fuzz::MakeScratchTree();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xfer::fuzz::WriteScratchFile("KAVROCTL.001", data, size);
  xfer::RunSettings settings;
  if (!xfer::ReadControlFile("1", settings)) (void)xfer::SettleSettings(settings);
  return 0;
}
