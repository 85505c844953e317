// The ZMODEM receiver against a scripted sender that answers its headers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <map>

#include "xfer/engine/crc.h"
#include "xfer/engine/services.h"
#include "xfer/entry/entry_points.h"
#include "xfer/zmodem/frame.h"
#include "zmodem_test_support.h"

namespace xfer::ztest {
namespace {
using namespace zmodem;

struct SentFile {
  std::string name;
  Bytes data;
  std::string info;  // text after the name's NUL; empty: "<size> <time> 0"
};

struct DoneRecord {
  std::string name;
  int32_t status;
  int64_t offset;
  int32_t totalErrors;
};

// Process-wide hook state for the open hook and FileDoneFn (plain function pointers).
std::string gDir;
std::vector<std::string> gOpened;  // names the hook was given
std::vector<int64_t> gSizesSeen;   // fileSize when the hook ran
std::map<std::string, int> gDuplicates;
std::vector<DoneRecord> gDone;
bool gResume = false;
std::string gOpenPathOverride;

std::FILE* TestOpen(TransferState* state, const char* name, const char* mode) {
  gOpened.emplace_back(name);
  gSizesSeen.push_back(state->fileSize);
  if (gDuplicates.count(name)) {
    state->status = ErrDuplicate;
    return nullptr;
  }
  if (!gOpenPathOverride.empty()) return std::fopen(gOpenPathOverride.c_str(), mode);
  const std::string path = gDir + "/" + name;
  struct stat st {};
  if (gResume && stat(path.c_str(), &st) == 0) {
    state->offset = st.st_size;
    return std::fopen(path.c_str(), "ab");
  }
  return std::fopen(path.c_str(), mode);
}

void RecordDone(TransferState* s) {
  gDone.push_back({s->fileName, s->status, s->offset, s->totalErrors});
}

constexpr int64_t kTime = 0x5F000000;  // a fixed modification time

// A sender that answers the receiver: ZRINIT → next ZFILE (or ZFIN), ZRPOS → the data
// from there in subpackets, ZFIN → "OO". Hooks let a test spoil or reorder the stream.
struct ScriptedSender {
  std::vector<SentFile> files;
  size_t current = 0;
  bool announced = false;
  bool crc32 = true;
  size_t chunk = 1024;
  uint8_t middleEnd = ZCRCG;  // frame end of all but the last subpacket
  uint8_t lastEnd = ZCRCE;
  std::vector<int64_t> positions;  // every ZRPOS seen
  std::vector<int64_t> acks;       // every ZACK seen
  int skips = 0;
  // Called for a ZRPOS before the normal answer; return true when it fed the answer.
  std::function<bool(PeerPort&, int64_t)> onRpos;

  void SendData(PeerPort& port, int64_t from) {
    const Bytes& d = files[current].data;
    port.FeedBinary(ZDATA, Pos(from), crc32);
    for (size_t at = static_cast<size_t>(from); at < d.size(); at += chunk) {
      const size_t n = std::min(chunk, d.size() - at);
      const bool last = at + n >= d.size();
      port.FeedSubpacket(
          Bytes(d.begin() + static_cast<long>(at), d.begin() + static_cast<long>(at + n)),
          last ? lastEnd : middleEnd, crc32);
    }
    if (static_cast<size_t>(from) >= d.size()) port.FeedSubpacket({}, ZCRCE, crc32);
    port.FeedBinary(ZEOF, Pos(static_cast<int64_t>(d.size())), crc32);
  }

