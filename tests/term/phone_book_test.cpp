// The phone book against fixed bytes: records, the file made when missing, limits,
// and records written back in place.
#include "term/app/phone_book.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Reads every byte; a missing file gives an empty vector.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Writes the bytes exactly as given and replaces any earlier contents.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The record of an entry written by hand, byte by byte.
std::vector<uint8_t> HandRecord() {
  // A record is 98 bytes, and each field is a length byte followed by its characters: name at 0
  // (30 characters), phone at 31 (25), last-on at 57 (8), password at 66 (15) and login at 82 (15,
  // ending at byte 97). Unused bytes stay zero.
  std::vector<uint8_t> r(98, 0);
  // put does not check capacity, so each value passed to it must fit its field.
  auto put = [&r](size_t offset, const std::string& s) {
    r[offset] = static_cast<uint8_t>(s.size());
    std::copy(s.begin(), s.end(), r.begin() + static_cast<long>(offset) + 1);
  };
  put(0, "The Mountain BBS");
  put(31, "1-555-0100");
  put(57, "01/12/98");
  put(66, "s3cret");
  put(82, "SYSOP");
  return r;
}

// The same values as HandRecord, in field order: name, phone, last-on, password, login.
term::PhoneEntry HandEntry() {
  return {"The Mountain BBS", "1-555-0100", "01/12/98", "s3cret", "SYSOP"};
}

class PhoneBookFile : public ::testing::Test {
 protected:
  // Points the global file name into a fresh directory; TearDown restores "Term.Fon" for later
  // tests.
  void SetUp() override {
    char pattern[] = "/tmp/ovterm-fon-XXXXXX";
    dir_ = mkdtemp(pattern);
    term::PhoneBookFileName = dir_ + "/Term.Fon";
  }
  void TearDown() override {
    term::PhoneBookFileName = "Term.Fon";
    fs::remove_all(dir_);
  }
  std::string dir_;
};

// The check runs both ways against the hand bytes, zero padding included.
TEST(PhoneRecord, EncodesAndDecodesFixedBytes) {
  const std::vector<uint8_t> hand = HandRecord();
  const term::PhoneRecord encoded = term::EncodePhoneEntry(HandEntry());
  EXPECT_EQ(std::vector<uint8_t>(encoded.begin(), encoded.end()), hand);
  EXPECT_EQ(term::DecodePhoneEntry(hand.data()), HandEntry());
}

// Each length byte is clamped to its field's capacity: 40 becomes 30, 30 becomes 25, 9 becomes 8,
// and 20 becomes 15.
TEST(PhoneRecord, LongValuesAreCutToTheirFields) {
  term::PhoneEntry e{std::string(40, 'N'), std::string(30, '9'), "123456789", std::string(20, 'p'),
                     std::string(20, 'l')};
  const term::PhoneRecord r = term::EncodePhoneEntry(e);
  EXPECT_EQ(r[0], 30);
  EXPECT_EQ(r[31], 25);
  EXPECT_EQ(r[57], 8);
  EXPECT_EQ(r[66], 15);
  EXPECT_EQ(r[82], 15);
  const term::PhoneEntry back = term::DecodePhoneEntry(r.data());
  EXPECT_EQ(back.BbsName, std::string(30, 'N'));
  EXPECT_EQ(back.LoginName, std::string(15, 'l'));
}

// Decoding caps each length at its field's capacity. A 200 at offset 0 reads only 30 'A's, and the
// phone field is still read from its own offset. A 255 reads 8 bytes, and a 16 reads 15 instead of
// running past byte 97.
TEST(PhoneRecord, LengthBytesAboveCapacityAreClamped) {
  std::vector<uint8_t> r = HandRecord();
  r[0] = 200;   // would run across every other field
  r[57] = 255;  // LastOn
  r[82] = 16;   // one past the end of the record
  for (size_t i = 1; i <= 30; ++i) r[i] = 'A';
  const term::PhoneEntry e = term::DecodePhoneEntry(r.data());
  EXPECT_EQ(e.BbsName, std::string(30, 'A'));
  EXPECT_EQ(e.LastOn.size(), 8u);
  EXPECT_EQ(e.LoginName.size(), 15u);
  EXPECT_EQ(e.PhoneNumber, "1-555-0100");
}

// Encoding starts from zeros, so a two-character password fills bytes 67-68 and leaves bytes 69-81
// at zero.
TEST(PhoneRecord, ShortenedValueLeavesNoOldCharacters) {
  const term::PhoneRecord r = term::EncodePhoneEntry({"", "", "", "pw", ""});
  for (size_t i = 69; i < 82; ++i) EXPECT_EQ(r[i], 0) << i;
}

// The date is month, day and the last two digits of the year, each padded to two digits, so 2000
// gives "00"; the last three fields do not appear in the text.
TEST(LastOn, TwoDigitMonthDayYear) {
  EXPECT_EQ(term::LastOnDate({1998, 1, 12, 10, 0, 0}), "01/12/98");
  EXPECT_EQ(term::LastOnDate({2026, 12, 3, 0, 0, 0}), "12/03/26");
  EXPECT_EQ(term::LastOnDate({2000, 10, 31, 0, 0, 0}), "10/31/00");
}

