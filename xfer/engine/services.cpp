// Set-up, polling, clean-up, file opening, messages and sending with stall handling.
#include "xfer/engine/services.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/files.h"
#include "xfer/engine/sendlist.h"

namespace xfer {
namespace {

constexpr int32_t kZmodemBufferSize = 8192;
constexpr int32_t kBlockBufferSize = 1024;
constexpr int32_t kSendByteStallMs = 30000;
constexpr int32_t kSendBufferStallMs = 60000;
constexpr size_t kMessageMax = 83;

bool IsZmodem(const TransferState& state) { return state.protocol == KindZmodem; }

int32_t Deadline(int32_t ms) {
  return static_cast<int32_t>(static_cast<uint32_t>(NowMs()) + static_cast<uint32_t>(ms));
}

bool CarrierPresent(Port* port) {
  // A failing carrier test counts as carrier present.
  return Carrier(port) != 0;
}

// Waits while output is still queued and the carrier holds, at most `limitMs`.
void WaitOutputDrained(TransferState& state, int32_t limitMs, int32_t stepMs) {
  const int32_t end = Deadline(limitMs);
  while (state.port->TxCount() > 0 && CarrierPresent(state.port) && !TimeReached(NowMs(), end)) {
    (void)WaitMs(state.port, stepMs);
  }
}

// "Unable to open file: NAME: reason". The reason is what the user needs, so when
// the line would be cut at the box edge the name gives way (its directory part
// first), never the reason.
void ShowOpenFailure(TransferState& state, int error) {
  constexpr size_t kShown = 71;  // a message line shows 71 characters after "- "
  const std::string reason = error != 0 ? std::strerror(error) : "cannot be opened";
  std::string name = platform::ToUpperAscii(state.fileName);
  const size_t fixed = std::strlen("Unable to open file: ") + 2 + reason.size();
  if (fixed + name.size() > kShown) name = BaseName(name.c_str());
  if (fixed + name.size() > kShown) name.resize(kShown > fixed ? kShown - fixed : 0);
  ShowMessage(state, "Unable to open file: %s: %s", name.c_str(), reason.c_str());
}

// The transfer file is read or written in pieces of a subpacket or a block. A
// stream buffer of 128 KiB (instead of the usual 4 KiB) turns those into one system
// call per 128 KiB. One transfer file is open at a time, so one buffer serves them
// all; the stream is fresh from the open hook, as setvbuf requires.
void GiveLargeBuffer(std::FILE* file) {
  static char buffer[1 << 17];
  std::setvbuf(file, buffer, _IOFBF, sizeof buffer);
}

}  // namespace

const std::array<uint8_t, 20> CancelSequence = {24, 24, 24, 24, 24, 24, 24, 24, 24, 24,
                                                8,  8,  8,  8,  8,  8,  8,  8,  8,  8};

bool StartTransfer(TransferState& state) {
  state.status = 0;
  state.totalErrors = 0;
  state.errorCount = 0;
  state.filesDone = 0;
  state.file = nullptr;
  state.wireBlock = -1;
  state.blockLength = -1;
  state.blockNumber = 1;
  state.offset = -1;
  FileChanged = 1;

  const int32_t size = IsZmodem(state) ? kZmodemBufferSize : kBlockBufferSize;
  state.buffer = new (std::nothrow) uint8_t[size]();
  if (state.buffer == nullptr) {
    ShowMessage(state, "Not enough memory for protocol execution!");
    state.status = ErrNoMemory;
    EndTransfer(state);
    return false;
  }
  state.lastChar = -1;
  if (IsZmodem(state)) state.responseTimeout = -1;
  state.port->status = 0;
  return !PollTransfer(state);
}

bool PollTransfer(TransferState& state) {
  if (state.progress != nullptr) state.progress(&state);
  if (state.status < 0) return false;
  const int32_t r = AbortCheck(&state);
  if (r == 0) return false;
  state.status = r;
  if (r != ErrCarrierLost) ShowMessage(state, "ESC pressed; aborting transfer");
  EndTransfer(state);
  return true;
}

void EndTransfer(TransferState& state) {
  if (state.file != nullptr) (void)CloseAndStampFile(state);

  if (state.status != 0 && state.port != nullptr && CarrierPresent(state.port)) {
    if (!IsZmodem(state)) {
      (void)SendBuffer(state, CancelSequence.data(), static_cast<int32_t>(CancelSequence.size()));
      WaitOutputDrained(state, 3000, 2);
    } else if (state.buffer != nullptr) {
      for (int i = 0; i < 10; ++i) (void)SendByte(state, 24);
      WaitOutputDrained(state, 6000, 2);
    }
    // The remote may still be sending: let it run out, then drop what came.
    (void)WaitMs(state.port, 1000);
    while (state.port->RxCount() > 0) {
      if (state.port->ReadChar() < 0) break;
    }
  }

  delete[] state.buffer;
  state.buffer = nullptr;
  if (state.sendList != nullptr) {
    Destroy(state.sendList);
    state.sendList = nullptr;
  }
}

bool OpenTransferFile(TransferState& state) {
  state.offset = 0;
  if (state.sending) {
    if (state.sendList != nullptr) state.fileName = state.sendList->name;
    state.file = FileOpenHook(&state, state.fileName.c_str(), "rb");
  } else {
    FileChanged = 1;
    const char* mode = (IsZmodem(state) && state.appendMode) ? "ab" : "wb";
    state.file = FileOpenHook(&state, state.fileName.c_str(), mode);
  }

  const int openError = errno;
  if (state.file != nullptr) {
    GiveLargeBuffer(state.file);
    FileChanged = 1;
    state.filesDone += 1;
    if (state.sending && state.sendList != nullptr) state.fileSize = state.sendList->size;
    return !PollTransfer(state);
  }
  if (state.status == ErrDuplicate) {
    ShowMessage(state, "Duplicate file already exists");
    return true;
  }
  state.status = ErrOpenFailed;
  ShowOpenFailure(state, openError);
  // The file is logged as failed: software reading the log learns of it.
  if (state.fileDone != nullptr) state.fileDone(&state);
  EndTransfer(state);
  return false;
}

void ShowMessage(TransferState& state, const char* format, ...) {
  if (state.message == nullptr) return;
  char text[kMessageMax + 1];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);  // cuts at 83 characters
  va_end(args);
  state.message(text);
}

