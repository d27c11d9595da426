// End-to-end cases: the real binary run with arguments and standard input,
// its standard output, standard error and exit code compared with case files.
//
// A case file (tests/e2e/cases/*.case) holds one or more cases:
//   === name                 starts a case
//   --- args                 one argument per line ("@TESTS@" is the tests folder)
//   --- stdin [noeol]        standard input
//   --- sigint [noeol]       a SIGINT once the input so far is written (repeated
//                            until stderr gains an "interrupted" line), then this
//                            text as further input; a case may have several
//   --- stdout [noeol]       expected standard output, compared exactly (empty if absent)
//   --- stderr [noeol]       expected standard error, compared only when present
//   --- file NAME [noeol]    a file written into the case's working directory
//   --- exit N               expected exit code (0 if absent)
//   --- timeout SECONDS      (10 if absent)
//   --- env NAME=VALUE       sets an environment variable for the run (may repeat)
//   --- linux-only           not run against the Windows build under Wine: the case
//                            cancels a read from a pipe, which Wine cannot do, or
//                            needs HOME, which Wine does not pass on, or uses what
//                            only the Linux build has (the serve mode)
// "noeol" drops the line feed after the last line of the section. Lines of a
// section run up to the next line that begins with "--- " or "=== ".
//
// Programs (tests/programs/NAME.c with NAME.out, optional NAME.in) run in every
// code mode of kProgramModes and must print exactly NAME.out.
//
// Built with SNAPC_RUNNER (the Windows build under Wine), every run goes
// through that program, and the corpus runs once in each codemode, 0, 2 and 3.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "run_process.h"

namespace {

struct Case {
  std::string name;
  std::string source;  // file it came from, for failure messages
  std::vector<std::string> args;
  std::string input;
  std::vector<std::string> afterInterrupts;
  std::string out;
  std::string err;
  bool checkErr = false;
  int exitCode = 0;
  double timeout = 10;
  bool linuxOnly = false;
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> env;
};

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool fileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> listDir(const std::string& dir, const std::string& suffix) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
        names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
  return s;
}

std::string testName(const std::string& raw) {
  std::string n;
  for (char c : raw) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return n;
}

std::vector<Case> parseCaseFile(const std::string& path, const std::string& stem) {
  std::vector<Case> cases;
  std::istringstream in(readFile(path));
  std::string line;
  std::string* section = nullptr;
  bool noeol = false;
  std::string argsText;
  bool inArgs = false;
  auto finishSection = [&]() {
    if (section && noeol && !section->empty() && section->back() == '\n') section->pop_back();
    if (inArgs && !cases.empty()) {
      std::istringstream a(argsText);
      std::string arg;
      while (std::getline(a, arg)) cases.back().args.push_back(replaceAll(arg, "@TESTS@", SNAPC_TESTS_DIR));
    }
    section = nullptr;
    noeol = false;
    inArgs = false;
    argsText.clear();
  };
  while (std::getline(in, line)) {
    if (line.rfind("=== ", 0) == 0) {
      finishSection();
      cases.push_back({});
      cases.back().name = stem + "_" + testName(line.substr(4));
      cases.back().source = path;
      continue;
    }
    if (line.rfind("--- ", 0) == 0 && !cases.empty()) {
      finishSection();
      Case& c = cases.back();
      std::istringstream words(line.substr(4));
      std::string kind, arg;
      words >> kind;
      std::vector<std::string> rest;
      while (words >> arg) rest.push_back(arg);
      noeol = std::find(rest.begin(), rest.end(), "noeol") != rest.end();
      if (kind == "args") {
        inArgs = true;
        section = &argsText;
      } else if (kind == "stdin") {
        section = &c.input;
      } else if (kind == "sigint") {
        c.afterInterrupts.emplace_back();
        section = &c.afterInterrupts.back();
      } else if (kind == "stdout") {
        section = &c.out;
      } else if (kind == "stderr") {
        section = &c.err;
        c.checkErr = true;
      } else if (kind == "file" && !rest.empty()) {
        std::string name = line.substr(9);  // after "--- file ": the name may hold blanks
        if (noeol) name.resize(name.size() - 6);
        c.files.push_back({name, ""});
        section = &c.files.back().second;
      } else if (kind == "exit" && !rest.empty()) {
        c.exitCode = std::stoi(rest[0]);
      } else if (kind == "env" && !rest.empty()) {
        c.env.push_back(rest[0]);
      } else if (kind == "timeout" && !rest.empty()) {
        c.timeout = std::stod(rest[0]);
      } else if (kind == "linux-only") {
        c.linuxOnly = true;
      } else {
        ADD_FAILURE() << path << ": unknown section line: " << line;
      }
      continue;
    }
    if (section) *section += line + "\n";
  }
  finishSection();
  return cases;
}