TEST_F(PhoneBookFile, MissingFileIsCreatedWith100ZeroRecordsForTheOwnerOnly) {
  // With the umask cleared, the 0600 check shows the mode chosen when the file is created.
  const mode_t old = umask(0);  // the file's own mode must not depend on the umask
  term::LoadPhoneBookFile();
  umask(old);
  EXPECT_EQ(term::PhoneBookCount, 100);
  // 100 records of 98 bytes make 9800 zero bytes.
  EXPECT_EQ(ReadFile(term::PhoneBookFileName), std::vector<uint8_t>(9800, 0));
  struct stat st {};
  ASSERT_EQ(stat(term::PhoneBookFileName.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Entries are numbered from 1.
  EXPECT_EQ(term::PhoneBookEntry(1), term::PhoneEntry{});
}

// Record n starts at (n - 1) × 98. The count follows the file size, 294 / 98 = 3, and entry 4,
// past the count, comes back empty.
TEST_F(PhoneBookFile, ReadsRecordsAtTheirOffsets) {
  std::vector<uint8_t> bytes(3 * 98, 0);
  const std::vector<uint8_t> hand = HandRecord();
  std::copy(hand.begin(), hand.end(), bytes.begin() + 2 * 98);  // record 3 at 196
  WriteFile(term::PhoneBookFileName, bytes);
  term::LoadPhoneBookFile();
  EXPECT_EQ(term::PhoneBookCount, 3);
  EXPECT_EQ(term::PhoneBookEntry(3), HandEntry());
  EXPECT_EQ(term::PhoneBookEntry(1), term::PhoneEntry{});
  EXPECT_EQ(term::PhoneBookEntry(4), term::PhoneEntry{});
}

TEST_F(PhoneBookFile, MoreThan100RecordsReadsTheFirst100AndKeepsTheRest) {
  std::vector<uint8_t> bytes;
  for (int n = 1; n <= 130; ++n) {
    term::PhoneEntry e{"Board " + std::to_string(n), std::to_string(n), "", "", ""};
    const term::PhoneRecord r = term::EncodePhoneEntry(e);
    bytes.insert(bytes.end(), r.begin(), r.end());
  }
  // 130 records plus this byte make 12741 bytes, of which only the first 100 records are loaded.
  bytes.push_back(7);  // a trailing partial record
  WriteFile(term::PhoneBookFileName, bytes);
  term::LoadPhoneBookFile();
  EXPECT_EQ(term::PhoneBookCount, 100);
  EXPECT_EQ(term::PhoneBookEntry(100).BbsName, "Board 100");
  EXPECT_EQ(term::PhoneBookEntry(1).PhoneNumber, "1");
  // Writing a record back leaves records 101-130 and the tail where they were.
  term::PhoneEntry changed = term::PhoneBookEntry(100);
  changed.LastOn = "01/12/98";
  ASSERT_TRUE(term::WritePhoneEntry(100, changed));
  std::vector<uint8_t> after = ReadFile(term::PhoneBookFileName);
  ASSERT_EQ(after.size(), bytes.size());
  const term::PhoneRecord r = term::EncodePhoneEntry(changed);
  // Record 100 starts at 99 × 98 = 9702; everything outside those 98 bytes must be unchanged.
  std::copy(r.begin(), r.end(), bytes.begin() + 99 * 98);
  EXPECT_EQ(after, bytes);
}

TEST_F(PhoneBookFile, WritingOneRecordLeavesTheOthersByteIdentical) {
  // Records with bytes after their lengths that the program never wrote itself.
  std::vector<uint8_t> bytes(100 * 98);
  // Fills every byte with varied values so that any record rewritten from decoded fields would
  // lose the bytes after its lengths.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  for (size_t n = 0; n < 100; ++n) {
    // Length 2 at every field offset leaves the remaining bytes of each field holding those
    // values.
    for (size_t offset : {0u, 31u, 57u, 66u, 82u}) bytes[n * 98 + offset] = 2;
  }
  WriteFile(term::PhoneBookFileName, bytes);
  term::LoadPhoneBookFile();
  ASSERT_TRUE(term::WritePhoneEntry(42, HandEntry()));
  std::vector<uint8_t> expected = bytes;
  const std::vector<uint8_t> hand = HandRecord();
  // Only record 42's bytes, at 41 × 98 = 4018, may differ from the original.
  std::copy(hand.begin(), hand.end(), expected.begin() + 41 * 98);
  EXPECT_EQ(ReadFile(term::PhoneBookFileName), expected);
}

TEST_F(PhoneBookFile, AFileThatCannotBeReadIsNeverReplaced) {
  // Something is there that cannot be read as records: it is left alone.
  fs::create_directory(term::PhoneBookFileName);
  WriteFile(term::PhoneBookFileName + "/keep", HandRecord());
  term::LoadPhoneBookFile();
  EXPECT_EQ(term::PhoneBookCount, 0);
  EXPECT_TRUE(fs::is_directory(term::PhoneBookFileName));
  EXPECT_EQ(ReadFile(term::PhoneBookFileName + "/keep"), HandRecord());
}

TEST_F(PhoneBookFile, DemonstrationBookHasTheBoardEntry) {
  // Runs the script named by DEMO_PHONE_BOOK_PATH with the book's path as its argument; the file
  // it makes must load as 100 records with mode 0600.
  const std::string command =
      std::string("bash '") + DEMO_PHONE_BOOK_PATH + "' '" + term::PhoneBookFileName + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  term::LoadPhoneBookFile();
  EXPECT_EQ(term::PhoneBookCount, 100);
  EXPECT_EQ(term::PhoneBookEntry(1),
            (term::PhoneEntry{"Ovintrel Demo Board", "demo", "", "secret", "guest"}));
  EXPECT_EQ(term::PhoneBookEntry(2), term::PhoneEntry{});
  struct stat st {};
  ASSERT_EQ(stat(term::PhoneBookFileName.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PhoneBookFile, NoFileNoWrite) {
  // SetUp creates no file and nothing is loaded, so the book is not writable and a write neither
  // succeeds nor creates the file.
  EXPECT_FALSE(term::PhoneBookWritable());
  EXPECT_FALSE(term::WritePhoneEntry(1, HandEntry()));
  EXPECT_FALSE(fs::exists(term::PhoneBookFileName));
}

}  // namespace
