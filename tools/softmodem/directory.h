// The modem's own directory: names it can dial besides host:port, each with what
// answers there. One entry per line (or per --entry option):
//
//   NAME [after SECONDS] ACTION [ARGUMENTS]
//
// ACTION: "run COMMAND..." (the command, through /bin/sh, talks on the line),
// "telnet HOST:PORT", "echo" (a line that sends back what it receives), "busy",
// "no-answer" (rings until S7 runs out), "no-dialtone", "no-dial-tone" (the two
// spellings modems use). "after SECONDS" delays the answer.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace softmodem {

enum class TargetKind { Run, Telnet, Echo, Busy, NoAnswer, NoDialtone, NoDialTone };

struct DialTarget {
  TargetKind kind = TargetKind::Telnet;
  std::string argument;  // command for Run, HOST:PORT for Telnet
  int delaySeconds = 0;
};

struct DirectoryEntry {
  std::string name;
  DialTarget target;
};

// Parses one entry line; false with a message in `error`.
bool ParseDirectoryLine(std::string_view line, DirectoryEntry& entry, std::string& error);
// Reads a directory file: blank lines and lines starting with "#" are skipped.
bool LoadDirectoryFile(const std::string& path, std::vector<DirectoryEntry>& entries,
                       std::string& error);

// A dial string written as HOST:PORT or [ADDRESS]:PORT, split; nothing otherwise.
struct HostPort {
  std::string host;
  std::string port;
};
std::optional<HostPort> SplitHostPort(std::string_view text);

// What a dial string reaches: a directory name (compared without regard to case,
// blanks and dashes ignored), else HOST:PORT as telnet; nothing when neither.
std::optional<DialTarget> ResolveDialString(std::string_view dial,
                                            const std::vector<DirectoryEntry>& entries);

}  // namespace softmodem
