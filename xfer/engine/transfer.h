// The transfer record, option tags, status codes, callbacks and global hooks of the
// protocol engine. One call of an entry point (entry_points.h) is one transfer; its
// TransferState lives in that call's frame.
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "xfer/port/port.h"

namespace xfer {

class SendList;
struct TransferState;

// Option tags: a list of int32 ending in 0. OptAbortKey and OptResponseTimeout take
// the following integer as their value.
enum OptionTag : int32_t {
  OptOneK = 1001,
  OptKeepPaths = 1005,
  OptWatchCarrier = 1006,
  OptAbortKey = 1007,
  OptChecksum = 1008,
  OptListFlag = 1009,
  OptStreaming = 1011,
  OptAppend = 1013,
  OptHoldWrites = 1014,
  OptResponseTimeout = 1015,
  OptReturnStatus = 1016,
};
using OptionList = std::initializer_list<int32_t>;

// Status codes kept in `status` and returned by the entry points.
enum TransferStatusCode : int32_t {
  ErrBadOption = -7,
  ErrAborted = -16,  // SendBuffer / LookAhead Fill: the transfer was aborted meanwhile
  ErrSubpacketTooLong = -31,
  ErrNoMemory = -601,
  ErrOpenFailed = -602,
  ErrSendRequest = -603,
  ErrSendAck = -604,
  ErrUserAbort = -605,
  ErrCancelled = -606,
  ErrFileIo = -607,
  ErrNoResponse = -608,
  ErrTooManyErrors = -610,
  ErrSendBlock = -612,
  ErrSendEot = -613,
  ErrOutputStalled = -615,
  ErrCarrierLost = -618,
  ErrNothingSent = -619,
  ErrDuplicate = -650,
};

// ProtocolKind: the engine's protocol selector.
enum ProtocolKind : uint8_t {
  KindXmodem = 0,
  KindXmodem1k = 1,
  KindYmodem = 2,
  KindXmodem1kG = 3,
  KindYmodemG = 4,
  KindZmodem = 7,
};

using MessageFn = void (*)(const char* text);
using ProgressFn = void (*)(TransferState* state);
using FileDoneFn = void (*)(TransferState* state);

struct TransferState {
  SendList* sendList = nullptr;
  std::string fileName;
  int32_t blockNumber = 0;
  int64_t offset = 0;  // 64-bit inside the program; the ZMODEM wire carries 32 bits
  int64_t fileSize = 0;
  int64_t fileTime = -1;  // seconds since 1970 (local time taken as UTC); -1 none
  MessageFn message = nullptr;
  ProgressFn progress = nullptr;
  FileDoneFn fileDone = nullptr;
  uint8_t* buffer = nullptr;  // block buffer, allocated by StartTransfer
  std::FILE* file = nullptr;
  Port* port = nullptr;
  int32_t abortKey = 27;
  int32_t filesDone = 0;
  int32_t status = 0;
  int32_t blockLength = 0;
  uint16_t blockCheck = 0;
  int32_t wireBlock = 0;
  int32_t watchCarrier = 0;
  int32_t totalErrors = 0;
  int32_t errorCount = 0;
  uint8_t protocol = KindXmodem;
  uint8_t sending = 0;
  uint8_t stripPath = 0;
  int32_t responseTimeout = 0;  // X/Y senders: ms per answer; ZMODEM: CAN count
  int32_t lastChar = 0;         // X/Y: last control byte; ZMODEM: garbage count
  uint8_t useCrc = 0;           // X/Y: 1 CRC-16, 0 checksum
  int32_t rxCaps = 0;           // ZMODEM: receiver's ZF0 capability flags
  int32_t oneK = 0;
  int32_t resending = 0;
  int32_t rxBufferSize = 0;
  int32_t windowUsed = 0;
  std::array<uint8_t, 4> hdrData{};
  int32_t hdrFormat = 0;
  int32_t appendMode = 0;
  int32_t holdWrites = 0;
  int32_t goodRun = 0;
  int32_t returnStatus = 0;  // OptReturnStatus was given
  // ZMODEM sender: the position the receiver last confirmed (its ZRPOS or ZACK, or
  // the whole file once it has answered ZEOF). Bytes beyond it may never have arrived.
  int64_t confirmed = 0;
  // ZMODEM receiver: before a file is resumed at `offset` or skipped as already there,
  // the open hook asks for the bytes on disk to be checked against the sender's file:
  // how many (-1: nothing to check) and their CRC-32. When the sender's CRC of the same
  // bytes differs, the file is another one and is received under a new name.
  int64_t verifyLength = -1;
  uint32_t verifyCrc = 0;
};

// Global hooks, one set for the process, each with a setter. Passing null to a setter
// puts the default back. The idle hook belongs to the port (port.h).
using FileOpenHookFn = std::FILE* (*)(TransferState* state, const char* name, const char* mode);
using AbortCheckFn = int32_t (*)(TransferState* state);

extern FileOpenHookFn FileOpenHook;
extern AbortCheckFn AbortCheck;
void SetFileOpenHook(FileOpenHookFn hook);
void SetAbortCheck(AbortCheckFn hook);

std::FILE* DefaultFileOpen(TransferState* state, const char* name, const char* mode);
int32_t DefaultAbortCheck(TransferState* state);  // console key, then carrier

// Set by the engine when a file is opened (and at set-up); the front end's progress
// callback redraws the file fields and clears it.
extern int FileChanged;

}  // namespace xfer
