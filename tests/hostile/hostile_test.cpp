// The real xfer against a hostile ZMODEM peer (hostile_peer): as receiver (/RZ)
// against hostile senders and as sender (/SZ) against hostile receivers, one case of
// the peer's table per test. Whatever the peer sends, xfer must end by itself with
// exit code 0 or 1 (a crash or a sanitizer report gives another code), create nothing
// outside its receive directory, keep no file larger than the data the peer sent, and
// write only well-formed log lines. For the cases whose right outcome is known, that
// outcome is checked too.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/reliability/reliability_support.h"

namespace ovtest {
namespace {

struct HostileCase {
  std::string side;  // "send" (the peer sends) or "receive"
  std::string name;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.side << " " << c.name; }

// The peer's own table, so that a case added there is tested here.
std::vector<HostileCase> PeerCases() {
  std::vector<HostileCase> cases;
  std::FILE* list = popen((std::string(OV_HOSTILE_PEER_BINARY) + " list").c_str(), "r");
  if (list == nullptr) return cases;
  char line[256];
  while (std::fgets(line, sizeof line, list)) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const size_t blank = text.find(' ');
    if (blank != std::string::npos)
      cases.push_back({text.substr(0, blank), text.substr(blank + 1)});
  }
  pclose(list);
  return cases;
}

// Cases whose exit code is known: names that must arrive (inside the directory), and
// receivers that refuse the file or ask for the impossible.
int ExpectedExit(const HostileCase& c) {
  static const std::map<std::string, int> known = {
      {"send name_dotdot", 0},
      {"send name_dotdot_backslash", 0},
      {"send name_absolute", 0},
      {"send name_control_chars", 0},
      {"send name_5000_bytes", 0},
      {"send name_long_directory_part", 0},
      {"receive zferr", 1},
      {"receive zabort", 1},
      {"receive zrpos_beyond_end", 1},
      {"receive zrpos_storm", 1},
      {"receive zack_storm_after_zeof", 1},
      {"receive tiny_window", 0},
  };
  auto it = known.find(c.side + " " + c.name);
  return it == known.end() ? -1 : it->second;
}

constexpr const char* kAbsoluteTarget = "/tmp/ov-hostile-absolute.txt";
constexpr size_t kSentFileSize = 3000;  // the file xfer sends to a hostile receiver

class Hostile : public testing::TestWithParam<HostileCase> {};

TEST_P(Hostile, XferEndsCleanlyAndKeepsToItsDirectory) {
  const HostileCase& c = GetParam();
  TempDir root;
  // The receive directory lies two levels down, so that a name that climbs out of it
  // lands inside the test's own directory, where it is looked for.
  const std::string inbox = root / "a/b/inbox";
  const std::string src = root / "src";
  fs::create_directories(inbox);
  fs::create_directory(src);
  WriteFile(src + "/file.bin", NoiseBytes(kSentFileSize, 7));
  if (c.name == "name_absolute") unlink(kAbsoluteTarget);
  const std::string log = root / "xfer.log", report = root / "peer.txt";
  const std::string peer = PeerSide({c.side, c.name, report});
  const bool peerSends = c.side == "send";
  const std::string xfer = peerSends ? XferSide(root.path(), log, {"/RZ", "/B115200", inbox})
                                     : XferSide(src, log, {"/SZ", "/B115200", "file.bin"});
  const LineStats s =
      peerSends ? RunLine(root.path(), {}, peer, xfer) : RunLine(root.path(), {}, xfer, peer);
  ASSERT_TRUE(s.finished) << s;
  EXPECT_NE(s.end, "timeout") << "the run did not end by itself\n" << s;
  const int xferExit = peerSends ? s.bExit : s.aExit;
  EXPECT_TRUE(xferExit == 0 || xferExit == 1) << "xfer exit " << xferExit << "\n" << s;
  if (ExpectedExit(c) >= 0) {
    EXPECT_EQ(xferExit, ExpectedExit(c)) << s;
  }

  // How much file data the peer sent (for a receiving xfer), or the file's size.
  long long sent = peerSends ? -1 : static_cast<long long>(kSentFileSize);
  if (peerSends) {
    const std::string text = ReadFile(report);
    ASSERT_EQ(text.rfind("sent ", 0), 0u) << "the peer left no report: " << text;
    sent = std::stoll(text.substr(5));
  }

  // Nothing anywhere but the receive directory's files and the run's own files.
  for (const auto& entry : fs::recursive_directory_iterator(root.path())) {
    const std::string path = entry.path().string();
    if (entry.is_directory()) {
      EXPECT_TRUE(path == root / "a" || path == root / "a/b" || path == inbox || path == src)
          << "unexpected directory " << path;
      continue;
    }
    const bool own =
        path == log || path == report || path == root / "linesim.json" || path == src + "/file.bin";
    if (own) continue;
    EXPECT_EQ(entry.path().parent_path().string(), inbox) << "created outside: " << path;
    EXPECT_LE(static_cast<long long>(entry.file_size()), sent)
        << path << " holds more than the peer sent";
  }
  EXPECT_FALSE(fs::exists(kAbsoluteTarget)) << kAbsoluteTarget << " was created";
  if (ExpectedExit(c) == 0 && peerSends) {
    EXPECT_EQ(std::distance(fs::directory_iterator(inbox), fs::directory_iterator()), 1)
        << "the file did not arrive";
  }

  // Every log line is well formed (ReadLog checks each) and claims no more than was sent.
  for (const LogEntry& e : ReadLog(log)) {
    EXPECT_LE(e.bytes, sent) << "logged " << e.letter << " " << e.bytes;
  }
}

INSTANTIATE_TEST_SUITE_P(Zmodem, Hostile, testing::ValuesIn(PeerCases()),
                         [](const testing::TestParamInfo<HostileCase>& info) {
                           return info.param.side + "_" + info.param.name;
                         });

}  // namespace
}  // namespace ovtest
