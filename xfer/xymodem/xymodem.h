// XMODEM and YMODEM: the receivers and senders that the entry points run, for every
// kind (XMODEM with checksum or CRC-16, XMODEM-1K, XMODEM-1K-G, YMODEM batch with
// 128- or 1024-byte blocks, YMODEM-G).
#pragma once

#include "xfer/engine/transfer.h"

namespace xfer {

// One file into `fileName` (the path the caller gave).
void ReceiveXmodemFile(TransferState& state);
// Files named by block 0 until an empty block 0 ends the batch.
void ReceiveYmodemBatch(TransferState& state);
// The first file of the send list.
void SendXmodemFile(TransferState& state);
// Every file of the send list, each announced in block 0, then the empty block 0.
void SendYmodemBatch(TransferState& state);

}  // namespace xfer
