// The eight protocol entry points. Each takes the port, a file name or file
// specification (not for the batch receivers), the three callbacks and a list of
// option tags ending in 0, and returns `filesDone` on success or a negative status
// (always `status` with OptReturnStatus).
#pragma once
#include <cstdint>

#include "xfer/engine/transfer.h"
#include "xfer/entry/protocols.h"

namespace xfer {

int32_t XmodemReceive(Port* port, const char* fileName, MessageFn message, ProgressFn progress,
                      FileDoneFn fileDone, OptionList options);
int32_t XmodemSend(Port* port, const char* fileSpec, MessageFn message, ProgressFn progress,
                   FileDoneFn fileDone, OptionList options);
int32_t Xmodem1kReceive(Port* port, const char* fileName, MessageFn message, ProgressFn progress,
                        FileDoneFn fileDone, OptionList options);
int32_t Xmodem1kSend(Port* port, const char* fileSpec, MessageFn message, ProgressFn progress,
                     FileDoneFn fileDone, OptionList options);
int32_t YmodemReceive(Port* port, MessageFn message, ProgressFn progress, FileDoneFn fileDone,
                      OptionList options);
int32_t YmodemSend(Port* port, const char* fileSpec, MessageFn message, ProgressFn progress,
                   FileDoneFn fileDone, OptionList options);
int32_t ZmodemReceive(Port* port, MessageFn message, ProgressFn progress, FileDoneFn fileDone,
                      OptionList options);
int32_t ZmodemSend(Port* port, const char* fileSpec, MessageFn message, ProgressFn progress,
                   FileDoneFn fileDone, OptionList options);

// The entry point of a pair and direction, for callers that choose it from the table
// of protocols (a batch receiver ignores `name`, as its entry point has none).
int32_t RunEntryPoint(EntryPair pair, bool send, Port* port, const char* name, MessageFn message,
                      ProgressFn progress, FileDoneFn fileDone, OptionList options);

}  // namespace xfer