std::vector<Case> loadCases() {
  std::vector<Case> all;
  std::string dir = std::string(SNAPC_TESTS_DIR) + "/e2e/cases";
  for (const std::string& f : listDir(dir, ".case")) {
    for (const Case& c : parseCaseFile(dir + "/" + f, testName(f.substr(0, f.size() - 5)))) {
#ifdef SNAPC_RUNNER
      if (c.linuxOnly) continue;
#endif
      all.push_back(c);
    }
  }
  return all;
}

std::string makeWorkDir() {
  char tmpl[] = "/tmp/snapc_e2e_XXXXXX";
  return mkdtemp(tmpl) ? tmpl : "/tmp";
}

void removeWorkDir(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& f : files) unlink((dir + "/" + f.first).c_str());
  rmdir(dir.c_str());
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

#ifdef SNAPC_RUNNER
// How long Wine may take to start a program, as far as a SIGINT must wait.
constexpr double kRunnerStartSec = 3;
// On a loaded machine Wine now and then fails to start a program at all: it
// ends at once with 1 and prints nothing. No run of snapc ends that fast, so
// such a run is made once more.
constexpr double kRunnerNoStartSec = 0.025;
#endif

ProcessResult runSnapc(std::vector<std::string> args, const std::string& input, const std::string& workDir,
                       double timeoutSec, const std::vector<std::string>& env = {},
                       const std::vector<std::string>& afterInterrupts = {}) {
#ifdef SNAPC_RUNNER
  args.insert(args.begin(), SNAPC_BINARY);
  auto start = std::chrono::steady_clock::now();
  ProcessResult r = runProcess(SNAPC_RUNNER, args, input, workDir, timeoutSec, env, afterInterrupts, kRunnerStartSec);
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (r.exitCode != 1 || !r.out.empty() || !r.err.empty() || took.count() > kRunnerNoStartSec) return r;
  return runProcess(SNAPC_RUNNER, args, input, workDir, timeoutSec, env, afterInterrupts, kRunnerStartSec);
#else
  return runProcess(SNAPC_BINARY, args, input, workDir, timeoutSec, env, afterInterrupts);
#endif
}

class CaseTest : public ::testing::TestWithParam<Case> {};

