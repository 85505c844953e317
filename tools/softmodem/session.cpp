// The modem's poll loop. Writes in both directions go through buffers on
// non-blocking descriptors, so a slow terminal never stalls the far end's answers to
// telnet negotiation and a stuck far end never stalls the command interpreter.
#include "tools/softmodem/session.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace softmodem {

namespace {

// Milliseconds of the monotonic clock cut to 32 bits. The value wraps about every 49.7 days, which
// Until and the escape guard absorb by taking signed differences.
uint32_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

// Signed milliseconds from `now` to `due`; negative once `due` has passed, and correct across the
// wrap.
int32_t Until(uint32_t due, uint32_t now) { return static_cast<int32_t>(due - now); }

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

constexpr size_t kHighWater = 256 * 1024;  // stop reading a side while this much waits

}  // namespace

Session::Session(SessionOptions options) : options_(std::move(options)) {}

// EndCall runs first, so a command's process group gets its hang-up signals before the master
// closes.
Session::~Session() {
  EndCall();
  if (linked_) unlink(options_.link.c_str());
  if (master_ >= 0) close(master_);
}

void Session::Log(const std::string& text) const {
  if (options_.verbose) std::fprintf(stderr, "softmodem: %s\n", text.c_str());
}

bool Session::Open(std::string& error) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  slavePath_ = ptsname(master_);
  // The slave starts raw, so nothing is echoed or translated even before the
  // terminal program sets its own mode.
  const int slave = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    error = "cannot open " + slavePath_ + ": " + std::strerror(errno);
    return false;
  }
  termios t{};
  tcgetattr(slave, &t);
  cfmakeraw(&t);
  // CLOCAL makes the port ignore modem-control lines, so a terminal program opening it does not
  // wait for carrier.
  t.c_cflag |= CLOCAL | CREAD;
  cfsetspeed(&t, B115200);
  tcsetattr(slave, TCSANOW, &t);
  close(slave);
  SetNonBlocking(master_);
  if (!options_.link.empty()) {
    unlink(options_.link.c_str());  // an old link from an earlier run
    if (symlink(slavePath_.c_str(), options_.link.c_str()) != 0) {
      error = "cannot make the link " + options_.link + ": " + std::strerror(errno);
      return false;
    }
    linked_ = true;
  }
  return true;
}

void Session::ToTerminal(const std::string& bytes) {
  // Without a terminal, output is dropped rather than queued, so nothing stale waits for the next
  // program that opens the port.
  if (terminalPresent_) toTerminal_ += bytes;
}

void Session::SendResult(ResultCode code) {
  ToTerminal(FormatResult(code, settings_, options_.rate));
  Log(std::string(ResultWord(code)));
}

// Each byte is handled in the state current when it is reached, so after a key aborts a dial, the
// rest of the same read is command input.
void Session::FromTerminal(const char* data, size_t length, uint32_t now) {
  std::string online;
  for (size_t i = 0; i < length; ++i) {
    const char c = data[i];
    switch (state_) {
      case State::Online:
        guard_.Data(static_cast<uint8_t>(c), now);
        online += c;
        break;
      case State::Dialing:
        // Any key ends a dial in progress, as on a real modem.
        Log("dial aborted by the terminal");
        EndCall();
        state_ = State::Command;
        SendResult(ResultCode::NoCarrier);
        break;
      case State::Command:
      case State::OnlineCommand: CommandByte(c, now); break;
    }
  }
  if (online.empty()) return;
  // An echo call has no descriptor, so the bytes go straight back to the terminal; a telnet call
  // gets them encoded by its codec, and a run call gets them as they are.
  if (call_.echo) {
    ToTerminal(online);
  } else if (call_.fd >= 0) {
    toFarEnd_ += call_.telnet ? call_.codec.Encode(online) : online;
  }
}

