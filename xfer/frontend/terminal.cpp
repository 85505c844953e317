// Choosing and attaching the terminal of the status box.
#include "xfer/frontend/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "platform/serial.h"
#include "xfer/frontend/run.h"

namespace xfer {
namespace {

ConsoleChoice consoleChoice = ConsoleChoice::Automatic;
int terminalFd = -1;

// The device a character device descriptor stands for. /dev/tty is a node of its
// own; TIOCGDEV tells the terminal behind it.
dev_t CharacterDevice(int fd, const struct stat& st) {
#ifdef TIOCGDEV
  unsigned int device = 0;
  if (ioctl(fd, TIOCGDEV, &device) == 0) return static_cast<dev_t>(device);
#endif
  (void)fd;
  return st.st_rdev;
}

// True when `fd` is the line: the port descriptor, or standard output when the
// line is standard input (its writes may go there).
bool IsLine(int fd, int portFd) {
  return SameDevice(fd, portFd) || (portFd == 0 && SameDevice(fd, 1));
}

// OVINTREL_OVERLAY=1: the caller (term, for one) keeps its own screen shown and
// repaints it afterwards, so the box is drawn over it instead of on the alternate
// screen.
bool OverlayAsked() {
  const char* v = std::getenv("OVINTREL_OVERLAY");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

bool TryAttach(int fd) {
  platform::Console& console = platform::TheConsole();
  if (!(OverlayAsked() ? console.AttachOverlay(fd, fd) : console.Attach(fd, fd, true)))
    return false;
  terminalFd = fd;
  return true;
}

}  // namespace

void SetConsoleChoice(ConsoleChoice choice) { consoleChoice = choice; }

bool SameDevice(int a, int b) {
  struct stat sa {
  }, sb{};
  if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
  if (S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode)) {
    return CharacterDevice(a, sa) == CharacterDevice(b, sb);
  }
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool AttachTerminal(int32_t portFd) {
  if (consoleChoice == ConsoleChoice::Headless) return false;
  if (isatty(2) && !IsLine(2, portFd)) {
    // A descriptor of our own, open for reading too, so that keys can be read even
    // when standard error was opened for writing only.
    const char* name = ttyname(2);
    int fd = name ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (fd >= 0 && TryAttach(fd)) return true;
    if (fd >= 0) close(fd);
  }
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  if (!IsLine(fd, portFd) && TryAttach(fd)) return true;
  close(fd);
  return false;
}

namespace {

bool IsControllingTerminal(int fd) {
  if (!isatty(fd)) return false;
  int tty = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  const bool same = tty >= 0 && SameDevice(fd, tty);
  if (tty >= 0) close(tty);
  return same;
}

bool ReadOnly(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) == O_RDONLY;
}

}  // namespace

bool IsLineForUser(int fd) {
  if (fcntl(fd, F_GETFD) < 0) return false;
  // Our own controlling terminal is the user's, even when the line runs over it
  // (ssh with a terminal): the user's messages come before or after the transfer.
  if (IsControllingTerminal(fd)) return false;
  const int line = Settings.portId;
  if (line != 0) return SameDevice(fd, line);
  // Standard input that cannot be a line (/dev/null, a file) leaves the outputs to
  // the user: `xfer --help </dev/null >usage.txt` writes the usage there.
  const platform::DescriptorKind kind = platform::ClassifyDescriptor(0);
  if (kind == platform::DescriptorKind::File || kind == platform::DescriptorKind::Other) {
    return false;
  }
  // The line is standard input, written through standard output when standard
  // input is open for reading only.
  return SameDevice(fd, 0) || (ReadOnly(0) && SameDevice(fd, 1));
}

void PrintForUser(std::string_view text) {
  int fd = 2;
  int opened = -1;
  if (fcntl(2, F_GETFD) < 0 || IsLineForUser(2)) {
    opened = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    fd = opened >= 0 && !IsLineForUser(opened) ? opened : -1;
  }
  while (fd >= 0 && !text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.remove_prefix(static_cast<size_t>(n));
  }
  if (opened >= 0) close(opened);
}

void DetachTerminal() {
  platform::TheConsole().Detach();
  if (terminalFd >= 0) close(terminalFd);
  terminalFd = -1;
}

}  // namespace xfer
