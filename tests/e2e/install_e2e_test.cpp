// The install step a Linux user expects: cmake --install puts xfer in bin/ and its
// manual page in share/man/man1/, and the page renders with every section a user
// looks for.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/e2e_support.h"

namespace ovtest {
namespace {

TEST(Install, PutsTheProgramAndItsManualPageUnderThePrefix) {
  TempDir prefix;
  ChildSpec spec;
  spec.program = OV_CMAKE_COMMAND;
  spec.argv = {"cmake", "--install", OV_BUILD_DIR, "--prefix", prefix.path()};
  RunResult r = RunCapture(spec, 120000);
  ASSERT_EQ(r.exit.code, 0) << r.out;
  const std::string program = prefix / "bin/xfer";
  EXPECT_EQ(access(program.c_str(), X_OK), 0) << r.out;
  const std::string page = prefix / "share/man/man1/xfer.1";
  ASSERT_TRUE(FileExists(page)) << r.out;

  // The installed program runs and points at its manual page.
  ChildSpec help;
  help.program = program;
  help.argv = {"xfer", "--help"};
  RunResult h = RunCapture(help);
  EXPECT_EQ(h.exit.code, 0);
  EXPECT_NE(h.out.find("man xfer"), std::string::npos) << h.out;

  RequireTool("man");
  ChildSpec man;
  man.program = FindTool("man");
  man.argv = {"man", "-l", page};
  man.env = {"MANWIDTH=80", "MANPAGER=cat", "PAGER=cat"};
  RunResult m = RunCapture(man, 30000);
  ASSERT_EQ(m.exit.code, 0) << m.out;
  for (const char* text :
       {"NAME", "SYNOPSIS", "OPTIONS", "PROTOCOLS", "ENVIRONMENT", "LOG FORMAT", "EXIT STATUS",
        "EXAMPLES", "KAVROLOG", "DSZLOG", "minicom", "picocom", "ssh", "/B", "/P", "ZAP"}) {
    EXPECT_NE(m.out.find(text), std::string::npos) << text;
  }
}

// The README shows the install step.
TEST(Install, TheReadmeShowsIt) {
  const std::string readme = ReadFile(std::string(OV_SOURCE_DIR) + "/README.md");
  EXPECT_NE(readme.find("cmake --install build"), std::string::npos);
  EXPECT_NE(readme.find("man xfer"), std::string::npos);
}

}  // namespace
}  // namespace ovtest
