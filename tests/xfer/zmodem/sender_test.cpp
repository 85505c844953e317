// The ZMODEM sender against a scripted receiver that answers its frames.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <map>
#include <set>

#include "xfer/entry/entry_points.h"
#include "xfer/zmodem/frame.h"
#include "xfer/zmodem/zmodem.h"
#include "zmodem_test_support.h"

namespace xfer::ztest {
namespace {
using namespace zmodem;

struct DoneRecord {
  std::string name;
  int32_t status;
  int64_t offset;
};
std::vector<DoneRecord> gDone;
void RecordDone(TransferState* s) { gDone.push_back({s->fileName, s->status, s->offset}); }

struct Sent {
  int32_t size;
  uint8_t end;
};

// A receiver that answers: ZRQINIT → ZRINIT, ZFILE → ZRPOS (or ZSKIP), a frame that
// ends with ZCRCW → ZACK, ZEOF → ZRINIT, ZFIN → ZFIN. It rebuilds the files it gets.
struct ScriptedReceiver {
  int32_t bufferSize = 0;
  int32_t caps = CANFDX | CANOVIO | CANFC32;
  std::set<std::string> skip;
  std::map<std::string, int64_t> resumeAt;
  std::map<std::string, Bytes> files;
  std::vector<std::string> infos;
  std::vector<std::vector<Sent>> frames;  // subpackets of each ZDATA frame
  std::vector<int64_t> eofs;
  std::string current;
  bool allCrcOk = true;
  // Return true when the frame was answered by the test.
  std::function<bool(PeerPort&, const Frame&)> intercept;

  void Answer(PeerPort& p, const Frame& f) {
    allCrcOk = allCrcOk && f.crcOk;
    if (f.type == ZDATA) Store(f);
    if (intercept && intercept(p, f)) return;
    switch (f.type) {
      case ZRQINIT:
        p.FeedHex(ZRINIT, {static_cast<uint8_t>(bufferSize), static_cast<uint8_t>(bufferSize >> 8),
                           0, static_cast<uint8_t>(caps)});
        break;
      case ZFILE: {
        const Bytes& d = f.subpackets.at(0).data;
        infos.emplace_back(d.begin(), d.end());
        current = std::string(reinterpret_cast<const char*>(d.data()));
        if (skip.count(current)) {
          p.FeedHex(ZSKIP);
          break;
        }
        const int64_t at = resumeAt.count(current) ? resumeAt[current] : 0;
        files[current].resize(static_cast<size_t>(at));
        p.FeedHex(ZRPOS, Pos(at));
        break;
      }
      case ZDATA:
        if (!f.subpackets.empty() && f.subpackets.back().frameEnd == ZCRCW) {
          p.FeedHex(ZACK, Pos(static_cast<int64_t>(files[current].size())));
        }
        break;
      case ZEOF:
        eofs.push_back(f.Position());
        p.FeedHex(ZRINIT, {0, 0, 0, static_cast<uint8_t>(caps)});
        break;
      case ZFIN: p.FeedHex(ZFIN); break;
    }
  }

  void Store(const Frame& f) {
    Bytes& file = files[current];
    size_t at = static_cast<size_t>(f.Position());
    std::vector<Sent> sent;
    for (const auto& sp : f.subpackets) {
      allCrcOk = allCrcOk && sp.crcOk;
      sent.push_back({static_cast<int32_t>(sp.data.size()), sp.frameEnd});
      if (file.size() < at + sp.data.size()) file.resize(at + sp.data.size());
      std::copy(sp.data.begin(), sp.data.end(), file.begin() + static_cast<long>(at));
      at += sp.data.size();
    }
    file.resize(at);  // a resend from an earlier position replaces what followed
    frames.push_back(sent);
  }
};

class SenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC0", 1);
    tzset();
    dir = MakeTempDir();
    gDone.clear();
    ZedZapBlockMax = 1024;
    port.onFrame = [this](PeerPort& p, const Frame& f) { peer.Answer(p, f); };
  }
  std::string Make(const std::string& name, const Bytes& data) {
    const std::string path = dir + "/" + name;
    WriteFile(path, data);
    return path;
  }
  int32_t Send(const std::string& spec) {
    return ZmodemSend(&port, spec.c_str(), &CollectMessage, nullptr, &RecordDone, {0});
  }
  FakeClock clock;
  PeerPort port;
  ScriptedReceiver peer;
  std::string dir;
};

