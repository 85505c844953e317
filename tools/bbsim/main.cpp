// bbsim: a simulated bulletin board behind a simulated modem, on a pseudo-terminal,
// so the terminal can be shown and tried without hardware or network.
//
//   bbsim --link COM1 [--rate BPS]
//
// The pseudo-terminal's line end is linked as COM1 (any path). The modem takes AT
// commands (echoed, answered OK); ATDT or ATA connects at once, and any command that
// sets auto-answer (S0=n with n > 0) makes it ring and answer. Connected, the board
// greets in ANSI with PC colours and box characters (code page 437), offers a menu
// and echoes what is typed; G logs off (NO CARRIER), and so does "+++" then ATH.
// Runs until killed (SIGTERM, SIGINT); removes the link on the way out.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

namespace {

volatile sig_atomic_t g_stop = 0;
void OnStop(int) { g_stop = 1; }

int g_master = -1;
long g_rate = 0;  // bytes are paced at this bit rate when set

void Send(const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    size_t chunk = s.size() - done;
    if (g_rate > 0) chunk = std::min<size_t>(chunk, 64);
    ssize_t n = write(g_master, s.data() + done, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{g_master, POLLOUT, 0};
        poll(&p, 1, 100);
        continue;
      }
      return;
    }
    done += static_cast<size_t>(n);
    if (g_rate > 0) std::this_thread::sleep_for(std::chrono::microseconds(n * 10'000'000 / g_rate));
  }
}

// ANSI colour of a PC colour number (PC blue 1 is ANSI blue 4, ...), with bold for
// the bright half.
std::string Colour(int fg, int bg = 0) {
  static const int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  std::string s = "\x1b[0;";
  if (fg >= 8) s += "1;";
  s += std::to_string(30 + kAnsi[fg & 7]) + ";" + std::to_string(40 + kAnsi[bg & 7]) + "m";
  return s;
}

// Code page 437 box and block characters.
const std::string kTL = "\xC9", kTR = "\xBB", kBL = "\xC8", kBR = "\xBC", kH = "\xCD", kV = "\xBA",
                  kFull = "\xDB", kDark = "\xB2", kMid = "\xB1", kLight = "\xB0", kUpper = "\xDF",
                  kLower = "\xDC", kDot = "\xFA";

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string Greeting() {
  std::string g = "\x1b[0m\x1b[2J\x1b[H";
  g += Colour(1) + kLight + kMid + kDark + Colour(9) + Repeat(kFull, 72) + Colour(1) + kDark +
       kMid + kLight + "\r\n";
  const char* art[] = {
      " \xDC\xDB\xDB\xDC  \xDB   \xDB \xDB \xDB\xDC  \xDB \xDF\xDB\xDF \xDB\xDF\xDC \xDB\xDF\xDF "
      "\xDB  ",
      " \xDB  \xDB  \xDB   \xDB \xDB \xDB \xDF\xDC\xDB  \xDB  \xDB\xDF\xDC \xDB\xDF  \xDB  ",
      " \xDF\xDB\xDB\xDF   \xDF\xDC\xDF  \xDB \xDB   \xDB  \xDB  \xDB  \xDB \xDF\xDF\xDF "
      "\xDF\xDF\xDF",
  };
  const int colours[] = {11, 3, 9};
  for (int i = 0; i < 3; ++i) g += "          " + Colour(colours[i]) + art[i] + "\r\n";
  g += "\r\n";
  g += Colour(14) + "          " + kTL + Repeat(kH, 54) + kTR + "\r\n";
  auto row = [&](const std::string& text, int fg) {
    std::string padded = text + std::string(text.size() < 52 ? 52 - text.size() : 0, ' ');
    g +=
        Colour(14) + "          " + kV + " " + Colour(fg) + padded + Colour(14) + " " + kV + "\r\n";
  };
  row("Welcome to the Ovintrel Demonstration Board", 15);
  row("A simulated BBS on a pseudo-terminal; no modem", 7);
  row("Node 1  " + kDot + "  38400 bps  " + kDot + "  ANSI/VT100, code page 437", 3);
  g += Colour(14) + "          " + kBL + Repeat(kH, 54) + kBR + "\r\n\r\n";
  g += Colour(4, 0) + "  " + Colour(15, 4) + " To leave Ovintrel: press Alt-X, then Y " +
       Colour(7) + "   " + Colour(8) + "(Alt-Z lists every key)\r\n";
  return g;
}

std::string Menu() {
  std::string m = "\r\n" + Colour(9) + "  " + Repeat(kUpper, 20) + Colour(15) + " Main Menu " +
                  Colour(9) + Repeat(kUpper, 20) + "\r\n";
  auto item = [&](char key, const std::string& text) {
    m += "   " + Colour(8) + "[" + Colour(14) + std::string(1, key) + Colour(8) + "] " + Colour(7) +
         text + "\r\n";
  };
  item('M', "Message areas");
  item('F', "File areas");
  item('B', "Bulletins");
  item('W', "Who is online");
  item('T', "Time and date");
  item('G', "Goodbye (log off)");
  m += "\r\n" + Colour(11) + "  Command" + Colour(3) + " > " + Colour(15);
  return m;
}