int32_t SendByte(TransferState& state, uint8_t byte) {
  const int32_t remembered = state.port->status;
  const int32_t deadline = Deadline(kSendByteStallMs);
  for (;;) {
    const int32_t r = state.port->WriteChar(byte);
    if (r == 0) return 0;
    if (r == PortErrShortWrite) {
      if (TimeReached(NowMs(), deadline)) {
        ShowMessage(state, "Remote exerting flow control; can't send buffer.");
        state.status = ErrOutputStalled;
        return r;
      }
      state.port->status = remembered;
    } else {
      ShowMessage(state, "Unable to flush output buffer");
      state.status = ErrOutputStalled;
      return r;
    }
    if (PollTransfer(state)) return state.status;
    const int32_t idle = IdleFn(state.port);
    if (idle < 0) {
      state.status = ErrOutputStalled;
      return idle;
    }
  }
}

int32_t SendBuffer(TransferState& state, const uint8_t* bytes, int32_t length) {
  if (PollTransfer(state)) return ErrAborted;
  const int32_t remembered = state.port->status;
  const int32_t deadline = Deadline(kSendBufferStallMs);
  int32_t total = 0;
  for (;;) {
    const int32_t r = state.port->WriteBlock(bytes, length);
    const int32_t moved = state.port->count;
    total += moved;
    bytes += moved;
    length -= moved;
    state.port->count = total;
    if (r == PortErrShortWrite) {
      if (TimeReached(NowMs(), deadline)) {
        ShowMessage(state, "Remote not responding; can't send buffer");
        state.status = ErrSendBlock;
        return r;
      }
      state.port->status = remembered;
    } else if (r < 0) {
      ShowMessage(state, "Unable to flush output buffer");
      state.status = ErrSendBlock;
      return r;
    }
    if (length <= 0) return 0;
    if (PollTransfer(state)) return ErrAborted;
    const int32_t idle = IdleFn(state.port);
    if (idle < 0) {
      state.status = ErrOutputStalled;
      return idle;
    }
  }
}

