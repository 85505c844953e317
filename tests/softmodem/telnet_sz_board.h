// A telnet board on 127.0.0.1 that runs sz (lrzsz): the test's own telnet server,
// relaying between the network (IAC escaped) and sz on a socket pair (plain bytes),
// and hanging up when sz ends. Used by the modem's own tests and by term's.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tools/softmodem/telnet.h"

namespace softmodemtest {

// A listening socket on 127.0.0.1 at a free port (left in `port`); -1 on failure.
inline int ListenOnLoopback(int& port) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0) {
    close(listener);
    return -1;
  }
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return listener;
}

// sz sends `files` (names relative to `cwd`, or absolute) with `sz -b`. `Listen`
// takes one call in a thread of its own. When `startKey` is set, the board first
// sends `greeting` and starts sz only once the caller has sent that text; with
// `farewell` set it stays on the line after sz, sends it, and waits for the caller
// to hang up. `exitStatus` is sz's wait status afterwards.
struct TelnetSzBoard {
  int listener = -1;
  int port = 0;
  std::vector<std::string> files;
  std::string cwd = ".";
  std::string greeting, startKey, farewell;
  int exitStatus = -1;
  std::thread thread;

  bool Listen() {
    listener = ListenOnLoopback(port);
    if (listener < 0) return false;
    thread = std::thread([this] { Serve(); });
    return true;
  }
  static bool WriteAll(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
      const ssize_t n = write(fd, s.data() + done, s.size() - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  void Serve() {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) return;
    const int net = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    softmodem::TelnetCodec codec;
    WriteAll(net, codec.Opening() + codec.Encode(greeting));
    if (!startKey.empty() && !ReadCaller(net, codec, startKey)) {
      close(net);
      return;
    }
    int pair[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
    std::vector<char*> argv = {const_cast<char*>("sz"), const_cast<char*>("-b")};
    for (std::string& f : files) argv.push_back(f.data());
    argv.push_back(nullptr);
    const pid_t sz = fork();
    if (sz == 0) {
      dup2(pair[1], 0);
      dup2(pair[1], 1);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      if (chdir(cwd.c_str()) != 0) _exit(126);
      execvp("sz", argv.data());
      _exit(127);
    }
    close(pair[1]);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool open = true;
    while (open && std::chrono::steady_clock::now() < end) {
      pollfd fds[2] = {{net, POLLIN, 0}, {pair[0], POLLIN, 0}};
      if (poll(fds, 2, 100) <= 0) continue;
      char buffer[8192];
      if (fds[0].revents & (POLLIN | POLLHUP)) {
        const ssize_t n = read(net, buffer, sizeof buffer);
        if (n <= 0) break;
        std::string data, reply;
        codec.Decode(std::string_view(buffer, static_cast<size_t>(n)), data, reply);
        open = WriteAll(net, reply) && WriteAll(pair[0], data);
      }
      if (fds[1].revents & (POLLIN | POLLHUP)) {
        const ssize_t n = read(pair[0], buffer, sizeof buffer);
        if (n <= 0) break;  // sz has ended: hang up
        open = WriteAll(net, codec.Encode(std::string_view(buffer, static_cast<size_t>(n))));
      }
    }
    close(pair[0]);
    if (!farewell.empty() && WriteAll(net, codec.Encode(farewell))) ReadCaller(net, codec, "");
    close(net);
    // sz is left to end by itself when it has; a stuck one is stopped.
    for (int i = 0; i < 20 && waitpid(sz, &exitStatus, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (exitStatus == -1) {
      kill(sz, SIGTERM);
      waitpid(sz, &exitStatus, 0);
    }
  }
  // Reads the caller (answering its negotiation) until `text` has come; false when
  // the call ends or 60 s pass first. With "" it reads until the caller hangs up.
  static bool ReadCaller(int net, softmodem::TelnetCodec& codec, const std::string& text) {
    std::string data;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      if (!text.empty() && data.find(text) != std::string::npos) return true;
      pollfd p{net, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[512];
      const ssize_t n = read(net, buffer, sizeof buffer);
      if (n <= 0) return text.empty();
      std::string reply;
      codec.Decode(std::string_view(buffer, static_cast<size_t>(n)), data, reply);
      WriteAll(net, reply);
    }
    return false;
  }
  ~TelnetSzBoard() {
    if (thread.joinable()) thread.join();
    if (listener >= 0) close(listener);
  }
};

}  // namespace softmodemtest
