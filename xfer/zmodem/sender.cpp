// The ZMODEM sender (ZMODEM and ZedZap): wakes the receiver with ZRQINIT, learns its
// buffer length and capabilities from ZRINIT, announces each file of the send list
// with ZFILE, streams it from the position the receiver asks for as data subpackets
// whose size grows while the line is clean and shrinks after errors, ends each file
// with ZEOF and the batch with ZFIN and "OO".
//
// Positions on the wire are 32 bits: a file of 4 GiB or more is refused before it is
// announced (the batch goes on with the next file), and no read goes past the last
// position a header can carry.
#include <algorithm>
#include <cstdio>
#include <string>

#include "xfer/engine/crc.h"
#include "xfer/engine/sendlist.h"
#include "xfer/engine/services.h"
#include "xfer/zmodem/frame.h"
#include "xfer/zmodem/zmodem.h"

namespace xfer {

int32_t ZedZapBlockMax = 1024;
int32_t ZmodemBlockSize = 256;

namespace zmodem {
namespace {

constexpr HeaderData kZero{};
constexpr int32_t kGrowAfter = 6;  // clean subpackets before the size doubles
constexpr int32_t kGoodRunCap = 6500;
constexpr int32_t kInterruptGarbage = 200;
constexpr int32_t kLateAnswerMs = 2000;  // how long a ZRINIT after ZFILE waits for more
// How long a resend waits for its acknowledgement before it goes again: at least
// this, and four times as long as the last resend took to be acknowledged (so a slow
// line, whose answers take long, is never hurried).
constexpr int32_t kResendAnswerMs = 3000;
constexpr int32_t kLateAcks = 10;  // ZACK after ZEOF passed over before one counts

// Where the open file's stream stands, so that a block read seeks only when the
// position has moved (after a ZRPOS); -1 forces a seek.
int64_t readPosition = -1;
// Where the frame now going out began (the position of its ZDATA header).
int64_t frameStart = 0;
// When the last ZRPOS was taken up, and how long the last resend took to be
// acknowledged (-1 until one has been).
int32_t resendStartMs = 0;
int32_t resendAnswerMs = -1;

// How often the line damages data, as bytes sent between two requests to resend: the
// bytes sent since the last one, and a running mean of the earlier gaps (0 until the
// first). A subpacket that is hit costs itself and a round trip; a small one costs
// its trailer on every subpacket. The size that wastes least is about the square
// root of the trailer cost times the gap between errors, so while errors recur the
// growth stops there; a line that stays clean lifts the bound again as its clean run
// grows.
int64_t sentSinceError = 0;
int64_t errorGap = 0;
constexpr int64_t kSubpacketCost = 32;  // trailer, frame end and per-subpacket work, in bytes
constexpr int32_t kSmallestBound = 256;

// The largest subpacket the line's error rate makes worthwhile.
int32_t BlockBound() {
  if (errorGap == 0) return ZedZapBlockMax;
  const int64_t gap = std::max(errorGap, sentSinceError);
  int32_t bound = kSmallestBound;
  while (bound < ZedZapBlockMax && int64_t{2} * bound * 2 * bound <= kSubpacketCost * gap)
    bound *= 2;
  return std::min(bound, ZedZapBlockMax);
}

void NoteError() {
  errorGap = errorGap == 0 ? sentSinceError : (3 * errorGap + sentSinceError) / 4;
  if (errorGap == 0) errorGap = 1;
  sentSinceError = 0;
}

std::string UpperCase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

void CountError(TransferState& state) {
  ++state.totalErrors;
  if (++state.errorCount >= 10 && state.status >= 0) state.status = ErrTooManyErrors;
}

// A ZRPOS for a position past the end of the file cannot be served: it is an error of
// the receiver (counted by the caller), never the end of the file.
bool PositionBeyondFile(TransferState& state) {
  const int64_t position = HeaderPosition(state);
  if (position <= state.fileSize) return false;
  ShowMessage(state, "Remote asked for offset %lld, beyond the end of the file",
              static_cast<long long>(position));
  return true;
}

// Waits for the receiver's ZRINIT, repeating ZRQINIT; true when it has come.
bool Synchronize(TransferState& state) {
  ShowMessage(state, "Synchronizing with remote system");
  if (WriteHexHeader(state, ZRQINIT, kZero) < 0) return false;
  int32_t type = -1;
  for (int32_t retries = 0;;) {
    type = ReadHeader(state, true);
    if (type == ZRINIT || retries >= 10) break;
    if (state.status < 0) {
      ShowMessage(state, "Remote not responding to initialization");
      return false;
    }
    ++retries;
    state.totalErrors = 0;
    if (WriteHexHeader(state, ZRQINIT, kZero) < 0) return false;
    ShowMessage(state, "Timeout on synchronization, retry %d", retries);
  }
  if (type == ZRINIT) {
    state.rxBufferSize = state.hdrData[0] + 256 * state.hdrData[1];
    state.rxCaps = state.hdrData[3];
    state.totalErrors = 0;
    return true;
  }
  ShowMessage(state, "Remote not responding to initialization");
  state.status = ErrTooManyErrors;
  state.totalErrors = 10;
  return false;
}

// The ZFILE data: the name, a NUL, then size, time in octal and mode 0 (no NUL after).
void BuildFileInfo(TransferState& state, int64_t time) {
  char* out = reinterpret_cast<char*>(state.buffer);
  const char* name = state.stripPath ? BaseName(state.fileName.c_str()) : state.fileName.c_str();
  int n = std::snprintf(out, kMaxSubpacket / 2, "%s", name);
  if (n < 0) n = 0;
  if (n >= kMaxSubpacket / 2) n = kMaxSubpacket / 2 - 1;
  out[n++] = '\0';
  int m = std::snprintf(out + n, static_cast<size_t>(kMaxSubpacket - n), "%lld %llo 0",
                        static_cast<long long>(state.fileSize),
                        static_cast<unsigned long long>(time < 0 ? 0 : time));
  state.blockLength = n + (m > 0 ? m : 0);
}

// Opens the next file of the list that ZMODEM can carry; false at the end of the list
// or when the transfer has failed.
bool NextZmodemFile(TransferState& state) {
  for (;;) {
    if (state.sendList == nullptr || !state.sendList->NextFile()) return false;
    if (state.sendList->size > kMaxWirePosition) {
      ShowMessage(state, "Cannot send %s: 4 GiB or larger",
                  UpperCase(BaseName(state.sendList->name.c_str())).c_str());
      continue;
    }
    if (!OpenTransferFile(state)) return false;
    state.confirmed = 0;
    readPosition = -1;
    BuildFileInfo(state, WireTimeFromLocalSeconds(state.sendList->time));
    return true;
  }
}

// True when the receiver sends more within `ms` (already buffered counts).
bool MoreArrivesWithin(TransferState& state, int32_t ms) {
  const int32_t deadline =
      static_cast<int32_t>(static_cast<uint32_t>(NowMs()) + static_cast<uint32_t>(ms));
  while (ZmodemLookAhead().Buffered() == 0 && RxEmpty(state.port) == 1) {
    if (PollTransfer(state) || TimeReached(NowMs(), deadline)) return false;
    if (IdleFn(state.port) < 0) return false;
  }
  return true;
}

// ZCRC from the receiver: the CRC-32 of the first bytes of the file (as many as the
// header's position asks for; 0 or more than the file: all of it), in a ZCRC header.
void AnswerCrcRequest(TransferState& state) {
  int64_t wanted = HeaderPosition(state);
  if (wanted <= 0 || wanted > state.fileSize) wanted = state.fileSize;
  uint32_t crc = 0xFFFFFFFF;
  static uint8_t buffer[1 << 16];
  readPosition = -1;  // the data that follows is read from where it is asked for
  if (fseeko(state.file, 0, SEEK_SET) != 0) wanted = 0;
  while (wanted > 0) {
    const size_t want =
        wanted < static_cast<int64_t>(sizeof buffer) ? static_cast<size_t>(wanted) : sizeof buffer;
    const size_t got = std::fread(buffer, 1, want, state.file);
    if (got == 0) break;
    crc = Crc32Block(got, crc, buffer);
    wanted -= static_cast<int64_t>(got);
  }
  WriteHexHeader(state, ZCRC, PositionData(static_cast<int64_t>(~crc)));
}

// Announces the file: 1 to send it from `offset`, 0 to go on without sending it, or
// a negative status.
int32_t SendFileHeader(TransferState& state) {
  state.resending = 0;
  bool send = true;
  bool waitedForAnswer = false;
  for (;;) {
    if (send) {
      WriteBinaryHeader(state, ZFILE, kZero);
      WriteDataSubpacket(state, state.blockLength, ZCRCW);
      if (state.status < 0) return 0;
      waitedForAnswer = false;
    }
    send = true;
    const int32_t type = ReadHeader(state, false);
    switch (type) {
      case ErrCancelled: return 0;
      case ZSKIP:
        ShowMessage(state, "Remote requested to skip file %s", UpperCase(state.fileName).c_str());
        return 0;
      case ZABORT:
      case ZFERR:
        // The receiver gives up the whole transfer (its disk is full, say): the batch
        // ends as a failure rather than going on as if the file had been skipped.
        ShowMessage(state, "Remote requested to abort transfer");
        state.status = ErrCancelled;
        return 0;
      case ZCRC:
        // The receiver checks the bytes it already has before it resumes or skips.
        AnswerCrcRequest(state);
        if (state.status < 0) return 0;
        send = false;
        continue;
      case ZRPOS:
        if (PositionBeyondFile(state)) break;  // an error; ZFILE goes again
        state.offset = HeaderPosition(state);
        state.confirmed = state.offset;
        if (state.offset != 0) {
          ShowMessage(state, "Resuming from offset %lld", static_cast<long long>(state.offset));
        } else {
          ShowMessage(state, "Sending file");
        }
        return 1;
      case ZRINIT:
        // When both sides start at once, the receiver answers our ZRQINIT with a
        // second ZRINIT that arrives just after the ZFILE went out, ahead of the
        // answer to the ZFILE. Sending ZFILE again then would make the receiver ask
        // for the data a second time, so the answer already on its way is awaited
        // first (once per ZFILE sent).
        if (!waitedForAnswer && MoreArrivesWithin(state, kLateAnswerMs)) {
          waitedForAnswer = true;
          send = false;
          continue;
        }
        break;
      default:
        if (type >= 0) {
          ShowMessage(state, "Unknown response from remote (%d); attempting resend", type);
        }
    }
    if (state.status < 0) return state.status;
    CountError(state);
    if (state.status < 0) return state.status;
  }
}

// Reads the next block of the file into `buffer`; true when this subpacket must end
// the frame with ZCRCW.
bool NextBlock(TransferState& state) {
  int32_t size;
  const int32_t bound = BlockBound();
  if (state.rxBufferSize > 0) {
    size = state.rxBufferSize - state.windowUsed;
  } else if (ZmodemBlockSize >= bound) {
    size = bound;
  } else if (state.goodRun >= kGrowAfter) {
    size = std::min(2 * ZmodemBlockSize, bound);
    state.goodRun = 0;
  } else {
    size = ZmodemBlockSize;
  }
  if (size > kMaxSubpacket) size = kMaxSubpacket;
  ZmodemBlockSize = size;
  if (size > kMaxWirePosition - state.offset)
    size = static_cast<int32_t>(kMaxWirePosition - state.offset);

  if (readPosition != state.offset) {
    if (fseeko(state.file, static_cast<off_t>(state.offset), SEEK_SET) != 0) size = 0;
    readPosition = state.offset;
  }
  const size_t got =
      size > 0 ? std::fread(state.buffer, 1, static_cast<size_t>(size), state.file) : 0;
  state.blockLength = static_cast<int32_t>(got);
  readPosition += static_cast<int64_t>(got);
  if (got == 0 && std::ferror(state.file)) {
    ShowMessage(state, "Unable to read file: %s", UpperCase(state.fileName).c_str());
    state.status = ErrFileIo;
    EndTransfer(state);
    return true;
  }
  if (got == 0) {
    // The file ends before the size it was announced with: this is its end now, and
    // ZEOF follows at this position.
    ShowMessage(state, "File is shorter than announced");
    state.fileSize = state.offset;
  }
  state.offset += state.blockLength;
  state.windowUsed += state.blockLength;
  sentSinceError += state.blockLength;
  if (state.rxBufferSize > 0 && state.windowUsed >= state.rxBufferSize) return true;
  if (state.rxBufferSize == 0 && (state.rxCaps & CANOVIO) == 0) return true;
  return state.offset >= state.fileSize;
}

// Discards what is still queued for the line (on a tty, kilobytes of data that the
// receiver would only drop). A driver that cannot answers "unsupported"; that is
// not an error of the transfer.
void DiscardQueuedOutput(TransferState& state) {
  Port* port = state.port;
  const int32_t saved = port->status;
  port->FlushTx();
  port->status = saved;
}

// Ends the frame at once for the receiver's answer. Gathered subpackets are not sent:
// the frame ends where the data sent so far ends. A receiver that speaks in the
// middle of a frame has nearly always found damage and asks for a resend, so what
// the line still holds is discarded too; if it was not that, the receiver finds the
// gap by its check and asks for the data again.
void EndFrameEarly(TransferState& state) {
  TakeBackQueuedData(state);
  DiscardQueuedOutput(state);
  WriteDataSubpacket(state, 0, ZCRCE);
}

// Looks at what the receiver sent while data is going out; true when the frame must
// stop. Only bytes already waiting are looked at: the stream is never held up.
bool CheckInterrupt(TransferState& state) {
  LookAhead& ring = ZmodemLookAhead();
  for (;;) {
    if (ring.Buffered() == 0) {
      if (RxEmpty(state.port) != 0) return false;
      if (ring.Fill(state, 4000) <= 0) return false;
    }
    // A CAN stays in the ring: it may be the first of a remote cancel, and the
    // header search that follows must count all of them (five end the transfer).
    int32_t run = 0;
    const uint8_t c = *ring.Peek(run);
    if (c == CAN) {
      EndFrameEarly(state);
      return true;
    }
    ring.Skip(1);
    if (c == XON || c == XOFF) continue;
    if (c == ZPAD || state.lastChar > kInterruptGarbage) {
      EndFrameEarly(state);
      return true;
    }
    state.lastChar += 2;
  }
}

// One ZDATA frame: the header, then subpackets up to the one that ends with ZCRCW.
void SendDataFrame(TransferState& state) {
  state.lastChar = 0;
  if (CheckInterrupt(state)) return;
  state.windowUsed = 0;
  frameStart = state.offset;
  WriteBinaryHeader(state, ZDATA, PositionData(state.offset));
  if (state.status < 0) return;
  for (;;) {
    // An abort has sent its cancel already: what is gathered is not sent after it.
    if (PollTransfer(state)) return DropQueuedData();
    bool last = NextBlock(state);
    if (state.status < 0) return DropQueuedData();
    if (state.resending) {
      // Every subpacket waits for an acknowledgement until a ZACK clears this.
      state.goodRun = 0;
      last = true;
    } else if (last) {
      ShowMessage(state, "Transfer complete; waiting for EOF confirmation");
    }
    QueueDataSubpacket(state, state.blockLength, last ? ZCRCW : ZCRCG);
    if (last || BatchFull()) {
      // The receiver's answer is looked for before data goes to the line (on a line
      // that makes writes wait, before every subpacket, and again whenever it arrives
      // while the line has no room); what it interrupts is taken back unsent.
      if (CheckInterrupt(state)) return;
      while (SendQueuedDataWatching(state) == 1) {
        if (CheckInterrupt(state)) return;
      }
    }
    if (state.status < 0) return DropQueuedData();
    ++state.blockNumber;
    if (state.goodRun < kGoodRunCap) ++state.goodRun;
    if (last) return;
  }
}

// A ZRPOS: resend from the position asked for, with smaller subpackets. What is
// still queued for the line (on a tty, kilobytes of data the receiver will only
// drop) is discarded first, so the resent data follows the request at once.
void Reposition(TransferState& state) {
  DropQueuedData();
  DiscardQueuedOutput(state);
  NoteError();
  resendStartMs = NowMs();
  state.offset = HeaderPosition(state);
  state.confirmed = state.offset;
  ShowMessage(state, "Resending from %lld", static_cast<long long>(state.offset));
  state.resending = 1;
  state.goodRun = 0;
  ZmodemBlockSize = ZmodemBlockSize == 256 ? 128 : ZmodemBlockSize == 128 ? 64 : 256;
}

// Reads the receiver's answer to a frame; false when the file has failed.
bool AwaitDataAnswer(TransferState& state) {
  // A resend whose header the line damaged draws no answer at all: the receiver only
  // sees garbage and waits in silence, as the sender does, for ten seconds. Once a
  // resend has been answered (so the round trip is known), a later one that gets no
  // word for several round trips goes again (an error, so that a receiver
  // that never answers still ends the transfer); a receiver that did get it asks for
  // its own position, and the sender moves there.
  if (state.resending && resendAnswerMs >= 0 &&
      !MoreArrivesWithin(state, std::max(kResendAnswerMs, 4 * resendAnswerMs))) {
    if (state.status < 0) return false;
    CountError(state);
    if (state.status < 0) return false;
    ShowMessage(state, "No answer; resending from %lld", static_cast<long long>(frameStart));
    state.offset = frameStart;
    return true;
  }
  for (;;) {
    switch (ReadHeader(state, false)) {
      case ZRINIT:
      case ZSKIP: state.status = ErrCancelled; return false;
      case ZACK:
        if (state.resending) resendAnswerMs = NowMs() - resendStartMs;
        state.errorCount = 0;
        state.resending = 0;
        state.confirmed = HeaderPosition(state);
        return true;
      case ZRPOS:
        // Each request to resend is a bad subpacket at the receiver: count it, so
        // that a receiver that never gets good data cannot keep the sender forever.
        CountError(state);
        if (state.status < 0) return false;
        if (PositionBeyondFile(state)) continue;  // wait for a request that can be met
        Reposition(state);
        return true;
      default:
        if (state.status < 0) return false;
    }
  }
}

enum class EofAnswer { Done, Resend, Failed };

// Sends ZEOF until the receiver shows it has taken the file (its next ZRINIT, or a
// ZSKIP) or asks for data again (ZRPOS). Moving on to the next file on any other
// answer would let a receiver still waiting for this file's end take the next file's
// data for this one.
EofAnswer EndOfFile(TransferState& state) {
  for (;;) {
    WriteBinaryHeader(state, ZEOF, PositionData(state.offset));
    if (state.status < 0) return EofAnswer::Failed;
    int32_t type;
    int32_t lateAcks = 0;
    do {
      type = ReadHeader(state, true);
      if (state.status < 0) return EofAnswer::Failed;
      // A late acknowledgement of the last data is passed over; a stream of them is
      // an error, as any other answer would be.
    } while (type == ZACK && ++lateAcks < kLateAcks);
    if (type == ZRINIT || type == ZSKIP) {
      state.confirmed = state.offset;
      return EofAnswer::Done;
    }
    if (type == ZRPOS) {
      // As in the data: each request to resend counts, so that a receiver that keeps
      // asking cannot hold the sender forever.
      CountError(state);
      if (state.status < 0) return EofAnswer::Failed;
      if (!PositionBeyondFile(state)) {
        Reposition(state);
        return EofAnswer::Resend;
      }
      continue;
    }
    if (type >= 0) CountError(state);  // a failed attempt has been counted already
    if (state.status < 0) return EofAnswer::Failed;
  }
}

// The data of one file, from `offset` (which the receiver chose) to ZEOF. A file with
// nothing left to send goes straight to ZEOF.
void SendFileBody(TransferState& state) {
  for (;;) {
    while (state.offset < state.fileSize) {
      SendDataFrame(state);
      if (state.status < 0 || !AwaitDataAnswer(state)) return;
    }
    if (EndOfFile(state) != EofAnswer::Resend) return;
  }
}

void FinishBatch(TransferState& state) {
  for (;;) {
    WriteHexHeader(state, ZFIN, kZero);
    if (state.status < 0) {
      ShowMessage(state, "Error ending Zmodem transfer");
      break;
    }
    if (ReadHeader(state, false) == ZFIN || state.status < 0) break;
    CountError(state);
    if (state.status < 0) break;
  }
  SendByte(state, 'O');
  SendByte(state, 'O');
}

}  // namespace
}  // namespace zmodem

void ZmodemSendBatch(TransferState& state) {
  using namespace zmodem;
  state.fileName = "<none>";
  state.sending = 1;
  state.fileTime = -1;
  state.goodRun = 0;
  ZmodemBlockSize = 256;
  sentSinceError = 0;
  errorGap = 0;
  resendAnswerMs = -1;
  DropQueuedData();
  if (!StartTransfer(state)) return;
  if (Synchronize(state)) {
    while (NextZmodemFile(state)) {
      if (SendFileHeader(state) == 1) SendFileBody(state);
      if (state.fileDone) state.fileDone(&state);
      if (state.status < 0) break;
      ShowMessage(state, "File transfer successful");
      if (state.file) std::fclose(state.file);
      state.file = nullptr;
    }
  }
  if (state.status >= 0) FinishBatch(state);
  EndTransfer(state);
  if (state.status == 0 && state.filesDone == 0) state.status = ErrNothingSent;
}

}  // namespace xfer
