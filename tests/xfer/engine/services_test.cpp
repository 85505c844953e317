// Engine services over a scripted test port and the test clock: set-up and clean-up,
// polling for abort, opening files, messages, sending with stall handling, purging.
#include "xfer/engine/services.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/files.h"
#include "tests/xfer/test_support.h"
#include "xfer/engine/sendlist.h"

namespace xfer {
namespace {

using test::TestClock;
using test::TestPort;

// These globals live for the whole run, so SetUp clears every one of them before each test.
std::vector<std::string> g_messages;
void Collect(const char* text) { g_messages.emplace_back(text); }

int g_progressCalls = 0;
void CountProgress(TransferState*) { ++g_progressCalls; }

int32_t g_abortResult = 0;
int g_abortCalls = 0;
// Returns the scripted result and counts calls, so a test can see whether the abort check was
// consulted at all.
int32_t ScriptedAbort(TransferState*) {
  ++g_abortCalls;
  return g_abortResult;
}

class Services : public ::testing::Test {
 protected:
  // The port, message and progress callbacks are wired into the state, and the scripted abort
  // check replaces the default one for the duration of the test.
  void SetUp() override {
    g_messages.clear();
    g_progressCalls = 0;
    g_abortResult = 0;
    g_abortCalls = 0;
    SetAbortCheck(&ScriptedAbort);
    state_.port = &port_;
    state_.message = &Collect;
    state_.progress = &CountProgress;
  }
  // Ends any transfer a test left open, then puts back the default abort check and file-open hook,
  // so later tests such as the default-abort test start clean.
  void TearDown() override {
    EndTransferQuietly();
    SetAbortCheck(nullptr);
    SetFileOpenHook(nullptr);
  }
  // Releases what a test left allocated without sending anything.
  void EndTransferQuietly() {
    // A status of 0 makes EndTransfer treat the end as a success, so it sends nothing to the port;
    // failure statuses send a cancel (see FailedTransferTellsTheRemoteToCancel).
    state_.status = 0;
    EndTransfer(state_);
  }
  int64_t Elapsed() const { return TestClock::Now() - 1000; }

  TestClock clock_;
  TestPort port_;
  TransferState state_;
};

TEST_F(Services, StartTransferResetsTheStateAndAllocatesTheBuffer) {
  state_.status = -5;
  state_.filesDone = 3;
  state_.totalErrors = 2;
  port_.status = -9;
  // FileChanged is cleared first, so the check below shows that StartTransfer itself set it.
  FileChanged = 0;
  // StartTransfer sets blockNumber to 1 and the other position fields to −1, clears the port
  // status, allocates the buffer and reports progress once.
  ASSERT_TRUE(StartTransfer(state_));
  EXPECT_EQ(state_.status, 0);
  EXPECT_EQ(state_.filesDone, 0);
  EXPECT_EQ(state_.totalErrors, 0);
  EXPECT_EQ(state_.blockNumber, 1);
  EXPECT_EQ(state_.blockLength, -1);
  EXPECT_EQ(state_.wireBlock, -1);
  EXPECT_EQ(state_.offset, -1);
  EXPECT_EQ(state_.lastChar, -1);
  EXPECT_EQ(port_.status, 0);
  EXPECT_EQ(FileChanged, 1);
  EXPECT_NE(state_.buffer, nullptr);
  EXPECT_EQ(g_progressCalls, 1);
  // Ending with status 0 frees the buffer and writes nothing to the port.
  EndTransfer(state_);
  EXPECT_EQ(state_.buffer, nullptr);
  EXPECT_TRUE(port_.output.empty());
}

// An abort reported at start makes StartTransfer return false with the abort code as the status
// and no buffer left behind.
TEST_F(Services, StartTransferReportsAnImmediateAbort) {
  g_abortResult = ErrUserAbort;
  EXPECT_FALSE(StartTransfer(state_));
  EXPECT_EQ(state_.status, ErrUserAbort);
  EXPECT_EQ(state_.buffer, nullptr);
}

struct FailureRow {
  uint8_t protocol;
  std::string first;   // output of the first EndTransfer
  std::string second;  // output added by a second EndTransfer
};

// XMODEM and YMODEM-G send the full cancel sequence on every EndTransfer call. ZMODEM sends only
// ten 0x18 bytes, and only on the first call. Each first call waits at least a second and throws
// away the input the remote sent meanwhile.
TEST_F(Services, FailedTransferTellsTheRemoteToCancel) {
  const std::string cancel(CancelSequence.begin(), CancelSequence.end());
  const FailureRow rows[] = {
      {KindXmodem, cancel, cancel},
      {KindYmodemG, cancel, cancel},
      {KindZmodem, std::string(10, '\x18'), ""},
  };
  EXPECT_EQ(cancel, std::string(10, '\x18') + std::string(10, '\x08'));
  for (const FailureRow& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.protocol));
    port_.output.clear();
    state_.protocol = row.protocol;
    ASSERT_TRUE(StartTransfer(state_));
    // This input is fed only so the test can show that EndTransfer discards it.
    port_.Feed("noise");
    state_.status = ErrCancelled;
    int32_t before = TestClock::Now();
    EndTransfer(state_);
    EXPECT_EQ(port_.Output(), row.first);
    EXPECT_GE(TestClock::Now() - before, 1000);  // the remote is given a second
    EXPECT_TRUE(port_.input.empty());            // and what it sent is dropped
    EndTransfer(state_);
    EXPECT_EQ(port_.Output(), row.first + row.second);
    EXPECT_EQ(state_.status, ErrCancelled);
  }
}

