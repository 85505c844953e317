// Files and names: wildcards, separators, case-insensitive lookup over a real
// directory tree, directory lists and file time stamps.
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <thread>

namespace platform {
namespace {

namespace fs = std::filesystem;

struct WildRow {
  const char* pattern;
  const char* name;
  bool match;
};
void PrintTo(const WildRow& r, std::ostream* os) { *os << r.pattern << " / " << r.name; }

class Wildcards : public ::testing::TestWithParam<WildRow> {};

TEST_P(Wildcards, MatchesAsDos) {
  const WildRow& r = GetParam();
  EXPECT_EQ(WildcardMatch(r.pattern, r.name), r.match) << r.pattern << " vs " << r.name;
}

// The table fixes the DOS-style rules: case never matters, "*.*" also matches names with no dot
// ("readme", ".profile"), "README.*" matches a bare "readme", each "?" needs exactly one character
// (so "f?le" misses "fle"), and an empty pattern matches only an empty name. The "*a*a*a*a*a*a*b"
// row against forty a's has many star placements, all of which fail, and must still answer false.
INSTANTIATE_TEST_SUITE_P(
    Table, Wildcards,
    ::testing::Values(WildRow{"*.*", "readme", true}, WildRow{"*.*", "a.b", true},
                      WildRow{"*.*", ".profile", true}, WildRow{"*.*", "x.tar.gz", true},
                      WildRow{"*", "anything.at.all", true}, WildRow{"*.TXT", "file.txt", true},
                      WildRow{"*.txt", "FILE.TXT", true}, WildRow{"*.txt", "file.txt.bak", false},
                      WildRow{"*.txt", "txt", false}, WildRow{"f?le.*", "FILE.DOC", true},
                      WildRow{"f?le", "fle", false}, WildRow{"???", "ab", false},
                      WildRow{"???", "abc", true}, WildRow{"README.*", "readme", true},
                      WildRow{"README.*", "readme.1st", true},
                      WildRow{"README.*", "readmeX", false}, WildRow{"a*b*c", "aXXbYYc", true},
                      WildRow{"a*b*c", "aXXbYY", false}, WildRow{"*.z?p", "x.ZIP", true},
                      WildRow{"ab", "AB", true}, WildRow{"ab", "abc", false},
                      WildRow{"**a", "bba", true},
                      WildRow{"*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
                      WildRow{"*ab", "aab", true}, WildRow{"a*", "a", true}, WildRow{"", "", true},
                      WildRow{"", "x", false}));

// NormalizeSeparators turns every backslash into a slash and keeps a trailing one. ToUpperAscii
// changes only ASCII letters, so byte 0xE9 passes through unchanged. EqualsNoCase still needs
// equal length, so a trailing space makes the names differ.
TEST(Names, SeparatorsAndCase) {
  EXPECT_TRUE(IsSeparator('/'));
  EXPECT_TRUE(IsSeparator('\\'));
  EXPECT_FALSE(IsSeparator(':'));
  EXPECT_EQ(NormalizeSeparators("a\\b/c\\"), "a/b/c/");
  EXPECT_TRUE(HasWildcard("a?"));
  EXPECT_TRUE(HasWildcard("*.x"));
  EXPECT_FALSE(HasWildcard("plain.txt"));
  EXPECT_EQ(ToUpperAscii("MiXed.1\xe9"), "MIXED.1\xe9");
  EXPECT_EQ(ToLowerAscii("MiXed"), "mixed");
  EXPECT_TRUE(EqualsNoCase("Read.Me", "READ.ME"));
  EXPECT_FALSE(EqualsNoCase("Read.Me", "READ.ME "));
}

// A private directory tree, removed afterwards.
class TreeTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX in place, so tmpl holds the created name when root_ copies it.
  // "both" and "BOTH" are two files only on a case-sensitive file system, which the
  // ResolvePrefersTheExactName test relies on.
  void SetUp() override {
    char tmpl[] = "/tmp/ovplat-files-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ + "/Sub Dir/Deeper");
    Write("Sub Dir/File.TXT", "hello");
    Write("Sub Dir/Deeper/x.Bin", "12345678");
    Write("both", "lower");
    Write("BOTH", "upper");
  }
  // remove_all also takes whatever the tests add, such as the FIFO and the mode-0 file.
  void TearDown() override { fs::remove_all(root_); }
  void Write(const std::string& rel, const std::string& text) {
    std::ofstream(root_ + "/" + rel) << text;
  }
  std::string root_;
};

// Each component is matched against the real directory without regard to case, and the result uses
// the on-disk spelling. Backslashes come out as slashes, while "." and a trailing separator are
// kept as given.
TEST_F(TreeTest, ResolveFindsEachComponentWithoutCase) {
  EXPECT_EQ(ResolvePath(root_ + "/Sub Dir/File.TXT"), root_ + "/Sub Dir/File.TXT");
  EXPECT_EQ(ResolvePath(root_ + "/SUB DIR/file.txt"), root_ + "/Sub Dir/File.TXT");
  EXPECT_EQ(ResolvePath(root_ + "\\sub dir\\deeper\\X.BIN"), root_ + "/Sub Dir/Deeper/x.Bin");
  EXPECT_EQ(ResolvePath(root_ + "/sub dir/./DEEPER/"), root_ + "/Sub Dir/./Deeper/");
}

// An exact spelling always wins. "Both" matches both files, and "BOTH" is chosen because in ASCII
// upper-case letters sort before lower-case ones.
TEST_F(TreeTest, ResolvePrefersTheExactName) {
  EXPECT_EQ(ResolvePath(root_ + "/both"), root_ + "/both");
  EXPECT_EQ(ResolvePath(root_ + "/BOTH"), root_ + "/BOTH");
  // Neither spelling: the smallest in byte order, whatever the listing order.
  EXPECT_EQ(ResolvePath(root_ + "/Both"), root_ + "/BOTH");
}

// Listings of directories that have not changed for a while are kept between
// lookups; every change to such a directory must show in the next lookup all the same.
TEST_F(TreeTest, ResolveSeesChangesToADirectoryItHasReadBefore) {
  const std::string dir = root_ + "/Sub Dir";
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // the tree is now "old"
  EXPECT_EQ(ResolvePath(dir + "/file.txt"), dir + "/File.TXT");
  EXPECT_EQ(ResolvePath(dir + "/READ.ME"), dir + "/READ.ME");
  EXPECT_EQ(ResolvePath(dir + "/DEEPER/X.BIN"), dir + "/Deeper/x.Bin");
  // READ.ME came back as spelled just above, so the cached listing lacked it. The new file must
  // still be found.
  Write("Sub Dir/read.me", "x");  // added after the listing was read
  EXPECT_EQ(ResolvePath(dir + "/READ.ME"), dir + "/read.me");
  // 'R' (0x52) sorts before 'r' (0x72), so "Read.me" replaces "read.me".
  Write("Sub Dir/Read.me", "y");  // a smaller spelling of the same name wins
  EXPECT_EQ(ResolvePath(dir + "/READ.ME"), dir + "/Read.me");
  fs::remove(dir + "/Read.me");
  fs::remove(dir + "/read.me");
  EXPECT_EQ(ResolvePath(dir + "/READ.ME"), dir + "/READ.ME");
  // A directory replaced by another of the same name is read afresh, even when it
  // is given the old one's time stamps.
  struct stat before {};
  ASSERT_EQ(stat((dir + "/Deeper").c_str(), &before), 0);
  fs::remove_all(dir + "/Deeper");
  fs::create_directories(dir + "/Deeper");
  Write("Sub Dir/Deeper/X.bin", "z");
  // Copying the old access and modification times onto the new Deeper means its time stamps cannot
  // reveal the swap. The lookup must still return X.bin and not the cached x.Bin.
  timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/Deeper").c_str(), times, 0), 0);
  EXPECT_EQ(ResolvePath(dir + "/DEEPER/X.BIN"), dir + "/Deeper/X.bin");
}

// A missing last component keeps the caller's spelling under the resolved directory. Once a middle
// component such as NoSuch is missing, the rest is returned untouched. OpenFile resolves the same
// way, so "SUB DIR" creates the file in "Sub Dir".
TEST_F(TreeTest, NewNamesKeepTheirSpellingInAnExistingDirectory) {
  EXPECT_EQ(ResolvePath(root_ + "\\SUB DIR\\New.Txt"), root_ + "/Sub Dir/New.Txt");
  EXPECT_EQ(ResolvePath(root_ + "/NoSuch/Sub Dir"), root_ + "/NoSuch/Sub Dir");
  std::FILE* f = OpenFile(root_ + "/SUB DIR/New.Txt", "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_TRUE(fs::exists(root_ + "/Sub Dir/New.Txt"));
}

// A relative name resolves to a relative result with no root prefix. Only EXPECT is used here, so
// the working directory is always put back.
TEST_F(TreeTest, RelativeNamesResolveFromTheCurrentDirectory) {
  fs::path old = fs::current_path();
  fs::current_path(root_);
  EXPECT_EQ(ResolvePath("sub dir\\FILE.txt"), "Sub Dir/File.TXT");
  EXPECT_TRUE(PathExists("SUB DIR"));
  fs::current_path(old);
}

// StatPath and OpenFile also resolve without case. A size of 5 is the length of "hello".
TEST_F(TreeTest, StatOpenAndReadable) {
  auto info = StatPath(root_ + "/sub dir/FILE.TXT");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->size, 5);
  EXPECT_TRUE(info->isRegular);
  EXPECT_FALSE(info->isDirectory);
  auto dir = StatPath(root_ + "/SUB DIR");
  ASSERT_TRUE(dir.has_value());
  EXPECT_TRUE(dir->isDirectory);
  EXPECT_FALSE(StatPath(root_ + "/missing").has_value());
  EXPECT_TRUE(IsReadableFile(root_ + "/SUB DIR/DEEPER/X.BIN"));
  EXPECT_FALSE(IsReadableFile(root_ + "/Sub Dir"));
  EXPECT_FALSE(IsReadableFile(root_ + "/missing"));
  std::FILE* f = OpenFile(root_ + "\\SUB DIR\\file.txt", "rb");
  ASSERT_NE(f, nullptr);
  char buf[8] = {};
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 5u);
  std::fclose(f);
  EXPECT_STREQ(buf, "hello");
}

// Why a name cannot be sent, in the words the user sees; a FIFO is never opened
// (it would wait for a writer) and a file that exists as spelled is that file.
TEST_F(TreeTest, UnreadableReasonTellsWhyANameIsNoFileToSend) {
  // Cases: a path through the regular file "both" counts as missing. A 300-byte component exceeds
  // Linux's 255-byte name limit. The last two reasons are the C library's own error texts. A
  // process with effective user id 0 can read a mode-0 file, so no reason is expected then.
  ASSERT_EQ(mkfifo((root_ + "/fifo").c_str(), 0644), 0);
  Write("locked", "x");
  ASSERT_EQ(chmod((root_ + "/locked").c_str(), 0), 0);
  const struct {
    std::string name;
    std::string reason;
  } rows[] = {
      {root_ + "/both", ""},
      {root_ + "/sub dir/file.txt", ""},
      {root_ + "/missing", "no such file"},
      {root_ + "/both/under", "no such file"},
      {root_ + "/Sub Dir", "is a directory"},
      {root_ + "/fifo", "is not a regular file"},
      {"/dev/null", "is not a regular file"},
      {root_ + "/" + std::string(300, 'x'), "File name too long"},
      {root_ + "/locked", geteuid() == 0 ? "" : "Permission denied"},
  };
  // IsReadableFile must agree with every row: readable exactly when the reason is empty.
  for (const auto& row : rows) {
    EXPECT_EQ(UnreadableReason(row.name), row.reason) << row.name;
    EXPECT_EQ(IsReadableFile(row.name), row.reason.empty()) << row.name;
  }
}

// The listing order is not fixed, hence the sort. Dot names are listed, but "." and ".." are not,
// which leaves three entries. A missing directory gives an empty list.
TEST_F(TreeTest, ListDirectoryGivesNamesAndKinds) {
  Write("Sub Dir/.hidden", "");
  auto entries = ListDirectory(root_ + "/SUB DIR");
  std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, ".hidden");
  EXPECT_EQ(entries[1].name, "Deeper");
  EXPECT_TRUE(entries[1].isDirectory);
  EXPECT_EQ(entries[2].name, "File.TXT");
  EXPECT_FALSE(entries[2].isDirectory);
  EXPECT_TRUE(ListDirectory(root_ + "/missing").empty());
}

