// The COM port unit over POSIX descriptors. Every operation goes through the
// current ComLine, which is the device line below unless a test installed another.
#include "term/serial/com_port.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/serial.h"

namespace term {

uint32_t ComHandle = 0;
uint32_t ComIoCount = 0;
uint16_t ComInCount = 0;
uint8_t ModemInputSignals = 0;

namespace {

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
    ssize_t n;
    do {
      n = ::read(Fd(), data, length);
    } while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
  }
  int ModemLines() override { return platform::ModemLines(Fd()); }
  void SetDtr(bool on) override { (void)platform::SetDtr(Fd(), on); }

 private:
  static int Fd() { return ComHandle == 0 ? -1 : static_cast<int>(ComHandle); }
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

}  // namespace

void SetComLine(ComLine* line) { currentLine = line != nullptr ? line : &deviceLine; }

void InitComUnit() {
  ComHandle = 0;
  ComIoCount = 0;
  ComInCount = 0;
  ModemInputSignals = 0;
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
  std::string path = ComDevicePath(port);
  if (path.empty()) return false;
  int fd = platform::OpenSerialDevice(path.c_str());
  if (fd < 0) return false;
  fd = AboveStandardStreams(fd);
  if (fd < 0) return false;
  ComHandle = static_cast<uint32_t>(fd);
  // The result is not examined: a rate the device refuses leaves it as it was.
  (void)platform::SetRawLine(fd, bitRate);
  return true;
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
}

size_t ReadComBlock(uint8_t* data, size_t length) {
  int n = length == 0 ? 0 : currentLine->Read(data, length);
  ComIoCount = n > 0 ? static_cast<uint32_t>(n) : 0;
  return ComIoCount;
}

bool CarrierDetect() {
  int lines = currentLine->ModemLines();
  // A failed query keeps the previous reading.
  if (lines >= 0) ModemInputSignals = static_cast<uint8_t>(lines);
  return (ModemInputSignals & 0x80) != 0;
}

void SetComDtr(bool on) { currentLine->SetDtr(on); }

}  // namespace term
