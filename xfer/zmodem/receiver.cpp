// The ZMODEM receiver: invites the sender with ZRINIT, takes each file announced by
// ZFILE, opens it through the engine's file-open hook (which decides the final path,
// resume point and duplicates), asks for the data with ZRPOS, writes the data
// subpackets and answers ZFIN at the end of the batch.
//
// The received name is passed to the open hook as it came (without its directory
// part unless paths are kept, then cut to 143 characters): naming and the safety of
// the path are the hook's job; this file never builds a path.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "xfer/engine/sendlist.h"
#include "xfer/engine/services.h"
#include "xfer/zmodem/frame.h"
#include "xfer/zmodem/zmodem.h"

namespace xfer::zmodem {
namespace {

constexpr HeaderData kZero{};
// Buffer length 0 (stream without pause); CANFDX, CANOVIO, CANBRK and CANFC32.
constexpr HeaderData kReceiverInit{0, 0, 0, CANFDX | CANOVIO | CANBRK | CANFC32};
constexpr size_t kNameMax = 143;
constexpr int32_t kHoldOffMs = 70;

void CountError(TransferState& state) {
  ++state.totalErrors;
  if (++state.errorCount >= 10 && state.status >= 0) state.status = ErrTooManyErrors;
}

// Waits for ZFILE, answering ZSINIT and ZFIN on the way; true with the file
// information subpacket in `buffer`.
bool GetFileName(TransferState& state) {
  for (;;) {
    ZmodemLookAhead().Reset();
    ShowMessage(state, "Synchronizing with remote system");
    WriteHexHeader(state, ZRINIT, kReceiverInit);
    if (state.status < 0) {
      ShowMessage(state, "Remote not responding to initialization");
      return false;
    }
    switch (ReadHeader(state, true)) {
      case ZSINIT:
        if (ReadDataSubpacket(state) >= 0) {
          ShowMessage(state, "GetFileName: good ZSINIT");
          WriteHexHeader(state, ZACK, kZero);
        } else {
          ShowMessage(state, "GetFileName: ZSINIT + bad packet");
          CountError(state);
        }
        break;
      case ZFILE:
        if (ReadDataSubpacket(state) >= 0) return true;
        break;  // a damaged file header: ZRINIT again brings it back
      case ZRQINIT:
        // A sender that started before us (or at the same moment) asks for our
        // ZRINIT: the next pass sends it. Every sender starts this way, so it is no
        // error in the figures; one that never stops asking still runs out of tries.
        if (++state.errorCount >= 10 && state.status >= 0) state.status = ErrTooManyErrors;
        break;
      case ZFIN:
        WriteHexHeader(state, ZFIN, kZero);
        // The sender's closing "OO"; their values do not matter.
        (void)ZmodemLookAhead().Get(state, 2000);
        (void)ZmodemLookAhead().Get(state, 500);
        return false;
      default: CountError(state);
    }
    if (state.status < 0) return false;
  }
}

// Takes the name, size and time from the file information in `buffer`. A size or
// time that did not come is 0 or -1, never a value left from the previous file.
void TakeFileInfo(TransferState& state, std::string& name) {
  const char* info = reinterpret_cast<const char*>(state.buffer);
  const size_t length = static_cast<size_t>(state.blockLength);
  const size_t nameLength = strnlen(info, length);
  // The directory part goes first and only then is the name cut: cut first, a long
  // directory part could leave one of its own components as the name.
  name.assign(info, nameLength);
  if (state.stripPath) name = BaseName(name.c_str());
  if (name.size() > kNameMax) name.resize(kNameMax);
  state.fileName = name;
  long long size = 0;
  unsigned long long time = 0;
  int found = 0;
  if (nameLength < length) {
    std::string text(info + nameLength + 1, length - nameLength - 1);
    found = std::sscanf(text.c_str(), "%lld %llo", &size, &time);
  }
  state.fileSize = found >= 1 && size > 0 ? size : 0;
  state.fileTime = found >= 2 ? LocalSecondsFromWireTime(static_cast<int64_t>(time)) : -1;
}

std::string UpperCase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Runs a disk operation, holding the remote off around it when asked to.
template <typename Operation>
bool WithHoldOff(TransferState& state, Operation operation) {
  if (!state.holdWrites) return operation();
  Port* port = state.port;
  const int32_t saved = port->status;
  port->HoldRemote(1);
  (void)WaitMs(port, kHoldOffMs);
  const bool ok = operation();
  port->HoldRemote(0);
  if (port->status == PortErrUnsupported || port->status == PortOk) port->status = saved;
  return ok;
}

// A failed disk operation, with the system's reason when there is one (a full disk,
// a read-only file system).
void FailWrite(TransferState& state, const char* text, int error = 0) {
  if (error != 0) {
    ShowMessage(state, "%s: %s", text, std::strerror(error));
  } else {
    ShowMessage(state, "%s", text);
  }
  state.status = ErrFileIo;
  EndTransfer(state);
}

// Asks again for the data from `offset`, after clearing what is left of the stream
// the sender had already sent before it sees the request.
void RequestPosition(TransferState& state) {
  SendPosition(state, ZRPOS);
  if (state.status >= 0) SkipStaleData(state);
}

// Stores one good subpacket; false when the transfer has failed.
bool StoreSubpacket(TransferState& state) {
  const int32_t length = state.blockLength;
  if (state.offset + length > kMaxWirePosition) {
    FailWrite(state, "File exceeds 4 GiB; Zmodem cannot carry it");
    return false;
  }
  bool stored = WithHoldOff(state, [&] {
    return length == 0 ||
           std::fwrite(state.buffer, static_cast<size_t>(length), 1, state.file) == 1;
  });
  if (!stored) {
    FailWrite(state, "Unable to write to file", errno);
    return false;
  }
  state.offset += length;
  return true;
}

// The subpackets of one ZDATA frame. Returns 1 at the frame's end, 0 after a bad
// subpacket, -1 when the transfer has ended.
int32_t ReceiveFrame(TransferState& state) {
  for (;;) {
    if (PollTransfer(state)) return -1;
    int32_t f = ReadDataSubpacket(state);
    if (state.status < 0) return -1;
    if (f < 0) return 0;
    ++state.blockNumber;
    state.errorCount = 0;
    if (!StoreSubpacket(state)) return -1;
    if (f == ZCRCQ || f == ZCRCW) SendPosition(state, ZACK);
    if (f == ZCRCE || f == ZCRCW) return 1;
  }
}

// The data of one open file, until ZEOF at the right position or a failure.
void ReceiveFileData(TransferState& state) {
  SendPosition(state, ZRPOS);
  if (state.status < 0) {
    ShowMessage(state, "Buffer full; can't send ZRPOS");
    return;
  }
  bool lastBad = false;
  while (!PollTransfer(state)) {
    const int32_t type = ReadHeader(state, true);
    if (state.status < 0) {
      ShowMessage(state, "Fatal error on packet header");
      return;
    }
    if (type == ZDATA) {
      const int64_t position = HeaderPosition(state);
      if (position != state.offset) {
        ShowMessage(state, "Offset mismatch (%lld:%lld)", static_cast<long long>(state.offset),
                    static_cast<long long>(position));
        ShowMessage(state, "Resending ZRPOS to remote");
        RequestPosition(state);
        continue;
      }
      bool sought = WithHoldOff(state, [&] {
        return fseeko(state.file, static_cast<off_t>(state.offset), SEEK_SET) == 0;
      });
      if (!sought) {
        FailWrite(state, "Unable to seek in file");
        return;
      }
      ShowMessage(state, "Receiving file");
      const int32_t r = ReceiveFrame(state);
      if (r < 0) return;
      lastBad = r == 0;
      if (!lastBad) continue;
    } else if (type == ZEOF && HeaderPosition(state) == state.offset) {
      // Data still in the stream's buffer must reach the disk before the file
      // counts as received: a full disk shows here, not as a silent loss.
      if (std::fflush(state.file) != 0) FailWrite(state, "Unable to write to file", errno);
      return;
    } else if (type == ZEOF && !lastBad) {
      continue;  // an end for another position: wait for the next header
    }
    // A bad subpacket, an unexpected header or a failed header attempt. A failed
    // attempt has been counted by ReadHeader already: each is one error.
    if (type >= 0) {
      ++state.totalErrors;
      if (++state.errorCount >= 10) {
        state.status = ErrTooManyErrors;
        return;
      }
    }
    PurgeInput(state);
    RequestPosition(state);
  }
}

// Asks the sender for the CRC-32 of the first `length` bytes of its file (ZCRC)
// and compares it with that of the bytes on disk. A sender that does not answer with
// ZCRC after three requests cannot show it has the same file, so the file counts as
// another one.
bool SenderHasTheBytesOnDisk(TransferState& state, int64_t length) {
  constexpr int kAttempts = 3;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    WriteHexHeader(state, ZCRC, PositionData(length));
    if (state.status < 0) return false;
    const int32_t type = ReadHeader(state, true);
    if (state.status < 0) return false;
    if (type == ZCRC) {
      return static_cast<uint32_t>(HeaderPosition(state)) == state.verifyCrc;
    }
    // A file header sent again (the sender had not seen our answer yet, or ignores
    // ZCRC): its subpacket is taken and the question asked again.
    if (type == ZFILE) (void)ReadDataSubpacket(state);
  }
  return false;
}

// Resuming onto or skipping an existing file is right only when the sender has the
// same bytes; otherwise the file is received under a new name. False when the
// transfer has failed.
bool CheckExistingFile(TransferState& state, const std::string& name) {
  const int64_t length = state.verifyLength;
  state.verifyLength = -1;
  if (length < 0) return true;
  const int32_t before = state.status;
  state.status = 0;
  const bool same = SenderHasTheBytesOnDisk(state, length);
  if (state.status < 0) return false;
  if (same) {
    state.status = before;
    return true;
  }
  ShowMessage(state, "Existing file differs; receiving under a new name");
  if (state.file != nullptr) std::fclose(state.file);
  state.file = nullptr;
  state.offset = 0;
  FileChanged = 1;
  state.file = FileOpenHook(&state, name.c_str(), "nb");
  if (state.file != nullptr) return true;
  if (state.status == ErrDuplicate) {  // refused: skip it
    return true;
  }
  state.status = ErrOpenFailed;
  ShowMessage(state, "Unable to open file: %s", state.fileName.c_str());
  return false;
}

// Files of 4 GiB or more cannot be positioned with 32-bit ZMODEM offsets.
bool TooLargeForWire(TransferState& state) {
  if (state.fileSize <= kMaxWirePosition) return false;
  ShowMessage(state, "Skipping %s: 4 GiB or larger", UpperCase(state.fileName).c_str());
  return true;
}

}  // namespace
}  // namespace xfer::zmodem

namespace xfer {

void ZmodemReceiveBatch(TransferState& state) {
  using namespace zmodem;
  state.sending = 0;
  if (!StartTransfer(state)) return;
  std::string name;  // the received name, for one file
  while (GetFileName(state)) {
    TakeFileInfo(state, name);
    if (TooLargeForWire(state)) {
      WriteHexHeader(state, ZSKIP, kZero);
      state.fileName.clear();
      continue;
    }
    if (!OpenTransferFile(state)) break;
    if (!CheckExistingFile(state, name)) {
      if (state.fileDone) state.fileDone(&state);
      break;
    }
    if (state.status == ErrDuplicate) {
      WriteHexHeader(state, ZSKIP, kZero);
      state.status = 0;
      state.fileName.clear();
      continue;
    }
    ReceiveFileData(state);
    if (state.fileDone) state.fileDone(&state);
    if (state.status < 0) break;
    CloseAndStampFile(state);
    state.fileName.clear();
  }
  EndTransfer(state);
}

}  // namespace xfer
