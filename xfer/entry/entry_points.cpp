// The eight entry points: each fills a TransferState from its fixed arguments and
// defaults, walks its option tags into it, creates the send list of a sender, runs
// the protocol and turns the outcome into its result.
#include "xfer/entry/entry_points.h"

#include "xfer/engine/sendlist.h"
#include "xfer/engine/services.h"
#include "xfer/zmodem/zmodem.h"

namespace xfer {
namespace {

enum class Entry {
  XmodemReceive,
  XmodemSend,
  Xmodem1kReceive,
  Xmodem1kSend,
  YmodemReceive,
  YmodemSend,
  ZmodemReceive,
  ZmodemSend,
};

// Which tags each entry point accepts beyond those every entry point takes.
bool Accepts(Entry entry, int32_t tag) {
  switch (tag) {
    case OptOneK:
    case OptWatchCarrier:
    case OptAbortKey:
    case OptReturnStatus: return true;
    case OptKeepPaths:
      return entry == Entry::YmodemReceive || entry == Entry::YmodemSend ||
             entry == Entry::ZmodemReceive || entry == Entry::ZmodemSend;
    case OptChecksum: return entry == Entry::XmodemReceive || entry == Entry::XmodemSend;
    case OptListFlag: return entry == Entry::YmodemSend || entry == Entry::ZmodemSend;
    case OptStreaming:
      return entry == Entry::Xmodem1kReceive || entry == Entry::Xmodem1kSend ||
             entry == Entry::YmodemReceive || entry == Entry::YmodemSend;
    case OptAppend:
    case OptHoldWrites: return entry == Entry::ZmodemReceive;
    case OptResponseTimeout:
      return entry == Entry::XmodemSend || entry == Entry::Xmodem1kSend ||
             entry == Entry::YmodemSend;
    default: return false;
  }
}

bool IsSender(Entry e) {
  return e == Entry::XmodemSend || e == Entry::Xmodem1kSend || e == Entry::YmodemSend ||
         e == Entry::ZmodemSend;
}
bool IsXmodem(Entry e) {
  return e == Entry::XmodemReceive || e == Entry::XmodemSend || e == Entry::Xmodem1kReceive ||
         e == Entry::Xmodem1kSend;
}
bool IsZmodemEntry(Entry e) { return e == Entry::ZmodemReceive || e == Entry::ZmodemSend; }

uint8_t KindOf(Entry e) {
  switch (e) {
    case Entry::XmodemReceive:
    case Entry::XmodemSend: return KindXmodem;
    case Entry::Xmodem1kReceive:
    case Entry::Xmodem1kSend: return KindXmodem1k;
    case Entry::YmodemReceive:
    case Entry::YmodemSend: return KindYmodem;
    default: return KindZmodem;
  }
}

// Walks the tags into the state; false for a tag this entry point does not take.
bool ReadOptions(Entry entry, OptionList options, TransferState& state, int32_t& listFlag) {
  for (auto it = options.begin(); it != options.end() && *it != 0; ++it) {
    const int32_t tag = *it;
    if (!Accepts(entry, tag)) return false;
    switch (tag) {
      case OptOneK:
        if (entry == Entry::YmodemSend) state.oneK = 1;
        break;
      case OptKeepPaths: state.stripPath = 0; break;
      case OptWatchCarrier: state.watchCarrier = 1; break;
      case OptAbortKey:
      case OptResponseTimeout:
        if (++it == options.end()) return false;
        (tag == OptAbortKey ? state.abortKey : state.responseTimeout) = *it;
        break;
      case OptChecksum: state.useCrc = 0; break;
      case OptListFlag:
        if (entry == Entry::ZmodemSend) listFlag = 1;
        break;
      case OptStreaming:
        state.protocol = (state.protocol == KindXmodem1k) ? KindXmodem1kG : KindYmodemG;
        break;
      case OptAppend: state.appendMode = 1; break;
      case OptHoldWrites: state.holdWrites = 1; break;
      case OptReturnStatus: state.returnStatus = 1; break;
    }
  }
  return true;
}

// XMODEM and YMODEM bodies are not part of this build yet: the entry points accept
// their options and state, then report that the protocol is not available.
void RunUnavailable(TransferState& state) {
  ShowMessage(state, "Xmodem/Ymodem is not available in this version");
  state.status = ErrCancelled;
  if (state.sendList != nullptr) {
    Destroy(state.sendList);
    state.sendList = nullptr;
  }
}

int32_t Run(Entry entry, Port* port, const char* name, MessageFn message, ProgressFn progress,
            FileDoneFn fileDone, OptionList options) {
  TransferState state;
  state.port = port;
  state.message = message;
  state.progress = progress;
  state.fileDone = fileDone;
  state.protocol = KindOf(entry);
  state.sending = IsSender(entry) ? 1 : 0;
  state.abortKey = 27;
  state.watchCarrier = 0;
  if (!IsZmodemEntry(entry)) state.useCrc = 1;
  if (!IsXmodem(entry)) state.stripPath = 1;
  if (IsSender(entry) && !IsZmodemEntry(entry)) state.responseTimeout = 10000;
  state.fileSize = 0;
  state.fileTime = IsXmodem(entry) ? -1 : 0;
  if (!IsSender(entry) && IsXmodem(entry) && name != nullptr) state.fileName = name;

  int32_t listFlag = 0;
  if (!ReadOptions(entry, options, state, listFlag)) return ErrBadOption;

  if (IsSender(entry)) {
    state.sendList = OpenSendList(name != nullptr ? name : "", listFlag);
    if (state.sendList == nullptr) {
      state.status = ErrNoMemory;
      return state.status;
    }
  }

  if (IsZmodemEntry(entry)) {
    if (state.sending) {
      ZmodemSendBatch(state);
    } else {
      ZmodemReceiveBatch(state);
    }
  } else {
    RunUnavailable(state);
  }

  if (state.returnStatus || state.status != 0) return state.status;
  return state.filesDone;
}

}  // namespace

int32_t XmodemReceive(Port* port, const char* fileName, MessageFn message, ProgressFn progress,
                      FileDoneFn fileDone, OptionList options) {
  return Run(Entry::XmodemReceive, port, fileName, message, progress, fileDone, options);
}
int32_t XmodemSend(Port* port, const char* fileSpec, MessageFn message, ProgressFn progress,
                   FileDoneFn fileDone, OptionList options) {
  return Run(Entry::XmodemSend, port, fileSpec, message, progress, fileDone, options);
}
int32_t Xmodem1kReceive(Port* port, const char* fileName, MessageFn message, ProgressFn progress,
                        FileDoneFn fileDone, OptionList options) {
  return Run(Entry::Xmodem1kReceive, port, fileName, message, progress, fileDone, options);
}
int32_t Xmodem1kSend(Port* port, const char* fileSpec, MessageFn message, ProgressFn progress,
                     FileDoneFn fileDone, OptionList options) {
  return Run(Entry::Xmodem1kSend, port, fileSpec, message, progress, fileDone, options);
}
int32_t YmodemReceive(Port* port, MessageFn message, ProgressFn progress, FileDoneFn fileDone,
                      OptionList options) {
  return Run(Entry::YmodemReceive, port, nullptr, message, progress, fileDone, options);
}
int32_t YmodemSend(Port* port, const char* fileSpec, MessageFn message, ProgressFn progress,
                   FileDoneFn fileDone, OptionList options) {
  return Run(Entry::YmodemSend, port, fileSpec, message, progress, fileDone, options);
}
int32_t ZmodemReceive(Port* port, MessageFn message, ProgressFn progress, FileDoneFn fileDone,
                      OptionList options) {
  return Run(Entry::ZmodemReceive, port, nullptr, message, progress, fileDone, options);
}
int32_t ZmodemSend(Port* port, const char* fileSpec, MessageFn message, ProgressFn progress,
                   FileDoneFn fileDone, OptionList options) {
  return Run(Entry::ZmodemSend, port, fileSpec, message, progress, fileDone, options);
}

}  // namespace xfer
