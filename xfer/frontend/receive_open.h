// Where received files go: the front end's FileOpenHook. It never overwrites a file:
// an existing file is renamed around, and for ZMODEM a shorter one is resumed and
// one of the announced size skipped. The received name is untrusted: it is reduced
// to one plain file name inside the receive directory, or the file is refused.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "xfer/engine/transfer.h"

namespace xfer {

// Full path of the file being received; the state's fileName is set to it.
extern std::string ReceivedPath;

// Modes "rb" (send), "wb" and "ab" (receive), and "nb": receive under a new numbered
// name, for a file whose name is taken by a file with other bytes.
std::FILE* ReceiveOpenFn(TransferState* state, const char* name, const char* mode);

// Changes `path` into the first of its numbered variants that does not exist and
// shows "Renaming ..."; false (and nothing shown) when all 999 variants exist. Only
// the last component of the path is ever changed.
bool UniqueName(std::string& path);

// The n-th variant of a name whose extension starts at `dot` (1 to 999).
void NameVariant(std::string& path, size_t dot, int n);

// A name from the remote side reduced to one file name: directories and drive
// dropped, control characters and leading dots shown as "_", the sender's spelling
// kept. Empty when nothing usable is left ("", ".", "..").
std::string SafeReceivedName(std::string_view name);

}  // namespace xfer
