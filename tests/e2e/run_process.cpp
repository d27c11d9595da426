/*
 * Starts a program with pipes on its three standard streams and returns its output, exit status or
 * signal, and peak memory. A single poll loop feeds the input and drains both outputs together, so
 * neither side can block the other on a full pipe. The same loop sends SIGINT when asked and holds
 * back further input until standard error shows the interrupt was taken. One deadline covers the
 * loop and the wait for the child's end.
 */
#include "run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

extern char** environ;

static double nowSec() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

static size_t countInterrupted(const std::string& err) {
  size_t n = 0;
  for (size_t p = err.find("interrupted\n"); p != std::string::npos; p = err.find("interrupted\n", p + 1)) n++;
  return n;
}

// Each entry of afterInterrupts is input sent after one acknowledged SIGINT; an empty list means
// no signal is sent. On a timeout the output read so far is returned with timedOut set, and the
// exit code, signal and peak stay at their defaults.
ProcessResult runProcess(const std::string& binary, const std::vector<std::string>& args,
                         const std::string& input, const std::string& workDir, double timeoutSec,
                         const std::vector<std::string>& extraEnv,
                         const std::vector<std::string>& afterInterrupts, double startSec) {
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe(inPipe) || pipe(outPipe) || pipe(errPipe)) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    // A child still holding the write end of its own input pipe would never see end of file there.
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
    if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(126);
    for (const std::string& e : extraEnv) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  // The parent's copies must go too: while outPipe[1] or errPipe[1] is open here, the reads below
  // never reach end of file.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  signal(SIGPIPE, SIG_IGN);
  fcntl(inPipe[1], F_SETFL, O_NONBLOCK);

  ProcessResult result;
  std::string pending = input;
  size_t written = 0;
  size_t stage = 0;           // interrupts acknowledged so far
  double signalAt = -1;       // when to send the next SIGINT; -1 none due
  int inFd = inPipe[1];
  auto inputDone = [&] { return written == pending.size(); };
  if (inputDone() && afterInterrupts.empty()) {
    close(inFd);
    inFd = -1;
  }
  int outFd = outPipe[0], errFd = errPipe[0];
  double started = nowSec();
  double deadline = started + timeoutSec;
  while (outFd >= 0 || errFd >= 0) {
    // Due 0.3 s after the input is written, but not before startSec: input done at 0.1 s with
    // startSec 2 gives 2 s.
    if (stage < afterInterrupts.size() && inputDone() && signalAt < 0)
      signalAt = std::max(nowSec() + 0.3, started + startSec);
    if (signalAt >= 0 && nowSec() >= signalAt) {
      kill(pid, SIGINT);
      // Sent again each second until the acknowledgement below resets signalAt.
      signalAt = nowSec() + 1.0;
    }
    pollfd fds[3];
    int n = 0;
    if (inFd >= 0 && !inputDone()) fds[n++] = {inFd, POLLOUT, 0};
    if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
    double left = deadline - nowSec();
    if (left <= 0) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    if (signalAt >= 0 && signalAt - nowSec() < left) left = signalAt - nowSec();
    // The added millisecond keeps a remainder such as 0.4 ms from becoming a zero timeout and a
    // busy loop.
    poll(fds, static_cast<nfds_t>(n), static_cast<int>(left * 1000) + 1);
    for (int i = 0; i < n; i++) {
      if (!fds[i].revents) continue;
      char buf[65536];
      if (fds[i].fd == inFd) {
        ssize_t w = write(inFd, pending.data() + written, pending.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 || (inputDone() && stage == afterInterrupts.size())) {
          close(inFd);
          inFd = -1;
        }
      } else {
        ssize_t r = read(fds[i].fd, buf, sizeof buf);
        std::string& sink = fds[i].fd == outFd ? result.out : result.err;
        if (r > 0) {
          sink.append(buf, static_cast<size_t>(r));
        } else {
          close(fds[i].fd);
          (fds[i].fd == outFd ? outFd : errFd) = -1;
        }
      }
    }
    // With stage 0, the first "interrupted" line releases afterInterrupts[0]; the next signal
    // waits until that text is written.
    if (stage < afterInterrupts.size() && countInterrupted(result.err) > stage) {
      pending += afterInterrupts[stage++];
      signalAt = -1;
      if (inFd >= 0 && inputDone() && stage == afterInterrupts.size()) {
        close(inFd);
        inFd = -1;
      }
    }
  }
  if (inFd >= 0) close(inFd);
  if (outFd >= 0) close(outFd);
  if (errFd >= 0) close(errFd);
  int status = 0;
  if (result.timedOut) {
    waitpid(pid, &status, 0);
    return result;
  }
  rusage usage{};
  // Closed outputs don't prove that the child has ended, so this polls instead of blocking past
  // the deadline.
  while (wait4(pid, &status, WNOHANG, &usage) == 0) {
    if (nowSec() > deadline) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return result;
    }
    usleep(1000);
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.peakKb = usage.ru_maxrss;
  return result;
}