// The modem lines here lack DCD. With carrier gone, nothing is sent and the clock does not move,
// yet the buffer is still freed. DCD is set again for the next protocol in the loop.
TEST_F(Services, WithoutCarrierNothingIsSentAndNothingWaited) {
  for (uint8_t protocol : {KindXmodem, KindZmodem}) {
    state_.protocol = protocol;
    ASSERT_TRUE(StartTransfer(state_));
    port_.modemLines = kModemDsr | kModemCts;
    state_.status = ErrCarrierLost;
    int32_t before = TestClock::Now();
    EndTransfer(state_);
    EXPECT_TRUE(port_.output.empty());
    EXPECT_EQ(TestClock::Now(), before);
    EXPECT_EQ(state_.buffer, nullptr);
    port_.modemLines = kModemDcd;
  }
}

// txQueued stays at 100 forever, so the wait for output to drain hits its 6000 ms limit, and then
// the one-second wait follows. 7000 ms is the least expected, with 100 ms of slack for idle steps.
TEST_F(Services, CleanUpWaitsForQueuedOutputAtMostItsLimit) {
  state_.protocol = KindZmodem;
  ASSERT_TRUE(StartTransfer(state_));
  port_.txQueued = 100;  // never drains
  state_.status = ErrCancelled;
  int32_t before = TestClock::Now();
  EndTransfer(state_);
  // 6000 ms for the queue, then the one-second wait.
  EXPECT_GE(TestClock::Now() - before, 7000);
  EXPECT_LE(TestClock::Now() - before, 7100);
}

// OpenSendList("") gives an empty list; EndTransfer must still destroy it and null the pointer,
// and close the file.
TEST_F(Services, EndTransferClosesTheFileAndDestroysTheSendList) {
  ASSERT_TRUE(StartTransfer(state_));
  state_.file = std::tmpfile();
  state_.sendList = OpenSendList("", 0);
  EndTransfer(state_);
  EXPECT_EQ(state_.file, nullptr);
  EXPECT_EQ(state_.sendList, nullptr);
}

// The text is built printf-style and cut to 83 characters; with no message callback set, nothing
// happens at all.
TEST_F(Services, ShowMessageCutsAt83Characters) {
  std::string path(200, 'p');
  ShowMessage(state_, "Unable to open file: %s", path.c_str());
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0].size(), 83u);
  EXPECT_EQ(g_messages[0].substr(0, 21), "Unable to open file: ");
  ShowMessage(state_, "%d files", 12);
  EXPECT_EQ(g_messages[1], "12 files");
  state_.message = nullptr;
  ShowMessage(state_, "nobody listens");  // no callback: nothing happens
  EXPECT_EQ(g_messages.size(), 2u);
}