  void Answer(PeerPort& port, const Frame& f) {
    switch (f.type) {
      case ZRINIT:
        if (announced) ++current;
        announced = current < files.size();
        if (!announced) {
          port.FeedHex(ZFIN);
          break;
        }
        {
          const SentFile& sf = files[current];
          std::string info = sf.name + std::string(1, '\0');
          if (sf.info.empty()) {
            char text[64];
            std::snprintf(text, sizeof text, "%zu %llo 0", sf.data.size(),
                          static_cast<unsigned long long>(kTime));
            info += text;
          } else {
            info += sf.info;
          }
          port.FeedBinary(ZFILE, {}, crc32);
          port.FeedSubpacket(Bytes(info.begin(), info.end()), ZCRCW, crc32);
        }
        break;
      case ZRPOS:
        positions.push_back(f.Position());
        if (onRpos && onRpos(port, f.Position())) break;
        SendData(port, f.Position());
        break;
      case ZACK: acks.push_back(f.Position()); break;
      case ZSKIP: ++skips; break;
      case ZFIN: port.Feed("OO"); break;
    }
  }
};

// Starts the data of `data` from 0: its first 1024 bytes whole, then a subpacket of the
// next 1024 with one bit flipped, so the receiver asks again from 1024.
void FeedGoodThenSpoiledSubpacket(PeerPort& p, const Bytes& data) {
  p.FeedBinary(ZDATA, Pos(0), true);
  p.FeedSubpacket(Bytes(data.begin(), data.begin() + 1024), ZCRCG, true);
  Bytes wire(kStagingSize);
  wire.resize(BuildSubpacket(data.data() + 1024, 1024, ZCRCG, true, wire.data()));
  wire[10] ^= 0x20;
  p.Feed(wire);
}

class ReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC0", 1);
    tzset();
    gDir = MakeTempDir();
    gOpened.clear();
    gSizesSeen.clear();
    gDuplicates.clear();
    gDone.clear();
    gResume = false;
    gOpenPathOverride.clear();
    SetFileOpenHook(&TestOpen);
    port.onFrame = [this](PeerPort& p, const Frame& f) { peer.Answer(p, f); };
  }
  int32_t Run(OptionList options = {0}) {
    return ZmodemReceive(&port, &CollectMessage, nullptr, &RecordDone, options);
  }
  std::vector<int32_t> TypesWritten() const {
    std::vector<int32_t> t;
    for (const auto& f : port.frames) t.push_back(f.type);
    return t;
  }
  FakeClock clock;
  PeerPort port;
  ScriptedSender peer;
};