// SetModifiedTime takes a local date. The stored stamp must equal TimeFromLocal of that date, and
// converting back must give the same date. The descriptor overload below does the same on an open
// file.
TEST_F(TreeTest, SetModifiedTimeStampsTheLocalDate) {
  const LocalTime when{1995, 7, 14, 13, 45, 10};
  ASSERT_TRUE(SetModifiedTime(root_ + "/SUB DIR/FILE.TXT", when));
  auto info = StatPath(root_ + "/Sub Dir/File.TXT");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->modified, TimeFromLocal(when));
  EXPECT_EQ(LocalFromTime(info->modified), when);

  const LocalTime winter{2001, 1, 2, 3, 4, 6};
  int fd = open((root_ + "/Sub Dir/Deeper/x.Bin").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(SetModifiedTime(fd, winter));
  close(fd);
  EXPECT_EQ(LocalFromTime(StatPath(root_ + "/Sub Dir/Deeper/x.Bin")->modified), winter);

  EXPECT_FALSE(SetModifiedTime(root_ + "/missing", when));
}

// TZ is switched and tzset called so that the local-time conversions pick up the new zone. The old
// value, or its absence, is restored before the values are checked.
TEST_F(TreeTest, SetModifiedTimeFollowsTheTimeZone) {
  // The same local date is a different instant in another zone.
  const LocalTime when{1995, 7, 14, 13, 45, 10};
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "UTC0", 1);
  tzset();
  ASSERT_TRUE(SetModifiedTime(root_ + "/both", when));
  std::time_t utc = StatPath(root_ + "/both")->modified;
  setenv("TZ", "EST5", 1);
  tzset();
  ASSERT_TRUE(SetModifiedTime(root_ + "/both", when));
  std::time_t est = StatPath(root_ + "/both")->modified;
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  // Under UTC0, 1995-07-14 13:45:10 is 9325 days (805 680 000 s) plus 49 510 s after the epoch.
  // EST5 is five hours behind UTC with no summer rule, so the same local date lands 18 000 s
  // later.
  EXPECT_EQ(utc, 805729510);
  EXPECT_EQ(est - utc, 5 * 3600);
}

}  // namespace
}  // namespace platform