// PollTransfer returns false while the abort check returns 0. A nonzero code ends the transfer: it
// returns true, stores the code as the status and frees the buffer. The message appears for a user
// abort and for any other code such as −700, but not for carrier loss.
TEST_F(Services, PollTransferAbortsWithMessageExceptOnCarrierLoss) {
  struct Row {
    int32_t result;
    bool message;
  };
  for (Row row : {Row{ErrUserAbort, true}, Row{-700, true}, Row{ErrCarrierLost, false}}) {
    SCOPED_TRACE(row.result);
    g_messages.clear();
    g_abortResult = 0;
    ASSERT_TRUE(StartTransfer(state_));
    EXPECT_FALSE(PollTransfer(state_));
    g_abortResult = row.result;
    EXPECT_TRUE(PollTransfer(state_));
    EXPECT_EQ(state_.status, row.result);
    EXPECT_EQ(state_.buffer, nullptr);
    if (row.message) {
      ASSERT_EQ(g_messages.size(), 1u);
      EXPECT_EQ(g_messages[0], "ESC pressed; aborting transfer");
    } else {
      EXPECT_TRUE(g_messages.empty());
    }
  }
}

// When the status already shows failure, the abort check is never called and the status stays as
// it was. The single progress call comes from PollTransfer itself, since StartTransfer is not
// called here.
TEST_F(Services, PollTransferLeavesAFailedStateAlone) {
  state_.status = ErrCancelled;
  g_abortResult = ErrUserAbort;
  EXPECT_FALSE(PollTransfer(state_));
  EXPECT_EQ(g_abortCalls, 0);
  EXPECT_EQ(g_progressCalls, 1);
  EXPECT_EQ(state_.status, ErrCancelled);
}

// With the default check, waiting keys are read one by one: keys other than abortKey are consumed
// and dropped, so in "aq" the 'a' goes and then 'q' aborts. Carrier is looked at only when
// watchCarrier is set. A modem-line query that fails counts as carrier present.
TEST_F(Services, DefaultAbortCheckReadsTheKeyboardThenTheCarrier) {
  SetAbortCheck(nullptr);
  platform::Console& console = platform::TheConsole();
  ASSERT_TRUE(console.headless());
  state_.abortKey = 'q';
  console.FeedKeys("xy");
  EXPECT_EQ(AbortCheck(&state_), 0);  // other keys are read and dropped
  EXPECT_FALSE(console.KeyWaiting());
  console.FeedKeys("aq");
  EXPECT_EQ(AbortCheck(&state_), ErrUserAbort);

  port_.modemLines = 0;
  EXPECT_EQ(AbortCheck(&state_), 0);  // carrier only counts when watched
  state_.watchCarrier = 1;
  EXPECT_EQ(AbortCheck(&state_), ErrCarrierLost);
  port_.modemLines = PortErrUnsupported;  // a failing test counts as carrier present
  EXPECT_EQ(AbortCheck(&state_), 0);
}

// ---- OpenTransferFile ------------------------------------------------------------

std::string g_openedName, g_openedMode;
// A nonzero value makes ScriptedOpen fail by writing that code into the state's status.
int32_t g_openStatus = 0;
// Records the name and mode it was asked for; on success it hands back an anonymous temporary
// file.
std::FILE* ScriptedOpen(TransferState* state, const char* name, const char* mode) {
  g_openedName = name;
  g_openedMode = mode;
  if (g_openStatus != 0) {
    state->status = g_openStatus;
    return nullptr;
  }
  return std::tmpfile();
}
int g_openErrno = 0;  // what a failing open leaves in errno
int g_filesLogged = 0;
// Fails with the scripted errno, so the message text comes from the system's description of that
// error.
std::FILE* FailingOpen(TransferState*, const char* name, const char* mode) {
  g_openedName = name;
  g_openedMode = mode;
  errno = g_openErrno;
  return nullptr;
}
void CountLogged(TransferState*) { ++g_filesLogged; }

