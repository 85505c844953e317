// The send list over a temporary directory tree: entry separators, directory
// prefixes with "/" and "\", recursion, case, hidden names, list files, wildcard
// arguments, file dates, stamping a closed file, and file times as they travel on the
// line.
#include "xfer/engine/sendlist.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "xfer/engine/transfer.h"

namespace xfer {
namespace {

namespace fs = std::filesystem;

// Makes a fresh temporary directory the current one for the test, and goes back.
class SendListTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the trailing XXXXXX in place, so the template must be a writable array rather
  // than a string literal. The test then switches into the new directory, which lets every
  // relative name given to Make and Walk resolve inside this private tree.
  void SetUp() override {
    char dir[] = "/tmp/xfer_sendlist_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    root_ = dir;
    old_ = fs::current_path();
    fs::current_path(root_);
  }
  // Switches back to the old directory before removing the tree, so the process is never left
  // sitting in a directory that has just been deleted.
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(root_);
  }
  // Parent directories are created first, so nested names such as "docs/old/deep/y.txt" work in
  // one call. The file is written in binary, so its size on disk equals content.size(); the size
  // checks (1000, 3000, 1234) depend on this. ASSERT_NE inside a void helper returns only from the
  // helper, not from the test.
  static void Make(const std::string& path, const std::string& content = "data") {
    fs::path p(path);
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
  }
  // The date fields are read in whatever time zone the process has at that moment; nothing here
  // sets TZ.
  static void SetLocalMtime(const std::string& path, const platform::LocalTime& when) {
    ASSERT_TRUE(platform::SetModifiedTime(path, when));
  }
  // Every name the list yields, in order.
  static std::vector<std::string> Walk(const std::string& text, int32_t recurse = 0) {
    // Each call to NextFile returns 1 while it yields a file and fills in list->name. The
    // 1000-name cap keeps a list that never ends from hanging the test. After the loop, one more
    // call must still return 0, and Destroy must return 0.
    SendList* list = OpenSendList(text.c_str(), recurse);
    std::vector<std::string> names;
    while (list && list->NextFile() == 1 && names.size() < 1000) names.push_back(list->name);
    EXPECT_EQ(list->NextFile(), 0);  // stays exhausted
    EXPECT_EQ(Destroy(list), 0);
    return names;
  }
  // Used wherever the order of matches follows the directory's own order, which the tests do not
  // fix.
  static std::set<std::string> AsSet(const std::vector<std::string>& v) {
    return {v.begin(), v.end()};
  }

  std::string root_;
  fs::path old_;
};