std::vector<Sent> Flatten(const std::vector<std::vector<Sent>>& frames) {
  std::vector<Sent> all;
  for (const auto& f : frames) all.insert(all.end(), f.begin(), f.end());
  return all;
}

struct GrowthCase {
  int32_t bound;
  int32_t fileSize;
};
class SenderGrowth : public SenderTest, public ::testing::WithParamInterface<GrowthCase> {};

TEST_P(SenderGrowth, SizesDoubleAfterSixCleanSubpacketsUpToTheBound) {
  ZedZapBlockMax = GetParam().bound;
  const Bytes data = Pattern(static_cast<size_t>(GetParam().fileSize), 1);
  EXPECT_EQ(Send(Make("a.bin", data)), 1);
  EXPECT_EQ(peer.files["a.bin"], data);
  ASSERT_EQ(peer.frames.size(), 1u);  // one ZDATA frame for the whole file
  std::vector<int32_t> expected;
  int32_t left = GetParam().fileSize;
  for (int32_t size = 256; left > 0; size = std::min(2 * size, GetParam().bound)) {
    for (int i = 0; i < 6 && left > 0; ++i) {
      expected.push_back(std::min(size, left));
      left -= expected.back();
    }
  }
  std::vector<int32_t> sizes;
  const auto& frame = peer.frames[0];
  for (size_t i = 0; i < frame.size(); ++i) {
    sizes.push_back(frame[i].size);
    EXPECT_EQ(frame[i].end, i + 1 < frame.size() ? ZCRCG : ZCRCW) << i;
  }
  EXPECT_EQ(sizes, expected);
  EXPECT_TRUE(peer.allCrcOk);
  EXPECT_EQ(port.frames[1].format, FormatBin32);  // ZFILE: the receiver has CANFC32
}

INSTANTIATE_TEST_SUITE_P(Bounds, SenderGrowth,
                         ::testing::Values(GrowthCase{1024, 20000}, GrowthCase{8192, 200000}));

TEST_F(SenderTest, WithoutCanovioEverySubpacketWaitsForZack) {
  peer.caps = CANFC32;
  const Bytes data = Pattern(6000, 2);
  EXPECT_EQ(Send(Make("a.bin", data)), 1);
  EXPECT_EQ(peer.files["a.bin"], data);
  ASSERT_GT(peer.frames.size(), 1u);
  for (const auto& f : peer.frames) {
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].end, ZCRCW);
  }
}

TEST_F(SenderTest, WindowOf2048EndsAFrameEvery2048Bytes) {
  peer.bufferSize = 2048;
  const Bytes data = Pattern(7000, 3);
  EXPECT_EQ(Send(Make("a.bin", data)), 1);
  EXPECT_EQ(peer.files["a.bin"], data);
  ASSERT_EQ(peer.frames.size(), 4u);
  for (size_t i = 0; i < peer.frames.size(); ++i) {
    int32_t total = 0;
    for (const auto& s : peer.frames[i]) total += s.size;
    EXPECT_EQ(total, i < 3 ? 2048 : 7000 - 3 * 2048);
    EXPECT_EQ(peer.frames[i].back().end, ZCRCW);
  }
}

TEST_F(SenderTest, WithoutCanfc32HeadersAndSubpacketsUseCrc16) {
  peer.caps = CANFDX | CANOVIO;
  const Bytes data = Pattern(3000, 4);
  EXPECT_EQ(Send(Make("a.bin", data)), 1);
  EXPECT_EQ(peer.files["a.bin"], data);
  EXPECT_TRUE(peer.allCrcOk);
  for (const auto& f : port.frames) {
    if (f.type == ZFILE || f.type == ZDATA || f.type == ZEOF) {
      EXPECT_EQ(f.format, FormatBin16);
    }
  }
}