// Receiving opens the file "wb", counts it in filesDone, resets offset from 77 to 0 and sets
// FileChanged.
TEST_F(Services, OpenTransferFileForReceiving) {
  SetFileOpenHook(&ScriptedOpen);
  g_openStatus = 0;
  ASSERT_TRUE(StartTransfer(state_));
  state_.fileName = "in.dat";
  FileChanged = 0;
  state_.offset = 77;
  EXPECT_TRUE(OpenTransferFile(state_));
  EXPECT_NE(state_.file, nullptr);
  EXPECT_EQ(g_openedName, "in.dat");
  EXPECT_EQ(g_openedMode, "wb");
  EXPECT_EQ(state_.filesDone, 1);
  EXPECT_EQ(state_.offset, 0);
  EXPECT_EQ(FileChanged, 1);
  EndTransfer(state_);

  // ZMODEM with appendMode set opens "ab" instead of "wb".
  state_.protocol = KindZmodem;
  state_.appendMode = 1;
  ASSERT_TRUE(StartTransfer(state_));
  EXPECT_TRUE(OpenTransferFile(state_));
  EXPECT_EQ(g_openedMode, "ab");
}

// A duplicate lets the transfer go on: the call returns true with no file and the status left at
// ErrDuplicate, and the message is shown. g_openStatus is reset at the end so no later open fails
// by accident.
TEST_F(Services, OpenTransferFileDuplicateGoesOnWithoutAFile) {
  SetFileOpenHook(&ScriptedOpen);
  g_openStatus = ErrDuplicate;
  state_.protocol = KindZmodem;
  ASSERT_TRUE(StartTransfer(state_));
  state_.fileName = "dup.txt";
  EXPECT_TRUE(OpenTransferFile(state_));
  EXPECT_EQ(state_.file, nullptr);
  EXPECT_EQ(state_.status, ErrDuplicate);
  EXPECT_NE(state_.buffer, nullptr);  // not cleaned up: the protocol decides
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0], "Duplicate file already exists");
  g_openStatus = 0;
}

// The failure names the file and the system's reason, and the file is logged (as
// failed) before the transfer ends. When the line would be cut at the box edge the
// name gives way, never the reason.
TEST_F(Services, OpenTransferFileFailureEndsTheTransfer) {
  // The message is 21 characters of "Unable to open file: ", then the upper-cased name, then ": "
  // and the reason. The 54-character /mnt path would make 98 characters, so only the base name
  // LONG.BIN is used. 80 n's have no separator, so that name itself is cut to 27: 21 + 27 + 23 =
  // 71. An errno of 0 gives "cannot be opened".
  SetFileOpenHook(&FailingOpen);
  const struct {
    int error;
    std::string name;
    std::string message;
  } rows[] = {
      {EACCES, "dir/Some File.txt", "Unable to open file: DIR/SOME FILE.TXT: Permission denied"},
      {ENOSPC, "in/x.bin", "Unable to open file: IN/X.BIN: No space left on device"},
      {EROFS, "/mnt/" + std::string(40, 'd') + "/Long.bin",
       "Unable to open file: LONG.BIN: Read-only file system"},
      {EROFS, std::string(80, 'n'),
       "Unable to open file: " + std::string(27, 'N') + ": Read-only file system"},
      {0, "plain", "Unable to open file: PLAIN: cannot be opened"},
  };
  for (const auto& row : rows) {
    g_openErrno = row.error;
    g_messages.clear();
    g_filesLogged = 0;
    port_.output.clear();
    // fileDone is set for each row so the test can count that the failed file was logged exactly
    // once.
    state_.fileDone = CountLogged;
    ASSERT_TRUE(StartTransfer(state_));
    state_.fileName = row.name;
    // A failure returns false, sets ErrOpenFailed, keeps fileName as given, frees the buffer and
    // sends the cancel sequence.
    EXPECT_FALSE(OpenTransferFile(state_));
    EXPECT_EQ(state_.status, ErrOpenFailed);
    EXPECT_EQ(state_.fileName, row.name);
    ASSERT_FALSE(g_messages.empty());
    EXPECT_EQ(g_messages[0], row.message);
    EXPECT_LE(g_messages[0].size(), 71u);
    EXPECT_EQ(g_filesLogged, 1);
    EXPECT_EQ(state_.buffer, nullptr);
    EXPECT_EQ(port_.Output(), std::string(CancelSequence.begin(), CancelSequence.end()));
  }
  g_openErrno = 0;
}

