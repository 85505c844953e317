// The COM port unit over POSIX descriptors. Every operation goes through the
// current ComLine, which is the device line below unless a test installed another.
#include "term/serial/com_port.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "platform/serial.h"

namespace term {

uint32_t ComHandle = 0;
uint32_t ComIoCount = 0;
uint16_t ComInCount = 0;
uint8_t ModemInputSignals = 0;
ComOpenFailure LastComOpenFailure = ComOpenFailure::None;

namespace {

const char* const kLockDirectory = "/var/lock";

// The carrier of a line without modem wires, from the modem's result words.
bool softCarrier = false;
// The start of the line being received, enough to recognise a result word; kept
// between reads, so a word split across two reads is still found.
char lineStart[16];
size_t lineLength = 0;

constexpr std::string_view kConnectWord = "CONNECT";
constexpr std::string_view kNoCarrierWord = "NO CARRIER";
// The modem wants a second of silence on each side of its escape; a little more
// keeps a busy machine's scheduling from eating into the guard time.
constexpr int kEscapeSilenceMs = 1500;

void WatchByte(uint8_t c) {
  if (c == '\r' || c == '\n') {
    lineLength = 0;
    return;
  }
  if (lineLength >= sizeof lineStart) return;
  lineStart[lineLength++] = static_cast<char>(c);
  const std::string_view line(lineStart, lineLength);
  if (line == kConnectWord) softCarrier = true;
  if (line == kNoCarrierWord) softCarrier = false;
}

// The lock file this process holds; a fixed buffer so the exit action can reach it
// from a signal handler.
char heldLock[PATH_MAX] = "";
int lockRestoreHandle = -1;

void RemoveHeldLock(void*) {
  if (heldLock[0] != '\0') ::unlink(heldLock);
  heldLock[0] = '\0';
}

// The real line: the open descriptor in ComHandle.
class DeviceLine final : public ComLine {
 public:
  int Write(const uint8_t* data, size_t length) override {
    // A short write is continued, so no part of a reply or macro is lost.
    size_t done = 0;
    do {
      ssize_t n = ::write(Fd(), data + done, length - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return done > 0 ? static_cast<int>(done) : -1;
      }
      done += static_cast<size_t>(n);
    } while (done < length);
    return static_cast<int>(done);
  }
  int Waiting() override { return platform::ReadableCount(Fd()); }
  int Read(uint8_t* data, size_t length) override {
    if (platform::WaitDescriptor(Fd(), kComReadTimeoutMs, false) == 0) return 0;
    ssize_t n;
    do {
      n = ::read(Fd(), data, length);
    } while (n < 0 && errno == EINTR);
    return n == 0 ? -1 : static_cast<int>(n);  // end of file: the other end has gone
  }
  // The main loop asks for the carrier on every pass, so the kind of line is found
  // once per descriptor and a line without modem wires costs one poll.
  int ModemLines() override {
    if (!Wired()) return platform::PeerHungUp(Fd()) ? 0 : (0x80 | 0x20 | 0x10);
    return platform::ModemLines(Fd());
  }
  void SetDtr(bool on) override { (void)platform::SetDtr(Fd(), on); }
  bool HasModemLines() override { return Wired(); }
  void ForgetKind() { kindFd_ = -2; }

 private:
  static int Fd() { return ComHandle == 0 ? -1 : static_cast<int>(ComHandle); }
  bool Wired() {
    if (kindFd_ != Fd()) {
      kindFd_ = Fd();
      wired_ = platform::ClassifyDescriptor(kindFd_) == platform::DescriptorKind::Tty;
    }
    return wired_;
  }
  int kindFd_ = -2;
  bool wired_ = false;
};

DeviceLine deviceLine;
ComLine* currentLine = &deviceLine;

// Moves a descriptor above the standard streams (keeping it inheritable), so that
// the handle number 0 keeps meaning "not open".
int AboveStandardStreams(int fd) {
  if (fd > 2) return fd;
  int moved = ::fcntl(fd, F_DUPFD, 3);
  ::close(fd);
  return moved;
}

// The process number in a lock file: ten ASCII digits (the usual form) or a binary
// int (the old one); 0 when it cannot be read.
pid_t LockOwner(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[32] = {};
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n == static_cast<ssize_t>(sizeof(int))) {
    int binary = 0;
    std::memcpy(&binary, buf, sizeof binary);
    if (binary > 0 && (buf[0] < ' ' || buf[0] > '9')) return binary;
  }
  return n > 0 ? static_cast<pid_t>(std::atol(buf)) : 0;
}

bool ProcessRuns(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// Takes the UUCP lock file when the lock directory is writable. False when another
// running process holds it.
bool TakeLockFile(const std::string& devicePath) {
  if (::access(kLockDirectory, W_OK) != 0) return true;  // no lock directory to use
  std::string path = ComLockFileName(devicePath);
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      char text[16];
      int len = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
      bool written = ::write(fd, text, static_cast<size_t>(len)) == len;
      ::close(fd);
      if (!written) {
        ::unlink(path.c_str());
        return true;  // a full disk is no reason to refuse the port
      }
      std::snprintf(heldLock, sizeof heldLock, "%s", path.c_str());
      if (lockRestoreHandle < 0)
        lockRestoreHandle = platform::AddRestoreAction(&RemoveHeldLock, nullptr);
      return true;
    }
    if (errno != EEXIST) return true;
    pid_t owner = LockOwner(path);
    if (owner != ::getpid() && ProcessRuns(owner)) return false;
    ::unlink(path.c_str());  // stale: its process has gone
  }
  return false;
}