TEST_F(SenderTest, FileInformationIsNameNulSizeOctalTimeAndZero) {
  const std::string path = Make("a.bin", Pattern(5000, 5));
  const struct timespec times[2] = {{0x5F000000, 0}, {0x5F000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_EQ(Send(path), 1);
  ASSERT_EQ(peer.infos.size(), 1u);
  EXPECT_EQ(peer.infos[0], std::string("a.bin\0"
                                       "5000 13700000000 0",
                                       24));
}

TEST_F(SenderTest, EmptyListSendsZrqinitZfinAndOo) {
  EXPECT_EQ(Send(""), ErrNothingSent);
  std::vector<int32_t> types;
  for (const auto& f : port.frames) types.push_back(f.type);
  EXPECT_EQ(types, (std::vector<int32_t>{ZRQINIT, ZFIN}));
  EXPECT_EQ(port.parser.loose, "rz\rOO");
}

TEST_F(SenderTest, NothingLeftToSendEndsWithZeofAndTheBatchGoesOn) {
  const Bytes full = Pattern(3000, 6);
  const Bytes last = Pattern(100, 7);
  peer.resumeAt["full.bin"] = 3000;  // the receiver already has all of it
  const std::string spec =
      Make("empty.bin", {}) + " " + Make("full.bin", full) + " " + Make("last.bin", last);
  EXPECT_EQ(Send(spec), 3);
  EXPECT_EQ(peer.eofs, (std::vector<int64_t>{0, 3000, 100}));
  EXPECT_TRUE(peer.files.count("empty.bin"));
  EXPECT_TRUE(peer.files["empty.bin"].empty());
  EXPECT_EQ(peer.files["last.bin"], last);
  ASSERT_EQ(gDone.size(), 3u);
  for (const auto& d : gDone) EXPECT_EQ(d.status, 0) << d.name;
  EXPECT_FALSE(SawMessage("Can't get buffer"));
}

TEST_F(SenderTest, ZrposShrinksTheSubpacketsAndWaitsForZack) {
  peer.caps = CANFC32;  // every subpacket is its own frame, so each can be refused
  const Bytes data = Pattern(5000, 8);
  int refusals = 0;
  peer.intercept = [&](PeerPort& p, const Frame& f) {
    if (f.type != ZDATA || peer.frames.size() < 3 || refusals >= 3) return false;
    ++refusals;
    p.FeedHex(ZRPOS, Pos(f.Position()));
    return true;
  };
  EXPECT_EQ(Send(Make("a.bin", data)), 1);
  EXPECT_EQ(peer.files["a.bin"], data);
  std::vector<int32_t> sizes;
  for (const auto& s : Flatten(peer.frames)) sizes.push_back(s.size);
  ASSERT_GE(sizes.size(), 6u);
  // Two clean subpackets of 256, then the third is refused three times: 128, 64, 256.
  EXPECT_EQ(std::vector<int32_t>(sizes.begin(), sizes.begin() + 6),
            (std::vector<int32_t>{256, 256, 256, 128, 64, 256}));
  EXPECT_TRUE(SawMessage("Resending from 512"));
}

// A line that damages a subpacket every 32 KiB or so: after the first errors the
// subpackets stop growing at a size that suits that error rate (instead of climbing
// back to 8192 after every error, most of which would then be hit), and once the line
// has been clean for a while they grow again.
TEST_F(SenderTest, RecurringErrorsKeepSubpacketsSmallUntilTheLineIsCleanAgain) {
  ZedZapBlockMax = 8192;
  peer.caps = CANFC32;  // every subpacket is its own frame, so each can be refused
  constexpr int64_t kNoisyUntil = 300000;
  const Bytes data = Pattern(600000, 9);
  int64_t sinceRefusal = 0;
  std::vector<std::pair<int64_t, int32_t>> sent;  // position and size of each subpacket
  peer.intercept = [&](PeerPort& p, const Frame& f) {
    if (f.type != ZDATA || f.subpackets.empty()) return false;
    const int32_t size = static_cast<int32_t>(f.subpackets[0].data.size());
    sent.emplace_back(f.Position(), size);
    sinceRefusal += size;
    if (f.Position() >= kNoisyUntil || sinceRefusal < 32768) return false;
    sinceRefusal = 0;
    p.FeedHex(ZRPOS, Pos(f.Position()));
    return true;
  };
  EXPECT_EQ(Send(Make("a.bin", data)), 1);
  EXPECT_EQ(peer.files["a.bin"], data);
  int32_t largestNoisy = 0, largestClean = 0;
  for (const auto& [position, size] : sent) {
    if (position >= 100000 && position < kNoisyUntil) largestNoisy = std::max(largestNoisy, size);
    if (position >= kNoisyUntil) largestClean = std::max(largestClean, size);
  }
  EXPECT_LE(largestNoisy, 1024);
  EXPECT_GE(largestClean, 2048);
}

// A resend whose frame the line loses draws no answer. Once the round trip is known
// from an earlier resend, the sender does not sit out the receiver's ten silent
// seconds: after a few seconds it sends the frame again, and the file arrives whole.
TEST_F(SenderTest, AnUnansweredResendGoesAgainWithoutWaitingTenSeconds) {
  peer.caps = CANFC32;  // every subpacket is its own frame, so each can be refused
  const Bytes data = Pattern(6000, 10);
  int refusals = 0;
  bool swallowed = false;
  int32_t lostAt = 0;
  peer.intercept = [&](PeerPort& p, const Frame& f) {
    if (f.type != ZDATA) return false;
    if ((f.Position() == 512 || f.Position() == 2048) && refusals < 2 &&
        (refusals == 0 || f.Position() == 2048)) {
      ++refusals;
      p.FeedHex(ZRPOS, Pos(f.Position()));
      return true;
    }
    if (refusals == 2 && !swallowed) {
      swallowed = true;  // the resend after the second refusal is lost on the line
      lostAt = FakeClock::now;
      peer.files["a.bin"].resize(static_cast<size_t>(f.Position()));
      return true;
    }
    return false;
  };
  EXPECT_EQ(Send(Make("a.bin", data)), 1);
  EXPECT_EQ(peer.files["a.bin"], data);
  EXPECT_TRUE(swallowed);
  EXPECT_TRUE(SawMessage("No answer; resending from 2048"));
  EXPECT_LT(FakeClock::now - lostAt, 9000);
}

TEST_F(SenderTest, SkippedFileEndsWithStatusZeroAndTheBatchGoesOn) {
  peer.skip = {"a.bin"};
  const Bytes b = Pattern(500, 9);
  EXPECT_EQ(Send(Make("a.bin", Pattern(10, 1)) + " " + Make("b.bin", b)), 2);
  std::string upper = dir + "/A.BIN";
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(SawMessage("Remote requested to skip file " + upper));
  ASSERT_EQ(gDone.size(), 2u);
  EXPECT_EQ(gDone[0].status, 0);
  EXPECT_EQ(peer.files["b.bin"], b);
  int successes = 0;
  for (const auto& m : Messages) successes += m == "File transfer successful";
  EXPECT_EQ(successes, 2);
}

TEST_F(SenderTest, FileOf4GiBIsRefusedAndTheBatchGoesOn) {
  const std::string huge = dir + "/huge.bin";
  int fd = open(huge.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 4294967296LL), 0);  // sparse: costs no disk
  close(fd);
  const Bytes b = Pattern(100, 2);
  EXPECT_EQ(Send(huge + " " + Make("b.bin", b)), 1);
  EXPECT_TRUE(SawMessage("Cannot send HUGE.BIN: 4 GiB or larger"));
  EXPECT_EQ(peer.infos.size(), 1u);
  EXPECT_EQ(peer.files["b.bin"], b);

  port.frames.clear();
  EXPECT_EQ(Send(huge), ErrNothingSent);
}

TEST_F(SenderTest, ZrposAfterZeofResendsInsteadOfMovingOn) {
  const Bytes data = Pattern(4000, 3);
  int eofs = 0;
  peer.intercept = [&](PeerPort& p, const Frame& f) {
    if (f.type != ZEOF || ++eofs != 1) return false;
    p.FeedHex(ZRPOS, Pos(3000));  // the receiver lost the end of the data
    return true;
  };
  EXPECT_EQ(Send(Make("a.bin", data) + " " + Make("b.bin", Pattern(10, 4))), 2);
  EXPECT_EQ(peer.files["a.bin"], data);
  EXPECT_EQ(peer.infos.size(), 2u);
  EXPECT_EQ(peer.eofs, (std::vector<int64_t>{4000, 10}));
}

// A receiver that asks for a position past the end of the file (here always, at one
// point of the exchange) is in error: the file ends as a failure, never with a ZEOF
// at that position and a logged success.
struct BeyondRow {
  const char* name;
  int32_t answering;  // the frame the receiver answers with ZRPOS 0xFFFFFFFF
};
void PrintTo(const BeyondRow& row, std::ostream* os) { *os << row.name; }
class ZrposBeyondTheEnd : public SenderTest, public ::testing::WithParamInterface<BeyondRow> {};

TEST_P(ZrposBeyondTheEnd, IsAnErrorNeverASuccess) {
  peer.caps = CANFC32;  // every subpacket waits for an answer
  peer.intercept = [&](PeerPort& p, const Frame& f) {
    if (f.type != GetParam().answering) return false;
    p.FeedHex(ZRPOS, Pos(0xFFFFFFFFLL));
    return true;
  };
  EXPECT_LT(Send(Make("a.bin", Pattern(120, 5)) + " " + Make("b.bin", Pattern(10, 6))), 0);
  EXPECT_TRUE(SawMessage("Remote asked for offset 4294967295, beyond the end of the file"));
  for (int64_t eof : peer.eofs) EXPECT_LE(eof, 120);
  ASSERT_EQ(gDone.size(), 1u);
  EXPECT_LT(gDone[0].status, 0);
  EXPECT_LE(gDone[0].offset, 120);
  EXPECT_FALSE(SawMessage("File transfer successful"));
}

INSTANTIATE_TEST_SUITE_P(Zmodem, ZrposBeyondTheEnd,
                         ::testing::Values(BeyondRow{"AnswerToZfile", ZFILE},
                                           BeyondRow{"AnswerToData", ZDATA},
                                           BeyondRow{"AnswerToZeof", ZEOF}),
                         [](const ::testing::TestParamInfo<BeyondRow>& info) {
                           return std::string(info.param.name);
                         });

// ZFERR or ZABORT in answer to ZFILE: the receiver gives the transfer up. The batch
// ends there as a failure; the next file is never announced.
class RemoteAbortsFile : public SenderTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(RemoteAbortsFile, EndsTheBatchAsAFailure) {
  peer.intercept = [&](PeerPort& p, const Frame& f) {
    if (f.type != ZFILE) return false;
    p.FeedHex(GetParam());
    return true;
  };
  EXPECT_EQ(Send(Make("a.bin", Pattern(100, 1)) + " " + Make("b.bin", Pattern(10, 2))),
            ErrCancelled);
  EXPECT_TRUE(SawMessage("Remote requested to abort transfer"));
  EXPECT_EQ(std::count_if(port.frames.begin(), port.frames.end(),
                          [](const Frame& f) { return f.type == ZFILE; }),
            1);
  ASSERT_EQ(gDone.size(), 1u);
  EXPECT_EQ(gDone[0].status, ErrCancelled);
  EXPECT_FALSE(SawMessage("File transfer successful"));
}

INSTANTIATE_TEST_SUITE_P(Zmodem, RemoteAbortsFile, ::testing::Values(ZFERR, ZABORT),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return std::string(info.param == ZFERR ? "Zferr" : "Zabort");
                         });