// Sending with the default hook opens the file the send list has just yielded and reads back its
// size: "twelve bytes" is 12 characters.
TEST_F(Services, OpenTransferFileForSendingTakesTheSendListFile) {
  char dir[] = "/tmp/xfer_services_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/Send.Me";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("twelve bytes", f);
  std::fclose(f);

  state_.sending = 1;
  ASSERT_TRUE(StartTransfer(state_));
  std::string text = path + " ";
  state_.sendList = OpenSendList(text.c_str(), 0);
  ASSERT_EQ(state_.sendList->NextFile(), 1);
  EXPECT_TRUE(OpenTransferFile(state_));  // the default hook
  // The name comes back as it is on disk.
  EXPECT_EQ(state_.fileName, path);
  EXPECT_EQ(state_.fileSize, 12);
  ASSERT_NE(state_.file, nullptr);
  char buf[16] = {};
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, state_.file), 12u);
  EndTransfer(state_);
  std::remove(path.c_str());
  rmdir(dir);
}

// ---- Sending with stall handling -------------------------------------------------

TEST_F(Services, SendByteGoesOutOrGivesUpAfterThirtySeconds) {
  ASSERT_TRUE(StartTransfer(state_));
  // With an open port the byte goes straight out and 0 comes back.
  EXPECT_EQ(SendByte(state_, 'A'), 0);
  EXPECT_EQ(port_.Output(), "A");

  // Every write stays blocked, so SendByte keeps retrying for 30 s of test time. It then returns
  // PortErrShortWrite, sets ErrOutputStalled and shows the flow-control message. 'B' never reaches
  // the output.
  port_.blocked = 1;
  port_.status = -77;
  int32_t before = TestClock::Now();
  EXPECT_EQ(SendByte(state_, 'B'), PortErrShortWrite);
  EXPECT_EQ(state_.status, ErrOutputStalled);
  EXPECT_GE(TestClock::Now() - before, 30000);
  EXPECT_LE(TestClock::Now() - before, 30008);
  ASSERT_FALSE(g_messages.empty());
  EXPECT_EQ(g_messages.back(), "Remote exerting flow control; can't send buffer.");
  EXPECT_EQ(port_.Output(), "A");
}

TEST_F(Services, SendByteWaitsOutABriefStall) {
  ASSERT_TRUE(StartTransfer(state_));
  port_.blocked = 1;
  port_.status = -77;
  // The idle hook runs once per wait; on its tenth call it unblocks the port, after which the byte
  // goes out with no error status set.
  TestClock::OnIdle() = [](Port* p, int64_t call) -> int32_t {
    if (call == 10) static_cast<TestPort*>(p)->blocked = 0;
    return 0;
  };
  EXPECT_EQ(SendByte(state_, 'C'), 0);
  EXPECT_EQ(port_.Output(), "C");
  EXPECT_EQ(port_.status, -77);  // the blocked writes did not leave their mark
  EXPECT_EQ(state_.status, 0);
}

TEST_F(Services, SendByteFailureAndIdleError) {
  ASSERT_TRUE(StartTransfer(state_));
  // A blocked value of PortErrOs makes the write fail outright; that code is returned at once
  // together with the flush message.
  port_.blocked = PortErrOs;
  EXPECT_EQ(SendByte(state_, 'D'), PortErrOs);
  EXPECT_EQ(state_.status, ErrOutputStalled);
  EXPECT_EQ(g_messages.back(), "Unable to flush output buffer");

  state_.status = 0;
  port_.blocked = 1;
  // An error from the idle hook is returned as is, and the status becomes ErrOutputStalled.
  TestClock::OnIdle() = [](Port*, int64_t) -> int32_t { return -42; };
  EXPECT_EQ(SendByte(state_, 'E'), -42);
  EXPECT_EQ(state_.status, ErrOutputStalled);
}

TEST_F(Services, SendBufferGivesUpAfterSixtySeconds) {
  ASSERT_TRUE(StartTransfer(state_));
  // SendBuffer allows 60 s rather than 30, and marks the failure ErrSendBlock.
  port_.blocked = 1;
  const uint8_t data[5] = {1, 2, 3, 4, 5};
  int32_t before = TestClock::Now();
  EXPECT_EQ(SendBuffer(state_, data, 5), PortErrShortWrite);
  EXPECT_EQ(state_.status, ErrSendBlock);
  EXPECT_GE(TestClock::Now() - before, 60000);
  EXPECT_LE(TestClock::Now() - before, 60008);
  EXPECT_EQ(g_messages.back(), "Remote not responding; can't send buffer");
}

