// The transfer log: one line per file, in the layout that bulletin-board systems
// read back from a DSZLOG file, appended to the file that KAVROLOG (else DSZLOG)
// names, and the completion message for a good file.
#pragma once
#include <string>

#include "xfer/engine/transfer.h"

namespace xfer {

// The FileDoneFn of every entry point.
void LogFileDone(TransferState* state);

// The log line for a finished file, line break included.
std::string LogLine(const TransferState& state);

}  // namespace xfer
