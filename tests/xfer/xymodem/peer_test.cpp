// The receiver and the sender against a scripted peer on a fake clock: requests and
// the fall-back to checksum mode, duplicates and out-of-sequence blocks, EOT, block 0
// with name, size and time, empty files, long names, streaming kinds that end at the
// first error, refusals and cancels.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/xfer/test_support.h"
#include "xfer/engine/services.h"
#include "xfer/entry/entry_points.h"
#include "xfer/xymodem/block.h"

namespace xfer {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A port whose input the test feeds and whose every write the test may answer.
class PeerPort : public Port {
 public:
  // Holds the bytes the code under test reads next; ReadChar and ReadBlock take from the front,
  // and onWrite may append to it while a write is being handled.
  std::deque<uint8_t> input;
  Bytes output;
  // Keeps one entry per WriteChar or WriteBlock call, so a one-byte entry is a control byte and a
  // longer one a whole block; output holds the same bytes joined.
  std::vector<Bytes> writes;
  // Runs after each write is recorded, with the port and the written bytes; through it a test
  // plays the peer and queues its reply before the code under test reads again.
  std::function<void(PeerPort&, const Bytes&)> onWrite;

  void Feed(const Bytes& bytes) { input.insert(input.end(), bytes.begin(), bytes.end()); }
  void Feed(uint8_t byte) { input.push_back(byte); }

  // An empty queue answers PortErrTimeout at once instead of waiting.
  int32_t ReadChar() override {
    if (input.empty()) return PortErrTimeout;
    const uint8_t b = input.front();
    input.pop_front();
    return b;
  }
  // Copies up to length bytes and sets count to how many came; fewer than asked is reported as a
  // time-out.
  int32_t ReadBlock(uint8_t* buffer, int32_t length) override {
    count = 0;
    while (count < length && !input.empty()) {
      buffer[count++] = input.front();
      input.pop_front();
    }
    return count == length ? PortOk : PortErrTimeout;
  }
  int32_t WriteChar(int32_t byte) override {
    Written(Bytes{static_cast<uint8_t>(byte)});
    return PortOk;
  }
  // Every block is taken whole: count becomes length and the result is always PortOk.
  int32_t WriteBlock(const uint8_t* buffer, int32_t length) override {
    count = length;
    Written(Bytes(buffer, buffer + length));
    return PortOk;
  }
  int32_t RxCount() override { return static_cast<int32_t>(input.size()); }
  // Nothing ever counts as queued for sending, and the modem lines always read DCD, DSR and CTS.
  int32_t TxCount() override { return 0; }
  int32_t ModemInput() override { return kModemDcd | kModemDsr | kModemCts; }

 private:
  // Records the bytes before calling onWrite, so a handler sees output.size() including the byte
  // just written; the answer scripts below count on this.
  void Written(const Bytes& bytes) {
    output.insert(output.end(), bytes.begin(), bytes.end());
    writes.push_back(bytes);
    if (onWrite) onWrite(*this, bytes);
  }
};

// Gathers every status message passed to Collect; SetUp clears it, and Saw looks for an exact
// match.
std::vector<std::string> messages;
void Collect(const char* text) { messages.push_back(text); }
bool Saw(const std::string& text) {
  for (const std::string& m : messages) {
    if (m == text) return true;
  }
  return false;
}
// Installed as the abort check for every test in SetUp and removed in TearDown.
int32_t NeverAbort(TransferState*) { return 0; }

// SetUp points this at the test's temporary directory; once OpenInReceiveDir is installed as the
// file open hook, each received name is opened relative to it.
std::string receiveDir;
std::FILE* OpenInReceiveDir(TransferState*, const char* name, const char* mode) {
  return std::fopen((receiveDir + "/" + name).c_str(), mode);
}

// Gives n bytes that depend only on seed, each the top 8 bits of a 32-bit state stepped by
// multiply-and-add, so the same call always yields the same file contents.
Bytes Pattern(size_t n, uint32_t seed) {
  Bytes out(n);
  uint32_t x = seed * 2654435761u + 7;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    out[i] = static_cast<uint8_t>(x >> 24);
  }
  return out;
}

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}
void WriteAll(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Pads to 128 bytes with NUL if data holds at most 128 bytes, else to 1024, then encodes. For
// example Slice(a, 256, 128) of a 300-byte file is 44 bytes and goes out as a 128-byte block with
// 84 NUL.
Bytes Block(uint8_t number, const Bytes& data, bool crc) {
  Bytes padded = data;
  padded.resize(data.size() <= kShortBlock ? kShortBlock : kLongBlock, 0);
  Bytes wire(kMaxWireBlock);
  wire.resize(EncodeBlock(number, padded, crc, wire.data()));
  return wire;
}

// EncodeFileHeader returns 128 or 1024 depending on the text's length, and that many bytes become
// block 0.
Bytes HeaderBlock(const std::string& name, int64_t size, int64_t time, bool crc = true) {
  uint8_t data[kLongBlock];
  const size_t n = EncodeFileHeader(name, size, time, data);
  return Block(0, Bytes(data, data + n), crc);
}

// Clamps the end to the size of data, so asking past the end yields a shorter slice; from itself
// must not lie past the end.
Bytes Slice(const Bytes& data, size_t from, size_t n) {
  return Bytes(data.begin() + static_cast<std::ptrdiff_t>(from),
               data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), from + n)));
}