// A receiver that answers every ZEOF with something other than taking the file (a
// ZRPOS at the end, or a storm of ZACK) ends it after ten errors instead of holding
// the sender forever.
class EndlessEofAnswer : public SenderTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(EndlessEofAnswer, EndsWithTooManyErrors) {
  peer.intercept = [&](PeerPort& p, const Frame& f) {
    if (f.type != ZEOF) return false;
    for (int i = 0; i < (GetParam() == ZACK ? 12 : 1); ++i) p.FeedHex(GetParam(), Pos(100));
    return true;
  };
  EXPECT_EQ(Send(Make("a.bin", Pattern(100, 5))), ErrTooManyErrors);
  ASSERT_EQ(gDone.size(), 1u);
  EXPECT_EQ(gDone[0].status, ErrTooManyErrors);
}

INSTANTIATE_TEST_SUITE_P(Zmodem, EndlessEofAnswer, ::testing::Values(ZRPOS, ZACK),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return std::string(info.param == ZRPOS ? "ZrposAtTheEnd" : "ZackStorm");
                         });

TEST_F(SenderTest, LostZeofAnswerMakesZeofGoAgain) {
  int eofs = 0;
  peer.intercept = [&](PeerPort&, const Frame& f) { return f.type == ZEOF && ++eofs == 1; };
  EXPECT_EQ(Send(Make("a.bin", Pattern(10, 4))), 1);
  EXPECT_EQ(eofs, 2);
  EXPECT_EQ(peer.eofs, (std::vector<int64_t>{10}));
}

