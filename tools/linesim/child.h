// The two ends of the simulated line and the children attached to them. linesim keeps
// one end (a pseudo-terminal master or one socket of a pair); the child gets the other
// on descriptors 0, 1 and 3.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "tools/linesim/options.h"

namespace linesim {

struct LineEnd {
  int ours = -1;          // kept by linesim: non-blocking, close-on-exec
  int theirs = -1;        // handed to the child, closed in linesim after the start
  std::string slavePath;  // pty only: the slave's name, for the drain probe
};

// Creates one end pair of the given kind. A pty slave is put in raw 8-bit mode without
// echo, and its termios speed set to `bitRate` when that is a standard speed.
bool OpenLineEnd(LineKind kind, uint64_t bitRate, LineEnd& end, std::string& error);

// Starts `command` in a new session with `lineFd` on descriptors 0, 1 and 3 and
// linesim's standard error on 2; no other descriptor is passed on. Returns the child's
// pid (also its process group), or -1 with a message in `error`.
pid_t SpawnChild(const Command& command, int lineFd, std::string& error);

// Opens the pty slave at `path` so linesim can see whether the child has read all that
// was written to it. -1 on failure.
int OpenSlaveProbe(const std::string& path);

// True while bytes written to the master are still waiting to be read from the slave.
// Polling the slave also pushes bytes still in the kernel's transfer buffers into its
// input queue, so a false answer is reliable.
bool SlaveInputPending(int probe);

// Closes a descriptor if open and sets it to -1.
void CloseFd(int& fd);

}  // namespace linesim
