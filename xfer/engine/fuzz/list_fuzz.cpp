// Fuzzes the @list reader and the send list built from it: the list file's lines
// (any line ends, any bytes) become entries, and the send-list iterator walks the
// entries, and the input itself taken as a send-list text, with its patterns
// ("*", "?", directories) against a small tree.
#include <cstddef>
#include <cstdint>
#include <string>

#include "xfer/engine/fuzz/scratch_tree.h"
#include "xfer/engine/sendlist.h"

namespace {

void Walk(const std::string& text) {
  xfer::SendList* list = xfer::OpenSendList(text.c_str(), 0);
  if (list == nullptr) return;
  for (int i = 0; i < 64 && list->NextFile(); ++i) {
    if (list->size < 0) __builtin_trap();
  }
  xfer::Destroy(list);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  xfer::fuzz::MakeScratchTree();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xfer::fuzz::WriteScratchFile("fuzz.lst", data, size);
  std::string entries;
  xfer::AddListFile(entries, "fuzz.lst");
  Walk(entries);
  Walk(std::string(reinterpret_cast<const char*>(data), size).c_str());
  return 0;
}