TEST_F(Services, SendBufferContinuesAfterShortWrites) {
  ASSERT_TRUE(StartTransfer(state_));
  // The port takes 3 bytes per write, so 10 bytes go out as 3 + 3 + 3 + 1. Each of the three short
  // writes is followed by one idle, and the fourth write completes the buffer.
  port_.acceptPerWrite = 3;
  std::string text = "0123456789";
  EXPECT_EQ(SendBuffer(state_, reinterpret_cast<const uint8_t*>(text.data()), 10), 0);
  EXPECT_EQ(port_.Output(), text);
  EXPECT_EQ(port_.count, 10);
  EXPECT_EQ(TestClock::Calls(), 3);  // idled after each of the three short writes
}

TEST_F(Services, SendBufferFailureAbortAndIdleError) {
  ASSERT_TRUE(StartTransfer(state_));
  const uint8_t data[4] = {9, 9, 9, 9};
  // A hard port error gives ErrSendBlock, while the idle error below gives ErrOutputStalled. The
  // hook is cleared before the abort case, so only the abort can stop that last call.
  port_.blocked = PortErrOs;
  EXPECT_EQ(SendBuffer(state_, data, 4), PortErrOs);
  EXPECT_EQ(state_.status, ErrSendBlock);
  EXPECT_EQ(g_messages.back(), "Unable to flush output buffer");

  state_.status = 0;
  port_.blocked = 1;
  TestClock::OnIdle() = [](Port*, int64_t) -> int32_t { return -43; };
  EXPECT_EQ(SendBuffer(state_, data, 4), -43);
  EXPECT_EQ(state_.status, ErrOutputStalled);

  TestClock::OnIdle() = nullptr;
  state_.status = 0;
  port_.blocked = 0;
  g_abortResult = ErrUserAbort;
  // With the port open, an abort still stops SendBuffer: it returns ErrAborted and stores the
  // abort code as the status.
  EXPECT_EQ(SendBuffer(state_, data, 4), ErrAborted);
  EXPECT_EQ(state_.status, ErrUserAbort);
}

TEST_F(Services, WaitQuietDropsInputUntilASecondOfSilence) {
  ASSERT_TRUE(StartTransfer(state_));
  port_.Feed("garbage");
  // The input fed on idle call 100 restarts the one second of silence, so the test expects at
  // least 400 + 1000 ms on the clock and all input drained.
  TestClock::OnIdle() = [](Port* p, int64_t call) -> int32_t {
    if (call == 100) static_cast<TestPort*>(p)->Feed("more");
    return 0;
  };
  EXPECT_TRUE(WaitQuiet(state_));
  EXPECT_TRUE(port_.input.empty());
  EXPECT_GE(TestClock::Now() - 1000, 400 + 1000);
}

TEST_F(Services, WaitQuietStopsOnAbort) {
  ASSERT_TRUE(StartTransfer(state_));
  // An abort during the wait makes WaitQuiet return false.
  g_abortResult = ErrUserAbort;
  EXPECT_FALSE(WaitQuiet(state_));
}

// The name is cut after the last "/" or "\\". A colon cuts in "C:B.TXT" but not in "c:d" when a
// slash comes before it. A trailing separator or empty input gives an empty name.
TEST(BaseName, CutsAtTheLastSeparatorOrColon) {
  struct Row {
    const char* name;
    const char* base;
  };
  const Row rows[] = {
      {"C:\\A\\B.TXT", "B.TXT"}, {"C:B.TXT", "B.TXT"}, {"B.TXT", "B.TXT"}, {"a/b.txt", "b.txt"},
      {"a\\b/c:d", "c:d"},       {"dir/", ""},         {"", ""},
  };
  for (const Row& row : rows) EXPECT_STREQ(BaseName(row.name), row.base) << row.name;
}

}  // namespace
}  // namespace xfer
