// Naming of received files: receive directory, resume, skip and rename.
#include "xfer/frontend/receive_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/files.h"
#include "xfer/engine/crc.h"
#include "xfer/engine/services.h"
#include "xfer/frontend/run.h"
#include "xfer/frontend/status_screen.h"

namespace xfer {

std::string ReceivedPath;

namespace {

constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

bool IsControl(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F;
}

// A name fit for a status message: control characters shown as "_".
std::string Printable(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (IsControl(c)) c = '_';
  }
  return out;
}

// The receiver can skip a file and resume one at an offset (ZMODEM).
bool ReceiverResumes() {
  const ProtocolInfo* protocol = SelectedProtocol();
  return protocol != nullptr && PairInfo(*protocol).resumes;
}

// True when something (a file, a directory, a link, even a dangling one) already has
// exactly this name. Names that differ in case are different files here, so
// "notes.txt" and "NOTES.txt" of one batch both arrive.
bool NameTaken(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// The path with its directory part found as the file layer finds names (without
// regard to case where it does not exist as spelled) and its last component exactly
// as given.
std::string WithResolvedDirectory(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  if (cut == std::string::npos) return path;
  return platform::ResolvePath(path.substr(0, cut + 1)) + path.substr(cut + 1);
}

// Creates a new file; never opens one that exists and never follows a link.
std::FILE* CreateNew(const std::string& path) {
  int fd = open(path.c_str(), kCreateFlags, 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "wb");
  if (!file) close(fd);
  return file;
}

// Opens an existing regular file without following a link; -1 otherwise.
int OpenRegular(const std::string& path, int flags) {
  int fd = open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  // Writes and reads of the transfer may block as usual.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// The CRC-32 of the first `length` bytes of a file, as ZMODEM's ZCRC carries it.
bool PrefixCrc32(int fd, int64_t length, uint32_t& crc) {
  uint32_t value = 0xFFFFFFFF;
  static uint8_t buffer[1 << 16];
  int64_t left = length;
  off_t at = 0;
  while (left > 0) {
    const size_t want =
        left < static_cast<int64_t>(sizeof buffer) ? static_cast<size_t>(left) : sizeof buffer;
    const ssize_t got = pread(fd, buffer, want, at);
    if (got <= 0) return false;
    value = Crc32Block(static_cast<size_t>(got), value, buffer);
    left -= got;
    at += got;
  }
  crc = ~value;
  return true;
}

// Open failure: the engine names the file in its "Unable to open file" message.
std::FILE* Failed(TransferState* state, std::string_view name) {
  state->fileName = Printable(name);
  return nullptr;
}

// A file that must not be received. ZMODEM skips it and goes on with the batch;
// the other protocols cannot skip, so their transfer ends with an open failure.
std::FILE* Refuse(TransferState* state, std::string_view name, const char* why) {
  ShowMessage(*state, "File \"%s\" refused: %s", Printable(name).c_str(), why);
  state->fileName = Printable(name);
  if (ReceiverResumes()) state->status = ErrDuplicate;
  errno = 0;  // a refusal, not a system error: the open failure names no reason
  return nullptr;
}

// ZMODEM crash recovery: a shorter file is resumed, one of the announced size is
// skipped, a longer one is received under a new name.
std::FILE* OpenExistingZmodem(TransferState* state, const std::string& name) {
  int fd = OpenRegular(ReceivedPath, O_RDONLY);
  if (fd < 0) return Refuse(state, name, "its name is taken by something not a plain file");
  struct stat st {};
  fstat(fd, &st);
  const int64_t length = st.st_size;
  // Size alone does not make the same file: the bytes on disk are checked against the
  // sender's before they are resumed onto or the file is skipped.
  if (length > 0 && length <= state->fileSize) {
    uint32_t crc = 0;
    if (!PrefixCrc32(fd, length, crc)) {
      close(fd);
      return Failed(state, name);
    }
    state->verifyLength = length;
    state->verifyCrc = crc;
  }
  close(fd);
  if (length == state->fileSize) {
    state->fileName = name;
    state->status = ErrDuplicate;
    return nullptr;
  }
  if (length > state->fileSize) {
    if (!UniqueName(ReceivedPath)) return Refuse(state, name, "all 999 numbered names are taken");
    state->fileName = ReceivedPath;
    std::FILE* file = CreateNew(ReceivedPath);
    return file ? file : Failed(state, name);
  }
  fd = OpenRegular(ReceivedPath, O_WRONLY);
  if (fd < 0) return Failed(state, name);
  off_t end = lseek(fd, 0, SEEK_END);
  std::FILE* file = end < 0 ? nullptr : fdopen(fd, "wb");
  if (!file) {
    close(fd);
    return Failed(state, name);
  }
  state->offset = end;
  ShowMessage(*state, "Resuming at offset %lld", static_cast<long long>(end));
  return file;
}

// A file whose name is taken by another file (the sender's bytes differ from those
// on disk): received under the first free numbered name.
std::FILE* OpenUnderNewName(TransferState* state, const std::string& rawName) {
  std::string name = SafeReceivedName(rawName);
  if (name.empty()) return Refuse(state, rawName, "the name is not usable");
  const std::string& receivePath = Settings.fileList;
  const bool intoDirectory = receivePath.empty() || platform::IsSeparator(receivePath.back());
  ReceivedPath = intoDirectory ? platform::ResolvePath(receivePath) + name
                               : WithResolvedDirectory(receivePath);
  if (!UniqueName(ReceivedPath)) return Refuse(state, name, "all 999 numbered names are taken");
  state->fileName = ReceivedPath;
  std::FILE* file = CreateNew(ReceivedPath);
  return file ? file : Failed(state, name);
}

std::FILE* OpenForReceive(TransferState* state, const std::string& rawName) {
  state->verifyLength = -1;
  const std::string& receivePath = Settings.fileList;
  const bool intoDirectory = receivePath.empty() || platform::IsSeparator(receivePath.back());
  std::string name = SafeReceivedName(rawName);
  if (intoDirectory) {
    if (name.empty()) return Refuse(state, rawName, "the name is not usable");
    ReceivedPath = platform::ResolvePath(receivePath) + name;
  } else {
    // The caller named the file; the sender's name plays no part.
    name = Printable(rawName);
    ReceivedPath = WithResolvedDirectory(receivePath);
  }
  state->fileName = ReceivedPath;
  if (ReceiverResumes()) {
    if (NameTaken(ReceivedPath)) return OpenExistingZmodem(state, name);
  } else if (NameTaken(ReceivedPath)) {
    if (!UniqueName(ReceivedPath)) return Refuse(state, name, "all 999 numbered names are taken");
    state->fileName = ReceivedPath;
  }
  std::FILE* file = CreateNew(ReceivedPath);
  return file ? file : Failed(state, name);
}

}  // namespace

std::string SafeReceivedName(std::string_view name) {
  size_t cut = name.find_last_of("/\\:");
  if (cut != std::string_view::npos) name = name.substr(cut + 1);
  std::string out = Printable(name);
  if (out.empty() || out == "." || out == "..") return "";
  // A name with a leading dot is hidden, and could pick out a user's own dotfile
  // (.BASHRC, .SSH) to be resumed or appended to; it lands as a visible new name.
  for (size_t i = 0; i < out.size() && out[i] == '.'; ++i) out[i] = '_';
  return out;
}

std::FILE* ReceiveOpenFn(TransferState* state, const char* name, const char* mode) {
  if (!state || !name || !mode) return nullptr;
  std::string upperMode = platform::ToUpperAscii(mode);
  if (upperMode == "RB") {
    // Names to send come from the send list as found on disk; opening them as
    // spelled keeps two names that differ only in case apart.
    return platform::OpenFile(name, "rb");
  }
  if (upperMode == "WB" || upperMode == "AB") return OpenForReceive(state, name);
  if (upperMode == "NB") return OpenUnderNewName(state, name);
  return nullptr;
}

void NameVariant(std::string& path, size_t dot, int n) {
  if (n < 1 || n > 999 || dot >= path.size()) return;
  std::string oldExtension = path.substr(dot + 1);
  char digits[4];
  std::snprintf(digits, sizeof digits, "%03d", n);
  size_t used = 0;
  for (int i = 0; i < 3 && digits[i] == '0' && used < oldExtension.size(); ++i) {
    digits[i] = oldExtension[used++];
  }
  path = path.substr(0, dot) + "." + digits;
}

bool UniqueName(std::string& path) {
  const std::string original = path;
  if (!NameTaken(original)) return true;
  size_t start = path.find_last_of("/\\");
  start = start == std::string::npos ? 0 : start + 1;
  // The dot is looked for in the file name only: a dot in a directory name must
  // never turn the variants into names outside that directory.
  size_t tailStart = path.size() - std::min<size_t>(4, path.size() - start);
  if (path.find('.', tailStart) == std::string::npos) path += '.';
  size_t dot = path.find_last_of('.');
  // The name with a dot appended stands for the name as it was (it is taken), so
  // the first variant is always tried.
  bool taken = true;
  for (int n = 1; n <= 999 && taken; ++n) {
    NameVariant(path, dot, n);
    taken = NameTaken(path);
  }
  if (taken) {
    path = original;
    return false;
  }
  char text[600];
  std::snprintf(text, sizeof text, "Renaming %s to %s", original.c_str(), path.c_str());
  ShowStatusLine(text);
  return true;
}

}  // namespace xfer