void Session::CommandByte(char c, uint32_t now) {
  if (settings_.echo) ToTerminal(std::string(1, c));
  // Outside a line, only "AT" or "A/" in either case is looked for, with one byte remembered; "A/"
  // reruns the last line ended with S3, and anything else is echoed and dropped.
  if (!inLine_) {
    const bool afterA = previous_ == 'A' || previous_ == 'a';
    previous_ = c;
    if (afterA && (c == 'T' || c == 't')) {
      inLine_ = true;
      line_.clear();
    } else if (afterA && c == '/') {
      previous_ = 0;
      ExecuteLine(lastLine_, now);
    }
    return;
  }
  // S3 and S5 are tested before the fixed cases, so setting S3 to a line feed makes it end lines
  // instead of being ignored.
  if (static_cast<uint8_t>(c) == settings_.s[3]) {
    inLine_ = false;
    previous_ = 0;
    lastLine_ = line_;
    ExecuteLine(line_, now);
  } else if (static_cast<uint8_t>(c) == settings_.s[5]) {
    if (!line_.empty()) line_.pop_back();
  } else if (c == '\n' || c == 0) {
    // A line feed after the carriage return, or a NUL, is not part of a command.
  } else if (line_.size() < 255) {
    line_ += c;
  }
}

void Session::ExecuteLine(const std::string& line, uint32_t now) {
  Log("AT" + line);
  CommandOutcome outcome = ExecuteCommandLine(line, settings_);
  if (!outcome.info.empty() && !settings_.quiet) ToTerminal("\r\n" + outcome.info);
  switch (outcome.action) {
    case CommandAction::None:
    case CommandAction::Answer: SendResult(outcome.result); break;
    case CommandAction::HangUp:
      if (state_ == State::OnlineCommand) Log("hung up by ATH");
      EndCall();
      state_ = State::Command;
      SendResult(ResultCode::Ok);
      break;
    case CommandAction::Online:
      // ATO resumes a call only from online command mode; in plain command mode there is no call,
      // so the reply is NO CARRIER.
      if (state_ != State::OnlineCommand) {
        SendResult(ResultCode::NoCarrier);
        break;
      }
      Connected(now);
      break;
    case CommandAction::Dial:
      if (state_ == State::OnlineCommand) {
        SendResult(ResultCode::Error);  // one call at a time
        break;
      }
      StartDial(outcome.dialString, now);
      break;
  }
}

void Session::StartDial(const std::string& dial, uint32_t now) {
  Log("dial " + dial);
  std::optional<DialTarget> target = ResolveDialString(dial, options_.entries);
  if (!target) {
    // Nobody answers at a number the modem does not know.
    target = DialTarget{TargetKind::NoAnswer, {}, 0};
  }
  dialing_ = *target;
  state_ = State::Dialing;
  // The "after" delay sets when the dial finishes, but a no-answer target rings for S7 seconds
  // instead: S7 = 50 gives 50000 ms.
  uint32_t waitMs = static_cast<uint32_t>(dialing_.delaySeconds) * 1000;
  if (dialing_.kind == TargetKind::NoAnswer) waitMs = settings_.s[7] * 1000u;
  dialDueMs_ = now + waitMs;
  // The telnet connect starts at once and runs during the delay; only a failure known right here,
  // such as a host that does not resolve, ends the dial now.
  if (dialing_.kind == TargetKind::Telnet && !StartTelnet(dialing_.argument)) {
    state_ = State::Command;
    SendResult(ResultCode::NoCarrier);
  }
}

bool Session::StartTelnet(const std::string& hostPort) {
  std::optional<HostPort> hp = SplitHostPort(hostPort);
  if (!hp) return false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(hp->host.c_str(), hp->port.c_str(), &hints, &found) != 0) {
    Log("cannot resolve " + hp->host);
    return false;
  }
  int fd = -1;
  // Tries the addresses in order until a socket's non-blocking connect succeeds or is in progress;
  // Run learns the outcome later from POLLOUT and SO_ERROR.
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) {
    Log("cannot connect to " + hostPort);
    return false;
  }
  call_.fd = fd;
  call_.telnet = true;
  call_.connecting = true;
  call_.codec = TelnetCodec{};
  return true;
}

bool Session::StartCommand(const std::string& command) {
  int pair[2];
  // Both ends are close-on-exec, so the command keeps only the dup2 copies as standard input and
  // output, while standard error stays the modem's.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) {
    close(pair[0]);
    close(pair[1]);
    return false;
  }
  if (pid == 0) {
    // As leader of a new session the child heads its own process group, which EndCall signals
    // through the negative pid.
    setsid();
    dup2(pair[1], 0);
    dup2(pair[1], 1);
    // An ignored SIGPIPE would survive exec, so the default is restored for the command.
    signal(SIGPIPE, SIG_DFL);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // With the child's end closed here, the command's exit gives end of file on pair[0], which
  // PumpFarEnd turns into NO CARRIER.
  close(pair[1]);
  SetNonBlocking(pair[0]);
  call_.fd = pair[0];
  call_.pid = pid;
  return true;
}