TEST_F(ReceiverTest, StreamedBatchArrivesWholeAndStamped) {
  peer.files = {{"empty.bin", {}, ""},
                {"exact.bin", Pattern(8192, 1), ""},
                {"big.bin", Pattern(70000, 2), ""}};
  EXPECT_EQ(Run(), 3);
  for (const auto& f : peer.files) {
    EXPECT_EQ(ReadFile(gDir + "/" + f.name), f.data) << f.name;
    struct stat st {};
    ASSERT_EQ(stat((gDir + "/" + f.name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, kTime) << f.name;
  }
  EXPECT_TRUE(peer.acks.empty());  // ZCRCG and ZCRCE ask for no acknowledgement
  EXPECT_EQ(peer.positions, (std::vector<int64_t>{0, 0, 0}));
  // The first header is ZRINIT 0,0,0,0x27 and the batch ends with ZFIN.
  ASSERT_FALSE(port.frames.empty());
  EXPECT_EQ(port.frames.front().type, ZRINIT);
  EXPECT_EQ(port.frames.front().data, (HeaderData{0, 0, 0, 0x27}));
  EXPECT_EQ(port.frames.back().type, ZFIN);
  ASSERT_EQ(gDone.size(), 3u);
  for (const auto& d : gDone) EXPECT_EQ(d.status, 0);
}

TEST_F(ReceiverTest, ZcrcqAndZcrcwAreAcknowledgedWithTheOffset) {
  peer.files = {{"a.bin", Pattern(3000, 3), ""}};
  peer.middleEnd = ZCRCQ;
  peer.lastEnd = ZCRCW;
  peer.crc32 = false;  // CRC-16 headers and subpackets
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(ReadFile(gDir + "/a.bin"), peer.files[0].data);
  EXPECT_EQ(peer.acks, (std::vector<int64_t>{1024, 2048, 3000}));
}

TEST_F(ReceiverTest, BadSubpacketIsAnsweredWithZrposAtLastGoodOffset) {
  const Bytes data = Pattern(10000, 4);
  peer.files = {{"a.bin", data, ""}};
  int calls = 0;
  peer.onRpos = [&](PeerPort& p, int64_t pos) {
    if (++calls != 1) {
      if (calls == 2) {
        // The rest of the old stream is still on its way when the request arrives: a
        // long run without any header start (more than the garbage limit), then "*"
        // bytes that do not start headers.
        Bytes stale = Pattern(3000, 9);
        for (size_t i = 0; i < stale.size(); i += 97) stale[i] = '*';
        p.FeedSubpacket(Bytes(3000, 'A'), ZCRCG, true);
        p.FeedSubpacket(stale, ZCRCG, true);
      }
      return false;
    }
    EXPECT_EQ(pos, 0);
    FeedGoodThenSpoiledSubpacket(p, data);
    return true;
  };
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(ReadFile(gDir + "/a.bin"), data);
  EXPECT_EQ(peer.positions, (std::vector<int64_t>{0, 1024}));
  ASSERT_EQ(gDone.size(), 1u);
  EXPECT_EQ(gDone[0].totalErrors, 1);
}

// Stale bytes after a ZRPOS are dropped up to the sender's next header, even where
// they hold "**" (as random data does every 64 KiB or so) or a short run of CAN (line
// noise): neither may cost an error. Five CAN in a row are still the remote's cancel.
TEST_F(ReceiverTest, StaleStreamWithDoubleStarsAndCanNoiseCostsNoErrors) {
  const Bytes data = Pattern(10000, 6);
  peer.files = {{"a.bin", data, ""}};
  int calls = 0;
  peer.onRpos = [&](PeerPort& p, int64_t) {
    if (++calls == 1) {
      FeedGoodThenSpoiledSubpacket(p, data);
      return true;
    }
    if (calls == 2) {
      Bytes stale(20000, 'x');
      for (size_t i = 100; i + 2 < stale.size(); i += 150) stale[i] = stale[i + 1] = '*';
      for (size_t i = 130; i + 3 < stale.size(); i += 700) {
        stale[i] = stale[i + 1] = stale[i + 2] = CAN;
      }
      p.Feed(stale);
    }
    return false;
  };
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(ReadFile(gDir + "/a.bin"), data);
  EXPECT_EQ(peer.positions, (std::vector<int64_t>{0, 1024}));
  ASSERT_EQ(gDone.size(), 1u);
  EXPECT_EQ(gDone[0].totalErrors, 1);  // the bad subpacket only
}

// A CRC-32 subpacket as a sender that escapes every control character writes it:
// 0x00-0x1F and 0x80-0x9F go out as ZDLE and the value XOR 0x40, so 0x01, 0x02 and
// 0x03 arrive as ZDLE "A", "B" and "C", and 0x81-0x83 as ZDLE 0xC1-0xC3.
Bytes SubpacketEscapingAll(const Bytes& data, uint8_t frameEnd) {
  uint32_t crc = Crc32Byte(Crc32Block(data.size(), 0xFFFFFFFFu, data.data()), frameEnd);
  crc = ~crc;
  Bytes plain = data;
  Bytes out;
  auto put = [&out](uint8_t b) {
    if ((b & 0x7F) < 0x20 || b == 0x7F) {
      out.push_back(ZDLE);
      out.push_back(b == 0x7F ? ZRUB0 : b == 0xFF ? ZRUB1 : static_cast<uint8_t>(b ^ 0x40));
    } else {
      out.push_back(b);
    }
  };
  for (uint8_t b : plain) put(b);
  out.push_back(ZDLE);
  out.push_back(frameEnd);
  for (int i = 0; i < 4; ++i) put(static_cast<uint8_t>(crc >> (8 * i)));
  return out;
}

// After a ZRPOS, stale data from such a sender holds "*" followed by ZDLE and a
// format letter wherever the data has "*" before 0x01-0x03: the shape of a header
// start. Only a header that can stand there ends the skip, so the stale stream costs
// no error (0x85, which is never a format letter, as well).
class StaleEscapedStream : public ReceiverTest, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(StaleEscapedStream, StarBeforeAnEscapedControlByteCostsNoError) {
  const uint8_t after = GetParam();
  const Bytes data = Pattern(10000, 7);
  peer.files = {{"a.bin", data, ""}};
  int calls = 0;
  peer.onRpos = [&](PeerPort& p, int64_t) {
    if (++calls == 1) {
      FeedGoodThenSpoiledSubpacket(p, data);
      return true;
    }
    if (calls == 2) {
      // The rest of the old stream: subpackets with "*" and the byte under test all
      // through their data (never at a subpacket's start).
      for (int k = 0; k < 6; ++k) {
        Bytes stale = Pattern(1024, 20 + k);
        for (size_t i = 5; i + 1 < stale.size(); i += 41) {
          stale[i] = '*';
          stale[i + 1] = after;
        }
        p.Feed(SubpacketEscapingAll(stale, ZCRCG));
      }
    }
    return false;
  };
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(ReadFile(gDir + "/a.bin"), data);
  EXPECT_EQ(peer.positions, (std::vector<int64_t>{0, 1024}));
  ASSERT_EQ(gDone.size(), 1u);
  EXPECT_EQ(gDone[0].totalErrors, 1);  // the bad subpacket only
}

INSTANTIATE_TEST_SUITE_P(ZdleFormatLetters, StaleEscapedStream,
                         ::testing::Values(0x01, 0x02, 0x03, 0x81, 0x82, 0x83, 0x85),
                         [](const ::testing::TestParamInfo<uint8_t>& info) {
                           char name[8];
                           std::snprintf(name, sizeof name, "x%02X", info.param);
                           return std::string(name);
                         });

// A damaged header inside a file is one error, not two: five in a row (each after a
// frame end, where the sender puts its next header) leave the transfer alive, and
// the sixth answer brings the file.
TEST_F(ReceiverTest, EachDamagedHeaderInsideAFileCountsOneError) {
  const Bytes data = Pattern(5000, 8);
  peer.files = {{"a.bin", data, ""}};
  int calls = 0;
  auto damagedHeader = [](PeerPort& p) {
    uint8_t out[kMaxBinaryHeader];
    Bytes header(out, out + BuildBinaryHeader(ZDATA, Pos(1024), true, out));
    header[4] ^= 0x01;  // a bit of the position: the CRC no longer matches
    p.FeedSubpacket({}, ZCRCE, true);
    p.Feed(header);
  };
  peer.onRpos = [&](PeerPort& p, int64_t) {
    ++calls;
    if (calls == 1) {
      p.FeedBinary(ZDATA, Pos(0), true);
      p.FeedSubpacket(Bytes(data.begin(), data.begin() + 1024), ZCRCE, true);
      damagedHeader(p);
      return true;
    }
    if (calls <= 5) {
      damagedHeader(p);
      return true;
    }
    return false;
  };
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(ReadFile(gDir + "/a.bin"), data);
  ASSERT_EQ(gDone.size(), 1u);
  EXPECT_EQ(gDone[0].status, 0);
  EXPECT_EQ(gDone[0].totalErrors, 5);
}

TEST_F(ReceiverTest, ZdataAtAnotherPositionGetsZrposWithoutAnError) {
  const Bytes data = Pattern(5000, 5);
  peer.files = {{"a.bin", data, ""}};
  int calls = 0;
  peer.onRpos = [&](PeerPort& p, int64_t) {
    if (++calls > 1) return false;
    p.FeedBinary(ZDATA, Pos(700), true);
    p.FeedSubpacket(Bytes(100, 'x'), ZCRCE, true);
    return true;
  };
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(ReadFile(gDir + "/a.bin"), data);
  EXPECT_TRUE(SawMessage("Offset mismatch (0:700)"));
  EXPECT_TRUE(SawMessage("Resending ZRPOS to remote"));
  EXPECT_EQ(peer.positions, (std::vector<int64_t>{0, 0}));
  EXPECT_EQ(gDone.at(0).totalErrors, 0);
}

TEST_F(ReceiverTest, ZeofAtAnotherPositionIsIgnored) {
  const Bytes data = Pattern(2000, 6);
  peer.files = {{"a.bin", data, ""}};
  peer.onRpos = [&](PeerPort& p, int64_t) {
    p.FeedBinary(ZDATA, Pos(0), true);
    p.FeedSubpacket(data, ZCRCE, true);
    p.FeedBinary(ZEOF, Pos(1999), true);
    p.FeedBinary(ZEOF, Pos(2000), true);
    return true;
  };
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(ReadFile(gDir + "/a.bin"), data);
  EXPECT_EQ(peer.positions.size(), 1u);
  EXPECT_EQ(gDone.at(0).totalErrors, 0);
}

TEST_F(ReceiverTest, DuplicateIsSkippedAndTheBatchGoesOn) {
  peer.files = {{"dup.bin", Pattern(100, 1), ""}, {"new.bin", Pattern(100, 2), ""}};
  gDuplicates["dup.bin"] = 1;
  EXPECT_EQ(Run({OptReturnStatus, 0}), 0);
  EXPECT_EQ(peer.skips, 1);
  EXPECT_TRUE(SawMessage("Duplicate file already exists"));
  EXPECT_EQ(ReadFile(gDir + "/new.bin"), peer.files[1].data);
}

TEST_F(ReceiverTest, ResumeAsksForTheDataFromTheHooksOffset) {
  const Bytes data = Pattern(9000, 7);
  WriteFile(gDir + "/part.bin", Bytes(data.begin(), data.begin() + 4000));
  gResume = true;
  peer.files = {{"part.bin", data, ""}};
  EXPECT_EQ(Run({OptAppend, 0}), 1);
  EXPECT_EQ(peer.positions, (std::vector<int64_t>{4000}));
  EXPECT_EQ(ReadFile(gDir + "/part.bin"), data);
}

TEST_F(ReceiverTest, NamesReachTheHookUnchangedButCut) {
  const std::string longName(200, 'n');
  peer.files = {{"../up/evil.bin", Pattern(10, 1), ""}, {longName, Pattern(10, 2), ""}};
  gOpenPathOverride = gDir + "/sink";  // the hook decides where files land
  EXPECT_EQ(Run({OptKeepPaths, 0}), 2);
  ASSERT_EQ(gOpened.size(), 2u);
  EXPECT_EQ(gOpened[0], "../up/evil.bin");
  EXPECT_EQ(gOpened[1], longName.substr(0, 143));
}

TEST_F(ReceiverTest, StrippedNameIsTheBaseName) {
  peer.files = {{"dir/sub\\x.bin", Pattern(10, 1), ""}};
  EXPECT_EQ(Run(), 1);
  ASSERT_EQ(gOpened.size(), 1u);
  EXPECT_EQ(gOpened[0], "x.bin");
}

// The directory part goes before the name is cut: cut first, a long directory part
// would leave one of its own components as the name.
TEST_F(ReceiverTest, ALongNameLosesItsDirectoryPartBeforeItIsCut) {
  const std::string longBase(200, 'b');
  peer.files = {{std::string(4000, 'e') + "/../../x.txt", Pattern(10, 1), ""},
                {"dir/" + longBase, Pattern(10, 2), ""}};
  EXPECT_EQ(Run(), 2);
  ASSERT_EQ(gOpened.size(), 2u);
  EXPECT_EQ(gOpened[0], "x.txt");
  EXPECT_EQ(gOpened[1], longBase.substr(0, 143));
}

TEST_F(ReceiverTest, MissingSizeIsZeroNotThePreviousFilesSize) {
  peer.files = {{"a.bin", Pattern(5000, 1), ""}, {"b.bin", Pattern(300, 2), " "}};
  EXPECT_EQ(Run(), 2);
  EXPECT_EQ(gSizesSeen, (std::vector<int64_t>{5000, 0}));
  EXPECT_EQ(ReadFile(gDir + "/b.bin"), peer.files[1].data);
}

TEST_F(ReceiverTest, FileOf4GiBOrMoreIsSkippedUnopened) {
  peer.files = {{"huge.bin", {}, "4294967296 0 0"}, {"ok.bin", Pattern(50, 1), ""}};
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(peer.skips, 1);
  EXPECT_EQ(gOpened, (std::vector<std::string>{"ok.bin"}));
}

TEST_F(ReceiverTest, SilentSenderEndsAfterFiveAttempts) {
  port.onFrame = nullptr;
  const int32_t start = FakeClock::now;
  EXPECT_EQ(Run(), ErrTooManyErrors);
  int zrinit = 0;
  for (const auto& f : port.frames) zrinit += f.type == ZRINIT;
  EXPECT_EQ(zrinit, 5);
  EXPECT_LT(FakeClock::now - start, 60000);
}

TEST_F(ReceiverTest, HoldOffWrapsEveryDiskAccess) {
  peer.files = {{"a.bin", Pattern(3000, 1), ""}};
  EXPECT_EQ(Run({OptHoldWrites, 0}), 1);
  // One seek and three writes, each between HoldRemote 1 and HoldRemote 0.
  EXPECT_EQ(port.holdCalls, 2 * 4);
  EXPECT_EQ(ReadFile(gDir + "/a.bin"), peer.files[0].data);
}

TEST_F(ReceiverTest, FullDiskFailsTheFileInsteadOfReportingSuccess) {
  peer.files = {{"a.bin", Pattern(3000, 1), ""}};
  gOpenPathOverride = "/dev/full";
  EXPECT_EQ(Run(), ErrFileIo);
  ASSERT_EQ(gDone.size(), 1u);
  EXPECT_EQ(gDone[0].status, ErrFileIo);
}

TEST_F(ReceiverTest, ZsinitIsAcknowledged) {
  peer.files = {{"a.bin", Pattern(10, 1), ""}};
  bool first = true;
  port.onFrame = [&](PeerPort& p, const Frame& f) {
    if (first && f.type == ZRINIT) {
      first = false;
      p.FeedBinary(ZSINIT, {}, true);
      p.FeedSubpacket(Bytes{0}, ZCRCW, true);
      return;
    }
    peer.Answer(p, f);
  };
  EXPECT_EQ(Run(), 1);
  EXPECT_TRUE(SawMessage("GetFileName: good ZSINIT"));
  EXPECT_EQ(TypesWritten()[1], ZACK);
}

// A sender started at the same moment as the receiver takes the receiver's first
// ZRINIT, and its ZFILE follows right behind its own ZRQINIT. The ZRQINIT's trailer
// may lack its XON (flow control on the receiver's terminal takes it); the ZFILE
// behind it must not be lost when the receiver answers the ZRQINIT with ZRINIT again.
struct RqinitTrailerRow {
  const char* name;
  std::string trailer;  // what replaces the header's CR LF XON
};

class ReceiverRqinit : public ReceiverTest,
                       public ::testing::WithParamInterface<RqinitTrailerRow> {};

TEST_P(ReceiverRqinit, ZfileRightBehindAZrqinitIsTaken) {
  peer.files = {{"a.bin", Pattern(5000, 4), ""}};
  int zrinits = 0;
  port.onFrame = [&](PeerPort& p, const Frame& f) {
    if (f.type == ZRINIT && ++zrinits == 1) {
      uint8_t hex[kMaxHexHeader];
      std::string rq(reinterpret_cast<const char*>(hex), BuildHexHeader(ZRQINIT, {}, hex));
      rq.resize(rq.size() - 3);  // without CR LF XON
      p.Feed("rz\r" + rq + GetParam().trailer);
      peer.Answer(p, f);  // the ZFILE, without waiting for an answer
      return;
    }
    if (f.type == ZRINIT && zrinits == 2) return;  // the answer to ZRQINIT: ignored
    peer.Answer(p, f);
  };
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(ReadFile(gDir + "/a.bin"), peer.files[0].data);
  EXPECT_EQ(peer.positions, (std::vector<int64_t>{0}));
  // ZRQINIT is how every sender starts: answered, and not counted as an error.
  ASSERT_EQ(gDone.size(), 1u);
  EXPECT_EQ(gDone[0].totalErrors, 0);
}

INSTANTIATE_TEST_SUITE_P(Trailers, ReceiverRqinit,
                         ::testing::Values(RqinitTrailerRow{"CrLf", "\r\n"},
                                           RqinitTrailerRow{"CrLfXon", "\r\n\x11"},
                                           RqinitTrailerRow{"CrHighLfXon", "\r\x8a\x11"},
                                           RqinitTrailerRow{"Lf", "\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace xfer::ztest
