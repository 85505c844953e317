// Files and names: separators, case-insensitive lookup, DOS wildcards, time stamps.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <unordered_map>

namespace platform {
namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// Names of one directory by their lower-case form, each mapped to the smallest
// spelling in byte order, so the choice does not depend on the order the file system
// lists them in.
struct NoCaseListing {
  dev_t device = 0;
  ino_t inode = 0;
  timespec modified{};
  timespec changed{};
  std::unordered_map<std::string, std::string> byLower;
};

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Listings are kept per directory, so that resolving several names in a large
// directory (upper-cased names under /tmp, say) reads it once. A kept listing is used
// only while the directory's identity and its modification and change times are
// unchanged, and only directories that had not changed for a second when they were
// read are kept: the file system stamps changes with a coarse clock, so a change
// right after a read of a recently changed directory could carry the very same time.
// The change time cannot be set back, so a directory re-created or re-stamped since
// is read afresh.
std::unordered_map<std::string, NoCaseListing>& ListingCache() {
  // Never destroyed: taking apart a listing of thousands of names at exit is work
  // for nothing.
  static auto* cache = new std::unordered_map<std::string, NoCaseListing>;
  return *cache;
}

// The entry of `dir` whose name equals `component` without regard to case. When
// several differ only in case, the smallest in byte order wins.
std::optional<std::string> FindNoCase(const std::string& dir, const std::string& component) {
  const std::string path = dir.empty() ? "." : dir;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  auto& cache = ListingCache();
  auto kept = cache.find(path);
  const bool current =
      kept != cache.end() && kept->second.device == st.st_dev && kept->second.inode == st.st_ino &&
      SameTime(kept->second.modified, st.st_mtim) && SameTime(kept->second.changed, st.st_ctim);
  NoCaseListing fresh{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim, {}};
  const NoCaseListing* listing = current ? &kept->second : &fresh;
  if (!current) {
    if (kept != cache.end()) cache.erase(kept);
    DIR* d = opendir(path.c_str());
    if (!d) return std::nullopt;
    while (dirent* e = readdir(d)) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      auto [it, added] = fresh.byLower.try_emplace(ToLowerAscii(name), name);
      if (!added && name < it->second) it->second = std::string(name);
    }
    closedir(d);
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec - st.st_mtim.tv_sec > 1 && now.tv_sec - st.st_ctim.tv_sec > 1) {
      if (cache.size() >= 16) cache.clear();
      listing = &cache.emplace(path, std::move(fresh)).first->second;
    }
  }
  auto found = listing->byLower.find(ToLowerAscii(component));
  if (found == listing->byLower.end()) return std::nullopt;
  return found->second;
}

// Splits a "/"-separated path into its components; empty components (doubled or
// trailing separators) are dropped, a leading "/" is reported separately.
std::vector<std::string> SplitComponents(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Case-insensitive match of the whole name against the pattern. On a mismatch after
// a "*", the "*" takes one more character and matching resumes there; only the last
// "*" needs remembering, so the cost stays proportional to pattern times name.
bool MatchNoCase(std::string_view pat, std::string_view name) {
  size_t p = 0, n = 0;
  size_t starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pat.size() && pat[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pat.size() && (pat[p] == '?' || LowerAscii(pat[p]) == LowerAscii(name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

}  // namespace

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

std::string NormalizeSeparators(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// Walks the path one component at a time. A component that exists as spelled is
// kept; otherwise the first case-insensitive match in its directory is used. Once a
// component has no match at all, it and the rest are kept as spelled, so a new file
// in an existing directory of different case lands in that directory.
std::string ResolvePath(std::string_view name) {
  std::string path = NormalizeSeparators(name);
  if (path.empty() || Exists(path)) return path;
  bool absolute = path[0] == '/';
  bool trailing = path.size() > 1 && path.back() == '/';
  std::vector<std::string> parts = SplitComponents(path);
  std::string out = absolute ? "/" : "";
  bool resolving = true;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string candidate = out + parts[i];
    if (resolving && parts[i] != "." && parts[i] != ".." && !Exists(candidate)) {
      if (auto found = FindNoCase(out, parts[i])) {
        candidate = out + *found;
      } else {
        resolving = false;
      }
    }
    out = candidate;
    if (i + 1 < parts.size()) out += '/';
  }
  if (trailing) out += '/';
  return out;
}

std::optional<FileInfo> StatPath(std::string_view name) {
  struct stat st {};
  if (stat(ResolvePath(name).c_str(), &st) != 0) return std::nullopt;
  FileInfo info;
  info.size = st.st_size;
  info.modified = st.st_mtime;
  info.isDirectory = S_ISDIR(st.st_mode);
  info.isRegular = S_ISREG(st.st_mode);
  return info;
}

bool PathExists(std::string_view name) { return StatPath(name).has_value(); }

bool IsReadableFile(std::string_view name) { return UnreadableReason(name).empty(); }

std::string UnreadableReason(std::string_view name) {
  const std::string path = ResolvePath(name);
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? "no such file" : std::strerror(errno);
  }
  if (S_ISDIR(st.st_mode)) return "is a directory";
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  close(fd);
  return "";
}

std::FILE* OpenFile(std::string_view name, const char* mode) {
  return std::fopen(ResolvePath(name).c_str(), mode);
}

namespace {
bool StampTimes(const LocalTime& when, timespec times[2]) {
  std::time_t t = TimeFromLocal(when);
  if (t == static_cast<std::time_t>(-1)) {
    errno = EINVAL;
    return false;
  }
  times[0] = timespec{t, 0};
  times[1] = timespec{t, 0};
  return true;
}
}  // namespace

bool SetModifiedTime(std::string_view name, const LocalTime& when) {
  timespec times[2];
  if (!StampTimes(when, times)) return false;
  return utimensat(AT_FDCWD, ResolvePath(name).c_str(), times, 0) == 0;
}

bool SetModifiedTime(int fd, const LocalTime& when) {
  timespec times[2];
  if (!StampTimes(when, times)) return false;
  return futimens(fd, times) == 0;
}

// "*" matches any run of characters and "?" any one character. As on DOS, a pattern
// ending in ".*" also matches the name without an extension, so "*.*" matches every
// name and "README.*" matches "README".
bool WildcardMatch(std::string_view pattern, std::string_view name) {
  if (MatchNoCase(pattern, name)) return true;
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*") {
    return MatchNoCase(pattern.substr(0, pattern.size() - 2), name);
  }
  return false;
}

bool HasWildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

std::vector<DirEntry> ListDirectory(std::string_view dir) {
  std::vector<DirEntry> entries;
  std::string path = dir.empty() ? std::string(".") : ResolvePath(dir);
  DIR* d = opendir(path.c_str());
  if (!d) return entries;
  while (dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    DirEntry entry{std::string(name), false};
    if (e->d_type == DT_DIR) {
      entry.isDirectory = true;
    } else if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      // Follow links and ask when the file system does not say.
      struct stat st {};
      std::string full = path + "/" + entry.name;
      entry.isDirectory = stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back(std::move(entry));
  }
  closedir(d);
  return entries;
}

std::string ToUpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = UpperAscii(c);
  return out;
}

std::string ToLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

}  // namespace platform