void Session::FinishDial(uint32_t now) {
  switch (dialing_.kind) {
    case TargetKind::Busy:
      state_ = State::Command;
      SendResult(ResultCode::Busy);
      return;
    case TargetKind::NoAnswer:
      state_ = State::Command;
      SendResult(ResultCode::NoCarrier);
      return;
    case TargetKind::NoDialtone:
      state_ = State::Command;
      SendResult(ResultCode::NoDialtone);
      return;
    case TargetKind::NoDialTone:
      state_ = State::Command;
      // NO DIAL TONE has no ResultCode, so it is formatted here, with the numeric code 6 that
      // NoDialtone also uses.
      if (!settings_.quiet) ToTerminal(settings_.verbose ? "\r\nNO DIAL TONE\r\n" : "6\r");
      Log("NO DIAL TONE");
      return;
    case TargetKind::Echo:
      call_.echo = true;
      Connected(now);
      return;
    case TargetKind::Run:
      if (!StartCommand(dialing_.argument)) {
        state_ = State::Command;
        SendResult(ResultCode::NoCarrier);
        return;
      }
      Connected(now);
      return;
    case TargetKind::Telnet:
      if (call_.connecting) {
        // Still ringing: the connection gets the full S7 wait.
        if (Until(dialDueMs_ + settings_.s[7] * 1000u, now) > 0) return;
        EndCall();
        state_ = State::Command;
        SendResult(ResultCode::NoCarrier);
        return;
      }
      Connected(now);
      return;
  }
}

void Session::Connected(uint32_t now) {
  state_ = State::Online;
  SendResult(ResultCode::Connect);
  // The guard takes S2 and S12 as they stand at CONNECT: S12 = 50 gives 1000 ms of required
  // silence.
  guard_.Start(now, settings_.s[2], settings_.GuardMs());
}

void Session::EndCall() {
  if (call_.fd >= 0) close(call_.fd);
  if (call_.pid > 0) {
    // SIGHUP, as for a dropped line, then SIGTERM go to the whole process group; ReapChildren
    // collects the exits later.
    kill(-call_.pid, SIGHUP);
    kill(-call_.pid, SIGTERM);
  }
  call_.fd = -1;
  call_.pid = -1;
  call_.telnet = call_.echo = call_.connecting = false;
  // Bytes queued for the far end are dropped; output already queued for the terminal is still
  // delivered.
  toFarEnd_.clear();
}

void Session::FarEndGone() {
  Log("the far end hung up");
  // NO CARRIER is sent only for a call that was up; otherwise the modem goes back to command mode
  // without a result.
  const bool wasUp = state_ == State::Online || state_ == State::OnlineCommand;
  EndCall();
  state_ = State::Command;
  if (wasUp) SendResult(ResultCode::NoCarrier);
}

void Session::TerminalGone() {
  // The terminal closed its port: on a pseudo-terminal this is all that can be seen
  // of DTR, so it hangs up as a dropped DTR would.
  Log("the terminal closed the line");
  terminalPresent_ = false;
  EndCall();
  state_ = State::Command;
  inLine_ = false;
  previous_ = 0;
  toTerminal_.clear();
  // Pending output and the pseudo-terminal's queues are discarded, and the command parser is
  // reset, so the next program to open the port starts fresh.
  tcflush(master_, TCIOFLUSH);
}

void Session::PumpFarEnd() {
  // Reads only while online; in online command mode or while dialing, the far end's bytes wait in
  // the socket. Reading also pauses while more than kHighWater waits for the terminal.
  if (call_.fd < 0 || state_ != State::Online || toTerminal_.size() > kHighWater) return;
  char buffer[16384];
  const ssize_t n = read(call_.fd, buffer, sizeof buffer);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    FarEndGone();
    return;
  }
  if (!call_.telnet) {
    ToTerminal(std::string(buffer, static_cast<size_t>(n)));
    return;
  }
  std::string data, reply;
  // Negotiation replies from the codec are queued for the far end at once, whatever the terminal's
  // backlog.
  call_.codec.Decode(std::string_view(buffer, static_cast<size_t>(n)), data, reply);
  toFarEnd_ += reply;
  ToTerminal(data);
}