TEST_P(CaseTest, Runs) {
  const Case& c = GetParam();
  std::string dir = makeWorkDir();
  for (const auto& f : c.files) std::ofstream(dir + "/" + f.first, std::ios::binary) << f.second;
  ProcessResult r = runSnapc(c.args, c.input, dir, c.timeout, c.env, c.afterInterrupts);
  removeWorkDir(dir, c.files);
  SCOPED_TRACE("case file " + c.source);
  ASSERT_FALSE(r.timedOut) << "timed out";
  EXPECT_EQ(r.signal, 0) << "killed by signal";
  EXPECT_EQ(r.out, c.out) << "standard output";
  if (c.checkErr) {
    EXPECT_EQ(r.err, c.err) << "standard error";
  }
  EXPECT_EQ(r.exitCode, c.exitCode) << "exit code; stderr: " << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, CaseTest, ::testing::ValuesIn(loadCases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// Code modes every program of the corpus runs in: a name and the arguments
// that stand before the program's file. "native" is codemode 2 (the Windows
// calling convention), "sysv" codemode 3.
struct ProgramMode {
  const char* name;
  std::vector<std::string> args;
};
const ProgramMode kProgramModes[] = {
    {"interp", {"-cmd:codemode 0;"}},
    {"native", {"-cmd:codemode 2;"}},
    {"native_optmode1", {"-cmd:optmode 1;"}},
    {"native_regvar", {"-cmd:regVar(0, i, n, a, sum, b, d, c, j);"}},
    {"native_regvar_optmode1", {"-cmd:optmode 1; regVar(0, i, n, a, sum, b, d, c, j);"}},
    {"sysv", {"-cmd:codemode 3;"}},
    {"sysv_optmode1", {"-cmd:codemode 3; optmode 1;"}},
    {"sysv_regvar", {"-cmd:codemode 3; regVar(0, i, n, a, sum, b, d, c, j);"}},
    {"sysv_regvar_optmode1", {"-cmd:codemode 3; optmode 1; regVar(0, i, n, a, sum, b, d, c, j);"}},
    {"native_optmode2", {"-cmd:optmode 2;"}},
    {"native_optmode3", {"-cmd:optmode 3;"}},
    {"native_regvar_optmode3", {"-cmd:optmode 3; regVar(0, i, n, a, sum);"}},
    {"sysv_optmode3", {"-cmd:codemode 3; optmode 3;"}},
};

// The modes of kProgramModes that run under a runner: one of each codemode that runs.
bool runsHere(const ProgramMode& m) {
#ifdef SNAPC_RUNNER
  std::string name = m.name;
  return name == "interp" || name == "native" || name == "sysv";
#else
  (void)m;
  return true;
#endif
}

struct ProgramRun {
  std::string program;  // file stem in tests/programs
  const ProgramMode* mode;
};

std::vector<ProgramRun> loadPrograms() {
  std::vector<ProgramRun> runs;
  std::string dir = std::string(SNAPC_TESTS_DIR) + "/programs";
  for (const std::string& f : listDir(dir, ".c")) {
    std::string stem = f.substr(0, f.size() - 2);
    if (!fileExists(dir + "/" + stem + ".out")) continue;
    for (const ProgramMode& m : kProgramModes)
      if (runsHere(m)) runs.push_back({stem, &m});
  }
  return runs;
}

void PrintTo(const ProgramRun& p, std::ostream* os) { *os << p.program << " (" << p.mode->name << ")"; }

class ProgramTest : public ::testing::TestWithParam<ProgramRun> {};

TEST_P(ProgramTest, PrintsExpectedOutput) {
  const ProgramRun& p = GetParam();
  std::string base = std::string(SNAPC_TESTS_DIR) + "/programs/" + p.program;
  std::vector<std::string> args = p.mode->args;
  args.push_back(base + ".c");
  std::string input = fileExists(base + ".in") ? readFile(base + ".in") : "";
  ProcessResult r = runSnapc(args, input, "", 30);
  ASSERT_FALSE(r.timedOut) << "timed out";
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.out, readFile(base + ".out"));
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramTest, ::testing::ValuesIn(loadPrograms()),
                         [](const ::testing::TestParamInfo<ProgramRun>& info) {
                           return testName(info.param.program) + "_" + info.param.mode->name;
                         });
#ifndef SNAPC_RUNNER
// The warnings are for mistakes: the corpus, the examples and the benchmark
// kernels, all written as meant, compile without one (the front end is the
// same for every code mode; under Wine this would only cost time).
TEST(WarningsTest, CorpusExamplesAndKernelsGiveNone) {
  std::string root = std::string(SNAPC_TESTS_DIR) + "/..";
  int files = 0;
  for (const char* dir : {"/tests/programs", "/examples", "/bench"}) {
    for (const std::string& f : listDir(root + dir, ".c")) {
      ProcessResult r = runProcess(SNAPC_BINARY, {"-Werror", "-asm", root + dir + "/" + f}, "", "", 30);
      EXPECT_EQ(r.err, "") << dir << "/" << f;
      EXPECT_EQ(r.exitCode, 0) << dir << "/" << f;
      files++;
    }
  }
  EXPECT_GE(files, 60);
}

// SNAPC_PERF_MAP=1: each source line's stretch of native code, in order and
// without gaps, named FILE:LINE (a loop's step goes back to its line), with
// aMain's entry first.
TEST(PerfMapTest, NamesTheCodeOfEachSourceLine) {
  TempDir dir;
  std::ofstream(dir.path + "/loop.c") << "s = 0;\nfor (i = 0; i < 5; i++) {\n  s = s + i;\n}\nprint s;\n";
  std::string script = "SNAPC_PERF_MAP=1 \"$0\" loop.c & p=$!; wait $p; cat /tmp/perf-$p.map; rm -f /tmp/perf-$p.map";
  ProcessResult r = runProcess("/bin/bash", {"-c", script, SNAPC_BINARY}, "", dir.path, 30);
  std::regex entry("([0-9a-f]+) ([0-9a-f]+) (loop\\.c:(aMain|[0-9]+))");
  std::istringstream lines(r.out);
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line, "10");
  std::vector<std::string> names;
  uint64_t next = 0;
  while (std::getline(lines, line)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, entry)) << line;
    uint64_t start = std::stoull(m[1], nullptr, 16);
    if (next) {
      EXPECT_EQ(start, next) << r.out;
    }
    next = start + std::stoull(m[2], nullptr, 16);
    names.push_back(m[3]);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"loop.c:aMain", "loop.c:1", "loop.c:2", "loop.c:3", "loop.c:2", "loop.c:5"}))
      << r.out;
  EXPECT_EQ(r.err, "");
}
#endif

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ProgramTest);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CaseTest);

}  // namespace