TEST_F(SenderTest, ReceiverInterruptStopsTheStream) {
  ZedZapBlockMax = 8192;
  const Bytes data = Pattern(60000, 5);
  bool sent = false;
  port.onWrite = [&](PeerPort& p) {
    if (!sent && p.output.size() > 20000) {
      sent = true;
      p.FeedHex(ZRPOS, Pos(1000));
    }
  };
  EXPECT_EQ(Send(Make("a.bin", data)), 1);
  EXPECT_EQ(peer.files["a.bin"], data);
  ASSERT_GE(peer.frames.size(), 2u);
  EXPECT_EQ(peer.frames[0].back().size, 0);  // the empty subpacket that ends the frame
  EXPECT_EQ(peer.frames[0].back().end, ZCRCE);
  EXPECT_TRUE(SawMessage("Resending from 1000"));
}

// A line that takes every write at once gets the subpackets of a streaming frame in
// batches that grow to 64 KiB; once a write has had to wait (a serial line sending at
// its own pace), every subpacket goes out by itself again.
TEST_F(SenderTest, StreamingSubpacketsAreBatchedWhileWritesDoNotWait) {
  ZedZapBlockMax = 8192;
  const Bytes data = Pattern(600000, 8);
  std::vector<size_t> writes;
  size_t before = 0;
  bool slow = false;
  port.onWrite = [&](PeerPort& p) {
    writes.push_back(p.output.size() - before);
    before = p.output.size();
    if (slow) FakeClock::now += 5;  // this write waited for room
    if (p.output.size() > 400000) slow = true;
  };
  EXPECT_EQ(Send(Make("a.bin", data)), 1);
  EXPECT_EQ(peer.files["a.bin"], data);
  const size_t largest = *std::max_element(writes.begin(), writes.end());
  EXPECT_GT(largest, 64u * 1024);
  EXPECT_LT(largest, 64u * 1024 + kStagingSize);
  // Near the end (the line now slow) no write holds more than one subpacket.
  for (size_t i = writes.size() - 10; i < writes.size(); ++i) {
    EXPECT_LE(writes[i], kStagingSize) << i;
  }
}

