// The XMODEM and YMODEM receiver. Every byte comes through the XMODEM look-ahead
// ring; blocks are checked number first (a repeat of the previous block is
// acknowledged and dropped), then data. The streaming kinds acknowledge only block 0
// and EOT, and end at the first error, since their sender cannot repeat a block.
#include <cstring>

#include "xfer/engine/sendlist.h"
#include "xfer/engine/services.h"
#include "xfer/xymodem/block.h"
#include "xfer/xymodem/xymodem.h"

namespace xfer {
namespace {

constexpr int32_t kByteWaitMs = 1000;
constexpr int32_t kFirstBlockBudgetMs = 5000;
constexpr int32_t kBlockBudgetMs = 10000;
constexpr int32_t kMaxErrors = 10;
// A true EOT is followed by silence: the sender waits for its answer.
constexpr int32_t kEotQuietMs = 100;  // the rest of a spoiled block comes sooner at 300 bit/s
// Dropping garbage stops after this long even when the line never goes quiet.
constexpr int32_t kDropLimitMs = 30000;
constexpr int32_t kBetweenFilesMs = 1000;

LookAhead& Ring() { return XmodemLookAhead(); }

bool IsStreaming(const TransferState& state) {
  return state.protocol == KindXmodem1kG || state.protocol == KindYmodemG;
}

void CountError(TransferState& state) {
  ++state.totalErrors;
  ++state.errorCount;
}

// What the data phase of one file knows beyond the state.
struct FileRun {
  bool sizeKnown = false;   // YMODEM block 0 gave a size: the file is cut to it
  bool eotRefused = false;  // the last thing seen was an EOT that was answered with NAK
};

// Sends the request: "G" for the streaming kinds, "C" in CRC mode, NAK otherwise,
// while no data block has been taken yet; NAK from then on.
bool SendRequest(TransferState& state) {
  uint8_t byte = kNak;
  if (state.blockNumber < 2) {
    Ring().Reset();
    byte = IsStreaming(state) ? kStreamRequest : state.useCrc ? kCrcRequest : kNak;
  }
  if (SendByte(state, byte) < 0) {
    if (state.status == 0 || state.status == ErrOutputStalled) state.status = ErrSendRequest;
    return false;
  }
  return true;
}

bool SendAck(TransferState& state) {
  if (SendByte(state, kAck) < 0) {
    if (state.status == 0 || state.status == ErrOutputStalled) state.status = ErrSendAck;
    return false;
  }
  return true;
}

// Reads and drops bytes until a second passes without one; false when aborted.
bool DropUntilQuiet(TransferState& state) {
  const int32_t end = static_cast<int32_t>(static_cast<uint32_t>(NowMs()) + kDropLimitMs);
  while (Ring().Get(state, kByteWaitMs) >= 0) {
    if (PollTransfer(state)) return false;
    if (TimeReached(NowMs(), end)) break;
  }
  return true;
}

// After a damaged or short block: the rest of it is let pass until the line is
// quiet, and only then is the block asked for again, so that the repeat is not
// thrown away with the rest. An error is counted when both went out.
bool RefuseDamaged(TransferState& state) {
  Ring().Reset();
  if (!WaitQuiet(state)) return false;
  if (!SendRequest(state)) return false;
  CountError(state);
  return true;
}

// Takes `count` bytes, each within a second; false when one does not come. `following`
// more bytes of the same block come right behind them: the port may let all of them
// gather before the reader wakes (the answer is due only once the block is whole).
bool TakeBytes(TransferState& state, uint8_t* out, int32_t count, int32_t following = 0) {
  LookAhead& ring = Ring();
  struct Expect {
    Port* port;
    ~Expect() { port->expectedInput = 0; }
  } expect{state.port};
  while (count > 0) {
    state.port->expectedInput = count + following - ring.Buffered();
    if (ring.Buffered() < count) (void)ring.Fill(state, count);
    int32_t run = 0;
    const uint8_t* bytes = ring.Peek(run);
    if (run > 0) {
      const int32_t n = run < count ? run : count;
      std::memcpy(out, bytes, static_cast<size_t>(n));
      ring.Skip(n);
      out += n;
      count -= n;
      continue;
    }
    const int32_t byte = ring.Get(state, kByteWaitMs);
    if (byte < 0) return false;
    *out++ = static_cast<uint8_t>(byte);
    --count;
  }
  return true;
}

bool WaitBlockStart(TransferState& state) {
  int32_t budget = state.blockNumber < 2 ? kFirstBlockBudgetMs : kBlockBudgetMs;
  for (;;) {
    const int32_t byte = Ring().Get(state, kByteWaitMs);
    if (byte >= 0) {
      const int32_t previous = state.lastChar;
      state.lastChar = byte;
      if (byte == kSoh || byte == kStx || byte == kEot) return true;
      if (byte == kCan) {
        if (previous == kCan) {
          ShowMessage(state, "Remote end sent cancel code");
          state.status = ErrCancelled;
          return false;
        }
      } else if (!DropUntilQuiet(state)) {
        return false;
      }
      break;
    }
    if (PollTransfer(state)) return false;
    budget -= kByteWaitMs;
    if (budget <= 0) break;
  }
  CountError(state);
  if (state.errorCount > 2 && state.blockNumber == 1 && !IsStreaming(state)) state.useCrc = 0;
  (void)SendRequest(state);
  if (state.status == 0 && state.errorCount >= kMaxErrors) state.status = ErrNoResponse;
  return false;
}

bool ReadBlockNumbers(TransferState& state) {
  uint8_t numbers[2];
  const int32_t rest = state.blockLength + static_cast<int32_t>(CheckLength(state.useCrc != 0));
  if (TakeBytes(state, numbers, 2, rest) && numbers[0] == 255 - numbers[1]) {
    state.wireBlock = numbers[0];
    return true;
  }
  if (RefuseDamaged(state)) {
    ShowMessage(state, "Block number mismatch (%02d:%02d)", numbers[0], numbers[1]);
  }
  return false;
}

bool ReadBlockData(TransferState& state) {
  const int32_t check = static_cast<int32_t>(CheckLength(state.useCrc != 0));
  if (TakeBytes(state, state.buffer, state.blockLength, check)) return true;
  (void)RefuseDamaged(state);
  return false;
}

bool ReadBlockCheck(TransferState& state) {
  uint8_t check[2] = {0, 0};
  const int32_t length = static_cast<int32_t>(CheckLength(state.useCrc != 0));
  if (TakeBytes(state, check, length)) {
    state.blockCheck = length == 2 ? static_cast<uint16_t>(check[0] << 8 | check[1]) : check[0];
    return true;
  }
  (void)RefuseDamaged(state);
  return false;
}

bool CheckBlockNumber(TransferState& state) {
  if (state.wireBlock == ((state.blockNumber - 1) & 0xFF)) {
    // The previous block again: its acknowledgement was lost.
    if (IsStreaming(state)) return false;
    if (SendAck(state)) {
      CountError(state);
      ShowMessage(state, "Received duplicate block (%ld)", static_cast<long>(state.blockNumber));
    }
    return false;
  }
  if (state.wireBlock != (state.blockNumber & 0xFF)) {
    if (SendRequest(state)) {
      CountError(state);
      ShowMessage(state, "Expected block #%ld, received block #%ld",
                  static_cast<long>(state.blockNumber), static_cast<long>(state.wireBlock));
    }
    return false;
  }
  return true;
}

bool VerifyBlock(TransferState& state) {
  const std::span<const uint8_t> data(state.buffer, static_cast<size_t>(state.blockLength));
  if (BlockCheck(data, state.useCrc != 0) == state.blockCheck) return true;
  if (SendRequest(state)) {
    CountError(state);
    ShowMessage(state,
                state.useCrc ? "Block number %ld received with bad CRC"
                             : "Block number %ld received with bad checksum",
                static_cast<long>(state.blockNumber));
  }
  return false;
}

// An EOT is believed when nothing follows it at once (a start byte spoiled into EOT
// in the middle of a stream is followed by the rest of the block) and, for a YMODEM
// file of known size, when the whole file has come. Other kinds, which stop to wait
// for each answer, must also send it twice: the first is answered with NAK. The EOT
// that answers that NAK needs no quiet wait of its own: the sender has stopped.
bool TrustEot(TransferState& state, FileRun* run) {
  if (run == nullptr) return true;
  const bool confirmed = run->eotRefused && !IsStreaming(state);
  const bool quiet =
      Ring().Buffered() == 0 &&
      (confirmed ? RxEmpty(state.port) != 0 : WaitForInput(state.port, kEotQuietMs) != 0);
  const bool whole = !run->sizeKnown || state.offset >= state.fileSize;
  if (!quiet || !whole) {
    run->eotRefused = false;
    if (IsStreaming(state)) return false;
    (void)RefuseDamaged(state);
    return false;
  }
  if (IsStreaming(state) || run->eotRefused) return true;
  run->eotRefused = true;
  if (SendByte(state, kNak) < 0) return false;
  return false;
}

// A good data block in `buffer`, or EOT (`lastChar`); false when the transfer ends.
// `run` is null while block 0 is read.
bool ReceiveBlock(TransferState& state, FileRun* run) {
  while (state.errorCount < kMaxErrors) {
    if (PollTransfer(state)) return false;
    if (!WaitBlockStart(state)) {
      if (state.status != 0) return false;
      continue;
    }
    if (state.lastChar == kEot) {
      if (TrustEot(state, run)) return true;
      if (state.status != 0 || IsStreaming(state)) return false;
      continue;
    }
    if (run != nullptr) run->eotRefused = false;
    state.blockLength = state.lastChar == kSoh ? kShortBlock : kLongBlock;
    const bool good = ReadBlockNumbers(state) && ReadBlockData(state) && ReadBlockCheck(state) &&
                      CheckBlockNumber(state) && VerifyBlock(state);
    if (!good) {
      if (state.status != 0 || IsStreaming(state)) return false;
      continue;
    }
    ++state.blockNumber;
    if (run != nullptr && run->sizeKnown && state.offset + state.blockLength > state.fileSize) {
      // The filler of the last block is not part of the file.
      state.blockLength = static_cast<int32_t>(state.fileSize - state.offset);
    }
    return true;
  }
  state.status = ErrTooManyErrors;
  return false;
}

void ReceiveFile(TransferState& state, FileRun& run) {
  state.sending = 0;
  Ring().Reset();
  if (!StartTransfer(state)) return;
  state.blockNumber = 1;
  ShowMessage(state, "Synchronizing with remote system");
  if (!OpenTransferFile(state)) return;
  if (state.file == nullptr) {
    state.status = ErrOpenFailed;
    EndTransfer(state);
    return;
  }
  if (!SendRequest(state)) {
    EndTransfer(state);
    return;
  }
  ShowMessage(state, "Receiving file");
  for (;;) {
    if (!ReceiveBlock(state, &run)) {
      state.status = ErrCancelled;
      EndTransfer(state);
      return;
    }
    if (state.lastChar == kEot) {
      if (!SendAck(state)) {
        EndTransfer(state);
        return;
      }
      break;
    }
    if (state.blockLength <= 0) {
      // More data than block 0 announced.
      ShowMessage(state, "Received data beyond the announced file size");
      state.status = ErrFileIo;
      EndTransfer(state);
      return;
    }
    if (std::fwrite(state.buffer, static_cast<size_t>(state.blockLength), 1, state.file) != 1) {
      ShowMessage(state, "Unable to write file");
      state.status = ErrFileIo;
      EndTransfer(state);
      return;
    }
    state.offset += state.blockLength;
    if (!IsStreaming(state) && !SendAck(state)) break;
    state.errorCount = 0;
  }
  if (state.fileDone != nullptr) state.fileDone(&state);
  EndTransfer(state);
}

// Block 0 into the header state's buffer: requests it, and answers an EOT that comes
// instead (the end of the previous file again: its acknowledgement was lost) until
// the block comes. False when the transfer ends.
bool ReceiveHeaderBlock(TransferState& header) {
  for (;;) {
    if (!SendRequest(header) || !ReceiveBlock(header, nullptr)) return false;
    if (header.lastChar != kEot) return SendAck(header);
    if (!SendAck(header)) return false;
    CountError(header);
    if (header.errorCount >= kMaxErrors) {
      header.status = ErrTooManyErrors;
      return false;
    }
  }
}

}  // namespace

void ReceiveXmodemFile(TransferState& state) {
  FileRun run;
  ReceiveFile(state, run);
}

void ReceiveYmodemBatch(TransferState& state) {
  TransferState header = state;
  header.sending = 0;
  header.buffer = nullptr;
  header.file = nullptr;
  for (;;) {
    header.fileSize = 0;
    if (!StartTransfer(header)) break;
    header.blockNumber = 0;
    bool done = true;
    if (!ReceiveHeaderBlock(header)) {
      if (header.status == 0) header.status = ErrCancelled;
    } else {
      const FileHeader info = DecodeFileHeader(
          std::span<const uint8_t>(header.buffer, static_cast<size_t>(header.blockLength)));
      if (!info.name.empty()) {
        state.fileName = state.stripPath ? BaseName(info.name.c_str()) : info.name;
        FileRun run;
        run.sizeKnown = info.size >= 0;
        state.fileSize = info.size >= 0 ? info.size : 0;
        state.fileTime = info.time > 0 ? LocalSecondsFromWireTime(info.time) : -1;
        state.sendList = nullptr;
        ReceiveFile(state, run);
        (void)WaitMs(state.port, kBetweenFilesMs);
        done = state.status != 0;
      }
    }
    EndTransfer(header);
    if (done) break;
  }
  EndTransfer(header);
  if (header.status != 0 && state.status == 0) state.status = header.status;
}

}  // namespace xfer
