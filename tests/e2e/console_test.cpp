// The console as a user types at it, through a pseudo-terminal (line editing,
// history, texts over several lines, Ctrl-C and Ctrl-D), and standard output
// that cannot be written (a full device, a closed pipe).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "run_process.h"

namespace {

double nowSec() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::string makeTempDir() {
  char tmpl[] = "/tmp/snapc_console_XXXXXX";
  return mkdtemp(tmpl) ? tmpl : "/tmp";
}

void removeTree(const std::string& dir) {
  std::string cmd = "rm -rf '" + dir + "'";
  if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
}

const char kUp[] = "\033[A";
const char kTab[] = "\t";
const char kLeft[] = "\033[D";
const char kRight[] = "\033[C";
const char kHome[] = "\033[H";
const char kEnd[] = "\033[F";

// snapc on the slave side of a pseudo-terminal, with HOME in a directory of
// the test's own. Everything it writes, standard error included, is in `out`.
struct Terminal {
  pid_t pid = -1;
  int fd = -1;
  std::string out;
  size_t seen = 0;  // expect() looks from here on
  int status = 0;

  explicit Terminal(const std::string& home, const std::vector<std::string>& args = {}) {
    winsize ws{24, 80, 0, 0};
    pid = forkpty(&fd, nullptr, nullptr, &ws);
    if (pid == 0) {
      setenv("HOME", home.c_str(), 1);
      setenv("TERM", "xterm", 1);
      if (chdir(home.c_str()) != 0) _exit(126);
      std::vector<char*> argv{const_cast<char*>(SNAPC_BINARY)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(SNAPC_BINARY, argv.data());
      _exit(127);
    }
  }
  ~Terminal() {
    if (pid > 0 && waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    if (fd >= 0) close(fd);
  }

  // Reads what is there within ms; false at the end of the output.
  bool pump(int ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return true;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    out.append(buf, static_cast<size_t>(n));
    return true;
  }

  // Waits until `text` appears after what earlier calls matched.
  bool expect(const std::string& text, double timeoutSec = 10) {
    double end = nowSec() + timeoutSec;
    for (;;) {
      size_t at = out.find(text, seen);
      if (at != std::string::npos) {
        seen = at + text.size();
        return true;
      }
      if (nowSec() > end || !pump(50)) return out.find(text, seen) != std::string::npos;
    }
  }

  void type(const std::string& keys) { ASSERT_EQ(write(fd, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }

  // True once the editor has the terminal in its own mode (no line buffering):
  // keys typed before that would be taken by the terminal's line discipline.
  bool editing(double timeoutSec = 10) {
    for (double end = nowSec() + timeoutSec; nowSec() < end; pump(5)) {
      termios t;
      if (tcgetattr(fd, &t) == 0 && !(t.c_lflag & ICANON)) return true;
    }
    return false;
  }

  // Types one line once the editor shows its prompt and reads keys.
  void line(const std::string& keys, const std::string& prompt = "\n>") {
    ASSERT_TRUE(expect(prompt)) << "no prompt; output so far:\n" << out;
    ASSERT_TRUE(editing()) << "the editor did not take the terminal; output so far:\n" << out;
    type(keys);
  }

  // The exit code once the process has ended (reading its last output), -1 on a signal or timeout.
  int finish(double timeoutSec = 10) {
    double end = nowSec() + timeoutSec;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (nowSec() > end) return -1;
      pump(20);
    }
    while (pump(20)) {
      if (nowSec() > end) break;
    }
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

class ConsoleTest : public ::testing::Test {
 protected:
  std::string home = makeTempDir();
  void TearDown() override { removeTree(home); }
};

TEST_F(ConsoleTest, ArrowsHomeEndAndBackspaceEditTheLine) {
  Terminal t(home);
  // "prin 12;x": Home, four steps right, "t"; End, Backspace; then a left step
  // and "3" between "12" and ";".
  t.line(std::string("prin 12;x") + kHome + kRight + kRight + kRight + kRight + "t" + kEnd + "\x7f" + kLeft + "3\r");
  EXPECT_TRUE(t.expect("\r\n123\r\n")) << t.out;
  t.line("exit\r");
  EXPECT_EQ(t.finish(), 0) << t.out;
}

TEST_F(ConsoleTest, UpAndCtrlRRecallLinesInThisSessionAndTheNext) {
  {
    Terminal t(home);
    t.line("print 5;\r");
    EXPECT_TRUE(t.expect("\r\n5\r\n")) << t.out;
    t.line(std::string(kUp) + "\r");
    EXPECT_TRUE(t.expect("\r\n5\r\n")) << "Up brings back the line: " << t.out;
    t.line("print 42;\r");
    EXPECT_TRUE(t.expect("\r\n42\r\n")) << t.out;
    t.line("\x12" "5;\r");  // Ctrl-R finds "print 5;" behind "print 42;"
    EXPECT_TRUE(t.expect("\r\n5\r\n")) << "Ctrl-R searches the history: " << t.out;
    t.line("\x04");
    EXPECT_EQ(t.finish(), 0) << t.out;
  }
  std::ifstream saved(home + "/.snapc_history");
  EXPECT_TRUE(saved.good()) << "history is kept in ~/.snapc_history";
  Terminal t(home);
  t.line(std::string(kUp) + "\r");
  EXPECT_TRUE(t.expect("\r\n5\r\n")) << "the last session's line: " << t.out;
  t.line("exit\r");
  EXPECT_EQ(t.finish(), 0) << t.out;
}

TEST_F(ConsoleTest, HistoryKeepsTheLast1000Lines) {
  {
    std::ofstream f(home + "/.snapc_history");
    f << "_HiStOrY_V2_\n";
    for (int i = 0; i < 1005; i++) f << "x\\040=\\040" << i << ";\n";
  }
  Terminal t(home);
  t.line("print 7;\r");
  EXPECT_TRUE(t.expect("\r\n7\r\n")) << t.out;
  t.line("exit\r");
  EXPECT_EQ(t.finish(), 0) << t.out;
  std::ifstream f(home + "/.snapc_history");
  std::vector<std::string> lines;
  for (std::string l; std::getline(f, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 1001u);  // the header and 1,000 lines
  EXPECT_EQ(lines[1], "x\\040=\\0407;");  // the oldest seven gave way to the two new lines
  EXPECT_EQ(lines[998], "x\\040=\\0401004;");
  EXPECT_EQ(lines[999], "print\\0407;");
  EXPECT_EQ(lines[1000], "exit");
}

// A history file the editor cannot read is left alone with one warning; an
// empty one is an empty history.
TEST(ConsoleHistory, UnreadableFileIsIgnoredWithOneWarning) {
  struct Case {
    const char* name;
    const char* content;  // null: a directory stands there
    bool warned;
  } cases[] = {
      {"a directory", nullptr, true},
      {"another program's text", "not a history\n", true},
      {"an empty file", "", false},
  };
  for (const Case& c : cases) {
    std::string home = makeTempDir();
    std::string path = home + "/.snapc_history";
    if (c.content) std::ofstream(path) << c.content;
    else ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    {
      Terminal t(home);
      t.line("print 6;\r");
      EXPECT_TRUE(t.expect("\r\n6\r\n")) << c.name << ": " << t.out;
      t.line("print 7;\r");
      EXPECT_TRUE(t.expect("\r\n7\r\n")) << c.name << ": " << t.out;
      t.line("exit\r");
      EXPECT_EQ(t.finish(), 0) << c.name << ": " << t.out;
      const std::string warning = "snapc: the history file " + path + " cannot be read; history is not kept";
      size_t first = t.out.find(warning);
      EXPECT_EQ(first != std::string::npos, c.warned) << c.name << ": " << t.out;
      EXPECT_EQ(t.out.find("history is not kept", first == std::string::npos ? 0 : first + warning.size()),
                std::string::npos)
          << c.name << ": one warning at most";
    }
    if (c.content) {
      std::ifstream f(path);
      std::stringstream kept;
      kept << f.rdbuf();
      if (c.warned) EXPECT_EQ(kept.str(), c.content) << c.name << ": left as it was";
      else EXPECT_NE(kept.str().find("print\\0407;"), std::string::npos) << c.name << ": " << kept.str();
    }
    removeTree(home);
  }
}

// A pasted loop keeps its blank lines; only Ctrl-C or Ctrl-D gives a
// gathered text up, and says so.
TEST_F(ConsoleTest, OpenBraceGathersTheTextBlankLinesAndAllUntilItCloses) {
  Terminal t(home);
  t.line("total = 0;\r");
  t.line("for (i = 0; i < 3; i++) {\r");
  t.line("\r", "... ");
  t.line("total = total + i;\r", "... ");
  t.line("\r", "... ");
  t.line("}\r", "... ");
  t.line("print total;\r");
  EXPECT_TRUE(t.expect("\r\n3\r\n")) << "the blank lines stayed in the loop: " << t.out;
  for (const char* giveUp : {"\x03", "\x04"}) {
    t.line("for (i = 0; i < 3; i++) {\r");
    t.line("print 99;\r", "... ");
    t.line(giveUp, "... ");
    EXPECT_TRUE(t.expect("text discarded\r\n")) << t.out;
  }
  t.line("print 4;\r");
  EXPECT_TRUE(t.expect("\r\n4\r\n")) << t.out;
  EXPECT_EQ(t.out.find("\r\n99\r\n"), std::string::npos) << t.out;
  // A text given up stays in the history: Up brings it back to finish.
  t.line(std::string(kUp) + kUp + "\r");
  t.line("}\r", "... ");
  EXPECT_TRUE(t.expect("\r\n99\r\n99\r\n99\r\n")) << t.out;
  t.line("exit\r");
  EXPECT_EQ(t.finish(), 0) << t.out;
}

// Up after a loop typed over four lines brings the whole loop back, in this
// session and, from the history file, in the next.
TEST_F(ConsoleTest, UpRecallsAWholeTextOverSeveralLines) {
  for (int session = 0; session < 2; session++) {
    Terminal t(home);
    if (session == 0) {
      t.line("for (i = 0; i < 2; i++) {\r");
      t.line("print i + 10;\r", "... ");
      t.line("print i + 20;\r", "... ");
      t.line("}\r", "... ");
      EXPECT_TRUE(t.expect("\r\n10\r\n20\r\n11\r\n21\r\n")) << t.out;
    }
    t.line(std::string(session == 0 ? kUp : std::string(kUp) + kUp) + "\r");  // behind "exit" in the next
    EXPECT_TRUE(t.expect("\r\n10\r\n20\r\n11\r\n21\r\n")) << "session " << session << ": " << t.out;
    t.line("exit\r");
    EXPECT_EQ(t.finish(), 0) << t.out;
  }
}

// Tab completes the session's variables, built-ins with their parenthesis,
// directives, commands and, after run, file names; with several candidates it
// lists them.
TEST_F(ConsoleTest, TabCompletesNamesCommandsAndFiles) {
  std::ofstream(home + "/squares.c") << "for (i = 1; i < 4; i++) { print i * i; }\n";
  Terminal t(home);
  t.line("counter = 41;\r");
  t.line(std::string("print coun") + kTab + " + 1;\r");
  EXPECT_TRUE(t.expect("\r\n42\r\n")) << "a variable: " << t.out;
  t.line(std::string("print ff16c") + kTab + "0);\r");
  EXPECT_TRUE(t.expect("\r\n65536\r\n")) << "a built-in, with its parenthesis: " << t.out;
  t.line(std::string(":ke") + kTab + "\r");
  EXPECT_TRUE(t.expect("keep on\r\n")) << "a command: " << t.out;
  t.line(std::string("run squ") + kTab + "\r");
  EXPECT_TRUE(t.expect("\r\n1\r\n4\r\n9\r\n")) << "a file name after run: " << t.out;
  t.line(std::string("print") + kTab + kTab);
  EXPECT_TRUE(t.expect("printTime()")) << "the candidates listed: " << t.out;
  EXPECT_TRUE(t.expect("prints")) << t.out;
  t.type("\x03");
  t.line("exit\r");
  EXPECT_EQ(t.finish(), 0) << t.out;
}

// A text of one expression shows its whole 64-bit value; a statement, an
// assignment or a call with effects shows nothing of its own.
TEST_F(ConsoleTest, ABareExpressionShowsItsValue) {
  for (const char* mode : {"codemode 2;", "codemode 0;"}) {
    Terminal t(home);
    t.line(std::string(mode) + " x = 6; int a[4]; a[3] = 5;\r");
    t.line("x * 7\r");
    EXPECT_TRUE(t.expect("\r\n42\r\n")) << mode << t.out;
    t.line("65536 * 65536 + a[3];  // past 32 bits\r");
    EXPECT_TRUE(t.expect("\r\n4294967301\r\n")) << mode << t.out;
    t.line("-x\r");
    EXPECT_TRUE(t.expect("\r\n-6\r\n")) << mode << t.out;
    t.line("x = 9\r");
    t.line("x\r");
    EXPECT_TRUE(t.expect("\r\n9\r\n")) << mode << t.out;
    t.line("x +\r");
    EXPECT_TRUE(t.expect("<console>:1:")) << "a mistake is told for the text as typed: " << t.out;
    t.line("exit\r");
    EXPECT_EQ(t.finish(), 0) << t.out;
    EXPECT_EQ(t.out.find("x = 9\r\n9\r\n"), std::string::npos) << "an assignment shows nothing: " << t.out;
  }
}

// What :vars printed last in the terminal's output.
std::string lastVars(const std::string& out) {
  size_t at = out.rfind(":vars\r\n");
  if (at == std::string::npos) return "";
  at += 7;
  return out.substr(at, out.find("\r\n\r\n>", at) - at);
}

// :save writes the texts that ran; run of that file in a new session brings
// back the same variables, labels of the same name in two texts and all.
TEST_F(ConsoleTest, SaveThenRunGivesTheSameVariables) {
  std::string vars;
  {
    Terminal t(home);
    t.line("n = 0;\r");
    t.line("L: n++; if (n < 3) goto L;\r");
    t.line("for (i = 0; i < 2; i++) {\r");
    t.line("\r", "... ");
    t.line("L: n = n + 10;\r", "... ");
    t.line("}\r", "... ");
    t.line("int a[3]; a[1] = n;\r");
    t.line("print 1 / 0;\r");  // a failed text is left out
    t.line(":save s.c\r");
    EXPECT_TRUE(t.expect("saved to s.c\r\n")) << t.out;
    t.line(":vars\r");
    EXPECT_TRUE(t.expect("a[3] = {0, 23, 0}\r\n")) << t.out;
    t.line("exit\r");
    vars = lastVars(t.out);
    EXPECT_EQ(t.finish(), 0) << t.out;
  }
  Terminal t(home);
  t.line("run s.c\r");
  t.line(":vars\r");
  EXPECT_TRUE(t.expect("a[3] = {0, 23, 0}\r\n")) << t.out;
  t.line("exit\r");
  EXPECT_EQ(lastVars(t.out), vars) << t.out;
  EXPECT_EQ(t.finish(), 0) << t.out;
  EXPECT_EQ(t.out.find("runtime error"), std::string::npos) << t.out;
}

// -i runs the file, then the console takes over with its variables and arrays.
TEST_F(ConsoleTest, DashIStaysAtThePromptAfterTheFile) {
  std::ofstream(home + "/p.c") << "n = 7; int a[3]; a[2] = 9;\nprint n;\n";
  Terminal t(home, {"-i", "p.c"});
  EXPECT_TRUE(t.expect("7\r\n")) << t.out;
  t.line("print a[2] * n;\r");
  EXPECT_TRUE(t.expect("\r\n63\r\n")) << t.out;
  t.line("exit\r");
  EXPECT_EQ(t.finish(), 0) << t.out;
}

TEST_F(ConsoleTest, CtrlCDropsTheLineBeingTyped) {
  Terminal t(home);
  t.line("print 1\x03");
  t.line("print 2;\r");
  EXPECT_TRUE(t.expect("\r\n2\r\n")) << t.out;
  t.line("exit\r");
  EXPECT_EQ(t.finish(), 0) << t.out;
  EXPECT_EQ(t.out.find("\r\n1\r\n"), std::string::npos) << t.out;
}

TEST_F(ConsoleTest, VariablesStayFromLineToLineUnlessKeepIsOff) {
  struct Case {
    const char* mode;
    const char* keep;  // a command before the texts, or ""
    const char* printed;
  } cases[] = {
      {"codemode 2;", "", "5"},
      {"codemode 0;", "", "5"},
      {"codemode 2;", ":keep off\r", "0"},
      {"codemode 0;", ":keep off\r", "0"},  // the store that no later line of its text reads is dropped
  };
  for (const Case& c : cases) {
    Terminal t(home);
    if (*c.keep) t.line(c.keep);
    t.line(std::string(c.mode) + "\r");
    t.line("x = 5;\r");
    t.line("print x;\r");
    EXPECT_TRUE(t.expect(std::string("\r\n") + c.printed + "\r\n")) << c.mode << " " << c.keep << t.out;
    t.line("exit\r");
    EXPECT_EQ(t.finish(), 0) << t.out;
  }
}

// Ctrl-C typed while a program runs reaches it as the terminal's interrupt.
TEST_F(ConsoleTest, CtrlCStopsARunningProgramAndTheNextLineRuns) {
  for (const char* mode : {"codemode 2;", "codemode 0;"}) {
    for (const char* loop : {"L: goto L;", "for (;;) { printf(\"%s\", \"\"); }"}) {
      Terminal t(home);
      t.line(std::string(mode) + "\r");
      t.line(std::string(loop) + "\r");
      bool stopped = false;
      for (int tries = 0; tries < 50 && !stopped; tries++) {
        usleep(100000);  // the line may still be compiling: Ctrl-C again until it took
        t.type("\x03");
        stopped = t.expect("interrupted\r\n", 0.1);
      }
      EXPECT_TRUE(stopped) << mode << " " << loop << ": " << t.out;
      t.line("print 3;\r");
      EXPECT_TRUE(t.expect("\r\n3\r\n")) << mode << " " << loop << ": " << t.out;
      t.line("exit\r");
      EXPECT_EQ(t.finish(), 0) << t.out;
    }
  }
}

// The start of the lowest mapping of snapc's without a file behind it that
// has the permissions perms and at least minSize bytes, as soon as there is
// one (waiting at most timeoutSec); 0 if none came.
uint64_t anonymousMapping(pid_t pid, const char* perms, uint64_t minSize, double timeoutSec = 10) {
  for (double end = nowSec() + timeoutSec; nowSec() < end; usleep(10000)) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
      std::istringstream fields(line);
      std::string range, p, offset, device, inode, path;
      fields >> range >> p >> offset >> device >> inode >> path;
      uint64_t first = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
      uint64_t last = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
      if (p == perms && path.empty() && last - first >= minSize) return first;
    }
  }
  return 0;
}

// The compiler's memory while a program runs, found as the process maps it
// while the program waits for input: the code buffer of a native run, or
// the threaded code of the interpreter, can be read but not written, and the
// memory beside it not even read; the session goes on.
TEST_F(ConsoleTest, ProgramReadsItsCodeButWritesNoneOfTheCompilersMemory) {
  struct Case {
    const char* mode;
    const char* perms;     // how the code the program runs in is mapped meanwhile
    const char* neighbour;  // an element just outside that code, in the compiler's other memory
  } cases[] = {
      {"codemode 2;", "r-xp", "p[8388608]"},  // the code buffer, 64 MiB, then the token texts
      {"codemode 3;", "r-xp", "p[8388608]"},
      {"codemode 0;", "r--p", "p[-1]"},       // the threaded code, after the allocator's blocks
  };
  for (const Case& c : cases) {
    Terminal t(home);
    t.line(std::string(c.mode) + "\r");
    t.line("h = inputInt(); m = inputInt(); l = inputInt(); p = h * 65536 * 65536 + m * 65536 + l; x = p[0]; "
           "prints \"read\";\r");
    uint64_t code = anonymousMapping(t.pid, c.perms, uint64_t{1} << 20);
    ASSERT_NE(code, 0u) << c.mode << ": no " << c.perms << " mapping while the program ran";
    t.type(std::to_string(code >> 32) + " " + std::to_string(code >> 16 & 65535) + " " + std::to_string(code & 65535) +
           "\r");
    EXPECT_TRUE(t.expect("read\r\n")) << c.mode << t.out;
    t.line("p[0] = x; print 9;\r");
    EXPECT_TRUE(t.expect("runtime error:\033[0m invalid memory access\r\np[0] = x; print 9;\r\n")) << c.mode << t.out;
    t.line(std::string("y = ") + c.neighbour + "; print 8;\r");
    EXPECT_TRUE(t.expect("runtime error:\033[0m invalid memory access\r\n")) << c.mode << t.out;
    t.line("print 5;\r");
    EXPECT_TRUE(t.expect("\r\n5\r\n")) << c.mode << t.out;
    t.line("exit\r");
    EXPECT_EQ(t.finish(), 0) << t.out;
    EXPECT_EQ(t.out.find("\r\n9\r\n"), std::string::npos) << c.mode << t.out;
    EXPECT_EQ(t.out.find("\r\n8\r\n"), std::string::npos) << c.mode << t.out;
  }
}

// A text of about 14 MiB whose compile takes a while (most of a second here,
// several in a sanitizer build): a chain of dependent statements that no
// pass can drop. Its program says that it ran.
void writeLongCompile(const std::string& path) {
  std::ofstream f(path);
  f << "prints \"ran\"; a = inputInt(); b = inputInt();\n";
  for (int k = 0; k < 240000; k++)
    f << "a = (a * " << k % 13 + 2 << " + b) & 1048575; b = (b + a + " << k % 1000 << ") & 65535;\n";
  f << "print a; print b;\n";
}

// Ctrl-C while a long text compiles abandons it at the pass it has reached:
// "interrupted" and the prompt within a second, and well before the compile
// would have ended; the program never runs, and the next line does. In
// argument mode snapc ends with status 130.
TEST_F(ConsoleTest, CtrlCStopsALongCompileWithinASecond) {
  writeLongCompile(home + "/long.c");
  double start = nowSec();
  ASSERT_EQ(runProcess(SNAPC_BINARY, {"-cmd:codedump 3;", "long.c"}, "", home, 120).exitCode, 0);
  double compile = nowSec() - start;
  Terminal t(home);
  t.line("run long.c\r");
  // A fixed short wait, not a share of the measured compile: under load the
  // measure can be several times the next compile's own time.
  usleep(static_cast<useconds_t>(std::min(compile / 4, 0.2) * 1e6));
  t.type("\x03");
  double sent = nowSec();
  ASSERT_TRUE(t.expect("interrupted\r\n", 10)) << t.out;
  ASSERT_TRUE(t.expect("\n>", 10)) << t.out;
  EXPECT_LT(nowSec() - sent, std::min(1.0, compile / 2)) << "the prompt came back late; the compile takes " << compile;
  ASSERT_TRUE(t.editing()) << t.out;
  t.type("print 4;\r");
  EXPECT_TRUE(t.expect("\r\n4\r\n")) << t.out;
  t.line("exit\r");
  EXPECT_EQ(t.finish(), 0) << t.out;
  EXPECT_EQ(t.out.find("ran"), std::string::npos) << "the compile was over before the Ctrl-C: make the text longer";

  ProcessResult r = runProcess(SNAPC_BINARY, {"long.c"}, "", home, 60, {}, {""});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "interrupted\n");
  EXPECT_EQ(r.exitCode, 130);
}

TEST_F(ConsoleTest, StrayCharacterLeavesTheSessionRunning) {
  Terminal t(home);
  t.line("x = 1 @ 2;\r");
  EXPECT_TRUE(t.expect("syntax error : @ 2;\r\n")) << t.out;
  // On a terminal the kind is red and the caret green.
  EXPECT_TRUE(t.expect("<console>:1:7: \033[1;31merror:\033[0m the character '@' cannot begin a token\r\n"
                       "x = 1 @ 2;\r\n      \033[1;32m^\033[0m\r\n"))
      << t.out;
  t.line("print 8;\r");
  EXPECT_TRUE(t.expect("\r\n8\r\n")) << t.out;
  t.line("exit\r");
  EXPECT_EQ(t.finish(), 0) << t.out;
}

TEST_F(ConsoleTest, CtrlDOnAnEmptyLineEndsOnANewLine) {
  Terminal t(home);
  t.line("\x04");
  EXPECT_EQ(t.finish(), 0) << t.out;
  size_t prompt = t.out.rfind("\n>");
  ASSERT_NE(prompt, std::string::npos) << t.out;
  EXPECT_EQ(t.out.compare(t.out.size() - 2, 2, "\r\n"), 0) << "the shell's prompt starts on a new line: " << t.out;
}

TEST(ConsoleCommands, TimeOnPrintsEachTextsTimeOnStandardError) {
  ProcessResult r = runProcess(SNAPC_BINARY, {}, ":time on\ncodemode 0;\nprint 1;\n:time off\nprint 2;\n", "", 10);
  EXPECT_EQ(r.out, "\n>\n>\n>1\n\n>\n>2\n\n>");
  EXPECT_TRUE(std::regex_match(r.err, std::regex("(time: [0-9]+\\.[0-9]{3}\\[sec\\]\n){2}"))) << r.err;
}

// The README shows `snapc --help` as it is, indented as a code block.
TEST(ConsoleCommands, ReadmeShowsTheHelpText) {
  ProcessResult r = runProcess(SNAPC_BINARY, {"--help"}, "", "", 10);
  EXPECT_EQ(r.exitCode, 0);
  ProcessResult shortForm = runProcess(SNAPC_BINARY, {"-h"}, "", "", 10);
  EXPECT_EQ(shortForm.out, r.out) << "-h is --help";
  std::string block;
  std::istringstream lines(r.out);
  for (std::string l; std::getline(lines, l);) block += l.empty() ? "\n" : "    " + l + "\n";
  std::ifstream f(std::string(SNAPC_TESTS_DIR) + "/../README.md");
  std::stringstream readme;
  readme << f.rdbuf();
  EXPECT_NE(readme.str().find(block), std::string::npos) << "README.md should hold, indented:\n" << r.out;
}

// The manual page documents every option and console command that `snapc --help` names, and the version.
TEST(ConsoleCommands, ManualPageNamesWhatHelpNames) {
  std::ifstream f(std::string(SNAPC_TESTS_DIR) + "/../docs/snapc.1");
  std::stringstream page;
  page << f.rdbuf();
  std::string man = std::regex_replace(page.str(), std::regex(R"(\\-)"), "-");
  ProcessResult version = runProcess(SNAPC_BINARY, {"--version"}, "", "", 10);
  std::string versionText = version.out.substr(0, version.out.find('\n'));
  EXPECT_NE(man.find("\"" + versionText + "\""), std::string::npos) << "the .TH line should name " << versionText;
  ProcessResult help = runProcess(SNAPC_BINARY, {"--help"}, "", "", 10);
  std::istringstream lines(help.out);
  bool inList = false;
  int named = 0;
  for (std::string l; std::getline(lines, l);) {
    if (l == "options:" || l == "console commands:") inList = true;
    if (l.empty()) inList = false;
    if (!inList || l.rfind("  ", 0) != 0) continue;
    // The name column; the description starts at column 15, or after a head that is longer.
    size_t head = 12;
    while (2 + head < l.size() && l[2 + head] != ' ') head++;
    std::string entry = l.substr(2, head);
    std::regex word(R"((-[A-Z])?[-:=a-z]+)");
    for (std::sregex_iterator w(entry.begin(), entry.end(), word), end; w != end; ++w) {
      std::string name = w->str();
      if (name == "on" || name == "off") continue;
      ++named;
      // Options and commands hold no character that a regex gives a meaning to outside brackets.
      EXPECT_TRUE(std::regex_search(man, std::regex("\n\\.(B|BI|BR|I) ([^\n]*[ \"])?" + name + "([ \",:]|\n)")))
          << "snapc.1 should have an entry for " << name;
    }
  }
  EXPECT_GE(named, 12) << help.out;
}

// ---- standard output that fails ----

struct Outcome {
  int code = -1;  // -1: a signal ended it
  std::string err;
};

// Runs snapc with args, standard output on outFd (closed in the parent
// afterwards), standard error collected.
Outcome runWithStdout(const std::vector<std::string>& args, int outFd) {
  int errPipe[2];
  if (pipe(errPipe) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(outFd, 1);
    dup2(errPipe[1], 2);
    close(errPipe[0]);
    close(errPipe[1]);
    int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, 0);
    signal(SIGPIPE, SIG_DFL);
    std::vector<char*> argv{const_cast<char*>(SNAPC_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(SNAPC_BINARY, argv.data());
    _exit(127);
  }
  close(outFd);
  close(errPipe[1]);
  Outcome o;
  char buf[4096];
  for (ssize_t n; (n = read(errPipe[0], buf, sizeof buf)) > 0;) o.err.append(buf, static_cast<size_t>(n));
  close(errPipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return o;
}

TEST(FailedOutput, FullDeviceEndsWithAMessageAndCode1) {
  for (const char* text : {"-cmd:print 1;", "-cmd:codemode 0; L: print 1; goto L;"}) {
    int fd = open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    Outcome o = runWithStdout({text}, fd);
    EXPECT_EQ(o.code, 1) << text;
    EXPECT_EQ(o.err, "snapc: write error on standard output: No space left on device\n") << text;
  }
}

TEST(FailedOutput, ClosedPipeEndsWithAMessageAndCode1NotASignal) {
  for (const char* text : {"-cmd:L: print 1; goto L;", "-cmd:codemode 0; L: printf(\"%d\\n\", 1); goto L;",
                           "-cmd:L: prints \"x\"; goto L;"}) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[0]);
    Outcome o = runWithStdout({text}, p[1]);
    EXPECT_EQ(o.code, 1) << text;
    EXPECT_EQ(o.err, "snapc: write error on standard output: Broken pipe\n") << text;
  }
}

}  // namespace
