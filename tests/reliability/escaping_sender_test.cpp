// A sender that escapes every control character (sz -e) sends 0x01-0x03 as ZDLE "A",
// "B", "C": in data that has "*" before them, the shape of a header start. After each
// ZRPOS on a noisy line, the stale rest of the old stream holds many of them; they
// must not be taken for headers, or each costs the receiver an error and the purge
// that follows drops the good frame behind it, until ten errors in a row end the
// transfer. With the skip recognising only real header starts, every error is a
// damaged subpacket or header: at most one per bit error on the line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/reliability/reliability_support.h"

namespace ovtest {
namespace {

// Random bytes with "*" before a control byte (0x01-0x03, 0x81-0x83) every 16 bytes.
std::string StarredBytes(size_t size) {
  std::string out = NoiseBytes(size, 17);
  const char after[] = {'\x01', '\x02', '\x03', '\x81', '\x82', '\x83'};
  for (size_t i = 7, k = 0; i + 1 < size; i += 16, ++k) {
    out[i] = '*';
    out[i + 1] = after[k % 6];
  }
  return out;
}

class EscapingSender : public testing::TestWithParam<int> {};

TEST_P(EscapingSender, StaleEscapedPairsCostNoErrorsOnANoisyLine) {
  RequireTool("sz");
  TempDir root;
  const std::string src = root / "src", dst = root / "dst";
  fs::create_directory(src);
  fs::create_directory(dst);
  const TestFile file = {"starred.bin", StarredBytes(400 * 1024), 1700000000};
  WriteBatch(src, {file});
  const std::string log = root / "receive.log";
  // The line stays up a moment after sz ends, as in a session that goes on: xfer
  // checks the carrier once the batch is over.
  const std::string a =
      "cd " + ShellQuote(src) + " && sz -q -e " + file.name + " 2>/dev/null; sleep 1";
  const std::string b = XferSide(src, log, {"/RZ", "/B115200", dst});
  // Errors only towards the receiver, so that every request it makes arrives.
  const LineStats s = RunLine(
      root.path(),
      {"--latency", "2", "--ber", "5e-6", "--ber-dir", "a2b", "--seed", std::to_string(GetParam())},
      a, b);
  ASSERT_TRUE(s.finished) << s;
  EXPECT_EQ(s.bExit, 0) << s;
  const std::string path = FindNoCase(dst, file.name);
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(ReadFile(path) == file.bytes);
  const std::vector<LogEntry> entries = ReadLog(log);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].letter, 'Z');
  const std::string json = ReadFile(root / "linesim.json");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(json, m, std::regex(R"re("a_to_b_bit_errors": (\d+))re")));
  const int bitErrors = std::stoi(m[1].str());
  const std::string line = Lines(log).at(0);
  ASSERT_TRUE(std::regex_search(line, m, std::regex(R"( (\d+) errors )")));
  EXPECT_LE(std::stoi(m[1].str()), bitErrors) << line << "\n" << s;
  RecordProperty("bit_errors", bitErrors);
}

INSTANTIATE_TEST_SUITE_P(Seeds, EscapingSender, testing::Values(41, 42, 43));

}  // namespace
}  // namespace ovtest