void Session::FlushWrites() {
  if (terminalPresent_ && !toTerminal_.empty()) {
    const ssize_t n = write(master_, toTerminal_.data(), toTerminal_.size());
    // A partial write keeps the unsent tail for the next round.
    if (n > 0) toTerminal_.erase(0, static_cast<size_t>(n));
  }
  // Nothing is sent until the non-blocking connect has completed.
  if (call_.fd >= 0 && !call_.connecting && !toFarEnd_.empty()) {
    const ssize_t n = send(call_.fd, toFarEnd_.data(), toFarEnd_.size(), MSG_NOSIGNAL);
    if (n > 0) toFarEnd_.erase(0, static_cast<size_t>(n));
    if (n < 0 && errno != EAGAIN && errno != EINTR) FarEndGone();
  }
}

int Session::PollTimeout(uint32_t now) const {
  int timeout = 500;
  if (!terminalPresent_) timeout = 50;
  if (state_ == State::Dialing) {
    const int32_t due = Until(dialDueMs_, now);
    // Past the answer time a telnet call may still be connecting: look again soon.
    timeout = std::min(timeout, due > 0 ? due : (call_.connecting ? 50 : 0));
  }
  if (state_ == State::Online) {
    const int due = guard_.MsUntilDue(now);
    if (due >= 0) timeout = std::min(timeout, due);
  }
  return timeout;
}

void Session::EscapeIfDue(uint32_t now) {
  if (state_ != State::Online || !guard_.Tick(now)) return;
  Log("escape to command mode");
  state_ = State::OnlineCommand;
  SendResult(ResultCode::Ok);
}

void Session::ReapChildren() {
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

void Session::Run(const volatile int& stop) {
  while (stop == 0) {
    uint32_t now = NowMs();
    pollfd fds[2];
    nfds_t count = 0;
    int masterIndex = -1, callIndex = -1;
    if (terminalPresent_) {
      masterIndex = static_cast<int>(count);
      // The terminal is read only while less than kHighWater waits for the far end, so a slow far
      // end pushes back on the terminal.
      short events = toFarEnd_.size() < kHighWater ? POLLIN : 0;
      if (!toTerminal_.empty()) events |= POLLOUT;
      fds[count++] = pollfd{master_, events, 0};
    }
    if (call_.fd >= 0) {
      short events = 0;
      if (state_ == State::Online && toTerminal_.size() <= kHighWater) events |= POLLIN;
      // While connecting, POLLOUT reports that the connect has finished, whether it succeeded or
      // failed.
      if (call_.connecting || !toFarEnd_.empty()) events |= POLLOUT;
      callIndex = static_cast<int>(count);
      fds[count++] = pollfd{call_.fd, events, 0};
    }
    const int ready = poll(fds, count, PollTimeout(now));
    now = NowMs();
    ReapChildren();
    if (ready < 0 && errno != EINTR) break;
    EscapeIfDue(now);  // the silence after "+++" ended before anything else arrived
    if (!terminalPresent_) {
      // No slave is open while the master reports a hang-up.
      pollfd probe{master_, POLLIN, 0};
      if (poll(&probe, 1, 0) >= 0 && (probe.revents & POLLHUP) == 0) {
        terminalPresent_ = true;
        Log("the terminal opened the line");
      }
    } else if (masterIndex >= 0 && (fds[masterIndex].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buffer[4096];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n > 0) {
        FromTerminal(buffer, static_cast<size_t>(n), now);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        TerminalGone();
      } else if (n == 0 || (fds[masterIndex].revents & POLLHUP)) {
        TerminalGone();
      }
    }
    if (callIndex >= 0 && call_.fd >= 0) {
      const short revents = fds[callIndex].revents;
      // SO_ERROR tells success from failure. On success the codec's opening negotiation is queued,
      // but CONNECT still waits for FinishDial at the answer time.
      if (call_.connecting && (revents & (POLLOUT | POLLERR | POLLHUP))) {
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(call_.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
          Log(std::string("connection failed: ") + std::strerror(err));
          EndCall();
          state_ = State::Command;
          SendResult(ResultCode::NoCarrier);
        } else {
          call_.connecting = false;
          toFarEnd_ += call_.codec.Opening();
        }
      } else if (revents & (POLLIN | POLLHUP | POLLERR)) {
        PumpFarEnd();
      }
    }
    // FinishDial leaves a telnet dial unchanged while its connect is pending, and it is then tried
    // again on the next round.
    if (state_ == State::Dialing && Until(dialDueMs_, now) <= 0) FinishDial(now);
    EscapeIfDue(now);
    FlushWrites();
  }
}

}  // namespace softmodem
