// The XMODEM and YMODEM sender. Answers are read straight from the port. Each block
// goes out with one write; the kinds that wait for an answer per block wait until
// the block has left the port before the answer's time-out starts. The streaming
// kinds send block after block and look for an answer only when one has come.
#include <cstring>

#include "xfer/engine/sendlist.h"
#include "xfer/engine/services.h"
#include "xfer/xymodem/block.h"
#include "xfer/xymodem/xymodem.h"

namespace xfer {
namespace {

constexpr int32_t kByteWaitMs = 1000;
constexpr int32_t kDefaultResponseMs = 10000;
constexpr int32_t kMaxErrors = 10;
constexpr int32_t kDropLimitMs = 30000;

bool IsStreaming(const TransferState& state) {
  return state.protocol == KindXmodem1kG || state.protocol == KindYmodemG;
}

bool LongBlocks(const TransferState& state) {
  return state.protocol == KindXmodem1k || state.protocol == KindXmodem1kG ||
         state.protocol == KindYmodemG || (state.protocol == KindYmodem && state.oneK);
}

void CountError(TransferState& state) {
  ++state.totalErrors;
  ++state.errorCount;
}

// One byte from the receiver within `responseTimeout`, a second at a time; -8 on
// time-out, -16 when aborted.
int32_t ReadAnswer(TransferState& state) {
  const int32_t limit = state.responseTimeout > 0 ? state.responseTimeout : kDefaultResponseMs;
  for (int32_t waited = 0; waited < limit; waited += kByteWaitMs) {
    const int32_t byte = ReadCharTimeout(state.port, kByteWaitMs);
    if (byte >= 0) return byte;
    if (PollTransfer(state)) return ErrAborted;
  }
  return PortErrTimeout;
}

// Reads and drops bytes until a second passes without one; false when aborted.
bool DropUntilQuiet(TransferState& state) {
  const int32_t end = static_cast<int32_t>(static_cast<uint32_t>(NowMs()) + kDropLimitMs);
  while (ReadCharTimeout(state.port, kByteWaitMs) >= 0) {
    if (PollTransfer(state)) return false;
    if (TimeReached(NowMs(), end)) break;
  }
  return true;
}

void RemoteCancelled(TransferState& state) {
  ShowMessage(state, "Remote end sent cancel code");
  state.status = ErrCancelled;
}

// Waits for the receiver's request and settles the check mode.
bool WaitRequest(TransferState& state) {
  for (;;) {
    const int32_t byte = ReadAnswer(state);
    if (byte == ErrAborted) return false;
    if (byte >= 0) {
      const int32_t previous = state.lastChar;
      state.lastChar = byte;
      if (byte == kNak) {
        if (state.useCrc) {
          ShowMessage(state, "Attempting checksum mode");
          state.useCrc = 0;
        }
        return true;
      }
      if (byte == kCrcRequest) {
        if (state.useCrc && !IsStreaming(state)) return true;
      } else if (byte == kStreamRequest) {
        if (IsStreaming(state)) return true;
      } else if (byte == kCan) {
        if (previous == kCan) {
          RemoteCancelled(state);
          return false;
        }
      } else if (!DropUntilQuiet(state)) {
        return false;
      }
    }
    CountError(state);
    if (state.errorCount >= kMaxErrors) {
      state.status = ErrNoResponse;
      return false;
    }
  }
}

// The next block of the file into `buffer`; false at the end of the file (then
// `blockLength` is 0) or when the file cannot be read (then `status` says so).
bool ReadNextBlock(TransferState& state) {
  const size_t length = NextBlockSize(state.fileSize - state.offset, LongBlocks(state));
  const size_t got = std::fread(state.buffer, 1, length, state.file);
  if (got == 0) {
    state.blockLength = 0;
    if (std::ferror(state.file)) {
      // A read error is not the end of the file: the receiver must not take what
      // came so far for the whole file.
      ShowMessage(state, "Unable to read file");
      state.status = ErrFileIo;
    }
    return false;
  }
  FillBlock(state.buffer, got, length);
  state.blockLength = static_cast<int32_t>(length);
  state.wireBlock = state.blockNumber & 0xFF;
  ++state.blockNumber;
  state.offset += static_cast<int64_t>(got);
  return true;
}

bool SendBlock(TransferState& state, bool header) {
  if (header) {
    ShowMessage(state, state.buffer[0] != 0 ? "Initiating Ymodem transfer" : "Sending Ymodem EOT");
  }
  uint8_t wire[kMaxWireBlock];
  const size_t length =
      EncodeBlock(static_cast<uint8_t>(state.wireBlock),
                  std::span<const uint8_t>(state.buffer, static_cast<size_t>(state.blockLength)),
                  state.useCrc != 0, wire);
  if (SendBuffer(state, wire, static_cast<int32_t>(length)) < 0) {
    if (state.status == 0) state.status = ErrSendBlock;
    return false;
  }
  return true;
}

bool SendEot(TransferState& state) {
  if (SendByte(state, kEot) < 0) {
    if (state.status == 0 || state.status == ErrOutputStalled) state.status = ErrSendEot;
    return false;
  }
  return true;
}

// True when the block (or EOT) may count as delivered. Block 0 always waits for its
// answer, also in the streaming kinds.
bool WaitAck(TransferState& state, bool header) {
  const bool streaming = IsStreaming(state);
  if (!streaming) {
    if (state.port->status < 0) return false;
    while (state.port->TxCount() > 0) {
      if (PollTransfer(state)) return false;
      if (IdleFn(state.port) < 0) break;
    }
    if (state.port->status == PortErrUnsupported) state.port->status = 0;
  } else if (!header && state.blockLength != 0 && state.port->RxCount() <= 0) {
    return true;
  }
  const int32_t byte = ReadAnswer(state);
  if (byte < 0) return false;
  const int32_t previous = state.lastChar;
  state.lastChar = byte;
  switch (byte) {
    case kAck: return true;
    case kNak:
      if (streaming) state.status = ErrCancelled;
      return false;
    case kCan:
      if (streaming || previous == kCan) RemoteCancelled(state);
      return false;
    case kCrcRequest:
    case kStreamRequest:
      // A request the receiver repeated before the first block reached it. A
      // streaming sender goes on: the block is on its way, and sending it again would
      // end the transfer. The others let the line go quiet (the acknowledgement of
      // the block may be on its way too, and must not be taken for the next one's)
      // and send the block again.
      if (streaming && !header && state.blockLength != 0) return true;
      (void)DropUntilQuiet(state);
      return false;
    default: (void)DropUntilQuiet(state); return false;
  }
}

}  // namespace

void SendXmodemFile(TransferState& state) {
  state.sending = 1;
  state.fileTime = -1;
  if (!StartTransfer(state)) return;
  state.blockNumber = 1;
  if (state.sendList != nullptr && state.sendList->NextFile() == 0) {
    // Nothing goes to the line: no file, and no cancel sequence either.
    EndTransfer(state);
    state.status = ErrNothingSent;
    return;
  }
  if (!OpenTransferFile(state)) return;
  ShowMessage(state, "Synchronizing with remote system");
  if (!WaitRequest(state)) {
    EndTransfer(state);
    return;
  }
  // An empty file reads nothing: it goes as EOT alone.
  if (!ReadNextBlock(state) && state.status != 0) {
    EndTransfer(state);
    return;
  }
  bool endShown = false;
  bool eotSent = false;
  for (;;) {
    bool sent = true;
    if (state.blockLength != 0) {
      sent = SendBlock(state, false);
    } else {
      if (!endShown) ShowMessage(state, "File transmission complete");
      endShown = true;
      if (state.protocol != KindYmodemG || !eotSent) sent = SendEot(state);
      eotSent = true;
    }
    if (!sent) {
      EndTransfer(state);
      return;
    }
    if (WaitAck(state, false)) {
      state.errorCount = 0;
      if (state.blockLength == 0) break;
      if (!ReadNextBlock(state) && state.status != 0) break;
      continue;
    }
    if (state.status != 0) break;
    CountError(state);
    if (state.errorCount >= kMaxErrors) {
      ShowMessage(state, "Exceeded maximum error count");
      state.status = ErrTooManyErrors;
      break;
    }
  }
  if (state.fileDone != nullptr) state.fileDone(&state);
  EndTransfer(state);
}

void SendYmodemBatch(TransferState& state) {
  TransferState header = state;
  header.fileName = "<none>";
  header.file = nullptr;
  header.buffer = nullptr;
  state.sendList = nullptr;
  if (StartTransfer(header)) {
    for (;;) {
      header.wireBlock = 0;
      header.blockNumber = 0;
      std::memset(header.buffer, 0, kLongBlock);
      header.blockLength = static_cast<int32_t>(kShortBlock);
      if (!WaitRequest(header)) break;
      const bool done = header.sendList == nullptr || header.sendList->NextFile() == 0;
      if (!done) {
        SendList& list = *header.sendList;
        state.fileName = list.name;
        state.fileSize = list.size;
        const std::string name =
            state.stripPath ? BaseName(list.name.c_str()) : std::string(list.name);
        header.blockLength = static_cast<int32_t>(
            EncodeFileHeader(name, list.size, WireTimeFromLocalSeconds(list.time), header.buffer));
      }
      // Block 0 goes again until the receiver takes it: a receiver that never saw
      // it would take the file's first block for a refused block 0. The empty block
      // 0 goes again only when refused, since the receiver may be gone once it has it.
      bool delivered = false;
      while (!delivered) {
        if (!SendBlock(header, true)) break;
        delivered = WaitAck(header, true);
        if (delivered || header.status != 0) break;
        if (done && header.lastChar != kNak) {
          delivered = true;
          break;
        }
        CountError(header);
        if (header.errorCount >= kMaxErrors) {
          ShowMessage(header, "Exceeded maximum error count");
          header.status = ErrTooManyErrors;
          break;
        }
      }
      if (!delivered || done) break;
      header.errorCount = 0;
      SendXmodemFile(state);
      if (state.status != 0) break;
    }
  }
  EndTransfer(header);
  if (header.status != 0 && state.status == 0) state.status = header.status;
}

}  // namespace xfer
