// The main procedure of xfer and its process-wide settings.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace xfer {

// The front end's protocol selector (not the engine's ProtocolKind).
enum ProtocolCode : int32_t {
  CodeXmodem = 0,
  CodeXmodem1k = 1,
  CodeYmodem = 2,
  CodeYmodemG = 4,
  CodeZmodem = 7,
  CodeYmodem1k = 10,
  CodeZedZap = 11,
};

struct RunSettings {
  int32_t portId = 0;
  int32_t driverType = 4;
  int32_t protocol = -1;
  int32_t checksumOnly = 0;
  int32_t sending = -1;
  int32_t connectRate = -1;
  int32_t portRate = -1;
  int32_t topRow = 8;
  std::string userName;
  std::string logPath;
  std::string fileList;
};

extern RunSettings Settings;

// Runs xfer with its command line; returns the exit code (0 or 1).
int TransferRun(int argc, char** argv);

}  // namespace xfer
