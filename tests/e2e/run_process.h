// Runs a program with arguments, standard input and a working directory, and
// collects its output and exit status.
#pragma once
#include <string>
#include <vector>

struct ProcessResult {
  std::string out;
  std::string err;
  int exitCode = -1;  // -1: killed by a signal or the timeout
  int signal = 0;
  bool timedOut = false;
};

ProcessResult runProcess(const std::string& binary, const std::vector<std::string>& args,
                         const std::string& input, const std::string& workDir, double timeoutSec,
                         const std::vector<std::string>& extraEnv = {});
