// Input without end or past the size limit of a text, from every origin: the
// error comes as soon as the limit is passed, memory stays within a few times
// the limit, and the session goes on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "run_process.h"

namespace {

constexpr long kLimit = 64L << 20;  // the documented limit of a text
constexpr long kPeakKbMax = 3 * kLimit / 1024;  // what reading may hold at once, text and its copies included
const std::string kTooLarge = "text too large: more than 67108864 bytes\n";

double nowSec() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A file of `size` bytes: the text, then blanks up to the size.
void writeText(const std::string& path, const std::string& text, long size) {
  std::ofstream f(path, std::ios::binary);
  f << text << std::string(static_cast<size_t>(size) - text.size(), ' ');
}

// A FIFO at path with a writer that sends statements without a line end until
// the reader closes its end or the writer is stopped.
struct EndlessFifo {
  std::string path;
  std::atomic<bool> stop{false};
  std::thread writer;
  explicit EndlessFifo(const std::string& p) : path(p) {
    signal(SIGPIPE, SIG_IGN);  // a write after the reader has gone fails instead
    mkfifo(path.c_str(), 0600);
    writer = std::thread([this] {
      int fd = -1;
      while (!stop && (fd = open(path.c_str(), O_WRONLY | O_NONBLOCK)) < 0) usleep(1000);
      std::string text;
      for (int i = 0; i < 8192; i++) text += "x = 1;  ";
      while (!stop && fd >= 0) {
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        if (write(fd, text.data(), text.size()) < 0 && errno != EAGAIN) break;  // the reader is gone
      }
      if (fd >= 0) close(fd);
    });
  }
  ~EndlessFifo() {
    stop = true;
    writer.join();
  }
};

// snapc at the console with standard input from a file that never ends: the
// line too long is told within seconds, and after a Ctrl-C, which stops the
// skipping of its rest, the next line is read (and told) again. Memory stays
// bounded throughout.
void expectEndlessConsoleLine(const std::string& stdinPath) {
  int outPipe[2];
  ASSERT_EQ(pipe(outPipe), 0);
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(stdinPath.c_str(), O_RDONLY);
    dup2(in, 0);
    dup2(outPipe[1], 1);
    dup2(outPipe[1], 2);
    close(outPipe[0]);
    close(outPipe[1]);
    execl(SNAPC_BINARY, SNAPC_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(outPipe[1]);
  std::string out;
  auto waitFor = [&](size_t count, double timeoutSec) {
    for (double end = nowSec() + timeoutSec; nowSec() < end;) {
      size_t seen = 0;
      for (size_t at = out.find(kTooLarge); at != std::string::npos; at = out.find(kTooLarge, at + 1)) seen++;
      if (seen >= count) return true;
      pollfd p{outPipe[0], POLLIN, 0};
      char buf[4096];
      if (poll(&p, 1, 50) > 0) {
        ssize_t n = read(outPipe[0], buf, sizeof buf);
        if (n <= 0) return false;
        out.append(buf, static_cast<size_t>(n));
      }
    }
    return false;
  };
  EXPECT_TRUE(waitFor(1, 20)) << stdinPath << ": " << out;
  kill(pid, SIGINT);
  EXPECT_TRUE(waitFor(2, 20)) << stdinPath << ": the session did not go on: " << out;
  kill(pid, SIGKILL);
  int status;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  close(outPipe[0]);
  EXPECT_NE(out.find("\n>" + kTooLarge + "<console>:1:67108865: error: the text passes 67108864 bytes here\n\n>"),
            std::string::npos)
      << stdinPath << ": " << out;
  EXPECT_LT(usage.ru_maxrss, kPeakKbMax) << stdinPath;
}

TEST(InputLimits, ConsoleLineWithoutEndIsRefusedAndCtrlCStopsItsReading) {
  expectEndlessConsoleLine("/dev/zero");
  TempDir dir;
  EndlessFifo fifo(dir.path + "/fifo");
  expectEndlessConsoleLine(fifo.path);
}

// snapc with `args` and standard input from the file at path. The input is
// never in this process's memory, which a child's peak would count: what it
// shared with its parent before it became snapc.
ProcessResult runFromFile(const std::string& args, const std::string& path, const std::string& dir) {
  return runProcess("/bin/sh", {"-c", std::string("exec '") + SNAPC_BINARY + "' " + args + " < '" + path + "'"}, "", dir,
                    120);
}

// A console line of exactly the limit is a text; one byte more is refused,
// the rest of its line skipped, and the next line runs.
TEST(InputLimits, ConsoleLineOfTheLimitRunsAndOneByteMoreIsRefused) {
  TempDir dir;
  {
    std::string line = "print 1;" + std::string(static_cast<size_t>(kLimit) - 8, ' ');
    std::ofstream(dir.path + "/input", std::ios::binary) << line << "\n" << line << " print 3;\nprint 2;\n";
  }
  ProcessResult r = runFromFile("", "input", dir.path);
  EXPECT_EQ(r.out, "\n>1\n\n>" + kTooLarge + "\n>2\n\n>");
  EXPECT_EQ(r.err, "<console>:1:67108865: error: the text passes 67108864 bytes here\n");
  EXPECT_EQ(r.exitCode, 0);
}

// run FILE for a file one byte past the limit, a file of 1 GiB, a device and a
// FIFO that never end: each is refused after the limit, and the session goes on.
TEST(InputLimits, RunOfAFilePastTheLimitIsRefusedAndTheSessionGoesOn) {
  TempDir dir;
  writeText(dir.path + "/over.c", "print 1;\n", kLimit + 1);
  { std::ofstream(dir.path + "/huge.c"); }
  ASSERT_EQ(truncate((dir.path + "/huge.c").c_str(), 1L << 30), 0);
  EndlessFifo fifo(dir.path + "/fifo");
  double start = nowSec();
  ProcessResult r =
      runProcess(SNAPC_BINARY, {}, "run over.c\nrun huge.c\nrun /dev/zero\nrun fifo\nprint 2;\n", dir.path, 60);
  EXPECT_LT(nowSec() - start, 20) << "the refusals took too long";
  EXPECT_EQ(r.out, "\n>" + kTooLarge + "\n>" + kTooLarge + "\n>" + kTooLarge + "\n>" + kTooLarge + "\n>2\n\n>");
  const std::string passes = " error: the text passes 67108864 bytes here\n";
  EXPECT_EQ(r.err, "over.c:2:67108856:" + passes + "huge.c:1:67108865:" + passes + "/dev/zero:1:67108865:" + passes +
                       "fifo:1:67108865:" + passes);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_LT(r.peakKb, kPeakKbMax);
}

// In argument mode a text past the limit, from a file or from standard input,
// ends snapc with status 1; a file of exactly the limit runs.
TEST(InputLimits, ArgumentTextPastTheLimitEndsWithStatus1) {
  TempDir dir;
  writeText(dir.path + "/exact.c", "print 1;\n", kLimit);
  writeText(dir.path + "/over.c", "print 1;\n", kLimit + 1);
  ProcessResult exact = runProcess(SNAPC_BINARY, {"exact.c"}, "", dir.path, 60);
  EXPECT_EQ(exact.out, "1\n");
  EXPECT_EQ(exact.exitCode, 0);
  ProcessResult over = runProcess(SNAPC_BINARY, {"-cmd:print 7;", "over.c"}, "", dir.path, 60);
  EXPECT_EQ(over.out, "7\n" + kTooLarge);
  EXPECT_EQ(over.err, "over.c:2:67108856: error: the text passes 67108864 bytes here\n");
  EXPECT_EQ(over.exitCode, 1);
  ProcessResult zero = runFromFile("-", "/dev/zero", dir.path);
  EXPECT_EQ(zero.out, kTooLarge);
  EXPECT_EQ(zero.err, "<stdin>:1:67108865: error: the text passes 67108864 bytes here\n");
  EXPECT_EQ(zero.exitCode, 1);
  EXPECT_LT(zero.peakKb, kPeakKbMax);
}

}  // namespace
