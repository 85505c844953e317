// Pieces of the end-to-end tests: the batch of test files, running xfer and the
// lrzsz programs on a line, reading the transfer log, and finding received files.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "tests/e2e/process.h"

namespace ovtest {

// One file of the batch: its name and contents, and the time stamp it carries.
struct TestFile {
  std::string name;
  std::string bytes;
  time_t mtime;
};

// Deterministic pseudo-random bytes.
inline std::string NoiseBytes(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    out[i] = static_cast<char>(x >> 24);
  }
  return out;
}

// The batch every transfer test moves: every byte value (the ZMODEM escapes among
// them), text, exactly 8192 bytes, an empty file, and a file of several MiB.
inline std::vector<TestFile> StandardBatch() {
  std::string every;
  for (int round = 0; round < 24; ++round) {
    for (int b = 0; b < 256; ++b) every += static_cast<char>(round % 2 ? 255 - b : b);
  }
  std::string text;
  for (int line = 1; line <= 300; ++line) {
    text += "Line " + std::to_string(line) + " of the text file.";
    text += line % 3 ? "\n" : "\r\n";
  }
  return {
      {"allbytes.bin", every, 1000000000},
      {"readme.txt", text, 1234567890},
      {"exact8k.dat", NoiseBytes(8192, 7), 1500000000},
      {"empty.dat", "", 1600000000},
      {"large.bin", NoiseBytes(3 * 1024 * 1024 + 321, 11), 1700000000},
  };
}

inline void WriteBatch(const std::string& dir, const std::vector<TestFile>& files) {
  for (const TestFile& f : files) {
    WriteFile(dir + "/" + f.name, f.bytes);
    SetModifiedTime(dir + "/" + f.name, f.mtime);
  }
}

inline std::vector<std::string> Names(const std::vector<TestFile>& files) {
  std::vector<std::string> names;
  for (const TestFile& f : files) names.push_back(f.name);
  return names;
}

// The entry of `dir` whose name matches without regard to case; "" when none.
inline std::string FindNoCase(const std::string& dir, const std::string& name) {
  for (auto& e : fs::directory_iterator(dir)) {
    if (platform::EqualsNoCase(e.path().filename().string(), name)) return e.path().string();
  }
  return "";
}

// Every file of the batch arrived whole, under the sender's spelling of its name,
// with its time stamp.
inline void ExpectReceived(const std::string& dir, const std::vector<TestFile>& files) {
  for (const TestFile& f : files) {
    std::string path = FindNoCase(dir, f.name);
    ASSERT_FALSE(path.empty()) << f.name << " did not arrive";
    EXPECT_EQ(fs::path(path).filename().string(), f.name);
    std::string got = ReadFile(path);
    EXPECT_EQ(got.size(), f.bytes.size()) << f.name;
    EXPECT_TRUE(got == f.bytes) << f.name << " differs";
    EXPECT_EQ(ModifiedTime(path), f.mtime) << f.name;
  }
}

// Lines of a text file.
inline std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::stringstream in(ReadFile(path));
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The environment of every program of these tests: time stamps are compared as
// UTC, and the log goes where the test says.
inline std::vector<std::string> Environment(const std::string& logPath) {
  std::vector<std::string> env = {"TZ=UTC"};
  if (!logPath.empty()) env.push_back("KAVROLOG=" + logPath);
  return env;
}

// xfer with the line as descriptor 3, its output kept in `outputPath`.
inline pid_t StartXfer(const std::vector<std::string>& args, int lineFd, const std::string& cwd,
                       const std::string& logPath, int outputFd) {
  ChildSpec spec;
  spec.program = OV_XFER_BINARY;
  spec.argv = {"xfer"};
  for (const std::string& a : args) spec.argv.push_back(a);
  spec.argv.push_back("/P3");
  spec.cwd = cwd;
  spec.env = Environment(logPath);
  spec.fds = {{1, outputFd}, {2, outputFd}, {3, lineFd}};
  return Spawn(spec);
}

