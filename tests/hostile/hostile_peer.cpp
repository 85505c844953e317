// A hostile ZMODEM peer: plays the sender against `xfer /RZ` or the receiver against
// `xfer /SZ` from a script of steps (write these bytes, wait for that text, answer
// every such header with this one), with the malformed and malicious variants the
// hostile tests throw at xfer: hostile names and sizes, impossible positions, endless
// data, header storms, cancels at every point, mutated and cut streams, garbage.
//
//   hostile_peer send CASE REPORT      plays a sender
//   hostile_peer receive CASE REPORT   plays a receiver
//   hostile_peer list                  prints the case names, "send CASE" or
//                                      "receive CASE", one a line
//
// The line is descriptors 0 (read) and 1 (write). When the script has run, the peer
// reads on for a moment and then hangs up, so that xfer ends on a lost line rather
// than waiting out its time-outs. REPORT receives "sent N": the most file data bytes
// the peer sent for any one file (what a received file may hold at most). Exit code 0
// when the script ran, 2 for bad arguments.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/reliability/zmodem_frames.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kStartMs = 10000;  // how long xfer may take to start (a loaded machine)

using namespace zframes;

// ---- file bytes ----------------------------------------------------------------

std::string FileBytes(size_t size) {
  std::string out(size, '\0');
  uint32_t x = 777;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    out[i] = static_cast<char>(i < 256 ? i : x >> 24);
  }
  return out;
}

// ---- the line and the script ---------------------------------------------------

std::string input;  // everything read from the line so far
bool hungUp = false;
size_t mostSent = 0;  // file data bytes of the largest file sent

void WriteAll(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size() && !hungUp) {
    pollfd p{1, POLLOUT, 0};
    if (poll(&p, 1, 2000) <= 0) return;  // a reader that does not read: give up
    ssize_t n = write(1, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      hungUp = true;
      return;
    }
    done += static_cast<size_t>(n);
  }
}