// Each test gets its own empty directory under the temp path, named by process id and test name.
// The fake clock starts at 1000 and moves 20 ms per idle call, so time-outs pass without real
// waiting.
class XyPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    messages.clear();
    SetAbortCheck(NeverAbort);
    dir = fs::temp_directory_path() /
          ("xy-peer-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left by an earlier run of the same test before the directory is created
    // again.
    fs::remove_all(dir);
    fs::create_directories(dir);
    receiveDir = dir.string();
  }
  void TearDown() override {
    // Removes both hooks so the next test starts with none installed.
    SetAbortCheck(nullptr);
    SetFileOpenHook(nullptr);
    fs::remove_all(dir);
  }
  std::string Path(const std::string& name) const { return (dir / name).string(); }

  test::TestClock clock{1000, 20};
  PeerPort port;
  fs::path dir;
};

// ---- the receiver ----------------------------------------------------------------

TEST_F(XyPeer, SilentSenderGetsThreeCThenNakAndTheReceiverGivesUp) {
  // false runs the receiving side. No answer is ever fed, so every read times out at once and the
  // clock moves only through idle calls.
  const int32_t result = RunEntryPoint(EntryPair::Xmodem, false, &port, Path("x.bin").c_str(),
                                       Collect, nullptr, nullptr, {OptAbortKey, 27, 0});
  EXPECT_EQ(result, ErrCancelled);
  // The first request, then one after each of ten time-outs.
  EXPECT_EQ(Slice(port.output, 0, 11),
            (Bytes{'C', 'C', 'C', kNak, kNak, kNak, kNak, kNak, kNak, kNak, kNak}));
  // Then the cancel sequence.
  Bytes rest = Slice(port.output, 11, port.output.size());
  EXPECT_EQ(Slice(rest, 0, 20), Bytes(CancelSequence.begin(), CancelSequence.end()));
}

