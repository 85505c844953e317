// A scripted ZMODEM peer for the remote-abort tests. It plays just enough of one side
// of a transfer to get the other side (xfer) into the middle of a file, then sends a
// run of CAN bytes, and afterwards keeps reading the line until the other side hangs
// up, so that xfer ends on the cancel and not on a lost line.
//
//   zpeer send-cancel NAME SIZE DATA_BYTES CANS mid|frame
//       Waits for ZRINIT, announces NAME of SIZE bytes, waits for ZRPOS, sends
//       DATA_BYTES of the file (1024-byte subpackets, CRC-16), then CANS CAN bytes:
//       "mid" in the middle of a further subpacket, "frame" after a frame that ended
//       with ZCRCE (the receiver is then looking for a header).
//   zpeer receive-cancel AFTER_BYTES CANS
//       Answers ZRQINIT with ZRINIT, the ZFILE with ZRPOS 0, reads AFTER_BYTES of
//       data, then sends CANS CAN bytes.
//
// The file's bytes are PeerBytes(SIZE) (see reliability_support.h), so a test can check
// what the receiver kept. The line is descriptors 0 (read) and 1 (write). Exit code 0
// when the script ran to the cancel, 2 for bad arguments, 3 when the other side never
// got as far as the script needed.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/reliability/peer_bytes.h"
#include "tests/reliability/zmodem_frames.h"

namespace {

using namespace zframes;

std::string input;  // everything read from the line so far

void WriteAll(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(1, bytes.data() + done, bytes.size() - done);
    if (n <= 0) std::exit(3);
    done += static_cast<size_t>(n);
  }
}

// Reads what the line has for at most `ms`; false at end-of-file or a hang-up.
bool ReadSome(int ms) {
  pollfd p{0, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return true;
  char buf[16384];
  ssize_t n = read(0, buf, sizeof buf);
  if (n <= 0) return false;
  input.append(buf, static_cast<size_t>(n));
  return true;
}

// Reads until `text` has arrived (searching from `from`), for at most `ms`.
bool AwaitText(const std::string& text, size_t from, int ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (input.find(text, from) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline || !ReadSome(50)) return false;
  }
  return true;
}

// The start of a hex header of `type`, as it appears on the line.
std::string HexStart(int type) {
  char text[8];
  std::snprintf(text, sizeof text, "**%cB%02x", kCan, type);
  return text;
}

// Keeps the line open until the other side hangs up (or 20 s pass).
int HoldUntilHangUp() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline && ReadSome(100)) {
  }
  return 0;
}

int SendThenCancel(const std::string& name, size_t size, size_t dataBytes, int cans, bool mid) {
  if (!AwaitText(HexStart(kZrinit), 0, 10000)) return 3;
  const std::string info = name + '\0' + std::to_string(size) + " 14000000000 0" + '\0';
  const size_t mark = input.size();
  WriteAll(HexHeader(kZfile, 0) + Subpacket16(info, kZcrcw));
  if (!AwaitText(HexStart(kZrpos), mark, 10000)) return 3;
  const std::string file = ovtest::PeerBytes(size);
  std::string frame = HexHeader(kZdata, 0);
  size_t sent = 0;
  while (sent + 1024 <= dataBytes) {
    const bool last = !mid && sent + 2048 > dataBytes;
    frame += Subpacket16(file.substr(sent, 1024), last ? kZcrce : kZcrcg);
    sent += 1024;
  }
  if (mid) frame += Escaped(file.substr(sent, 500));
  WriteAll(frame);
  WriteAll(std::string(static_cast<size_t>(cans), kCan));
  return HoldUntilHangUp();
}

int ReceiveThenCancel(size_t afterBytes, int cans) {
  if (!AwaitText(HexStart(kZrqinit), 0, 10000)) return 3;
  WriteAll(HexHeader(kZrinit, 0x23000000));  // ZF0: full duplex, overlapped I/O, CRC-32
  // The ZFILE header in binary form (CRC-32 or CRC-16), then its subpacket's ZCRCW.
  size_t found = std::string::npos;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (found == std::string::npos) {
    found = input.find(
        "\x18"
        "C\x04");
    if (found == std::string::npos)
      found = input.find(
          "\x18"
          "A\x04");
    if (found == std::string::npos &&
        (std::chrono::steady_clock::now() > deadline || !ReadSome(50))) {
      return 3;
    }
  }
  if (!AwaitText(std::string{kCan, kZcrcw}, found, 10000)) return 3;
  ReadSome(100);  // the subpacket's check bytes
  const size_t mark = input.size();
  WriteAll(HexHeader(kZrpos, 0));
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (input.size() - mark < afterBytes) {
    if (std::chrono::steady_clock::now() > deadline || !ReadSome(50)) return 3;
  }
  WriteAll(std::string(static_cast<size_t>(cans), kCan));
  return HoldUntilHangUp();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "send-cancel" && argc == 7) {
    const std::string where = argv[6];
    if (where != "mid" && where != "frame") return 2;
    return SendThenCancel(argv[2], std::strtoul(argv[3], nullptr, 10),
                          std::strtoul(argv[4], nullptr, 10), std::atoi(argv[5]), where == "mid");
  }
  if (mode == "receive-cancel" && argc == 4) {
    return ReceiveThenCancel(std::strtoul(argv[2], nullptr, 10), std::atoi(argv[3]));
  }
  std::fprintf(stderr,
               "usage: zpeer send-cancel NAME SIZE DATA_BYTES CANS mid|frame\n"
               "       zpeer receive-cancel AFTER_BYTES CANS\n");
  return 2;
}
