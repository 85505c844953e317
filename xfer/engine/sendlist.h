// The send list: the text of file names and patterns that a batch send starts from,
// how list files and wildcard arguments become entries of it, the SendList iterator
// that walks it one file at a time (expanding patterns again, optionally descending
// into subdirectories), file dates, and closing a received file with its time stamp.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace xfer {

struct TransferState;

// Names that could not be put on the list, each with the reason ("a.txt: no such
// file"), for the user to see.
using Problems = std::vector<std::string>;

// Appends one file to a send-list text, followed by one blank. A name that holds a
// list separator, a wildcard or a double quote is written in double quotes (a quote
// inside doubled); a quoted entry stands for that one file exactly as spelled.
void AppendListEntry(std::string& list, const std::string& name);
// The first entry of a send-list text, as it stands there (quotes included).
std::string FirstListEntry(const std::string& list);

// Appends to a send-list text (each entry followed by one blank), and tells what
// could not be added. A list file line that names a readable file is that file,
// separators and all; any other line is split at the separators and each piece that
// names a readable file is added.
void AddListFile(std::string& list, const std::string& path, Problems* problems = nullptr);
// Every regular file that matches; "*" or "?" in the pattern. A pattern that matches
// nothing is a problem.
void ExpandWildcard(std::string& list, const std::string& pattern, Problems* problems = nullptr);

class SendList {
 public:
  // Advances to the next file; 1 with the fields below filled, 0 at the end.
  int32_t NextFile();

  std::string name;  // directory part of the entry + the name found on disk, as spelled there
  int64_t size = 0;
  int64_t time = 0;  // local date and time taken as UTC seconds since 1970; 0 before 1970
  int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;

 private:
  friend SendList* OpenSendList(const char* text, int32_t recurse);
  // One directory being walked: its matching names and its subdirectories, each a
  // snapshot taken when the search starts, with the position reached in each.
  struct Level {
    std::vector<std::string> files;
    size_t nextFile = 0;
    std::vector<std::string> dirs;
    size_t nextDir = 0;
    size_t prefixLength = 0;  // length of dirPrefix_ before entering the subdirectory
  };
  bool TakeEntry();
  void StartFileSearch();
  bool ContinueFileSearch();
  void StartDirectorySearch();
  bool FillFields(const std::string& found);

  const char* listPos_ = nullptr;  // the text is not copied and must outlive the list
  std::string dirPrefix_;
  std::string pattern_;
  bool literal_ = false;  // the entry was quoted: a name, never a pattern
  int32_t state_ = 0;
  int32_t depth_ = 0;
  int32_t recurse_ = 0;
  std::vector<Level> levels_;  // one per depth, level 0 being the entry's directory
};

SendList* OpenSendList(const char* text, int32_t recurse);  // null when out of memory
int32_t Destroy(SendList* list);

int32_t JulianDay(int32_t year, int32_t month, int32_t day);
void CalendarDate(int32_t julianDay, int32_t& year, int32_t& month, int32_t& day);
int64_t UnixSeconds(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                    int32_t second);

// ZMODEM carries a file's time as true seconds since 1970 UTC, while the send list
// and CloseAndStampFile count a local date and time as if it were UTC. These two
// convert at the line. A value of 0 or less (no time, or before 1970) passes
// unchanged; a local time the system cannot place gives 0, and a line time it cannot
// break down (or beyond the year 9999) gives -1, so that the file keeps its own time.
int64_t WireTimeFromLocalSeconds(int64_t localAsUtc);
int64_t LocalSecondsFromWireTime(int64_t epoch);

// Flushes and closes the state's file, stamping it with `fileTime` (when not -1) as a
// local date and time; 0 when there is no open file.
int32_t CloseAndStampFile(TransferState& state);

}  // namespace xfer
