// The send list: building its text from list files and wildcard arguments, walking it
// one file at a time (optionally down into subdirectories), file dates, and closing a
// received file with the sender's date and time.
#include "xfer/engine/sendlist.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "platform/clock.h"
#include "platform/files.h"
#include "xfer/engine/transfer.h"

namespace xfer {
namespace {

constexpr int32_t kMaxDepth = 9;          // levels below the entry's own directory
constexpr int32_t kJulian1970 = 2440588;  // Julian day number of 1970-01-01

// 9999-12-31 23:59:59: the last second a time stamp is believed for.
constexpr int64_t kLastWireSecond = 253402300799;

bool IsListSeparator(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ';';
}

// Takes one entry at `pos` (which stands on its first character) and moves `pos`
// past it. A quoted entry ends at its closing quote, a doubled quote inside standing
// for one; true when the entry was quoted.
bool TakeListEntry(const char*& pos, std::string& entry) {
  entry.clear();
  if (*pos != '"') {
    while (*pos && !IsListSeparator(*pos)) entry += *pos++;
    return false;
  }
  ++pos;
  while (*pos) {
    if (*pos == '"' && pos[1] == '"') {
      entry += '"';
      pos += 2;
    } else if (*pos == '"') {
      ++pos;
      break;
    } else {
      entry += *pos++;
    }
  }
  return true;
}

// Position just after the last "/" or "\" (0 when there is none). A drive letter
// with its colon means nothing on this system, so a colon is part of the name.
size_t NameStart(const std::string& path) {
  size_t pos = path.find_last_of("/\\");
  return pos == std::string::npos ? 0 : pos + 1;
}

// Names that a directory search offers: names beginning with "." are hidden, unless
// the pattern itself asks for them by beginning with ".".
bool Visible(const std::string& name, const std::string& pattern) {
  return name.empty() || name[0] != '.' || (!pattern.empty() && pattern[0] == '.');
}

// Reads one line of any length; false at the end of the file. The line end ("\n" or
// "\r\n") is removed.
bool ReadLine(std::FILE* file, std::string& line) {
  line.clear();
  int c;
  bool any = false;
  while ((c = std::fgetc(file)) != EOF) {
    any = true;
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

// The local date and time that seconds counted as if UTC stand for.
platform::LocalTime LocalFields(int64_t localAsUtc) {
  int32_t y, mo, d;
  CalendarDate(static_cast<int32_t>(localAsUtc / 86400) + kJulian1970, y, mo, d);
  int32_t seconds = static_cast<int32_t>(localAsUtc % 86400);
  return platform::LocalTime{y, mo, d, seconds / 3600, seconds % 3600 / 60, seconds % 60};
}

}  // namespace

void AppendListEntry(std::string& list, const std::string& name) {
  bool quote = name.empty() || platform::HasWildcard(name);
  for (char c : name) quote = quote || IsListSeparator(c) || c == '"';
  if (!quote) {
    list += name + " ";
    return;
  }
  list += '"';
  for (char c : name) {
    list += c;
    if (c == '"') list += '"';
  }
  list += "\" ";
}

std::string FirstListEntry(const std::string& list) {
  const char* pos = list.c_str();
  while (*pos && IsListSeparator(*pos)) ++pos;
  const char* begin = pos;
  std::string ignored;
  (void)TakeListEntry(pos, ignored);
  return std::string(begin, pos);
}

void AddListFile(std::string& list, const std::string& path, Problems* problems) {
  std::FILE* file = platform::OpenFile(path, "r");
  if (!file) {
    if (problems) problems->push_back("@" + path + ": " + std::strerror(errno));
    return;
  }
  std::string line;
  while (ReadLine(file, line)) {
    if (line.find_first_not_of(" \t,;") == std::string::npos) continue;
    if (platform::IsReadableFile(line)) {
      AppendListEntry(list, line);
      continue;
    }
    const char* pos = line.c_str();
    for (;;) {
      while (*pos && IsListSeparator(*pos)) ++pos;
      if (!*pos) break;
      std::string piece;
      (void)TakeListEntry(pos, piece);
      std::string why = platform::UnreadableReason(piece);
      if (why.empty()) {
        AppendListEntry(list, piece);
      } else if (problems) {
        problems->push_back(piece + ": " + why);
      }
    }
  }
  std::fclose(file);
}

void ExpandWildcard(std::string& list, const std::string& pattern, Problems* problems) {
  size_t start = NameStart(pattern);
  std::string prefix = pattern.substr(0, start);
  std::string namePart = pattern.substr(start);
  int matched = 0;
  if (!namePart.empty()) {
    for (const platform::DirEntry& entry : platform::ListDirectory(prefix)) {
      if (entry.isDirectory || !Visible(entry.name, namePart)) continue;
      if (!platform::WildcardMatch(namePart, entry.name)) continue;
      auto info = platform::StatPath(prefix + entry.name);
      if (!info || !info->isRegular) continue;
      AppendListEntry(list, prefix + entry.name);
      ++matched;
    }
  }
  if (matched == 0 && problems) problems->push_back(pattern + ": no file matches");
}

SendList* OpenSendList(const char* text, int32_t recurse) {
  auto* list = new (std::nothrow) SendList();
  if (!list) return nullptr;
  list->listPos_ = text ? text : "";
  list->recurse_ = recurse;
  return list;
}

int32_t Destroy(SendList* list) {
  delete list;
  return 0;
}

// Takes the next entry of the text and splits it into directory and pattern. An
// entry that names only a directory (it ends in a separator) has no pattern and is
// passed over; false when the text is exhausted.
bool SendList::TakeEntry() {
  for (;;) {
    while (*listPos_ && IsListSeparator(*listPos_)) ++listPos_;
    if (!*listPos_) return false;
    std::string entry;
    literal_ = TakeListEntry(listPos_, entry);
    size_t start = NameStart(entry);
    dirPrefix_ = entry.substr(0, start);
    pattern_ = entry.substr(start);
    if (!pattern_.empty()) return true;
  }
}

void SendList::StartFileSearch() {
  if (levels_.size() <= static_cast<size_t>(depth_)) levels_.resize(depth_ + 1);
  Level& level = levels_[depth_];
  level.files.clear();
  level.nextFile = 0;
  if (literal_ || !platform::HasWildcard(pattern_)) {
    // A plain name is the file that exists as spelled. Only a name that matches
    // nothing as spelled is looked up without regard to case, and then it gives
    // the one file the lookup finds, never a second one of another case.
    std::string found = platform::ResolvePath(dirPrefix_ + pattern_);
    found.erase(0, NameStart(found));
    if (!found.empty()) level.files.push_back(found);
    return;
  }
  for (const platform::DirEntry& entry : platform::ListDirectory(dirPrefix_)) {
    if (!entry.isDirectory && Visible(entry.name, pattern_) &&
        platform::WildcardMatch(pattern_, entry.name))
      level.files.push_back(entry.name);
  }
}

// The next name of the search that is a regular file; its fields are filled.
bool SendList::ContinueFileSearch() {
  Level& level = levels_[depth_];
  while (level.nextFile < level.files.size()) {
    if (FillFields(level.files[level.nextFile++])) return true;
  }
  return false;
}

void SendList::StartDirectorySearch() {
  Level& level = levels_[depth_];
  level.dirs.clear();
  level.nextDir = 0;
  for (const platform::DirEntry& entry : platform::ListDirectory(dirPrefix_)) {
    if (entry.isDirectory && entry.name[0] != '.') level.dirs.push_back(entry.name);
  }
}

// The walk of the Part's seven states: 0 take an entry, 1/2 start/continue the file
// search, 3/4 start/continue the directory search, 5 enter a subdirectory, 6 leave a
// level. Files of a directory come first, then each subdirectory, depth first.
int32_t SendList::NextFile() {
  for (;;) {
    switch (state_) {
      case 0:
        if (!TakeEntry()) return 0;
        depth_ = 0;
        state_ = 1;
        break;
      case 1: StartFileSearch(); [[fallthrough]];
      case 2:
        if (ContinueFileSearch()) {
          state_ = 2;
          return 1;
        }
        state_ = 3;
        break;
      case 3:
        if (!recurse_ || depth_ >= kMaxDepth) {
          state_ = 6;
          break;
        }
        StartDirectorySearch();
        [[fallthrough]];
      case 4: state_ = levels_[depth_].nextDir < levels_[depth_].dirs.size() ? 5 : 6; break;
      case 5: {
        Level& level = levels_[depth_];
        level.prefixLength = dirPrefix_.size();
        dirPrefix_ += level.dirs[level.nextDir++] + "/";
        ++depth_;
        state_ = 1;
        break;
      }
      default:  // 6
        if (depth_ == 0) {
          state_ = 0;
          break;
        }
        --depth_;
        dirPrefix_.resize(levels_[depth_].prefixLength);
        state_ = 4;
        break;
    }
  }
}

bool SendList::FillFields(const std::string& found) {
  std::string path = dirPrefix_ + found;
  auto info = platform::StatPath(path);
  if (!info || !info->isRegular) return false;
  // The path as it is on disk (a directory typed in another case is spelled as
  // found), so that the log names a file that can be opened by that name.
  name = platform::ResolvePath(path);
  size = info->size;
  platform::LocalTime lt = platform::LocalFromTime(info->modified);
  year = lt.year;
  month = lt.month;
  day = lt.day;
  hour = lt.hour;
  minute = lt.minute;
  second = lt.second;
  time = UnixSeconds(year, month, day, hour, minute, second);
  return true;
}

// Fliegel and Van Flandern's integer formula; divisions truncate toward zero.
int32_t JulianDay(int32_t year, int32_t month, int32_t day) {
  int32_t a = (month - 14) / 12;
  return day - 32075 + 1461 * (year + 4800 + a) / 4 + 367 * (month - 2 - a * 12) / 12 -
         3 * ((year + 4900 + a) / 100) / 4;
}

void CalendarDate(int32_t julianDay, int32_t& year, int32_t& month, int32_t& day) {
  int32_t l = julianDay + 68569;
  int32_t n = 4 * l / 146097;
  l = l - (146097 * n + 3) / 4;
  int32_t i = 4000 * (l + 1) / 1461001;
  l = l - 1461 * i / 4 + 31;
  int32_t j = 80 * l / 2447;
  day = l - 2447 * j / 80;
  l = j / 11;
  month = j + 2 - 12 * l;
  year = 100 * (n - 49) + i + l;
}

int64_t UnixSeconds(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                    int32_t second) {
  int32_t jd = JulianDay(year, month, day);
  if (jd < kJulian1970) return 0;
  return static_cast<int64_t>(jd - kJulian1970) * 86400 + hour * 3600 + minute * 60 + second;
}

int64_t WireTimeFromLocalSeconds(int64_t localAsUtc) {
  if (localAsUtc <= 0) return localAsUtc;
  if (localAsUtc > kLastWireSecond) return 0;
  platform::LocalTime when = LocalFields(localAsUtc);
  std::time_t epoch = platform::TimeFromLocal(when);
  return epoch < 0 ? 0 : static_cast<int64_t>(epoch);
}

int64_t LocalSecondsFromWireTime(int64_t epoch) {
  if (epoch <= 0) return epoch;
  if (epoch > kLastWireSecond) return -1;
  const platform::LocalTime t = platform::LocalFromTime(static_cast<std::time_t>(epoch));
  return UnixSeconds(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// The sender's local date and time travel as seconds counted as if they were UTC;
// they are turned back into that local date and time and set as the file's
// last-write time. A file whose time cannot be set keeps its own.
int32_t CloseAndStampFile(TransferState& state) {
  if (!state.file) return 0;
  std::fflush(state.file);
  if (state.fileTime >= 0) {
    platform::SetModifiedTime(fileno(state.file), LocalFields(state.fileTime));
  }
  int32_t result = std::fclose(state.file);
  state.file = nullptr;
  return result;
}

}  // namespace xfer
