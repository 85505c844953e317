// The console: shows the cell screen on the user's terminal and reads its keys, or
// runs headless (nothing shown, keys only from FeedKeys) for tests and for runs
// without a terminal. The real terminal is put in raw mode while attached and is
// always put back: on Detach, at exit, and on SIGINT, SIGTERM and SIGHUP.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/keyboard.h"
#include "platform/screen.h"

namespace platform {

class Console {
 public:
  Console() = default;
  ~Console();  // detaches, so a console never leaves its terminal raw
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Attaches to a terminal: raw mode on inFd, drawing to outFd, optionally on the
  // alternate screen (so the shell's screen comes back afterwards). False (and
  // headless) when inFd/outFd is not a terminal.
  bool Attach(int inFd, int outFd, bool alternateScreen);
  // Puts the terminal back as it was (mode, normal screen, cursor visible).
  void Detach();
  // Attaches over what the terminal shows (a caller's screen that the caller will
  // repaint): no screen switch, nothing cleared; only cells drawn from now on are
  // sent, and Detach leaves the screen as it is.
  bool AttachOverlay(int inFd, int outFd);
  // Lends the terminal to a child process (as Detach, but remembering it) and takes
  // it back afterwards: raw mode and the alternate screen again, redrawn whole.
  // With keepScreen the child gets the terminal's mode back but our screen stays
  // shown (a child that draws over it, leaving the repaint to us).
  void Release(bool keepScreen = false);
  void Retake();

  // Job control for a full-screen program: SIGTSTP (and Suspend) gives the terminal
  // back and stops the process; when it continues (fg, SIGCONT) the terminal is taken
  // again. A resize (SIGWINCH) and a continue each leave a repaint request, which
  // TakeRepaintRequest reports once and answers by redrawing everything on the
  // next Flush.
  void EnableJobControl();
  void Suspend();
  bool TakeRepaintRequest();
  // Whether the terminal has at least this many columns and rows (true when its
  // size cannot be had).
  bool SizeFits(int cols, int rows) const;
  // Clears the terminal and shows a message there directly (for a terminal too
  // small for the screen); the next Flush redraws everything.
  void ShowMessage(std::string_view text);
  bool headless() const { return outFd_ < 0; }
  int outputFd() const { return outFd_; }
  int inputFd() const { return inFd_; }

  // Draws the cells that changed since the last flush ("make it visible at once").
  void Flush();
  // Forgets what the terminal shows, so the next Flush redraws everything.
  void Invalidate();

  // Keyboard, as the PC reports it: KeyWaiting polls without blocking; ReadKey
  // returns the character code, or 0 and then the scan code on the next call.
  // When no key can come (headless and none fed, or the terminal has gone),
  // ReadKey returns -1 and ReadPcKey nothing instead of waiting for ever.
  bool KeyWaiting();
  int ReadKey();                     // waits for a key
  std::optional<PcKey> ReadPcKey();  // waits; the whole key at once
  bool lastKeyShifted() const { return lastShifted_; }
  // True once the attached terminal has reported the end of its input.
  bool InputGone() const { return inFd_ >= 0 && inputGone_ && !decoder_.HasKey(); }
  // Waits until the terminal or otherFd (-1: none) has input, or maxMs have passed;
  // less while a lone ESC waits to become the Esc key. Returns at once when headless.
  void WaitForInput(int otherFd, int maxMs);

  // Headless input for tests: terminal bytes decoded like real input.
  void FeedKeys(std::string_view bytes);
  void FeedKey(PcKey key);

 private:
  void PumpInput(int waitMs);
  int inFd_ = -1;
  int outFd_ = -1;
  bool alternate_ = false;
  CellScreen shown_;
  bool fullRedraw_ = true;
  KeyDecoder decoder_;
  std::optional<uint8_t> pendingScan_;
  bool lastShifted_ = false;
  bool inputGone_ = false;                // the terminal reported end of input or an error
  struct AttachState* attach_ = nullptr;  // saved terminal mode while attached
};

Console& TheConsole();

// Actions run at every exit path (normal exit, fatal signal) to put shared things
// back: terminal modes, descriptor flags. Each is a plain function with a pointer so
// that it is safe to call from a signal handler. Returns a handle for removal.
using RestoreAction = void (*)(void* arg);
int AddRestoreAction(RestoreAction action, void* arg);
void RemoveRestoreAction(int handle);
void RunRestoreActions();  // runs and removes them all (idempotent)

}  // namespace platform
