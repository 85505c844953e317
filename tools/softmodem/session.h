// One software modem: the master side of a pseudo-terminal whose slave a terminal
// program opens as its serial port, the command interpreter, and at most one call at
// a time (a telnet connection, a local command, or a scripted answer).
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/softmodem/at_command.h"
#include "tools/softmodem/directory.h"
#include "tools/softmodem/escape_guard.h"
#include "tools/softmodem/telnet.h"

namespace softmodem {

struct SessionOptions {
  std::string link;             // symbolic link made to the slave, removed at the end
  std::string rate = "115200";  // shown after CONNECT
  std::vector<DirectoryEntry> entries;
  bool verbose = false;  // events on standard error
};

class Session {
 public:
  explicit Session(SessionOptions options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Creates the pseudo-terminal (slave in raw 8-bit mode) and the link.
  bool Open(std::string& error);
  const std::string& SlavePath() const { return slavePath_; }
  // Serves until `stop` becomes non-zero (set from a signal handler).
  void Run(const volatile int& stop);

 private:
  enum class State { Command, Dialing, Online, OnlineCommand };
  struct Call {
    int fd = -1;     // socket to the far end; -1 for an echo line or no call
    pid_t pid = -1;  // the local command's process group
    bool telnet = false;
    bool echo = false;
    bool connecting = false;  // telnet connect still in progress
    TelnetCodec codec;
  };

  void Log(const std::string& text) const;
  void ToTerminal(const std::string& bytes);
  void SendResult(ResultCode code);
  void FromTerminal(const char* data, size_t length, uint32_t now);
  void CommandByte(char c, uint32_t now);
  void ExecuteLine(const std::string& line, uint32_t now);
  void StartDial(const std::string& dial, uint32_t now);
  bool StartTelnet(const std::string& hostPort);
  bool StartCommand(const std::string& command);
  void Connected(uint32_t now);
  void FinishDial(uint32_t now);
  void EndCall();
  void FarEndGone();
  void TerminalGone();
  void PumpFarEnd();
  void FlushWrites();
  int PollTimeout(uint32_t now) const;
  void ReapChildren();
  void EscapeIfDue(uint32_t now);

  SessionOptions options_;
  ModemSettings settings_;
  EscapeGuard guard_;
  State state_ = State::Command;
  Call call_;
  DialTarget dialing_;
  uint32_t dialDueMs_ = 0;
  int master_ = -1;
  std::string slavePath_;
  bool linked_ = false;
  bool terminalPresent_ = false;
  // Command-line editor: "AT" seen, the line so far, the last line for "A/".
  bool inLine_ = false;
  char previous_ = 0;
  std::string line_;
  std::string lastLine_;
  std::string toTerminal_;
  std::string toFarEnd_;
};

}  // namespace softmodem