bool WaitQuiet(TransferState& state) {
  for (;;) {
    if (PollTransfer(state)) return false;
    while (state.port->ReadChar() >= 0) {
    }
    if (ReadCharTimeout(state.port, 1000) < 0) return true;
  }
}

const char* BaseName(const char* name) {
  const char* cut = nullptr;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/') cut = p;
  }
  if (cut == nullptr) cut = std::strrchr(name, ':');
  return cut != nullptr ? cut + 1 : name;
}

// ---- LookAhead -------------------------------------------------------------------

LookAhead::LookAhead(int32_t areaSize, int32_t wrapAt, bool checksAbort, int32_t maxRead)
    : areaSize_(areaSize), wrapAt_(wrapAt), checksAbort_(checksAbort), maxRead_(maxRead) {
  // Room for the largest read past the wrap threshold (and past the stated size).
  if (areaSize_ < wrapAt_ + maxRead_) areaSize_ = wrapAt_ + maxRead_;
  area_.reset(new uint8_t[areaSize_]());
}

void LookAhead::Reset() {
  std::memset(area_.get(), 0, static_cast<size_t>(areaSize_));
  readPos_ = writePos_ = wrapMark_ = count_ = 0;
  portDrained_ = false;
}

void LookAhead::Append(const uint8_t* bytes, int32_t count) {
  std::memcpy(area_.get() + writePos_, bytes, static_cast<size_t>(count));
  writePos_ += count;
  count_ += count;
  if (writePos_ > wrapAt_) {
    wrapMark_ = writePos_;
    writePos_ = 0;
  }
}

int32_t LookAhead::Room() const {
  // Behind a wrap the writer may come up to the reader, but not past the threshold:
  // the wrap mark is still in use. Otherwise it may use the rest of the area.
  if (wrapMark_ != 0) {
    const int32_t limit = readPos_ - 1 < wrapAt_ ? readPos_ - 1 : wrapAt_;
    return limit - writePos_;
  }
  return areaSize_ - writePos_;
}

int32_t LookAhead::ReadPort(TransferState& state, int32_t wanted) {
  if (count_ == 0) readPos_ = writePos_ = 0;  // empty: start again at the front
  int32_t n = wanted < maxRead_ ? wanted : maxRead_;
  const int32_t room = Room();
  if (n > room) n = room;
  if (n <= 0) return 0;
  (void)state.port->ReadBlock(area_.get() + writePos_, n);
  const int32_t got = state.port->count;
  portDrained_ = got < n;
  if (got <= 0) return 0;
  writePos_ += got;
  count_ += got;
  if (writePos_ > wrapAt_) {
    wrapMark_ = writePos_;
    writePos_ = 0;
  }
  return got;
}

int32_t LookAhead::TakeByte() {
  const uint8_t byte = area_[readPos_++];
  --count_;
  if (wrapMark_ != 0 && readPos_ >= wrapMark_) {
    readPos_ = 0;
    wrapMark_ = 0;
  }
  return byte;
}

int32_t LookAhead::Get(TransferState& state, int32_t ms) {
  if (count_ > 0) return TakeByte();
  // Empty: one byte straight from the port, never more. Headers are read this way,
  // and a receiver that starts a new exchange empties the ring (Reset); bytes read
  // ahead here would be lost then (a file header sent right behind another header).
  return ReadCharTimeout(state.port, ms);
}

int32_t LookAhead::Fill(TransferState& state, int32_t wanted) {
  if (checksAbort_ && PollTransfer(state)) return ErrAborted;
  // A non-blocking read of what is waiting answers "nothing" at once, as asking for
  // the count first would, with one system call less.
  return ReadPort(state, wanted);
}

LookAhead& XmodemLookAhead() {
  static LookAhead ring(6000, 4000, false);
  return ring;
}

LookAhead& ZmodemLookAhead() {
  // Larger than the classic 17000/14000 ring with 1024-byte reads, so that a fast line
  // costs one read per 32 KiB instead of one per KiB; readers still refill only when
  // fewer than 1500 bytes are left, so the unread bytes never come near the size.
  static LookAhead ring(98304, 65536, true, 32768);
  return ring;
}

}  // namespace xfer