// Answers are keyed on output.size() after each one-byte write. C (1) brings block 1, a bad-check
// copy of it and block 3. ACK (2), ACK (3) for the copy, then NAK (4) for block 3 brings a
// corrupted block 2. NAK (5) brings the good block 2, ACK (6) brings EOT, NAK (7) a second EOT,
// and ACK (8) ends the run.
TEST_F(XyPeer, ReceiverAcksDuplicatesRefusesOutOfSequenceAndBadChecksAndNeedsEotTwice) {
  const Bytes one = Pattern(128, 1), two = Pattern(128, 2);
  Bytes badTwo = Block(2, two, true);
  badTwo[10] ^= 0x01;
  Bytes dupOne = Block(1, one, true);
  dupOne.back() ^= 0xFF;  // a duplicate is acknowledged even with a bad check
  int eots = 0;
  port.onWrite = [&](PeerPort& p, const Bytes& w) {
    if (w.size() != 1) return;
    const size_t answers = p.output.size();
    if (answers == 1) {  // the first request
      p.Feed(Block(1, one, true));
      p.Feed(dupOne);
      p.Feed(Block(3, two, true));
    } else if (w[0] == kNak && answers == 4) {  // ACK, ACK, NAK for block 3
      p.Feed(badTwo);
    } else if (w[0] == kNak && answers == 5) {  // NAK for the bad check
      p.Feed(Block(2, two, true));
    } else if (w[0] == kAck && answers == 6) {
      p.Feed(kEot);
      ++eots;
    } else if (w[0] == kNak && eots == 1) {  // the first EOT is refused
      p.Feed(kEot);
      ++eots;
    }
  };
  const int32_t result =
      XmodemReceive(&port, Path("x.bin").c_str(), Collect, nullptr, nullptr, {OptAbortKey, 27, 0});
  // The file holds blocks 1 and 2 only; the acknowledged copy and the refused blocks add nothing.
  EXPECT_EQ(result, 1);
  EXPECT_EQ(port.output, (Bytes{'C', kAck, kAck, kNak, kNak, kAck, kNak, kAck}));
  Bytes expected = one;
  expected.insert(expected.end(), two.begin(), two.end());
  EXPECT_EQ(ReadAll(Path("x.bin")), expected);
  EXPECT_TRUE(Saw("Received duplicate block (2)"));
  EXPECT_TRUE(Saw("Expected block #2, received block #3"));
  EXPECT_TRUE(Saw("Block number 2 received with bad CRC"));
}

// The three C requests get no answer, so the fourth request is a NAK (output size 4), and only
// then is a checksum block fed. The EOT pair follows the ACK at size 5 and the NAK at size 6.
TEST_F(XyPeer, ReceiverFallsBackToChecksumWhenCIsNotAnswered) {
  const Bytes one = Pattern(128, 3);
  port.onWrite = [&](PeerPort& p, const Bytes& w) {
    if (w.size() != 1) return;
    if (w[0] == kNak && p.output.size() == 4) p.Feed(Block(1, one, false));
    if (w[0] == kAck && p.output.size() == 5) p.Feed(kEot);
    if (w[0] == kNak && p.output.size() == 6) p.Feed(kEot);
  };
  EXPECT_EQ(
      XmodemReceive(&port, Path("x.bin").c_str(), Collect, nullptr, nullptr, {OptAbortKey, 27, 0}),
      1);
  EXPECT_EQ(port.output, (Bytes{'C', 'C', 'C', kNak, kAck, kNak, kAck}));
  EXPECT_EQ(ReadAll(Path("x.bin")), one);
}

