// The eight entry points: each fills a TransferState from its fixed arguments and the
// defaults of its row in the table of protocols, walks its option tags into it,
// creates the send list of a sender, runs the protocol and turns the outcome into its
// result.
#include "xfer/entry/entry_points.h"

#include "xfer/engine/sendlist.h"
#include "xfer/engine/services.h"

namespace xfer {
namespace {

// Walks the tags into the state; false for a tag this entry point does not take.
bool ReadOptions(const EntryPairInfo& pair, OptionList options, TransferState& state,
                 int32_t& listFlag) {
  // Send and receive take different tag sets, so a tag that only a receiver accepts makes a send
  // return ErrBadOption before anything runs.
  const TagSet accepted = state.sending ? pair.sendTags : pair.receiveTags;
  // The walk ends at the first 0 or at the end of the list. With {OptAppend, 0, OptOneK}, only
  // appendMode is set.
  for (auto it = options.begin(); it != options.end() && *it != 0; ++it) {
    const int32_t tag = *it;
    if (!HasTag(accepted, tag)) return false;
    switch (tag) {
      case OptOneK:
        // Accepted but without effect when receiving or when the pair has no 1K blocks.
        if (state.sending && pair.oneKBlocks) state.oneK = 1;
        break;
      case OptKeepPaths: state.stripPath = 0; break;
      case OptWatchCarrier: state.watchCarrier = 1; break;
      case OptAbortKey:
      case OptResponseTimeout:
        // The value is the next element, read even when it is 0, because the check for 0 applies
        // only where a tag is expected. A value-taking tag with nothing after it fails.
        if (++it == options.end()) return false;
        (tag == OptAbortKey ? state.abortKey : state.responseTimeout) = *it;
        break;
      // This only clears the CRC default that RunEntryPoint set from the pair's row.
      case OptChecksum: state.useCrc = 0; break;
      case OptListFlag:
        // listFlag becomes the recurse argument of OpenSendList. Pairs that do not recurse accept
        // the tag and drop it.
        if (pair.listRecurses) listFlag = 1;
        break;
      case OptStreaming: state.protocol = pair.streamingKind; break;
      case OptAppend: state.appendMode = 1; break;
      case OptHoldWrites: state.holdWrites = 1; break;
      case OptReturnStatus: state.returnStatus = 1; break;
    }
  }
  return true;
}

// A protocol whose run is not part of this build: its entry points accept their
// options and state, then report that the protocol is not available.
void RunUnavailable(TransferState& state) {
  // No run takes place here, so EndTransfer never destroys the send list; it is destroyed here so
  // that nothing opened for a sender outlives the call.
  ShowMessage(state, "Xmodem/Ymodem is not available in this version");
  state.status = ErrCancelled;
  if (state.sendList != nullptr) {
    Destroy(state.sendList);
    state.sendList = nullptr;
  }
}

}  // namespace

int32_t RunEntryPoint(EntryPair which, bool send, Port* port, const char* name, MessageFn message,
                      ProgressFn progress, FileDoneFn fileDone, OptionList options) {
  const EntryPairInfo& pair = PairInfo(which);
  // Fields are set from the arguments, then from the pair's row, and only then from the options,
  // so an option overrides a default.
  TransferState state;
  state.port = port;
  state.message = message;
  state.progress = progress;
  state.fileDone = fileDone;
  state.protocol = pair.kind;
  state.sending = send ? 1 : 0;
  state.abortKey = 27;
  state.watchCarrier = 0;
  if (pair.crc) state.useCrc = 1;
  if (pair.batch) state.stripPath = 1;
  if (send) state.responseTimeout = pair.sendTimeout;
  state.fileSize = 0;
  // A batch transfer starts with time 0. Otherwise -1 means the file has no time to stamp.
  state.fileTime = pair.batch ? 0 : -1;
  // Batch receivers take file names from the sender, so a name given to them is ignored.
  if (!send && !pair.batch && name != nullptr) state.fileName = name;

  int32_t listFlag = 0;
  if (!ReadOptions(pair, options, state, listFlag)) return ErrBadOption;

  if (send) {
    // A null spec becomes an empty list. The text is not copied, and both the caller's string and
    // the literal outlive this call.
    state.sendList = OpenSendList(name != nullptr ? name : "", listFlag);
    if (state.sendList == nullptr) {
      state.status = ErrNoMemory;
      // Nothing has been allocated yet, so the call returns without EndTransfer.
      return state.status;
    }
  }

  // A pair with no run for this direction goes through RunUnavailable and ends with ErrCancelled.
  const BatchFn run = send ? pair.send : pair.receive;
  if (run != nullptr) {
    run(state);
  } else {
    RunUnavailable(state);
  }

  // A nonzero status is always returned. Otherwise the result is the count of files opened, so two
  // files sent without error give 2, or 0 when OptReturnStatus was given.
  if (state.returnStatus || state.status != 0) return state.status;
  return state.filesDone;
}

int32_t XmodemReceive(Port* port, const char* fileName, MessageFn message, ProgressFn progress,
                      FileDoneFn fileDone, OptionList options) {
  return RunEntryPoint(EntryPair::Xmodem, false, port, fileName, message, progress, fileDone,
                       options);
}
int32_t XmodemSend(Port* port, const char* fileSpec, MessageFn message, ProgressFn progress,
                   FileDoneFn fileDone, OptionList options) {
  return RunEntryPoint(EntryPair::Xmodem, true, port, fileSpec, message, progress, fileDone,
                       options);
}
int32_t Xmodem1kReceive(Port* port, const char* fileName, MessageFn message, ProgressFn progress,
                        FileDoneFn fileDone, OptionList options) {
  return RunEntryPoint(EntryPair::Xmodem1k, false, port, fileName, message, progress, fileDone,
                       options);
}
int32_t Xmodem1kSend(Port* port, const char* fileSpec, MessageFn message, ProgressFn progress,
                     FileDoneFn fileDone, OptionList options) {
  return RunEntryPoint(EntryPair::Xmodem1k, true, port, fileSpec, message, progress, fileDone,
                       options);
}
// No file name is passed because names come from the sender.
int32_t YmodemReceive(Port* port, MessageFn message, ProgressFn progress, FileDoneFn fileDone,
                      OptionList options) {
  return RunEntryPoint(EntryPair::Ymodem, false, port, nullptr, message, progress, fileDone,
                       options);
}
int32_t YmodemSend(Port* port, const char* fileSpec, MessageFn message, ProgressFn progress,
                   FileDoneFn fileDone, OptionList options) {
  return RunEntryPoint(EntryPair::Ymodem, true, port, fileSpec, message, progress, fileDone,
                       options);
}
int32_t ZmodemReceive(Port* port, MessageFn message, ProgressFn progress, FileDoneFn fileDone,
                      OptionList options) {
  return RunEntryPoint(EntryPair::Zmodem, false, port, nullptr, message, progress, fileDone,
                       options);
}
int32_t ZmodemSend(Port* port, const char* fileSpec, MessageFn message, ProgressFn progress,
                   FileDoneFn fileDone, OptionList options) {
  return RunEntryPoint(EntryPair::Zmodem, true, port, fileSpec, message, progress, fileDone,
                       options);
}

}  // namespace xfer