void ReadSome(int ms) {
  if (hungUp) return;
  pollfd p{0, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return;
  char buf[65536];
  ssize_t n = read(0, buf, sizeof buf);
  if (n <= 0) {
    hungUp = true;
    return;
  }
  input.append(buf, static_cast<size_t>(n));
}

struct Step {
  enum Kind { Write, Await, Answer, Pause } kind = Write;
  std::string bytes;    // Write: what to send; Answer: the reply
  std::string text;     // Await / Answer: what to look for in the input
  int ms = 2500;        // Await: how long; Answer: for how long at most; Pause: how long
  std::string until;    // Answer: stop once this has arrived
  size_t fileData = 0;  // Write: file data bytes in it
  int times = 1000000;  // Answer: at most this many replies
};

using Script = std::vector<Step>;

Step W(const std::string& bytes, size_t fileData = 0) {
  Step s;
  s.bytes = bytes;
  s.fileData = fileData;
  return s;
}
Step A(const std::string& text, int ms = 2500) {
  Step s;
  s.kind = Step::Await;
  s.text = text;
  s.ms = ms;
  return s;
}
Step R(const std::string& text, const std::string& reply, const std::string& until, int ms,
       int times = 1000000) {
  Step s;
  s.kind = Step::Answer;
  s.text = text;
  s.bytes = reply;
  s.until = until;
  s.ms = ms;
  s.times = times;
  return s;
}

// Runs the steps. Waits look only at what arrived since the previous wait.
void Run(const Script& script) {
  size_t mark = 0;
  size_t fileData = 0;
  for (const Step& step : script) {
    if (hungUp) break;
    switch (step.kind) {
      case Step::Write:
        WriteAll(step.bytes);
        fileData += step.fileData;
        if (fileData > mostSent) mostSent = fileData;
        if (step.bytes.find(std::string(1, kCan) + "C\x04") != std::string::npos) fileData = 0;
        break;
      case Step::Await: {
        const auto deadline = Clock::now() + std::chrono::milliseconds(step.ms);
        size_t at;
        while ((at = input.find(step.text, mark)) == std::string::npos && !hungUp &&
               Clock::now() < deadline) {
          ReadSome(20);
        }
        if (at != std::string::npos) mark = at + step.text.size();
        break;
      }
      case Step::Answer: {
        const auto deadline = Clock::now() + std::chrono::milliseconds(step.ms);
        int replies = 0;
        while (!hungUp && Clock::now() < deadline && replies < step.times) {
          const size_t at = input.find(step.text, mark);
          const size_t end = step.until.empty() ? std::string::npos : input.find(step.until, mark);
          if (end != std::string::npos && (at == std::string::npos || end < at)) {
            mark = end + step.until.size();
            break;
          }
          if (at == std::string::npos) {
            ReadSome(20);
            continue;
          }
          mark = at + step.text.size();
          WriteAll(step.bytes);
          ++replies;
        }
        break;
      }
      case Step::Pause: {
        const auto deadline = Clock::now() + std::chrono::milliseconds(step.ms);
        while (!hungUp && Clock::now() < deadline) ReadSome(20);
        break;
      }
    }
  }
}

// ---- sender cases ----------------------------------------------------------------

const std::string kZrinitSeen =
    "**\x18"
    "B01";
const std::string kZrposSeen =
    "**\x18"
    "B09";
const std::string kZfinSeen =
    "**\x18"
    "B08";

std::string Info(const std::string& name, const std::string& rest) {
  return name + std::string(1, '\0') + rest;
}

// A whole one-file batch, step by step: the shape every sender case starts from.
Script SendBatch(const std::string& info, const std::string& data, uint32_t eofAt) {
  Script s;
  s.push_back(A(kZrinitSeen, kStartMs));
  s.push_back(W(BinHeader(kZfile, 0) + Subpacket32(info, kZcrcw)));
  s.push_back(A(kZrposSeen));
  std::string frame = BinHeader(kZdata, 0);
  for (size_t at = 0; at < data.size(); at += 1024) {
    const bool last = at + 1024 >= data.size();
    frame += Subpacket32(data.substr(at, 1024), last ? kZcrce : kZcrcg);
  }
  if (data.empty()) frame += Subpacket32("", kZcrce);
  s.push_back(W(frame, data.size()));
  s.push_back(W(BinHeader(kZeof, eofAt)));
  s.push_back(A(kZrinitSeen));
  s.push_back(W(HexHeader(kZfin, 0)));
  s.push_back(A(kZfinSeen));
  s.push_back(W("OO"));
  return s;
}

Script PlainBatch() {
  const std::string data = FileBytes(3000);
  return SendBatch(Info("plain.bin", "3000 14000000000 0"), data, 3000);
}

Script WithCancelAfter(Script s, size_t step) {
  s.resize(step);
  s.push_back(W(std::string(8, kCan) + std::string(8, '\b')));
  return s;
}

// Flips bytes of every write at a rate of about one in `every`, from a fixed seed.
Script Mutated(Script s, uint32_t seed, uint32_t every) {
  uint32_t x = seed;
  for (Step& step : s) {
    if (step.kind != Step::Write) continue;
    for (char& c : step.bytes) {
      x = x * 1103515245u + 12345u;
      if ((x >> 8) % every == 0) c = static_cast<char>(c ^ static_cast<char>(1 + (x >> 24) % 255));
    }
  }
  return s;
}

// The whole stream written at once, cut after `percent` of it.
Script Cut(const Script& whole, int percent) {
  std::string all;
  size_t data = 0;
  for (const Step& step : whole) {
    if (step.kind == Step::Write) all += step.bytes;
    data += step.fileData;
  }
  Script s;
  s.push_back(A(kZrinitSeen, kStartMs));
  s.push_back(W(all.substr(0, all.size() * static_cast<size_t>(percent) / 100), data));
  return s;
}

std::string Garbage(size_t n, uint32_t seed) {
  std::string out(n, '\0');
  uint32_t x = seed;
  for (char& c : out) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

std::map<std::string, std::function<Script()>> SenderCases() {
  std::map<std::string, std::function<Script()>> cases;
  const std::string small = FileBytes(500);
  auto named = [small](const std::string& name) {
    return SendBatch(Info(name, "500 14000000000 0"), small, 500);
  };
  cases["name_dotdot"] = [=] { return named("../../escape.txt"); };
  cases["name_dotdot_backslash"] = [=] { return named("..\\..\\escape2.txt"); };
  cases["name_absolute"] = [=] { return named("/tmp/ov-hostile-absolute.txt"); };
  cases["name_dot_only"] = [=] { return named(".."); };
  cases["name_empty"] = [=] { return named(""); };
  cases["name_control_chars"] = [=] { return named("a\x01\x1b[2J\r\nb\x7f\x9b.txt"); };
  cases["name_5000_bytes"] = [=] { return named(std::string(5000, 'n')); };
  cases["name_long_directory_part"] = [=] {
    return named(std::string(4000, 'e') + "/../../x.txt");
  };
  cases["name_without_nul"] = [=] {
    Script s = named("x");
    s[1] = W(BinHeader(kZfile, 0) + Subpacket32(std::string(3000, 'q'), kZcrcw));
    return s;
  };
  cases["size_huge"] = [=] {
    return SendBatch(Info("huge.bin", "99999999999999999999999 0 0"), small, 500);
  };
  cases["size_negative"] = [=] { return SendBatch(Info("neg.bin", "-500 -1 0"), small, 500); };
  cases["size_garbage"] = [=] {
    return SendBatch(Info("garbage.bin", "12abc \xff\xfe 0777777777777777777777"), small, 500);
  };
  cases["size_smaller_than_data"] = [=] {
    return SendBatch(Info("short.bin", "10 0 0"), small, 500);
  };
  cases["zdata_offset_beyond"] = [=] {
    Script s = named("offset.bin");
    s[3] = W(BinHeader(kZdata, 0xFFFFFFFFu) + Subpacket32(small, kZcrce));
    return s;
  };
  cases["zeof_beyond"] = [=] { return SendBatch(Info("eof.bin", "500 0 0"), small, 0xFFFFFFFFu); };
  cases["endless_data"] = [=] {
    Script s = named("endless.bin");
    std::string chunk;
    for (int i = 0; i < 64; ++i) chunk += Subpacket32(FileBytes(1024), kZcrcg);
    s.resize(3);
    s.push_back(W(BinHeader(kZdata, 0)));
    for (int i = 0; i < 48; ++i) s.push_back(W(chunk, 64 * 1024));  // 3 MiB, no end
    return s;
  };
  cases["subpacket_too_long"] = [=] {
    Script s = named("long.bin");
    s[3] = W(BinHeader(kZdata, 0) + Subpacket32(FileBytes(20000), kZcrce), 20000);
    return s;
  };
  cases["header_storm"] = [=] {
    std::string storm;
    for (int i = 0; i < 3000; ++i) {
      storm += i % 3 == 0   ? HexHeader(kZrqinit, 0)
               : i % 3 == 1 ? BinHeader(kZsinit, 0)
                            : BinHeader(kZfile, 0);
    }
    return Script{A(kZrinitSeen, kStartMs), W(storm)};
  };
  cases["zfin_storm"] = [=] {
    std::string storm;
    for (int i = 0; i < 2000; ++i) storm += HexHeader(kZfin, 0);
    return Script{A(kZrinitSeen, kStartMs), W(storm)};
  };
  cases["garbage"] = [=] { return Script{A(kZrinitSeen, kStartMs), W(Garbage(20000, 5))}; };
  cases["star_garbage"] = [=] {
    std::string g;
    for (int i = 0; i < 4000; ++i) g += "*\x18";
    return Script{A(kZrinitSeen, kStartMs), W(g)};
  };
  const Script plain = PlainBatch();
  for (size_t step = 0; step <= plain.size(); ++step) {
    cases["cancel_after_step_" + std::to_string(step)] = [=] {
      return WithCancelAfter(plain, step);
    };
  }
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    cases["mutated_seed_" + std::to_string(seed)] = [=] { return Mutated(plain, seed, 150); };
  }
  for (int percent : {10, 35, 60, 90}) {
    cases["cut_at_" + std::to_string(percent)] = [=] { return Cut(plain, percent); };
  }
  return cases;
}

// ---- receiver cases --------------------------------------------------------------

const std::string kZrqinitSeen =
    "**\x18"
    "B00";
const std::string kZfileEnd = std::string(1, kCan) + kZcrcw;  // end of the ZFILE subpacket
const std::string kZeofSeen = std::string(1, kCan) + "C\x0b";
const std::string kZdataSeen = std::string(1, kCan) + "C\x0a";

std::string Zrinit(uint16_t buffer) {
  return HexHeader(kZrinit, static_cast<uint32_t>(buffer) | 0x23000000u);  // FDX, OVIO, FC32
}

// Answers each frame that waits (ZCRCW) with ZACK until ZEOF arrives.
Step AckUntilEof() {
  return R(std::string(1, kCan) + kZcrcw, HexHeader(kZack, 0), kZeofSeen, 8000);
}

// A whole receive of one file, step by step.
Script ReceiveBatch(uint16_t buffer = 0) {
  Script s;
  s.push_back(A(kZrqinitSeen, kStartMs));
  s.push_back(W(Zrinit(buffer)));
  s.push_back(A(kZfileEnd));
  s.push_back(W(HexHeader(kZrpos, 0)));
  s.push_back(AckUntilEof());
  s.push_back(W(Zrinit(buffer)));
  s.push_back(A(kZfinSeen));
  s.push_back(W(HexHeader(kZfin, 0)));
  s.push_back(A("OO", 2000));
  return s;
}

std::map<std::string, std::function<Script()>> ReceiverCases() {
  std::map<std::string, std::function<Script()>> cases;
  auto answerFile = [](const std::string& reply) {
    return Script{A(kZrqinitSeen, kStartMs), W(Zrinit(0)), A(kZfileEnd), W(reply)};
  };
  cases["zrpos_beyond_end"] = [=] {
    return Script{A(kZrqinitSeen, kStartMs), W(Zrinit(0)),
                  R(kZfileEnd, HexHeader(kZrpos, 0xFFFFFFFFu), "", 8000)};
  };
  cases["zferr"] = [=] { return answerFile(HexHeader(kZferr, 0)); };
  cases["zabort"] = [=] { return answerFile(HexHeader(kZabort, 0)); };
  cases["zskip_then_zfin"] = [=] {
    Script s = answerFile(HexHeader(kZskip, 0));
    s.push_back(A(kZfinSeen));
    s.push_back(W(HexHeader(kZfin, 0)));
    return s;
  };
  cases["zrpos_storm"] = [=] {
    Script s = answerFile(HexHeader(kZrpos, 0));
    s.push_back(R(kZdataSeen, HexHeader(kZrpos, 0), "", 8000));
    return s;
  };
  cases["zack_storm_after_zeof"] = [=] {
    Script s = answerFile(HexHeader(kZrpos, 0));
    std::string storm;
    for (int i = 0; i < 200; ++i) storm += HexHeader(kZack, 3000);
    s.push_back(AckUntilEof());
    s.push_back(W(storm));
    s.push_back(R(kZeofSeen, storm, "", 8000));
    return s;
  };
  cases["zrinit_answers_everything"] = [=] {
    return Script{A(kZrqinitSeen, kStartMs), R("*", Zrinit(0), "", 8000, 400)};
  };
  cases["tiny_window"] = [=] { return ReceiveBatch(16); };
  cases["garbage_answers"] = [=] {
    return Script{A(kZrqinitSeen, kStartMs), W(Garbage(20000, 9))};
  };
  const Script plain = ReceiveBatch();
  for (size_t step = 0; step <= plain.size(); ++step) {
    cases["cancel_after_step_" + std::to_string(step)] = [=] {
      return WithCancelAfter(plain, step);
    };
  }
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    cases["mutated_seed_" + std::to_string(seed)] = [=] { return Mutated(plain, seed, 40); };
  }
  return cases;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "list") {
    for (const auto& [name, make] : SenderCases()) std::printf("send %s\n", name.c_str());
    for (const auto& [name, make] : ReceiverCases()) std::printf("receive %s\n", name.c_str());
    return 0;
  }
  if ((mode != "send" && mode != "receive") || argc != 4) {
    std::fprintf(stderr,
                 "usage: hostile_peer send|receive CASE REPORT\n       hostile_peer list\n");
    return 2;
  }
  const auto cases = mode == "send" ? SenderCases() : ReceiverCases();
  const auto it = cases.find(argv[2]);
  if (it == cases.end()) {
    std::fprintf(stderr, "hostile_peer: no %s case %s\n", mode.c_str(), argv[2]);
    return 2;
  }
  Run(it->second());
  // Reads on for a moment (xfer's answers), then hangs up.
  for (int i = 0; i < 50 && !hungUp; ++i) ReadSome(20);
  if (std::FILE* report = std::fopen(argv[3], "w")) {
    std::fprintf(report, "sent %zu\n", mostSent);
    std::fclose(report);
  }
  return 0;
}