// A sender as a script: each time the receiver writes the byte a step waits for,
// the step's bytes are fed; other bytes (the ACKs of blocks) pass.
struct ScriptedSender {
  // Steps fire strictly in order because only the front one is compared; once the script is empty,
  // every write is ignored.
  std::deque<std::pair<uint8_t, Bytes>> steps;
  void Attach(PeerPort& port) {
    port.onWrite = [this](PeerPort& p, const Bytes& w) {
      if (w.size() == 1 && !steps.empty() && steps.front().first == w[0]) {
        p.Feed(steps.front().second);
        steps.pop_front();
      }
    };
  }
};

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Each step fires on the next request that matches its byte: block 0 of a, its data, the second
// EOT after the first is refused, then the same for empty.bin and c.bin, ending with an empty
// block 0. The third block of a carries 44 bytes and 84 NUL, and the 300-byte size cuts that
// filler off.
TEST_F(XyPeer, YmodemReceiverCutsToSizeKeepsTimeTakesEmptyFilesAndEndsOnEmptyBlockZero) {
  SetFileOpenHook(OpenInReceiveDir);
  const Bytes a = Pattern(300, 4), c = Pattern(1100, 5);
  // c's block 0 gives a negative size: unknown, so every byte of its blocks is kept.
  Bytes cHeader(128, 0);
  const std::string text = std::string("c.bin") + '\0' + "-5 12345";
  std::copy(text.begin(), text.end(), cHeader.begin());
  ScriptedSender sender;
  sender.steps = {
      {'C', HeaderBlock("dir/a.bin", 300, 1600000000)},
      {'C', Join({Block(1, Slice(a, 0, 128), true), Block(2, Slice(a, 128, 128), true),
                  Block(3, Slice(a, 256, 128), true), Bytes{kEot}})},
      {kNak, Bytes{kEot}},  // the first EOT is refused
      {'C', HeaderBlock("empty.bin", 0, 1600000001)},
      {'C', Bytes{kEot}},  // an empty file: EOT alone
      {kNak, Bytes{kEot}},
      {'C', Block(0, cHeader, true)},
      {'C',
       Join({Block(1, Slice(c, 0, 1024), true), Block(2, Slice(c, 1024, 128), true), Bytes{kEot}})},
      {kNak, Bytes{kEot}},
      {'C', HeaderBlock("", 0, 0)},
  };
  sender.Attach(port);
  EXPECT_EQ(YmodemReceive(&port, Collect, nullptr, nullptr, {OptAbortKey, 27, 0}), 1);
  // Every step was used, so the receiver asked for each header and for each file's data.
  EXPECT_TRUE(sender.steps.empty());
  EXPECT_EQ(ReadAll(Path("a.bin")), a);
  // The time from block 0 becomes the file's modification time.
  struct stat st {};
  ASSERT_EQ(stat(Path("a.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1600000000);
  ASSERT_TRUE(fs::exists(Path("empty.bin")));
  EXPECT_EQ(fs::file_size(Path("empty.bin")), 0u);
  // The 1100 bytes arrive as a 1024-byte and a 128-byte block; with no known size, all 1152 bytes
  // are kept, filler included.
  Bytes cExpected = c;
  cExpected.resize(1024 + 128, 0);
  EXPECT_EQ(ReadAll(Path("c.bin")), cExpected);
  EXPECT_FALSE(fs::exists(Path("dir")));  // the path of the name is dropped
}

// Two 128-byte blocks, 256 bytes in all, follow a header that announces 100 bytes, and the call
// must return ErrFileIo.
TEST_F(XyPeer, YmodemDataBeyondTheAnnouncedSizeFails) {
  SetFileOpenHook(OpenInReceiveDir);
  ScriptedSender sender;
  sender.steps = {
      {'C', HeaderBlock("a.bin", 100, 0)},
      {'C', Join({Block(1, Pattern(128, 1), true), Block(2, Pattern(128, 2), true)})},
  };
  sender.Attach(port);
  EXPECT_EQ(YmodemReceive(&port, Collect, nullptr, nullptr, {OptAbortKey, 27, 0}), ErrFileIo);
}

// On the G request both blocks are fed at once, the second with a flipped data bit, so the bad
// block is read straight after block 1.
TEST_F(XyPeer, StreamingReceiverEndsAtTheFirstBadBlock) {
  const Bytes one = Pattern(1024, 6), two = Pattern(1024, 7);
  Bytes badTwo = Block(2, two, true);
  badTwo[100] ^= 0x40;
  port.onWrite = [&](PeerPort& p, const Bytes& w) {
    if (w.size() == 1 && w[0] == 'G') p.Feed(Join({Block(1, one, true), badTwo}));
  };
  EXPECT_EQ(Xmodem1kReceive(&port, Path("g.bin").c_str(), Collect, nullptr, nullptr,
                            {OptAbortKey, 27, OptStreaming, 0}),
            ErrCancelled);
  // No acknowledgement per block, no retry: the request, one NAK, then the cancel.
  EXPECT_EQ(Slice(port.output, 0, 2), (Bytes{'G', kNak}));
  EXPECT_EQ(Slice(port.output, 2, 20), Bytes(CancelSequence.begin(), CancelSequence.end()));
}

// Two CAN bytes in a row in reply to the first C are enough to end the transfer.
TEST_F(XyPeer, TwoCanEndTheReceiver) {
  port.onWrite = [&](PeerPort& p, const Bytes& w) {
    if (w.size() == 1 && w[0] == 'C') p.Feed(Bytes{kCan, kCan});
  };
  EXPECT_EQ(
      XmodemReceive(&port, Path("x.bin").c_str(), Collect, nullptr, nullptr, {OptAbortKey, 27, 0}),
      ErrCancelled);
  EXPECT_TRUE(Saw("Remote end sent cancel code"));
}

// ---- the sender ------------------------------------------------------------------

// A receiver that decodes every block written, answers with `answer` (ACK unless it
// says otherwise) and keeps the data.
struct ScriptedReceiver {
  // blocks, data and starts are parallel: entry i is the i-th block written, its decoded data and
  // its start byte.
  std::vector<DecodedBlock> blocks;
  std::vector<Bytes> data;
  std::vector<uint8_t> starts;
  int eots = 0;
  // Must match the check mode the sender uses, or every decode fails the EXPECT below.
  bool crc = true;
  // Takes the wire bytes and the block's index and returns what to feed back; an empty result
  // feeds nothing, as a streaming receiver does.
  std::function<Bytes(const Bytes& wire, int index)> answer;
  void Attach(PeerPort& port, uint8_t request) {
    // The request is queued before any write, so the sender reads it first. Each EOT is answered
    // with ACK, and any write not starting with SOH or STX is ignored.
    port.Feed(request);
    port.onWrite = [this](PeerPort& p, const Bytes& w) {
      if (w.size() == 1 && w[0] == kEot) {
        ++eots;
        p.Feed(kAck);
        return;
      }
      if (w.empty() || (w[0] != kSoh && w[0] != kStx)) return;
      DecodedBlock block;
      EXPECT_EQ(DecodeBlock(w, crc, block), BlockFault::None);
      starts.push_back(w[0]);
      data.emplace_back(block.data.begin(), block.data.end());
      blocks.push_back(block);
      p.Feed(answer ? answer(w, static_cast<int>(data.size()) - 1) : Bytes{kAck});
    };
  }
};

// The receiver requests with NAK and decodes checksum blocks, so each sender must report the
// switch. 1000 bytes with long blocks fit one STX block; 800 need seven SOH blocks (6 x 128 = 768
// < 800); plain XMODEM splits 1000 into eight.
TEST_F(XyPeer, SenderSwitchesToChecksumOnNakAndPicksBlockSizes) {
  struct Case {
    EntryPair pair;
    size_t size;
    std::vector<uint8_t> starts;
  } cases[] = {
      {EntryPair::Xmodem1k, 1000, {kStx}},
      {EntryPair::Xmodem1k, 800, {kSoh, kSoh, kSoh, kSoh, kSoh, kSoh, kSoh}},
      {EntryPair::Xmodem, 1000, {kSoh, kSoh, kSoh, kSoh, kSoh, kSoh, kSoh, kSoh}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    messages.clear();
    // A fresh port for each case, so no input or script carries over.
    PeerPort line;
    const Bytes file = Pattern(c.size, 8);
    WriteAll(Path("f.bin"), file);
    ScriptedReceiver receiver;
    receiver.crc = false;
    receiver.Attach(line, kNak);
    EXPECT_EQ(RunEntryPoint(c.pair, true, &line, Path("f.bin").c_str(), Collect, nullptr, nullptr,
                            {OptAbortKey, 27, 0}),
              1);
    EXPECT_TRUE(Saw("Attempting checksum mode"));
    EXPECT_EQ(receiver.starts, c.starts);
    Bytes got;
    for (const Bytes& d : receiver.data) got.insert(got.end(), d.begin(), d.end());
    Bytes expected = file;
    expected.resize(got.size(), 0);  // the original, then NUL filler only
    EXPECT_EQ(got, expected);
    EXPECT_EQ(receiver.eots, 1);
    for (size_t i = 0; i < receiver.blocks.size(); ++i) EXPECT_EQ(receiver.blocks[i].number, i + 1);
  }
}

// The input is C, C, then the NAK that Attach adds. With the checksum option the sender passes
// over both C bytes and starts on the NAK, sending the 100 bytes as one block.
TEST_F(XyPeer, ChecksumOptionIgnoresCUntilNak) {
  WriteAll(Path("f.bin"), Pattern(100, 9));
  ScriptedReceiver receiver;
  receiver.crc = false;
  port.Feed(Bytes{'C', 'C'});
  receiver.Attach(port, kNak);
  EXPECT_EQ(XmodemSend(&port, Path("f.bin").c_str(), Collect, nullptr, nullptr,
                       {OptAbortKey, 27, OptChecksum, 0}),
            1);
  ASSERT_EQ(receiver.data.size(), 1u);
  EXPECT_FALSE(Saw("Attempting checksum mode"));  // it was in checksum mode already
}

// The 300-byte file goes as three short blocks; refusing the second (index 1) makes it go again,
// so four blocks are written.
TEST_F(XyPeer, RefusedBlockGoesAgainAndTenRefusalsEndTheSender) {
  WriteAll(Path("f.bin"), Pattern(300, 10));
  ScriptedReceiver receiver;
  receiver.answer = [](const Bytes&, int index) { return Bytes{index == 1 ? kNak : kAck}; };
  receiver.Attach(port, 'C');
  EXPECT_EQ(
      XmodemSend(&port, Path("f.bin").c_str(), Collect, nullptr, nullptr, {OptAbortKey, 27, 0}), 1);
  ASSERT_EQ(receiver.blocks.size(), 4u);
  EXPECT_EQ(receiver.blocks[1].number, 2);
  EXPECT_EQ(receiver.blocks[2].number, 2);  // the same block again
  EXPECT_EQ(receiver.data[1], receiver.data[2]);

  // Every block is refused, so block 1 is written ten times before the sender gives up.
  PeerPort line;
  ScriptedReceiver refuser;
  refuser.answer = [](const Bytes&, int) { return Bytes{kNak}; };
  refuser.Attach(line, 'C');
  messages.clear();
  EXPECT_EQ(
      XmodemSend(&line, Path("f.bin").c_str(), Collect, nullptr, nullptr, {OptAbortKey, 27, 0}),
      ErrTooManyErrors);
  EXPECT_EQ(refuser.blocks.size(), 10u);
  EXPECT_TRUE(Saw("Exceeded maximum error count"));
}

// 3000 bytes make three long blocks, since 3000, 1976 and 952 each exceed 896. No block gets an
// answer except one late G after block 1, and the blocks must still be numbered 1, 2, 3 with none
// sent again.
TEST_F(XyPeer, StreamingSenderGoesOnPastARepeatedRequest) {
  WriteAll(Path("f.bin"), Pattern(3000, 14));
  ScriptedReceiver receiver;
  bool repeated = false;
  receiver.answer = [&](const Bytes& wire, int) {
    if (wire[1] != 1 || repeated) return Bytes{};
    repeated = true;
    return Bytes{'G'};  // the request again, late
  };
  receiver.Attach(port, 'G');
  EXPECT_EQ(Xmodem1kSend(&port, Path("f.bin").c_str(), Collect, nullptr, nullptr,
                         {OptAbortKey, 27, OptStreaming, 0}),
            1);
  ASSERT_EQ(receiver.blocks.size(), 3u);
  for (size_t i = 0; i < receiver.blocks.size(); ++i) EXPECT_EQ(receiver.blocks[i].number, i + 1);
}

// A zero-length file produces no data block, only one EOT, which the receiver acknowledges.
TEST_F(XyPeer, EmptyFileGoesAsEotAlone) {
  WriteAll(Path("empty.bin"), {});
  ScriptedReceiver receiver;
  receiver.Attach(port, 'C');
  EXPECT_EQ(
      XmodemSend(&port, Path("empty.bin").c_str(), Collect, nullptr, nullptr, {OptAbortKey, 27, 0}),
      1);
  EXPECT_TRUE(receiver.blocks.empty());
  EXPECT_EQ(receiver.eots, 1);
}

// Nothing matches the pattern. XMODEM returns ErrNothingSent without writing a byte, while YMODEM
// still ends the batch with an all-NUL block 0 and returns 0.
TEST_F(XyPeer, NoFilesXmodemSendsNothingYmodemOnlyTheEmptyBlockZero) {
  EXPECT_EQ(
      XmodemSend(&port, Path("none*").c_str(), Collect, nullptr, nullptr, {OptAbortKey, 27, 0}),
      ErrNothingSent);
  EXPECT_TRUE(port.output.empty());
  PeerPort line;
  ScriptedReceiver receiver;
  receiver.Attach(line, 'C');
  EXPECT_EQ(
      YmodemSend(&line, Path("none*").c_str(), Collect, nullptr, nullptr, {OptAbortKey, 27, 0}), 0);
  ASSERT_EQ(receiver.data.size(), 1u);
  EXPECT_EQ(receiver.data[0], Bytes(128, 0));
}

TEST_F(XyPeer, YmodemBatchAnnouncesEachFileIncludingEmptyAndLongNamedOnes) {
  const std::string longName = std::string(110, 'l') + ".bin";
  WriteAll(Path("a.bin"), Pattern(1500, 11));
  WriteAll(Path("empty.bin"), {});
  WriteAll(Path(longName), Pattern(10, 12));
  // The receiver asks with "C" for block 0 and again for the data of each file.
  ScriptedReceiver receiver;
  // Block 0 is answered with ACK and C, and data blocks with ACK alone; the wrapper below adds a C
  // after each EOT's ACK to ask for the next block 0.
  receiver.answer = [](const Bytes& wire, int) {
    return wire[1] == 0 ? Bytes{kAck, 'C'} : Bytes{kAck};
  };
  receiver.Attach(port, 'C');
  // Keeps the handler Attach installed, so the wrapper calls it first and then adds its own reply.
  auto blocks = port.onWrite;
  port.onWrite = [&](PeerPort& p, const Bytes& w) {
    blocks(p, w);
    if (w.size() == 1 && w[0] == kEot) p.Feed('C');  // the next block 0
  };
  const std::string spec = Path("a.bin") + " " + Path("empty.bin") + " " + Path(longName);
  EXPECT_EQ(
      YmodemSend(&port, spec.c_str(), Collect, nullptr, nullptr, {OptAbortKey, 27, OptOneK, 0}), 1);
  // Block 0 of a, two data blocks (1024 + 128 + 128 + 128 + 128: 1500 bytes), block 0
  // of empty.bin and nothing else, block 0 of the long name (a 1024-byte block), its
  // one data block, the empty block 0.
  std::vector<FileHeader> headers;
  Bytes aData;
  // Each block 0 adds a header, and data blocks count toward a only while exactly one header has
  // been seen.
  for (size_t i = 0; i < receiver.blocks.size(); ++i) {
    if (receiver.blocks[i].number == 0) {
      headers.push_back(DecodeFileHeader(receiver.data[i]));
      if (!headers.back().name.empty()) {
        // Of the named headers, only the third file's goes as a long block, because its
        // 114-character name does not fit 128 bytes together with its fields.
        EXPECT_EQ(receiver.starts[i], headers.size() == 3 ? kStx : kSoh);
      }
    } else if (headers.size() == 1) {
      aData.insert(aData.end(), receiver.data[i].begin(), receiver.data[i].end());
    }
  }
  ASSERT_EQ(headers.size(), 4u);
  EXPECT_EQ(headers[0].name, "a.bin");
  EXPECT_EQ(headers[0].size, 1500);
  EXPECT_EQ(headers[1].name, "empty.bin");
  EXPECT_EQ(headers[1].size, 0);
  EXPECT_EQ(headers[2].name, longName.substr(0, kHeaderNameMax));
  EXPECT_EQ(headers[2].size, 10);
  EXPECT_GT(headers[2].time, 0);
  EXPECT_TRUE(headers[3].name.empty());
  // Drops the NUL filler of the last block of a before comparing.
  aData.resize(1500);
  EXPECT_EQ(aData, Pattern(1500, 11));
  // One EOT per file, the empty one included; the closing block 0 has none.
  EXPECT_EQ(receiver.eots, 3);
}

// Block 0 is answered with ACK then G, which starts the stream; each data block gets an empty
// answer except the third.
TEST_F(XyPeer, YmodemGStreamsAndEndsOnNak) {
  WriteAll(Path("a.bin"), Pattern(5000, 13));
  ScriptedReceiver receiver;
  int dataBlocks = 0;
  receiver.answer = [&](const Bytes& wire, int) {
    if (wire[1] == 0) return Bytes{kAck, 'G'};
    ++dataBlocks;
    return dataBlocks == 3 ? Bytes{kNak} : Bytes{};  // no answer per block
  };
  receiver.Attach(port, 'G');
  EXPECT_EQ(YmodemSend(&port, Path("a.bin").c_str(), Collect, nullptr, nullptr,
                       {OptAbortKey, 27, OptStreaming, 0}),
            ErrCancelled);
  // Blocks 1 and 2 streamed without any answer; the NAK after block 3 ended it.
  EXPECT_EQ(dataBlocks, 3);
  EXPECT_EQ(receiver.eots, 0);
}

}  // namespace
}  // namespace xfer
