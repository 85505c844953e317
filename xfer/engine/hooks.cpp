// The engine's process-wide hooks and their defaults.
#include <cstdio>

#include "platform/console.h"
#include "platform/files.h"
#include "xfer/engine/transfer.h"

namespace xfer {

FileOpenHookFn FileOpenHook = DefaultFileOpen;
AbortCheckFn AbortCheck = DefaultAbortCheck;
int FileChanged = 0;

// A null hook puts the default back, so both hooks can always be called.
void SetFileOpenHook(FileOpenHookFn hook) { FileOpenHook = hook ? hook : DefaultFileOpen; }
void SetAbortCheck(AbortCheckFn hook) { AbortCheck = hook ? hook : DefaultAbortCheck; }

std::FILE* DefaultFileOpen(TransferState*, const char* name, const char* mode) {
  return platform::OpenFile(name, mode);
}

// Drains every waiting key. The abort key returns ErrUserAbort straight away. A zero key is
// followed by a second read that throws away its scan code. Carrier is tested only when it is
// being watched and a port is set.
int32_t DefaultAbortCheck(TransferState* state) {
  platform::Console& console = platform::TheConsole();
  while (console.KeyWaiting()) {
    const int key = console.ReadKey();
    if (key == 0) {
      (void)console.ReadKey();  // the scan code of an extended key
      continue;
    }
    if (key == state->abortKey) return ErrUserAbort;
  }
  if (state->watchCarrier && state->port != nullptr && Carrier(state->port) == 0) {
    return ErrCarrierLost;
  }
  return 0;
}

}  // namespace xfer