// Trailing blanks, repeated separators and runs of mixed separators never produce empty entries. A
// list that is empty or holds only separators yields no files at all.
TEST_F(SendListTest, EntriesAreSplitAtBlanksCommasSemicolonsTabsAndLineBreaks) {
  Make("a.txt");
  Make("b.txt");
  Make("c.txt");
  // c.txt exists but is not named here, so it must not appear in the result.
  EXPECT_EQ(Walk("a.txt b.txt "), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(Walk("a.txt,b.txt;;c.txt"), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
  EXPECT_EQ(Walk("  a.txt\t\tb.txt\r\n;, c.txt\n"),
            (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
  EXPECT_TRUE(Walk("").empty());
  EXPECT_TRUE(Walk(" ,; \t").empty());
}

// A name that does not exist as spelled is looked up again without regard to case, and the result
// carries the spelling found on disk. "A.TXT" matches nothing even when case is ignored, so it is
// simply dropped.
TEST_F(SendListTest, NamesMatchingNothingAsSpelledAreFoundWithoutCaseAndGivenAsOnDisk) {
  Make("MixedCase.TXT");
  Make("SUB/Inner.Doc");
  EXPECT_EQ(Walk("A.TXT MIXEDCASE.txt"), (std::vector<std::string>{"MixedCase.TXT"}));
  // The directory part is matched without case as well, so "sub" finds "SUB" and the name comes
  // back as "SUB/Inner.Doc".
  EXPECT_EQ(Walk("sub/INNER.DOC"), (std::vector<std::string>{"SUB/Inner.Doc"}));
}

// Two files whose names differ only in case are two files: a name that exists as
// spelled is that file alone, with its own size, and a pattern gives each once.
TEST_F(SendListTest, NamesDifferingOnlyInCaseAreDifferentFiles) {
  // The two files have different lengths, so the size field shows which of the two files an entry
  // picked.
  Make("Report.txt", std::string(1000, 'A'));
  Make("REPORT.TXT", std::string(3000, 'B'));
  struct Case {
    const char* entry;
    std::vector<std::string> names;
    std::vector<int64_t> sizes;
  };
  // An exact spelling always picks its own file. "report.txt" matches neither file exactly, and
  // the test expects exactly one result, the 3000-byte REPORT.TXT. A quoted name behaves like the
  // same name written bare.
  const Case cases[] = {
      {"Report.txt", {"Report.txt"}, {1000}},
      {"REPORT.TXT", {"REPORT.TXT"}, {3000}},
      {"report.txt", {"REPORT.TXT"}, {3000}},  // no exact name: one match, never two
      {"\"Report.txt\"", {"Report.txt"}, {1000}},
  };
  // Each case opens its own list and collects names and sizes side by side; streaming c.entry into
  // the check labels any failure with the entry that caused it.
  for (const Case& c : cases) {
    SendList* list = OpenSendList(c.entry, 0);
    std::vector<std::string> names;
    std::vector<int64_t> sizes;
    while (list->NextFile() == 1) {
      names.push_back(list->name);
      sizes.push_back(list->size);
    }
    Destroy(list);
    EXPECT_EQ(names, c.names) << c.entry;
    EXPECT_EQ(sizes, c.sizes) << c.entry;
  }
  // A wildcard matches both files and gives each one once; a set is used because the order follows
  // the directory.
  EXPECT_EQ(AsSet(Walk("report.*")), (std::set<std::string>{"Report.txt", "REPORT.TXT"}));
}

// Names with blanks, commas, semicolons, quotes or wildcard characters travel in
// quotes through the list text and come out as the one file they name.
TEST_F(SendListTest, QuotedEntriesAreOneFileEachAsSpelled) {
  // The names cover each character that needs quoting: a blank, a comma and semicolon, a double
  // quote, and a wildcard star. The last name needs no quoting.
  const std::vector<std::string> names = {"my file.txt", "a,b;c.txt", "say \"hi\".txt", "star*.txt",
                                          "plain.txt"};
  std::string list;
  for (const std::string& name : names) {
    Make(name, name);
    // AppendListEntry adds each entry followed by a blank and quotes the name only when it needs
    // it.
    AppendListEntry(list, name);
  }
  // starry.txt would match star*.txt if that name were read as a pattern; because only "star*.txt"
  // comes back, a quoted entry is shown not to be expanded.
  Make("starry.txt");
  // In the expected text, a name that needs it is wrapped in double quotes, an embedded quote is
  // doubled, and a plain name stays bare.
  EXPECT_EQ(list, "\"my file.txt\" \"a,b;c.txt\" \"say \"\"hi\"\".txt\" \"star*.txt\" plain.txt ");
  EXPECT_EQ(Walk(list), names);
  // FirstListEntry skips leading blanks and returns the first entry with its quotes still in
  // place.
  EXPECT_EQ(FirstListEntry(list), "\"my file.txt\"");
  EXPECT_EQ(FirstListEntry(" plain.txt x"), "plain.txt");
}

// A missing file, a name under a missing directory and a pattern with no match are each dropped
// without ending the list.
TEST_F(SendListTest, MissingFilesAreSkipped) {
  Make("here.txt");
  EXPECT_EQ(Walk("gone.txt here.txt nodir/x.txt gone*.txt"),
            (std::vector<std::string>{"here.txt"}));
}

// Both "\\" and "/" separate directories, and the directory part is matched without case. The
// names come back with the on-disk "sub" and with "/". An absolute path comes back exactly as
// written.
TEST_F(SendListTest, BothSeparatorsAndTheEntrysOwnPrefix) {
  Make("sub/one.doc");
  Make("sub/two.doc");
  Make("sub/three.txt");
  EXPECT_EQ(AsSet(Walk("SUB\\*.DOC")), (std::set<std::string>{"sub/one.doc", "sub/two.doc"}));
  EXPECT_EQ(AsSet(Walk("Sub/*.doc")), (std::set<std::string>{"sub/one.doc", "sub/two.doc"}));
  std::string absolute = root_ + "/sub/three.txt";
  EXPECT_EQ(Walk(absolute), (std::vector<std::string>{absolute}));
}

// Both "*" and "*.*" pass over names that start with a dot, and over directories even when their
// name fits the pattern (folder.txt here is a directory).
TEST_F(SendListTest, WildcardsSkipDirectoriesAndHiddenNames) {
  Make("d/visible.txt");
  Make("d/.hidden.txt");
  fs::create_directories("d/folder.txt");
  EXPECT_EQ(Walk("d/*.*"), (std::vector<std::string>{"d/visible.txt"}));
  EXPECT_EQ(Walk("d/*"), (std::vector<std::string>{"d/visible.txt"}));
  // A name that asks for a leading dot gets it, as an explicit name should.
  EXPECT_EQ(Walk("d/.hidden.txt"), (std::vector<std::string>{"d/.hidden.txt"}));
  // Naming a directory explicitly yields nothing rather than its contents.
  EXPECT_EQ(Walk("d/folder.txt"), std::vector<std::string>{});
}

// "d/" and "d\\" each name only a directory and yield no file, yet the entry after them is still
// reached.
TEST_F(SendListTest, AnEntryNamingOnlyADirectoryDoesNotEndTheList) {
  Make("d/x.txt");
  Make("after.txt");
  EXPECT_EQ(Walk("d/ d\\ after.txt"), (std::vector<std::string>{"after.txt"}));
}

// With recursion on, the pattern is applied in every directory below the entry, so skip.doc never
// matches at any level.
TEST_F(SendListTest, RecursionGivesADirectorysFilesFirstThenDepthFirst) {
  Make("docs/a.txt");
  Make("docs/b.txt");
  Make("docs/skip.doc");
  Make("docs/old/x.txt");
  Make("docs/old/deep/y.txt");
  // The entry is written in upper case with a backslash, but the names come back in their on-disk
  // case with "/".
  std::vector<std::string> names = Walk("DOCS\\*.TXT", 1);
  ASSERT_EQ(names.size(), 4u);
  // The two top-level matches may come in either order; after them, old/x.txt must come before
  // old/deep/y.txt.
  EXPECT_EQ(AsSet({names[0], names[1]}), (std::set<std::string>{"docs/a.txt", "docs/b.txt"}));
  EXPECT_EQ(names[2], "docs/old/x.txt");
  EXPECT_EQ(names[3], "docs/old/deep/y.txt");
  // Without the flag only the entry's own directory is searched.
  EXPECT_EQ(Walk("DOCS\\*.TXT", 0).size(), 2u);
}

// There are three sibling directories, each holding one file and one subdirectory with a file,
// plus one top-level file: 1 + 3 × 2 = 7 names.
TEST_F(SendListTest, EachSubdirectoryIsWalkedWholeBeforeTheNext) {
  for (const char* dir : {"t/p", "t/q", "t/r"}) {
    Make(std::string(dir) + "/f1.txt");
    Make(std::string(dir) + "/sub/f2.txt");
  }
  Make("t/top.txt");
  std::vector<std::string> names = Walk("t/*.txt", 1);
  ASSERT_EQ(names.size(), 7u);
  EXPECT_EQ(names[0], "t/top.txt");
  // Each subdirectory's two files come together, its own file first.
  std::set<std::string> seen;
  // Names are checked in pairs starting at index 1. Each pair must be one directory's f1.txt
  // followed by its sub/f2.txt. The set ensures no directory shows up twice, while the order of p,
  // q and r is left open.
  for (size_t i = 1; i < names.size(); i += 2) {
    std::string dir = names[i].substr(0, names[i].rfind('/'));
    EXPECT_EQ(names[i], dir + "/f1.txt");
    EXPECT_EQ(names[i + 1], dir + "/sub/f2.txt");
    EXPECT_TRUE(seen.insert(dir).second);
  }
}

// The loop makes 12 nested directories (r, r/n, …, eleven n's deep), each holding an f.txt. Only
// 10 come back: the entry's own directory plus nine levels below it, so the deepest name returned
// has nine "n" parts.
TEST_F(SendListTest, RecursionStopsNineLevelsBelowTheEntry) {
  std::string dir = "r";
  for (int level = 0; level <= 11; ++level) {
    Make(dir + "/f.txt");
    dir += "/n";
  }
  std::vector<std::string> names = Walk("r/f.txt", 1);
  ASSERT_EQ(names.size(), 10u);
  EXPECT_EQ(names.back(), "r/n/n/n/n/n/n/n/n/n/f.txt");
}

// Even with recursion on, a directory whose name starts with a dot is not entered.
TEST_F(SendListTest, HiddenDirectoriesAreNotEntered) {
  Make("h/.git/f.txt");
  Make("h/f.txt");
  EXPECT_EQ(Walk("h/f.txt", 1), (std::vector<std::string>{"h/f.txt"}));
}

// list->time is the local date and time counted as if it were UTC, so 13:45:10 local gives
// UnixSeconds(1995, 7, 14, 13, 45, 10) = 805729510 in any zone. A 1965 file still reports its
// calendar fields, but its time is 0 because dates before 1970 are not counted below zero.
TEST_F(SendListTest, FileFieldsCarrySizeAndLocalDateAndTime) {
  Make("dated.bin", std::string(1234, 'x'));
  SetLocalMtime("dated.bin", {1995, 7, 14, 13, 45, 10});
  Make("old.bin", "y");
  SetLocalMtime("old.bin", {1965, 3, 2, 1, 2, 3});

  SendList* list = OpenSendList("dated.bin old.bin", 0);
  ASSERT_EQ(list->NextFile(), 1);
  EXPECT_EQ(list->name, "dated.bin");
  EXPECT_EQ(list->size, 1234);
  EXPECT_EQ(list->time, 805729510);
  EXPECT_EQ(list->year, 1995);
  EXPECT_EQ(list->month, 7);
  EXPECT_EQ(list->day, 14);
  EXPECT_EQ(list->hour, 13);
  EXPECT_EQ(list->minute, 45);
  EXPECT_EQ(list->second, 10);
  ASSERT_EQ(list->NextFile(), 1);
  EXPECT_EQ(list->year, 1965);
  EXPECT_EQ(list->time, 0);
  EXPECT_EQ(list->NextFile(), 0);
  Destroy(list);
}

// The expected values fit days since 1970 times 86400, plus the time of day. 1970-01-01 is Julian
// day 2440588, and 1995-07-14 is 9325 days later: 9325 × 86400 + 13×3600 + 45×60 + 10 = 805680000
// + 49510 = 805729510.
TEST(SendListDates, JulianDaysAndUnixSeconds) {
  EXPECT_EQ(JulianDay(1970, 1, 1), 2440588);
  EXPECT_EQ(JulianDay(2000, 1, 1), 2451545);
  // 2000 is divisible by 400, so it is a leap year and Feb 28 to Mar 1 spans two days; 1900 is a
  // century year not divisible by 400, so it spans one.
  EXPECT_EQ(JulianDay(2000, 3, 1) - JulianDay(2000, 2, 28), 2);  // leap year
  EXPECT_EQ(JulianDay(1900, 3, 1) - JulianDay(1900, 2, 28), 1);  // not a leap year
  EXPECT_EQ(UnixSeconds(1995, 7, 14, 13, 45, 10), 805729510);
  EXPECT_EQ(UnixSeconds(1995, 7, 14, 0, 0, 0), 9325 * 86400);
  EXPECT_EQ(UnixSeconds(1970, 1, 1, 0, 0, 0), 0);
  // A moment before 1970 gives 0 rather than a negative count.
  EXPECT_EQ(UnixSeconds(1969, 12, 31, 23, 59, 59), 0);
  // The result is 2^31 and does not wrap, which shows the count is kept in 64 bits.
  EXPECT_EQ(UnixSeconds(2038, 1, 19, 3, 14, 8), 2147483648LL);
}

// The check walks every day from 1900 to 2100 with a separate day-by-day calendar, comparing
// CalendarDate against it and requiring that JulianDay reverses it exactly.
TEST(SendListDates, CalendarDateIsTheInverseOfJulianDay) {
  int32_t y, m, d;
  CalendarDate(2440588 + 9325, y, m, d);
  EXPECT_EQ((std::vector<int32_t>{y, m, d}), (std::vector<int32_t>{1995, 7, 14}));
  int32_t expectedYear = 1900, expectedMonth = 1, expectedDay = 1;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int32_t jd = JulianDay(1900, 1, 1); jd <= JulianDay(2100, 12, 31); ++jd) {
    CalendarDate(jd, y, m, d);
    ASSERT_EQ(y, expectedYear) << jd;
    ASSERT_EQ(m, expectedMonth) << jd;
    ASSERT_EQ(d, expectedDay) << jd;
    ASSERT_EQ(JulianDay(y, m, d), jd);
    bool leap = (expectedYear % 4 == 0 && expectedYear % 100 != 0) || expectedYear % 400 == 0;
    int length = kDays[expectedMonth - 1] + (expectedMonth == 2 && leap ? 1 : 0);
    if (++expectedDay > length) {
      expectedDay = 1;
      if (++expectedMonth > 12) {
        expectedMonth = 1;
        ++expectedYear;
      }
    }
  }
}

// Sets TZ for one test and puts the old value back afterwards.
class ScopedTimeZone {
 public:
  // The constructor remembers whether TZ was set at all, so the destructor can unset it rather
  // than store some value. tzset makes the C library read TZ again; without that call, a
  // local-time conversion might keep using the old zone.
  explicit ScopedTimeZone(const char* zone) {
    const char* old = std::getenv("TZ");
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  // Scopes nest (see the New York and Tokyo pair below): destructors run in reverse order, so each
  // one restores what the previous scope had set.
  ~ScopedTimeZone() {
    if (hadOld_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool hadOld_ = false;
  std::string old_;
};

// For each row, localAsUtc and epoch differ by the zone's UTC offset at that moment; name labels
// the row in test output.
struct WireTimeRow {
  const char* name;
  const char* zone;
  int64_t localAsUtc;  // the local date and time counted as if UTC
  int64_t epoch;       // the same moment as true seconds since 1970 UTC
};

// Lets googletest print a row by its name instead of dumping its raw bytes.
void PrintTo(const WireTimeRow& row, std::ostream* os) { *os << row.name; }

class WireTime : public testing::TestWithParam<WireTimeRow> {};

// WireTimeFromLocalSeconds turns a local time counted as UTC into true epoch seconds;
// LocalSecondsFromWireTime goes the other way. Example: New York in July 1995 is UTC−4, so
// 13:45:10 local is 17:45:10 UTC, which is 805729510 + 14400.
TEST_P(WireTime, LocalSecondsAndLineSecondsConvertBothWays) {
  ScopedTimeZone zone(GetParam().zone);
  EXPECT_EQ(WireTimeFromLocalSeconds(GetParam().localAsUtc), GetParam().epoch);
  EXPECT_EQ(LocalSecondsFromWireTime(GetParam().epoch), GetParam().localAsUtc);
}

constexpr int64_t kHour = 3600;
const int64_t kSummer1995 = 805729510;  // 1995-07-14 13:45:10
const int64_t kWinter2024 = UnixSeconds(2024, 1, 15, 12, 0, 0);
const int64_t kLeapDay2024 = UnixSeconds(2024, 2, 29, 23, 59, 59);

// New York is four hours behind in summer and five in winter, Tokyo is nine hours ahead, and UTC
// gives no shift. The 1970 rows show that small positive times such as 1 and 5 are converted, not
// treated as "no time".
INSTANTIATE_TEST_SUITE_P(
    Zones, WireTime,
    testing::Values(
        WireTimeRow{"NewYorkSummer", "America/New_York", kSummer1995, kSummer1995 + 4 * kHour},
        WireTimeRow{"NewYorkWinter", "America/New_York", kWinter2024, kWinter2024 + 5 * kHour},
        WireTimeRow{"NewYorkLeapDay", "America/New_York", kLeapDay2024, kLeapDay2024 + 5 * kHour},
        WireTimeRow{"NewYork1970", "America/New_York", 5, 5 * kHour + 5},
        WireTimeRow{"Tokyo", "Asia/Tokyo", kWinter2024, kWinter2024 - 9 * kHour},
        WireTimeRow{"UtcSummer", "UTC", kSummer1995, kSummer1995},
        WireTimeRow{"UtcWinter", "UTC", kWinter2024, kWinter2024},
        WireTimeRow{"Utc1970", "UTC", 1, 1}),
    [](const testing::TestParamInfo<WireTimeRow>& info) { return std::string(info.param.name); });

// tm_gmtoff is the zone offset in seconds that localtime_r fills in; −5 hours in January shows
// Eastern Standard Time is really in effect.
TEST(WireTimeZone, NewYorkIsReallyInEffect) {
  // Without the zone data the system falls back to UTC and every row above that
  // expects an offset fails; say why.
  ScopedTimeZone zone("America/New_York");
  std::time_t january = 1705320000;  // 2024-01-15 12:00 UTC
  std::tm tm{};
  ASSERT_NE(localtime_r(&january, &tm), nullptr);
  EXPECT_EQ(tm.tm_gmtoff, -5 * kHour) << "time zone data (tzdata) is not installed";
}

// The file-time fields treat 0 as "no time", and values below 0 pass through untouched in both
// directions.
TEST(WireTimeEdges, NoTimeAndTimesTheSystemCannotPlace) {
  for (const char* name : {"America/New_York", "UTC"}) {
    ScopedTimeZone zone(name);
    // No time (0) and nonsense below it pass unchanged both ways.
    for (int64_t t : {int64_t{0}, int64_t{-1}, int64_t{-123456}}) {
      EXPECT_EQ(WireTimeFromLocalSeconds(t), t) << name;
      EXPECT_EQ(LocalSecondsFromWireTime(t), t) << name;
    }
    // A line time after 9999 is not believed: the file keeps its own time.
    EXPECT_EQ(LocalSecondsFromWireTime(253402300800), -1) << name;
    EXPECT_EQ(LocalSecondsFromWireTime(INT64_MAX), -1) << name;
    // A local time too large to convert travels as 0, the "no time" value.
    EXPECT_EQ(WireTimeFromLocalSeconds(INT64_MAX), 0) << name;
  }
  // A moment west of Greenwich that is still 1969 locally counts as before 1970.
  ScopedTimeZone zone("America/New_York");
  // Epoch 3600 is 1969-12-31 19:00 in New York; it is negative when counted locally, so it comes
  // back as 0.
  EXPECT_EQ(LocalSecondsFromWireTime(kHour), 0);
  // A local time east of Greenwich that is still 1969 in UTC travels as 0.
  ScopedTimeZone tokyo("Asia/Tokyo");
  // Local 01:00 on 1970-01-01 in Tokyo is 1969-12-31 16:00 UTC, so the line carries 0.
  EXPECT_EQ(WireTimeFromLocalSeconds(kHour), 0);
}

TEST_F(SendListTest, ReceivedLineTimeStampsTheFileWithTheSameMoment) {
  // A true UTC time from the line, taken in and stamped, is that moment on disk.
  ScopedTimeZone zone("America/New_York");
  // 805743910 is the summer 1995 moment plus four hours (13:45:10 EDT in UTC). 1705320000 is a
  // winter noon UTC. 1700000001 is an odd second, which checks that no rounding to even seconds
  // happens on the way.
  for (int64_t epoch : {int64_t{805743910}, int64_t{1705320000}, int64_t{1700000001}}) {
    TransferState state;
    state.file = std::fopen("line.bin", "wb");
    ASSERT_NE(state.file, nullptr);
    // The line time is turned into local seconds, stored as the file time, and then stamped; stat
    // must report the original epoch value.
    state.fileTime = LocalSecondsFromWireTime(epoch);
    EXPECT_EQ(CloseAndStampFile(state), 0);
    EXPECT_EQ(platform::StatPath("line.bin")->modified, epoch);
  }
}

// The list file mixes CRLF and LF line endings and an empty line. It also names a directory, a
// 400-character name, a name with a blank, and a line holding two comma-separated entries. It is
// named "FILES.LST" while the file on disk is files.lst.
TEST_F(SendListTest, ListFileLinesKeepTheirSpellingAndMissingOnesAreReported) {
  Make("one.txt");
  Make("sub/two.txt");
  Make("my file.txt");
  Make("files.lst", "one.txt\r\nmissing.txt\n\nsub\\two.txt\nsub\n" + std::string(400, 'z') +
                        "\nsub/two.txt\nmy file.txt\none.txt, gone.txt\n");
  std::string list = "first ";
  Problems problems;
  AddListFile(list, "FILES.LST", &problems);
  // Entries are appended after the existing "first " text. A name is kept as written, backslash
  // included, a name with a blank is quoted, and each entry ends in a blank. Problem lines never
  // reach the list.
  EXPECT_EQ(list, "first one.txt sub\\two.txt sub/two.txt \"my file.txt\" one.txt ");
  EXPECT_EQ(problems,
            (Problems{"missing.txt: no such file", "sub: is a directory",
                      std::string(400, 'z') + ": File name too long", "gone.txt: no such file"}));
  // substr(6) drops "first ", which names no file. Walk then returns sub\two.txt with "/", and
  // duplicate entries each come out again.
  std::vector<std::string> names = Walk(list.substr(6));
  EXPECT_EQ(names, (std::vector<std::string>{"one.txt", "sub/two.txt", "sub/two.txt", "my file.txt",
                                             "one.txt"}));

  // A list file that cannot be opened leaves the list untouched and reports the name with an "@"
  // in front, followed by the system's error text.
  std::string unchanged = "x ";
  Problems missing;
  AddListFile(unchanged, "no-such.lst", &missing);
  EXPECT_EQ(unchanged, "x ");
  EXPECT_EQ(missing, (Problems{"@no-such.lst: No such file or directory"}));
}

// The directory "W" matches "w" without case, and each match is written with the prefix exactly as
// typed, "W\\", plus the base name as it is on disk. The hidden .d.txt, the directory e.txt and
// the non-matching c.doc are left out.
TEST_F(SendListTest, WildcardArgumentsExpandToFilesWithTheWrittenPrefix) {
  Make("w/a.txt");
  Make("w/B.TXT");
  Make("w/c.doc");
  Make("w/.d.txt");
  fs::create_directories("w/e.txt");
  std::string list;
  ExpandWildcard(list, "W\\*.txt");
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.back(), ' ');
  std::vector<std::string> entries;
  // The list is split at single blanks. Because the list is known to end in a blank, find never
  // returns npos here.
  for (size_t start = 0; start < list.size();) {
    size_t end = list.find(' ', start);
    entries.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  EXPECT_EQ(AsSet(entries), (std::set<std::string>{"W\\a.txt", "W\\B.TXT"}));

  // A bare directory, a pattern with no match and a missing directory each add nothing to the list
  // and one "no file matches" problem line.
  std::string none;
  Problems problems;
  ExpandWildcard(none, "w/", &problems);
  ExpandWildcard(none, "w/*.zip", &problems);
  ExpandWildcard(none, "missing/*.*", &problems);
  EXPECT_EQ(none, "");
  EXPECT_EQ(problems, (Problems{"w/: no file matches", "w/*.zip: no file matches",
                                "missing/*.*: no file matches"}));
}

// Without a file, CloseAndStampFile has nothing to do and returns 0.
TEST_F(SendListTest, CloseAndStampFileSetsTheLocalDateAndTime) {
  TransferState state;
  EXPECT_EQ(CloseAndStampFile(state), 0);  // no file: nothing to do

  state.file = std::fopen("stamped.bin", "wb");
  ASSERT_NE(state.file, nullptr);
  // "unflushed" is never explicitly flushed, yet the file ends up 9 bytes long, so closing writes
  // out buffered data before the time is set.
  std::fputs("unflushed", state.file);
  state.fileTime = 805729510;
  // fileTime is the local time counted as UTC, so reading back the modified time in the current
  // zone gives 1995-07-14 13:45:10.
  EXPECT_EQ(CloseAndStampFile(state), 0);
  EXPECT_EQ(state.file, nullptr);
  auto info = platform::StatPath("stamped.bin");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->size, 9);
  EXPECT_EQ(platform::LocalFromTime(info->modified),
            (platform::LocalTime{1995, 7, 14, 13, 45, 10}));

  // An odd second is kept exactly.
  state.file = std::fopen("odd.bin", "wb");
  state.fileTime = 805729511;
  EXPECT_EQ(CloseAndStampFile(state), 0);
  EXPECT_EQ(platform::LocalFromTime(platform::StatPath("odd.bin")->modified).second, 11);

  // Without a time the file keeps the time it was written.
  state.file = std::fopen("now.bin", "wb");
  // −1 leaves the modification time as the write set it; the five-second margin allows for the
  // clock moving on during the test.
  state.fileTime = -1;
  std::time_t before = std::time(nullptr);
  EXPECT_EQ(CloseAndStampFile(state), 0);
  EXPECT_GE(platform::StatPath("now.bin")->modified, before - 5);
}

}  // namespace
}  // namespace xfer
