// Directory lines and what dial strings reach.
#include "tools/softmodem/directory.h"

#include <gtest/gtest.h>

namespace softmodem {
namespace {

// A line is a name, an optional "after N" delay, a kind word and its argument, and a run argument
// keeps the rest of the line exactly, doubled spaces included.
TEST(DirectoryLines, KindsDelaysAndArguments) {
  DirectoryEntry e;
  std::string error;
  ASSERT_TRUE(ParseDirectoryLine("board run ./board.sh --ansi  x", e, error)) << error;
  EXPECT_EQ(e.name, "board");
  EXPECT_EQ(e.target.kind, TargetKind::Run);
  EXPECT_EQ(e.target.argument, "./board.sh --ansi  x");
  EXPECT_EQ(e.target.delaySeconds, 0);
  // The same entry is parsed into again, so each check reads only fields the newest line sets.
  ASSERT_TRUE(ParseDirectoryLine("slow after 3 echo", e, error)) << error;
  EXPECT_EQ(e.target.kind, TargetKind::Echo);
  EXPECT_EQ(e.target.delaySeconds, 3);
  ASSERT_TRUE(ParseDirectoryLine("555-1212 no-dial-tone", e, error));
  EXPECT_EQ(e.target.kind, TargetKind::NoDialTone);
  // A telnet argument may give an IPv6 host in brackets.
  ASSERT_TRUE(ParseDirectoryLine("x telnet [::1]:2323", e, error)) << error;
  EXPECT_EQ(e.target.kind, TargetKind::Telnet);
}

TEST(DirectoryLines, MistakesAreReported) {
  DirectoryEntry e;
  std::string error;
  // Each of these lines must be refused with a message in error.
  for (const char* bad :
       {"lonely", "a run", "a busy now", "a after x echo", "a telnet nohost", "a ring"}) {
    EXPECT_FALSE(ParseDirectoryLine(bad, e, error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

TEST(DialStrings, NamesThenHostPort) {
  std::vector<DirectoryEntry> entries(2);
  std::string error;
  ASSERT_TRUE(ParseDirectoryLine("Local-Board run true", entries[0], error));
  ASSERT_TRUE(ParseDirectoryLine("555-1212 busy", entries[1], error));
  // Names match ignoring case, hyphens and spaces: "localboard" reaches Local-Board and "555 1212"
  // reaches 555-1212.
  EXPECT_EQ(ResolveDialString("localboard", entries)->kind, TargetKind::Run);
  EXPECT_EQ(ResolveDialString("555 1212", entries)->kind, TargetKind::Busy);
  // A string that matches no name but reads as host:port becomes a telnet target whose argument is
  // the string itself; "5551234" and "host:port" resolve to nothing.
  auto telnet = ResolveDialString("bbs.example.org:23", entries);
  ASSERT_TRUE(telnet);
  EXPECT_EQ(telnet->kind, TargetKind::Telnet);
  EXPECT_EQ(telnet->argument, "bbs.example.org:23");
  EXPECT_FALSE(ResolveDialString("5551234", entries));
  EXPECT_FALSE(ResolveDialString("host:port", entries));
  // The brackets are removed from the host, and without them "::1:23" is refused.
  auto v6 = SplitHostPort("[::1]:23");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "::1");
  EXPECT_FALSE(SplitHostPort("::1:23"));
}

}  // namespace
}  // namespace softmodem
