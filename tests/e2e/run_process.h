// Runs a program with arguments, standard input and a working directory, and
// collects its output and exit status; a working directory of a test's own.
#pragma once
#include <stdlib.h>

#include <string>
#include <vector>

// A working directory of a test's own, removed with its files at the end.
struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/snapc_e2e_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

struct ProcessResult {
  std::string out;
  std::string err;
  int exitCode = -1;  // -1: killed by a signal or the timeout
  int signal = 0;
  bool timedOut = false;
  long peakKb = 0;  // the most memory the process held at once (resident), in KiB
};

// After the input is written, each text of afterInterrupts is written once
// the process has taken a SIGINT: the signal is sent (again every second)
// until its standard error gains one more "interrupted" line. The first is
// sent no sooner than startSec after the start: a SIGINT before the program
// has installed its handler ends it, and under Wine that takes a while.
ProcessResult runProcess(const std::string& binary, const std::vector<std::string>& args,
                         const std::string& input, const std::string& workDir, double timeoutSec,
                         const std::vector<std::string>& extraEnv = {},
                         const std::vector<std::string>& afterInterrupts = {}, double startSec = 0);
