// The command interpreter as a table: a line, what it answers and what it asks for.
#include "tools/softmodem/at_command.h"

#include <gtest/gtest.h>

namespace softmodem {
namespace {

// One row of the table: a command line run against fresh default settings, and the result, action,
// info text and dial string its outcome must carry; an empty string means nothing is expected
// there.
struct LineCase {
  const char* line;
  ResultCode result;
  CommandAction action;
  // Text the line asks to show besides the result, such as "030\r\n" for S7? after S7=30, where
  // register values are printed as three digits.
  const char* info;
  const char* dial;
};

// clang-format off
const LineCase kLines[] = {
    {"",               ResultCode::Ok,        CommandAction::None,   "", ""},
    {"Z",              ResultCode::Ok,        CommandAction::HangUp, "", ""},
    {"E0",             ResultCode::Ok,        CommandAction::None,   "", ""},
    {"e1 v1 q0",       ResultCode::Ok,        CommandAction::None,   "", ""},
    {"E2",             ResultCode::Error,     CommandAction::None,   "", ""},
    {"H",              ResultCode::Ok,        CommandAction::HangUp, "", ""},
    {"H0",             ResultCode::Ok,        CommandAction::HangUp, "", ""},
    {"H1",             ResultCode::Ok,        CommandAction::None,   "", ""},
    {"I",              ResultCode::Ok,        CommandAction::None,   "Ovintrel softmodem\r\n", ""},
    {"S7=30S7?",       ResultCode::Ok,        CommandAction::None,   "030\r\n", ""},
    {"S12?",           ResultCode::Ok,        CommandAction::None,   "050\r\n", ""},
    {"S2=43 S2?",      ResultCode::Ok,        CommandAction::None,   "043\r\n", ""},
    {"S7 ?",           ResultCode::Ok,        CommandAction::None,   "050\r\n", ""},
    {"S300=1",         ResultCode::Error,     CommandAction::None,   "", ""},
    {"S7=256",         ResultCode::Error,     CommandAction::None,   "", ""},
    {"&F&C1&D2 X4 M0 L0", ResultCode::Ok,     CommandAction::None,   "", ""},
    {"&Z",             ResultCode::Error,     CommandAction::None,   "", ""},
    {"Y",              ResultCode::Error,     CommandAction::None,   "", ""},
    {"I S7? Y",        ResultCode::Error,     CommandAction::None,   "", ""},
    {"DT5551212",      ResultCode::Ok,        CommandAction::Dial,   "", "5551212"},
    {"dt 127.0.0.1:23", ResultCode::Ok,       CommandAction::Dial,   "", "127.0.0.1:23"},
    {"E0 DP board;",   ResultCode::Ok,        CommandAction::Dial,   "", "board"},
    {"D",              ResultCode::Error,     CommandAction::None,   "", ""},
    {"DT",             ResultCode::Error,     CommandAction::None,   "", ""},
    {"O",              ResultCode::Ok,        CommandAction::Online, "", ""},
    {"A",              ResultCode::NoCarrier, CommandAction::Answer, "", ""},
};
// clang-format on

class CommandLines : public ::testing::TestWithParam<LineCase> {};

// Each row gets its own freshly made ModemSettings, so no row sees registers set by another, and
// the line is added to every failure message.
TEST_P(CommandLines, AnswersAndActions) {
  const LineCase& c = GetParam();
  ModemSettings settings;
  CommandOutcome out = ExecuteCommandLine(c.line, settings);
  EXPECT_EQ(out.result, c.result) << c.line;
  EXPECT_EQ(out.action, c.action) << c.line;
  EXPECT_EQ(out.info, c.info) << c.line;
  EXPECT_EQ(out.dialString, c.dial) << c.line;
}

// ValuesIn makes one test from each kLines entry.
INSTANTIATE_TEST_SUITE_P(Table, CommandLines, ::testing::ValuesIn(kLines));

TEST(CommandSettings, EchoVerboseQuietAndReset) {
  ModemSettings settings;
  ExecuteCommandLine("E0V0Q1S12=10", settings);
  EXPECT_FALSE(settings.echo);
  EXPECT_FALSE(settings.verbose);
  EXPECT_TRUE(settings.quiet);
  // GuardMs comes from S12 at 20 ms a unit: S12=10 gives 200 ms, and the default 50 gives 1000 ms.
  EXPECT_EQ(settings.GuardMs(), 200u);
  // Z restores every setting changed above, and S2 and S7 come back as '+' and 50.
  ExecuteCommandLine("Z", settings);
  EXPECT_TRUE(settings.echo);
  EXPECT_TRUE(settings.verbose);
  EXPECT_FALSE(settings.quiet);
  EXPECT_EQ(settings.GuardMs(), 1000u);
  EXPECT_EQ(settings.s[2], '+');
  EXPECT_EQ(settings.s[7], 50);
}

// The line is applied in order and stops at the first error: E0 has already taken effect when Y
// fails, and E1 after it is never run, so echo stays off.
TEST(CommandSettings, ErrorKeepsWhatCameBefore) {
  ModemSettings settings;
  EXPECT_EQ(ExecuteCommandLine("E0 Y E1", settings).result, ResultCode::Error);
  EXPECT_FALSE(settings.echo);
}

TEST(ResultTexts, WordsNumbersAndQuiet) {
  ModemSettings settings;
  // Verbose words are framed by CR LF on both sides, and for Connect the optional third argument
  // follows after a space.
  EXPECT_EQ(FormatResult(ResultCode::Ok, settings), "\r\nOK\r\n");
  EXPECT_EQ(FormatResult(ResultCode::Connect, settings, "53333"), "\r\nCONNECT 53333\r\n");
  EXPECT_EQ(FormatResult(ResultCode::Connect, settings), "\r\nCONNECT\r\n");
  EXPECT_EQ(FormatResult(ResultCode::NoCarrier, settings), "\r\nNO CARRIER\r\n");
  EXPECT_EQ(FormatResult(ResultCode::NoDialtone, settings), "\r\nNO DIALTONE\r\n");
  EXPECT_EQ(FormatResult(ResultCode::Busy, settings), "\r\nBUSY\r\n");
  settings.verbose = false;
  // With verbose off, the result is a bare number and a CR: 7 for Busy, and 1 for Connect whatever
  // rate text is given.
  EXPECT_EQ(FormatResult(ResultCode::Busy, settings), "7\r");
  EXPECT_EQ(FormatResult(ResultCode::Connect, settings, "2400"), "1\r");
  // Quiet suppresses the result entirely, even OK.
  settings.quiet = true;
  EXPECT_EQ(FormatResult(ResultCode::Ok, settings), "");
}

}  // namespace
}  // namespace softmodem