// The receiver's header arrives while subpackets are gathered: they are not sent, and
// the data goes on from the first byte the receiver has not been sent.
TEST_F(SenderTest, GatheredDataIsTakenBackWhenTheReceiverInterrupts) {
  ZedZapBlockMax = 8192;
  const Bytes data = Pattern(300000, 9);
  int32_t looks = 0;  // the sender's looks for input since 100000 bytes went out
  port.onRxCount = [&](PeerPort& p) {
    // Between two writes, with subpackets gathered: an answer that moves nothing, so
    // the sender goes on where its data stopped.
    if (p.output.size() > 100000 && ++looks == 3) p.FeedHex(ZACK, Pos(0));
  };
  EXPECT_EQ(Send(Make("a.bin", data)), 1);
  EXPECT_EQ(peer.files["a.bin"], data);
  ASSERT_GE(peer.frames.size(), 2u);
  EXPECT_EQ(peer.frames[0].back().end, ZCRCE);
  int32_t sent = 0;
  for (const Sent& s : Flatten(peer.frames)) sent += s.size;
  EXPECT_EQ(sent, 300000);  // every byte once: nothing gathered was lost or repeated
}

// Both sides started at once: the receiver's second ZRINIT (its answer to ZRQINIT)
// arrives after the ZFILE, just ahead of the ZRPOS. The file goes out once.
TEST_F(SenderTest, LateZrinitAheadOfZrposDoesNotRepeatTheFile) {
  int zfiles = 0;
  peer.intercept = [&](PeerPort& p, const Frame& f) {
    if (f.type != ZFILE || ++zfiles > 1) return false;
    p.FeedHex(ZRINIT, {0, 0, 0, static_cast<uint8_t>(peer.caps)});
    return false;  // the usual answer (ZRPOS) follows
  };
  const Bytes data = Pattern(30000, 7);
  EXPECT_EQ(Send(Make("a.bin", data)), 1);
  EXPECT_EQ(zfiles, 1);
  EXPECT_EQ(peer.files["a.bin"], data);
  int32_t sent = 0;
  for (const Sent& s : Flatten(peer.frames)) sent += s.size;
  EXPECT_EQ(sent, 30000);
}

// A receiver cancelled by its user sends five CAN while data streams. The first CAN
// stops the frame; all five must still reach the header search, which ends the send.
TEST_F(SenderTest, FiveCanWhileDataStreamsCancelTheSend) {
  ZedZapBlockMax = 8192;
  bool sent = false;
  port.onWrite = [&](PeerPort& p) {
    if (!sent && p.output.size() > 20000) {
      sent = true;
      p.Feed(Bytes(5, CAN));
    }
  };
  EXPECT_EQ(Send(Make("a.bin", Pattern(200000, 6))), ErrCancelled);
  EXPECT_TRUE(SawMessage("Transfer aborted by remote system"));
  ASSERT_FALSE(peer.frames.empty());
  EXPECT_EQ(peer.frames[0].back().end, ZCRCE);
}

}  // namespace
}  // namespace xfer::ztest