std::string Answer(const std::string& command) {
  std::string c;
  for (char ch : command) c += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string a = "\r\n";
  if (c == "M") {
    a +=
        Colour(10) + "  Message areas: 1 General (12 new)  2 Sysop (1 new)  3 Ovintrel (4 new)\r\n";
  } else if (c == "F") {
    a += Colour(10) + "  File areas: 1 Utilities  2 ANSI art  3 Ovintrel releases\r\n";
    a += Colour(7) + "  Downloads with ZMODEM arrive with the next release of this board.\r\n";
  } else if (c == "B") {
    a += Colour(13) + "  Bulletin: the board is a simulation. Everything you type is echoed.\r\n";
  } else if (c == "W") {
    a += Colour(11) + "  Node 1: you " + Colour(8) + kDot + Colour(11) +
         " Node 2: (waiting for call)\r\n";
  } else if (c == "T") {
    char buf[64];
    std::time_t t = std::time(nullptr);
    std::strftime(buf, sizeof buf, "%A %d %B %Y, %H:%M:%S", std::localtime(&t));
    a += Colour(14) + "  " + buf + "\r\n";
  } else if (!c.empty()) {
    a += Colour(12) + "  Unknown command \"" + command + "\": try one of M F B W T G.\r\n";
  }
  return a;
}

enum class State { Command, Connected };

struct Modem {
  State state = State::Command;
  std::string line;
  int plusCount = 0;
  std::chrono::steady_clock::time_point lastByte = std::chrono::steady_clock::now();

  void Connect() {
    Send("\r\nCONNECT 38400\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    state = State::Connected;
    line.clear();
    Send(Greeting() + Menu());
  }

  void CommandLine(const std::string& raw) {
    std::string c;
    for (char ch : raw)
      if (ch != ' ') c += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (c.rfind("AT", 0) != 0) {
      if (!c.empty()) Send("\r\nERROR\r\n");
      return;
    }
    if (c.rfind("ATD", 0) == 0 || c == "ATA") {
      Connect();
      return;
    }
    Send("\r\nOK\r\n");
    size_t s0 = c.find("S0=");
    if (s0 != std::string::npos && std::atoi(c.c_str() + s0 + 3) > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      Send("\r\nRING\r\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      Connect();
    }
  }

  void Byte(char ch) {
    auto now = std::chrono::steady_clock::now();
    bool quietBefore = now - lastByte > std::chrono::milliseconds(900);
    lastByte = now;
    if (state == State::Command) {
      if (ch == '\r') {
        CommandLine(line);
        line.clear();
      } else if (ch == 8 || ch == 127) {
        if (!line.empty()) line.pop_back();
      } else if (ch >= ' ') {
        line += ch;
        Send(std::string(1, ch));  // modems echo commands
      }
      return;
    }
    // The escape: "+++" after a second of quiet drops to command mode.
    if (ch == '+' && (plusCount > 0 || quietBefore)) {
      if (++plusCount == 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        Send("\r\nOK\r\n");
        state = State::Command;
        plusCount = 0;
        line.clear();
      }
      return;
    }
    plusCount = 0;
    if (ch == '\r') {
      std::string command = line;
      line.clear();
      if (command == "g" || command == "G") {
        Send("\r\n" + Colour(11) + "  Thanks for calling the Ovintrel demonstration board!\r\n" +
             Colour(7) + "\r\nNO CARRIER\r\n");
        state = State::Command;
        return;
      }
      Send(Answer(command) + Menu());
    } else if (ch == 8 || ch == 127) {
      if (!line.empty()) {
        line.pop_back();
        Send("\b \b");
      }
    } else if (static_cast<unsigned char>(ch) >= ' ') {
      line += ch;
      Send(std::string(1, ch));  // the board echoes what is typed
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string link;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--link" && i + 1 < argc) {
      link = argv[++i];
    } else if (a == "--rate" && i + 1 < argc) {
      g_rate = std::atol(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: bbsim --link PATH [--rate BPS]\n");
      return a == "--help" ? 0 : 2;
    }
  }
  if (link.empty()) {
    std::fprintf(stderr, "bbsim: --link PATH is needed (the name the terminal opens, e.g. COM1)\n");
    return 2;
  }
  g_master = posix_openpt(O_RDWR | O_NOCTTY);
  if (g_master < 0 || grantpt(g_master) != 0 || unlockpt(g_master) != 0) {
    std::perror("bbsim: pseudo-terminal");
    return 1;
  }
  std::string slaveName = ptsname(g_master);
  // The board keeps the line end open too, so the line survives the terminal's
  // restarts; it starts raw.
  int slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
  termios t{};
  tcgetattr(slave, &t);
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);
  unlink(link.c_str());
  if (symlink(slaveName.c_str(), link.c_str()) != 0) {
    std::perror("bbsim: link");
    return 1;
  }
  struct sigaction sa {};
  sa.sa_handler = OnStop;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);

  Modem modem;
  while (!g_stop) {
    pollfd p{g_master, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[256];
    ssize_t n = read(g_master, buf, sizeof buf);
    if (n <= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    for (ssize_t i = 0; i < n; ++i) modem.Byte(buf[i]);
  }
  unlink(link.c_str());
  close(slave);
  return 0;
}
