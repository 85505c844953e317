// ZMODEM (and ZedZap): the receiver and the sender run by the entry points, and the
// process-wide block-size globals that the front end sets and shows.
#pragma once
#include <cstdint>

#include "xfer/engine/transfer.h"

namespace xfer {

// Upper bound of the sender's block size while the receiver takes a full stream;
// 1024 for ZMODEM, up to 8192 for ZedZap (set by the front end before the call).
extern int32_t ZedZapBlockMax;
// Size of the data subpackets now being sent (256 when a batch starts).
extern int32_t ZmodemBlockSize;

// Run one batch on a state the entry point has filled (port, callbacks, options,
// and for the sender its send list).
void ZmodemReceiveBatch(TransferState& state);
void ZmodemSendBatch(TransferState& state);

}  // namespace xfer
