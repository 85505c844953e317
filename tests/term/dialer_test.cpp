// The dialing directory driven by keys on the headless console, with a scripted
// modem on a test line and a test clock that delivers keys at given times.
#include "term/app/dialer.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "term/app/phone_book.h"
#include "term/screen/windows.h"
#include "term/serial/com_port.h"
#include "term_test_support.h"

namespace {

namespace fs = std::filesystem;
using platform::PcKey;

const PcKey kEnter{13, 0}, kEsc{27, 0}, kUp{0, 72}, kDown{0, 80}, kF1{0, 59}, kAltX{0, 45};

// Virtual time on 12 January 1998: moves only when the code under test sleeps, and
// hands out keys scheduled for the moment reached. Keeps the screen as it was at the
// last sleep, so a test can look at a dialog after it has closed.
struct DialClock {
  static inline int64_t nowMs = 0;
  static inline std::deque<std::pair<int64_t, PcKey>> keys;
  static inline platform::CellScreen lastScreen;

  static platform::LocalTime Now() {
    const int64_t s = nowMs / 1000;
    return platform::LocalTime{1998,
                               1,
                               12,
                               static_cast<int>(10 + s / 3600 % 12),
                               static_cast<int>(s / 60 % 60),
                               static_cast<int>(s % 60)};
  }
  static void Sleep(int ms) {
    nowMs += ms;
    lastScreen = platform::Screen();
    while (!keys.empty() && keys.front().first <= nowMs) {
      platform::TheConsole().FeedKey(keys.front().second);
      keys.pop_front();
    }
    // A loop that never ends (one that reads no keys) fails the test instead of
    // hanging it.
    if (nowMs > 7'200'000) throw std::runtime_error("the dialer did not stop");
  }
  static void Install() {
    nowMs = 500;
    keys.clear();
    term::SetTimeSource(&Now, &Sleep);
  }
};

// A modem: answers every "ATDT...\r" with the next scripted reply after its delay,
// echoing the command first unless echo is off.
class ScriptedModem : public termtest::TestLine {
 public:
  struct Reply {
    std::string text;
    int64_t delayMs = 0;
    int modemLinesAfter = -1;  // modem lines set when the reply arrives
  };
  std::deque<Reply> replies;
  bool echo = true;
  // Bytes that arrive at a given moment, whatever was sent.
  void QueueAt(int64_t ms, std::string text) { Schedule(ms, Reply{std::move(text)}); }
  int dials = 0;

  int Write(const uint8_t* data, size_t length) override {
    TestLine::Write(data, length);
    const std::string text(reinterpret_cast<const char*>(data), length);
    if (text.rfind("ATDT", 0) == 0 && text.back() == '\r') {
      ++dials;
      if (echo) incoming += text;
      if (!replies.empty()) {
        Schedule(DialClock::nowMs + replies.front().delayMs, replies.front());
        replies.pop_front();
      }
    }
    return static_cast<int>(length);
  }
  // A loop that keeps asking for the carrier without ever waiting fails the test
  // instead of hanging it.
  int ModemLines() override {
    if (++carrierQueries_ > 1'000'000) throw std::runtime_error("the dialer spins");
    return TestLine::ModemLines();
  }
  int Waiting() override {
    while (!pending_.empty() && pending_.front().first <= DialClock::nowMs) {
      incoming += pending_.front().second.text;
      if (pending_.front().second.modemLinesAfter >= 0) {
        modemLines = pending_.front().second.modemLinesAfter;
      }
      pending_.pop_front();
    }
    return TestLine::Waiting();
  }