// An lrzsz program on the line as its standard input and output.
inline pid_t StartLrzsz(const std::string& tool, const std::vector<std::string>& args, int lineFd,
                        const std::string& cwd, int outputFd) {
  ChildSpec spec;
  spec.program = FindTool(tool);
  spec.argv = {tool};
  for (const std::string& a : args) spec.argv.push_back(a);
  spec.cwd = cwd;
  spec.env = Environment("");
  spec.fds = {{0, lineFd}, {1, lineFd}, {2, outputFd}};
  return Spawn(spec);
}

// A file that collects a child's output, shown when a test fails.
class OutputFile {
 public:
  OutputFile() {
    char name[] = "/tmp/ovtest-log-XXXXXX";
    fd_ = mkstemp(name);
    path_ = name;
  }
  ~OutputFile() {
    close(fd_);
    unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  std::string Text() const { return ReadFile(path_); }

 private:
  int fd_;
  std::string path_;
};

inline void RequireTool(const std::string& name) {
  ASSERT_FALSE(FindTool(name).empty()) << name << " is needed by this test (apt-get install "
                                       << (name == "tmux" ? "tmux" : "lrzsz") << ")";
}

// Collects everything written to a pseudo-terminal's slave, read from its master.
class TerminalReader {
 public:
  explicit TerminalReader(int master) : master_(master), thread_([this] { Loop(); }) {}
  ~TerminalReader() {
    stop_ = true;
    thread_.join();
  }
  std::string Text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

 private:
  void Loop() {
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
      char buf[4096];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      text_.append(buf, static_cast<size_t>(n));
    }
  }
  int master_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string text_;
  std::thread thread_;
};

// Carries bytes between two lines. The sender's direction can be held back after a
// given number of bytes, which stalls the sender in the middle of a file; and both
// lines can be hung up as soon as the receiver sends a given text.
class Relay {
 public:
  Relay(int senderSide, int receiverSide, size_t holdAfter = SIZE_MAX,
        std::string hangUpOn = std::string())
      : a_(senderSide),
        b_(receiverSide),
        holdAfter_(holdAfter),
        hangUpOn_(std::move(hangUpOn)),
        thread_([this] { Loop(); }) {}
  ~Relay() {
    stop_ = true;
    thread_.join();
  }
  bool holding() const { return holding_; }
  bool hungUp() const { return hungUp_; }
  void Release() { released_ = true; }

 private:
  void Loop() {
    while (!stop_) {
      holding_ = forwarded_ >= holdAfter_ && !released_;
      pollfd p[2] = {{a_, static_cast<short>(holding_ ? 0 : POLLIN), 0}, {b_, POLLIN, 0}};
      if (poll(p, 2, 10) <= 0) continue;
      char buf[16384];
      if (p[0].revents & POLLIN) {
        ssize_t n = read(a_, buf, sizeof buf);
        if (n > 0) {
          WriteAll(b_, buf, static_cast<size_t>(n));
          forwarded_ += static_cast<size_t>(n);
        }
      }
      if (p[1].revents & POLLIN) {
        ssize_t n = read(b_, buf, sizeof buf);
        if (n > 0) {
          fromReceiver_.append(buf, static_cast<size_t>(n));
          if (!hangUpOn_.empty() && fromReceiver_.find(hangUpOn_) != std::string::npos) {
            shutdown(a_, SHUT_RDWR);
            shutdown(b_, SHUT_RDWR);
            hungUp_ = true;
            return;
          }
          WriteAll(a_, buf, static_cast<size_t>(n));
        }
      }
    }
  }
  static void WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
      ssize_t n = write(fd, data, size);
      if (n <= 0) return;
      data += n;
      size -= static_cast<size_t>(n);
    }
  }
  int a_, b_;
  size_t holdAfter_;
  std::string hangUpOn_;
  std::string fromReceiver_;
  size_t forwarded_ = 0;
  std::atomic<bool> stop_{false}, released_{false}, holding_{false}, hungUp_{false};
  std::thread thread_;
};

inline bool WaitFor(const std::function<bool()>& condition, int limitMs) {
  for (int waited = 0; waited < limitMs; waited += 20) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

}  // namespace ovtest
