// The registry of restore actions run at every exit path. It is a fixed array of
// atomics so that the signal handler can walk it without locks or allocation.
#include <signal.h>

#include <atomic>
#include <cstdlib>

#include "platform/console.h"

namespace platform {
namespace {

constexpr int kMaxActions = 16;

struct Slot {
  std::atomic<RestoreAction> action{nullptr};
  std::atomic<void*> arg{nullptr};
};
Slot g_slots[kMaxActions];

void Reserved(void*) {}

// Signals whose default action ends the process; each must put the terminal back.
constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGABRT};

void OnFatalSignal(int sig) {
  RunRestoreActions();
  // Die of the same signal, so the parent sees the real cause.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);  // delivered when the handler returns and the signal is unblocked
}

// Installs the handler on every fatal signal that is at its default action. This is
// checked at every registration, so a program that went back to the defaults is
// covered again. A signal that the program (or its parent, as nohup does) has set to
// be ignored or handled is left alone: a program with its own handler calls
// RunRestoreActions itself.
void InstallHandlers() {
  for (int sig : kFatalSignals) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) ||
        old.sa_handler != SIG_DFL)
      continue;
    struct sigaction sa {};
    sa.sa_handler = OnFatalSignal;
    sigemptyset(&sa.sa_mask);
    for (int other : kFatalSignals) sigaddset(&sa.sa_mask, other);
    sigaction(sig, &sa, nullptr);
  }
  static std::atomic<bool> atExitSet{false};
  if (!atExitSet.exchange(true)) std::atexit(RunRestoreActions);
}

}  // namespace

int AddRestoreAction(RestoreAction action, void* arg) {
  if (!action) return -1;
  InstallHandlers();
  for (int i = 0; i < kMaxActions; ++i) {
    // Claim the slot with a no-op first, so its argument is never seen half set.
    RestoreAction expected = nullptr;
    if (!g_slots[i].action.compare_exchange_strong(expected, &Reserved)) continue;
    g_slots[i].arg.store(arg);
    g_slots[i].action.store(action);
    return i;
  }
  return -1;
}

void RemoveRestoreAction(int handle) {
  if (handle >= 0 && handle < kMaxActions) g_slots[handle].action.store(nullptr);
}

// From the last slot to the first, so (as long as slots are not reused) later
// changes are undone before earlier ones. Each slot is
// emptied before its action runs, so a second call (atexit after a signal, or a
// signal during exit) does nothing twice.
void RunRestoreActions() {
  for (int i = kMaxActions - 1; i >= 0; --i) {
    void* arg = g_slots[i].arg.load();
    RestoreAction action = g_slots[i].action.exchange(nullptr);
    if (action) action(arg);
  }
}

}  // namespace platform