 private:
  // Keeps the pending bytes in the order of their arrival times.
  void Schedule(int64_t ms, Reply reply) {
    auto at = pending_.begin();
    while (at != pending_.end() && at->first <= ms) ++at;
    pending_.insert(at, {ms, std::move(reply)});
  }
  std::deque<std::pair<int64_t, Reply>> pending_;
  int carrierQueries_ = 0;
};

bool askAnswer = false;
std::string askedPrompt;
int exits = 0;
bool FakeAsk(std::string_view prompt, bool) {
  askedPrompt = std::string(prompt);
  return askAnswer;
}
void FakeExit() { ++exits; }

class Directory : public ::testing::Test {
 protected:
  void SetUp() override {
    termtest::ResetTerminalScreen();
    DialClock::Install();
    term::InitComUnit();
    term::SetComLine(&modem_);
    modem_.wired = false;      // the carrier comes from the modem's result words
    modem_.modemLines = 0xB0;  // the modem is there; no call yet
    char pattern[] = "/tmp/ovterm-dial-XXXXXX";
    dir_ = mkdtemp(pattern);
    term::PhoneBookFileName = dir_ + "/Term.Fon";
    term::ResetDialingPosition();
    term::DialerAskYesNo = &FakeAsk;
    term::DialerExitTerminal = &FakeExit;
    askAnswer = false;
    askedPrompt.clear();
    exits = 0;
  }
  void TearDown() override {
    term::SetComLine(nullptr);
    term::SetTimeSource(nullptr, nullptr);
    term::DialerAskYesNo = nullptr;
    term::DialerExitTerminal = nullptr;
    term::PhoneBookFileName = "Term.Fon";
    termtest::DrainKeys();
    fs::remove_all(dir_);
  }
  // A phone book of `count` records; entry n is "Board n" at number "55n".
  void MakeBook(int count) {
    std::ofstream out(term::PhoneBookFileName, std::ios::binary);
    for (int n = 1; n <= count; ++n) {
      term::PhoneEntry e{"Board " + std::to_string(n), "55" + std::to_string(n), "",
                         "pw" + std::to_string(n), "user" + std::to_string(n)};
      const term::PhoneRecord r = term::EncodePhoneEntry(e);
      out.write(reinterpret_cast<const char*>(r.data()), r.size());
    }
    out.close();
    term::LoadPhoneBookFile();
  }
  static void Keys(std::initializer_list<PcKey> keys) {
    for (const PcKey& k : keys) platform::TheConsole().FeedKey(k);
  }
  static void KeyAt(int64_t ms, PcKey key) { DialClock::keys.push_back({ms, key}); }
  static std::string Text(int x, int y, int length) {
    return DialClock::lastScreen.TextAt(x - 1, y - 1, length);
  }
  std::vector<uint8_t> FileBytes() const {
    std::ifstream in(term::PhoneBookFileName, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  ScriptedModem modem_;
  std::string dir_;
};

struct NavCase {
  const char* name;
  int count;
  int selected, row, top;
  std::vector<PcKey> keys;
  int wantSelected, wantRow, wantTop;
};

const std::vector<NavCase> kNavigation = {
    {"down_scrolls_at_last_row", 100, 11, 11, 1, {kDown}, 12, 11, 2},
    {"bar_below_short_book", 3, 1, 1, 1, {kDown, kDown, kDown}, 3, 4, 1},
    {"up_from_below_short_book", 3, 3, 4, 1, {kUp}, 3, 3, 1},
    {"up_back_to_last_entry", 3, 3, 4, 1, {kUp, kUp}, 2, 2, 1},
    {"up_at_top_stays", 100, 1, 1, 1, {kUp}, 1, 1, 1},
    {"up_scrolls_at_first_row", 100, 5, 1, 5, {kUp}, 4, 1, 4},
    {"down_at_end_of_book", 100, 100, 11, 90, {kDown}, 100, 11, 90},
    {"letters_act_as_keys", 100, 1, 1, 1, {{'P', 0}, {'P', 0}, {'H', 0}}, 2, 2, 1},
    {"other_keys_do_nothing", 100, 1, 1, 1, {{'x', 0}, {0, 71}, {0, 133}}, 1, 1, 1},
};

class Navigation : public Directory, public ::testing::WithParamInterface<NavCase> {};

TEST_P(Navigation, BarSelectionAndScrolling) {
  const NavCase& c = GetParam();
  MakeBook(c.count);
  term::SelectedEntry = c.selected;
  term::CursorRow = c.row;
  term::TopEntry = c.top;
  for (const PcKey& k : c.keys) Keys({k});
  Keys({kEsc});
  term::DialingDirectory();
  EXPECT_EQ(term::SelectedEntry, c.wantSelected);
  EXPECT_EQ(term::CursorRow, c.wantRow);
  EXPECT_EQ(term::TopEntry, c.wantTop);
  EXPECT_EQ(modem_.sent, "");
}

INSTANTIATE_TEST_SUITE_P(Table, Navigation, ::testing::ValuesIn(kNavigation),
                         [](const auto& info) { return std::string(info.param.name); });

// The directory as drawn, looked at from inside through the quit question.
platform::CellScreen shownAtQuestion;
bool AskAndKeepScreen(std::string_view, bool) {
  shownAtQuestion = platform::Screen();
  return false;
}

TEST_F(Directory, ScreenShowsListBarAndDetails) {
  MakeBook(100);
  term::DialerAskYesNo = &AskAndKeepScreen;
  Keys({kDown, kDown, {'-', 0}, kEsc});
  term::DialingDirectory();
  const platform::CellScreen& s = shownAtQuestion;
  EXPECT_EQ(s.TextAt(0, 3, 18), "entry#.description");
  EXPECT_EQ(s.TextAt(52, 3, 7), ".phone#");
  EXPECT_EQ(s.TextAt(28, 18, 16), "Connecting To : ");
  EXPECT_EQ(s.TextAt(28, 21, 16), "Last Attempt  : ");
  EXPECT_EQ(s.TextAt(2, 20, 9), "last on :");
  // Row 6 is entry 1, the bar on row 8 (entry 3).
  EXPECT_EQ(s.TextAt(2, 5, 3), "1  ");
  EXPECT_EQ(s.TextAt(8, 5, 9), " Board 1 ");
  EXPECT_EQ(s.TextAt(54, 5, 14), "551           ");
  EXPECT_EQ(s.at(2, 7).attr, 9 + 16 * 1);
  EXPECT_EQ(s.at(2, 6).attr, 15);
  EXPECT_EQ(s.TextAt(2, 15, 3), "11 ");
  // Details of entry 3; the password does not appear in the clear.
  EXPECT_EQ(s.TextAt(12, 22, 13), "user3        ");
  EXPECT_EQ(s.TextAt(12, 21, 13), "********     ");
  for (int row = 0; row < 25; ++row) EXPECT_EQ(s.RowText(row).find("pw3"), std::string::npos);
  // Leaving puts the screen back as it was, with the window at rows 2-25.
  EXPECT_EQ(platform::Screen().RowTextTrimmed(3), "");
  EXPECT_EQ(term::CurrentWindow().top, 2);
}

TEST_F(Directory, ShortBookShowsNotApplicableBelowTheLastEntry) {
  MakeBook(3);
  term::DialerAskYesNo = &AskAndKeepScreen;
  Keys({kDown, kDown, kDown, {'-', 0}, kEsc});
  term::DialingDirectory();
  for (int row = 20; row <= 22; ++row) {
    EXPECT_EQ(shownAtQuestion.TextAt(12, row, 13), "    -N/A-    ");
  }
}

TEST_F(Directory, MinusAndAltXAskToQuit) {
  MakeBook(3);
  Keys({{'-', 0}, kAltX, kEsc});
  term::DialingDirectory();
  EXPECT_EQ(askedPrompt,
            "|08|16\xDB|23\xDF|07\xDB|15\xDC\xDB|16 |09Would ya Like to Quit Ovintrel  ");
  EXPECT_EQ(exits, 0);
  askAnswer = true;
  Keys({{'-', 0}, kEsc});
  term::DialingDirectory();
  EXPECT_EQ(exits, 1);
}

TEST_F(Directory, BusyThenRedialThenConnect) {
  MakeBook(3);
  term::SelectedEntry = 2;
  term::CursorRow = 2;
  modem_.replies = {{"\r\nBUSY\r\n", 4000}, {"\r\nCONNECT 53333\r\n", 2000}};
  Keys({kEnter});
  term::DialingDirectory();
  EXPECT_EQ(modem_.sent, "ATDT552\rATDT552\r");
  EXPECT_EQ(Text(45, 21, 14), "Connect 53333 ");
  EXPECT_EQ(Text(45, 22, 5), "BUSY ");  // the last failed attempt stays shown
  EXPECT_EQ(Text(45, 19, 8), "Board 2 ");
  EXPECT_EQ(term::PhoneBookEntry(2).LastOn, "01/12/98");
  const std::vector<uint8_t> file = FileBytes();
  ASSERT_EQ(file.size(), 3u * 98);
  EXPECT_EQ(term::DecodePhoneEntry(file.data() + 98).LastOn, "01/12/98");
  EXPECT_EQ(term::DecodePhoneEntry(file.data()).LastOn, "");
  EXPECT_EQ(term::ConnectedLogin().name, "user2");
  EXPECT_EQ(term::ConnectedLogin().password, "pw2");
  EXPECT_TRUE(term::CarrierDetect());
  // Timing on the virtual clock: 4 s to BUSY, 2 s shown, 1 s pause, 2 s to CONNECT,
  // 2 s shown.
  EXPECT_GE(DialClock::nowMs, 11000);
  EXPECT_LT(DialClock::nowMs, 14000);
}

struct FailureCase {
  const char* name;
  const char* reply;
};

class FailureWords : public Directory, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureWords, EndTheAttemptAndRedial) {
  MakeBook(1);
  modem_.replies = {{GetParam().reply, 1000}, {"\r\nCONNECT 2400\r\n", 1000}};
  Keys({kEnter});
  term::DialingDirectory();
  EXPECT_EQ(modem_.dials, 2);
  EXPECT_EQ(Text(45, 21, 12), "Connect 2400");
}

INSTANTIATE_TEST_SUITE_P(Table, FailureWords,
                         ::testing::Values(FailureCase{"busy", "\r\nBUSY\r\n"},
                                           FailureCase{"no_carrier", "\r\nNO CARRIER\r\n"},
                                           FailureCase{"no_dialtone", "\r\nNO DIALTONE\r\n"},
                                           FailureCase{"no_dial_tone", "\r\nNO DIAL TONE\r\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Directory, EscCancelsWithItsExactBytesAndStaysOpen) {
  MakeBook(2);
  KeyAt(3000, kEsc);  // the modem never answers
  Keys({kEnter});
  term::DialingDirectory();
  EXPECT_EQ(modem_.sent, "ATDT551\r\r\r\r\r");
  EXPECT_TRUE(term::DialCancelled);
  EXPECT_EQ(Text(45, 21, 17), "Dialing Cancled!!");
  EXPECT_EQ(term::PhoneBookEntry(1).LastOn, "");
  EXPECT_EQ(term::ConnectedLogin().name, "");
  EXPECT_FALSE(term::CarrierDetect());
}

TEST_F(Directory, ElapsedSecondsCountUp) {
  MakeBook(1);
  modem_.replies = {{"\r\nCONNECT 9600\r\n", 5000}};
  Keys({kEnter});
  term::DialingDirectory();
  EXPECT_EQ(Text(45, 20, 2), "5 ");
}

TEST_F(Directory, ModemWithoutEchoDoesNotStopTheDialer) {
  MakeBook(1);
  modem_.echo = false;
  // An answer at once (it must not be taken for the echo), then one later.
  modem_.replies = {{"\r\nBUSY\r\n", 0}, {"\r\nCONNECT 2400\r\n", 3000}};
  Keys({kEnter});
  term::DialingDirectory();
  EXPECT_EQ(modem_.dials, 2);
  EXPECT_EQ(Text(45, 21, 13), "Connect 2400 ");
}

TEST_F(Directory, ConnectShowsTheRateTheModemSentAndLeavesTheBoardsData) {
  MakeBook(1);
  modem_.replies = {{"\r\nCONNECT 53333\r\nWelcome to the board", 1000}};
  Keys({kEnter});
  term::DialingDirectory();
  EXPECT_EQ(Text(45, 21, 14), "Connect 53333 ");
  EXPECT_EQ(modem_.incoming, "\nWelcome to the board");
}

TEST_F(Directory, RateArrivingLateIsShownWhole) {
  MakeBook(1);
  modem_.replies = {{"\r\nCONNECT 1", 1000}};
  Keys({kEnter});
  // The rest of the line comes a little later.
  modem_.QueueAt(1700, "4400/ARQ\r\n");
  term::DialingDirectory();
  EXPECT_EQ(Text(45, 21, 14), "Connect 14400 ");
}

TEST_F(Directory, EscEndsDialingWhenCarrierComesUpWithoutAConnection) {
  MakeBook(1);
  modem_.wired = true;                                    // a tty with DCD
  modem_.modemLines = 0x30;                               // no DCD
  modem_.replies = {{"\r\nNO CARRIER\r\n", 1000, 0xB0}};  // and yet DCD comes up
  KeyAt(20000, kEsc);
  Keys({kEnter});
  term::DialingDirectory();
  EXPECT_TRUE(term::DialCancelled);
  EXPECT_EQ(modem_.dials, 1);
  EXPECT_LT(DialClock::nowMs, 30000);
}

TEST_F(Directory, EnterWithACallUpDialsNothingAndLeaves) {
  MakeBook(1);
  modem_.wired = true;  // a tty with DCD
  modem_.modemLines = 0xB0;
  Keys({kEnter, kF1});  // F1 would stay for the main loop: Enter has left already
  term::DialingDirectory();
  EXPECT_EQ(modem_.sent, "");
  EXPECT_TRUE(platform::TheConsole().KeyWaiting());
}

TEST_F(Directory, EditorSavesTheWholeRecordAndNothingElse) {
  MakeBook(5);
  const std::vector<uint8_t> before = FileBytes();
  term::SelectedEntry = 4;
  term::CursorRow = 4;
  // F1; Enter edits the name (append "!"); Down twice to LastOn... Up wraps to the
  // password (field 5), Enter, erase it and type a new one; Esc saves; Esc leaves.
  Keys({kF1,
        kEnter,
        {'!', 0},
        kEnter,
        kUp,
        kEnter,
        {8, 0},
        {8, 0},
        {8, 0},
        {'x', 0},
        kEnter,
        kEsc,
        kEsc});
  term::DialingDirectory();
  EXPECT_EQ(term::PhoneBookEntry(4).BbsName, "Board 4!");
  EXPECT_EQ(term::PhoneBookEntry(4).LoginPw, "x");
  std::vector<uint8_t> expected = before;
  const term::PhoneRecord r = term::EncodePhoneEntry(term::PhoneBookEntry(4));
  std::copy(r.begin(), r.end(), expected.begin() + 3 * 98);
  EXPECT_EQ(FileBytes(), expected);
  EXPECT_EQ(modem_.sent, "");
}

TEST_F(Directory, EditorDoesNotOpenWithoutTheFile) {
  MakeBook(2);
  fs::remove(term::PhoneBookFileName);
  Keys({kF1, kEnter, {'!', 0}, kEnter, kEsc, kEsc});
  term::DialingDirectory();
  EXPECT_EQ(term::PhoneBookEntry(1).BbsName, "Board 1");
  EXPECT_FALSE(fs::exists(term::PhoneBookFileName));
}

TEST(DialerInstall, FillsTheStartUpSeamsAndTheQuitCommands) {
  term::InstallDialer(&FakeAsk, &FakeExit);
  EXPECT_EQ(term::LoadPhoneBook, &term::LoadPhoneBookFile);
  EXPECT_EQ(term::ResetDialingState, &term::ResetDialingPosition);
  EXPECT_EQ(term::DialerAskYesNo, &FakeAsk);
  EXPECT_EQ(term::DialerExitTerminal, &FakeExit);
  term::InstallDialer(nullptr, nullptr);
  term::LoadPhoneBook = nullptr;
  term::ResetDialingState = nullptr;
}

TEST(ConnectRateText, DigitsTheModemSent) {
  EXPECT_EQ(term::ConnectRate("CONNECT 53333"), "53333");
  EXPECT_EQ(term::ConnectRate("CONNECT 14400/ARQ"), "14400");
  EXPECT_EQ(term::ConnectRate("CONNECT 2400"), "2400");
  EXPECT_EQ(term::ConnectRate("CONNECT 115200"), "115200");
  EXPECT_EQ(term::ConnectRate("ATDT5CONNECT 300"), "300");
  EXPECT_EQ(term::ConnectRate("CONNECT"), "");
  EXPECT_EQ(term::ConnectRate("RING"), "");
}

}  // namespace