// The line must end up raw whatever happens to the rate: a rate the device refuses
// is retried at the rate it already has, so only the rate stays unchanged.
bool SetLine(int fd, int32_t bitRate) {
  if (bitRate > 0 && platform::SetRawLine(fd, bitRate) == 0) return true;
  (void)platform::SetRawLine(fd, platform::BitRate(fd));
  return false;
}

}  // namespace

std::string ComLockFileName(const std::string& devicePath) {
  char resolved[PATH_MAX];
  std::string name = ::realpath(devicePath.c_str(), resolved) ? resolved : devicePath;
  if (name.rfind("/dev/", 0) == 0) {
    name.erase(0, 5);
  } else if (size_t slash = name.rfind('/'); slash != std::string::npos) {
    name.erase(0, slash + 1);
  }
  std::replace(name.begin(), name.end(), '/', '_');
  return std::string(kLockDirectory) + "/LCK.." + name;
}

void SetComLine(ComLine* line) { currentLine = line != nullptr ? line : &deviceLine; }

bool ComLineIsDevice() { return currentLine == &deviceLine && ComHandle != 0; }

void InitComUnit() {
  ComHandle = 0;
  ComIoCount = 0;
  ComInCount = 0;
  ModemInputSignals = 0;
  LastComOpenFailure = ComOpenFailure::None;
  softCarrier = false;
  lineLength = 0;
}

std::string ComDevicePath(int32_t port) {
  if (port < 1 || port > 9) return {};
  std::string local = "COM" + std::string(1, static_cast<char>('0' + port));
  struct stat st {};
  if (::lstat(local.c_str(), &st) == 0) return local;
  return "/dev/ttyS" + std::to_string(port - 1);
}

bool OpenComPort(int32_t port, int32_t bitRate) {
  ComHandle = 0;
  LastComOpenFailure = ComOpenFailure::NoDevice;
  std::string path = ComDevicePath(port);
  if (path.empty()) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (!TakeLockFile(path)) {
    LastComOpenFailure = ComOpenFailure::Busy;
    return false;
  }
  int fd = platform::OpenSerialDevice(path.c_str());
  if (fd < 0) {
    LastComOpenFailure = errno == EBUSY ? ComOpenFailure::Busy : ComOpenFailure::NoDevice;
    RemoveHeldLock(nullptr);
    return false;
  }
  fd = AboveStandardStreams(fd);
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    LastComOpenFailure = ComOpenFailure::Busy;
    RemoveHeldLock(nullptr);
    return false;
  }
  if (fd < 0) {
    RemoveHeldLock(nullptr);
    return false;
  }
  (void)::ioctl(fd, TIOCEXCL);  // not every device is a tty
  if (!SetLine(fd, bitRate)) {
    ::close(fd);
    LastComOpenFailure = ComOpenFailure::BadSpeed;
    RemoveHeldLock(nullptr);
    return false;
  }
  ComHandle = static_cast<uint32_t>(fd);
  deviceLine.ForgetKind();
  LastComOpenFailure = ComOpenFailure::None;
  softCarrier = false;
  lineLength = 0;
  return true;
}

void CloseComPort() {
  if (ComHandle != 0) ::close(static_cast<int>(ComHandle));
  ComHandle = 0;
  deviceLine.ForgetKind();
  RemoveHeldLock(nullptr);
}

void SendString(std::string_view s) {
  int n = currentLine->Write(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  ComIoCount = n > 0 ? static_cast<uint32_t>(n) : 0;
}

void SendChar(uint8_t c) {
  int n = currentLine->Write(&c, 1);
  ComIoCount = n > 0 ? static_cast<uint32_t>(n) : 0;
}

bool CharsWaiting() {
  int n = currentLine->Waiting();
  // The count is kept in 16 bits; a larger queue still reads as "many waiting".
  ComInCount = n > 0 ? static_cast<uint16_t>(std::min(n, 0xFFFF)) : 0;
  return n > 0;
}

void ReadComChar(uint8_t& c) {
  int n = currentLine->Read(&c, 1);
  ComIoCount = n > 0 ? static_cast<uint32_t>(n) : 0;
  if (n > 0) {
    WatchModemWords(&c, 1);
  } else {
    c = 0;
  }
}

size_t ReadComBlock(uint8_t* data, size_t length) {
  int n = length == 0 ? 0 : currentLine->Read(data, length);
  ComIoCount = n > 0 ? static_cast<uint32_t>(n) : 0;
  WatchModemWords(data, ComIoCount);
  return ComIoCount;
}

void WatchModemWords(const uint8_t* data, size_t length) {
  for (size_t i = 0; i < length; ++i) WatchByte(data[i]);
}

bool CarrierDetect() {
  int lines = currentLine->ModemLines();
  // A failed query keeps the previous reading.
  if (lines >= 0) {
    if (!currentLine->HasModemLines()) {
      // The modem itself has gone: it takes the call with it, and a modem that
      // comes back has not connected anything yet.
      if ((lines & 0x80) == 0) softCarrier = false;
      if (!softCarrier) lines &= ~0x80;
    }
    ModemInputSignals = static_cast<uint8_t>(lines);
  }
  return (ModemInputSignals & 0x80) != 0;
}

bool ComHasModemLines() { return currentLine->HasModemLines(); }

void DropSoftCarrier() { softCarrier = false; }

void HangUpLine(void (*sleep)(int ms)) {
  if (currentLine->HasModemLines()) {
    SetComDtr(false);
    sleep(1000);
    SetComDtr(true);
    return;
  }
  sleep(kEscapeSilenceMs);
  SendString("+++");
  sleep(kEscapeSilenceMs);
  SendString("ATH\r");
  DropSoftCarrier();
}

void SetComDtr(bool on) { currentLine->SetDtr(on); }

}  // namespace term
