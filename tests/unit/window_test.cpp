// The window: the key ring and the waits in-process, then the real binary end
// to end under an X server of the test's own (Xvfb): pictures taken with xwd
// and compared pixel by pixel, keys sent with xdotool, and the window closed
// the way a window manager's close button does.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/driver.h"
#include "platform/platform.h"
#include "runtime/runtime.h"
#include "test_process.h"

extern char** environ;

namespace {

// ---- the key ring and the waits, in-process ----

// A window record that no thread serves.
struct BareWindow {
  AWindow win{};
  BareWindow() { win.keyInput = 1; }
};

TEST(KeyRingTest, EntriesComeOutInOrderAndPeekingKeepsThem) {
  BareWindow b;
  for (int32_t e : {0x1024, 97, 10}) aKeyPush(&b.win, e);
  EXPECT_EQ(aInkeyWin(&b.win, 0), 0x1024);
  EXPECT_EQ(aInkeyWin(&b.win, 0), 0x1024);
  EXPECT_EQ(aInkeyWin(&b.win, 1), 0x1024);
  EXPECT_EQ(aInkeyWin(&b.win, 1), 97);
  EXPECT_EQ(aInkeyWin(&b.win, 1), 10);
  EXPECT_EQ(aInkeyWin(&b.win, 1), 0);
  EXPECT_EQ(b.win.lastEvent, 10);
}

TEST(KeyRingTest, HoldsAtMost1023EntriesAcrossTheWrap) {
  BareWindow b;
  for (int round = 0; round < 3; round++) {  // the second and third rounds start mid-ring
    for (int i = 1; i <= 1100; i++) aKeyPush(&b.win, round * 2000 + i);
    for (int i = 1; i <= 1023; i++) ASSERT_EQ(aInkeyWin(&b.win, 1), round * 2000 + i) << "round " << round;
    EXPECT_EQ(aInkeyWin(&b.win, 1), 0);
    aKeyPush(&b.win, 5);
    aInkeyWin(&b.win, 1);
  }
}

TEST(KeyRingTest, FlagsChooseTakingAndTheWholeEntry) {
  BareWindow b;
  aKeyPush(&b.win, 0x12345);
  EXPECT_EQ(aInkeyWin(&b.win, 0), 0x2345) << "low 16 bits without flag bit 1";
  EXPECT_EQ(aInkeyWin(&b.win, 2), 0x12345) << "peeking leaves the entry";
  EXPECT_EQ(aInkeyWin(&b.win, 3), 0x12345);
  EXPECT_EQ(aInkeyWin(&b.win, 1), 0);
}

TEST(WaitTest, WithoutAWindowNothingBlocksOrFails) {
  ASSERT_EQ(curWindow, nullptr);
  EXPECT_EQ(_sub_aInkey(1), 0);
  int32_t t0 = aClockMs();
  EXPECT_EQ(_sub_aWait(-1), 0);
  EXPECT_EQ(_sub_aWait(-7), 0);
  EXPECT_LT(aClockMs() - t0, 20);
  EXPECT_EQ(_sub_aWait(100), 0);
  int32_t slept = aClockMs() - t0;
  EXPECT_GE(slept, 100);
  EXPECT_LT(slept, 400);
}

TEST(OpenWinTest, RefusesSizesOutsideOneTo4096) {
  for (auto [w, h] : {std::pair<int64_t, int64_t>{0, 10}, {10, -1}, {4097, 10}, {10, 4097}, {10, int64_t{1} << 32}}) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(_sub_OpnWin(w, h, 0), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("openWin error : bad size", 0), 0u);
  }
  EXPECT_EQ(curWindow, nullptr);
}

// ---- processes ----

std::string thisDir() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string s(path, n > 0 ? static_cast<size_t>(n) : 0);
  return s.substr(0, s.rfind('/'));
}

const std::string kSnapc = thisDir() + "/../snapc";
const std::string kSourceDir = [] {
  std::string f = __FILE__;  // .../tests/unit/window_test.cpp
  return f.substr(0, f.rfind("/tests/unit/"));
}();

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The environment of the tests' children: the display given and SDL on X11
// even on a desktop that offers something else; no display at all when empty.
std::vector<std::string> childEnv(const std::string& display) {
  std::vector<std::string> env;
  for (char** e = environ; *e; e++) {
    std::string v = *e;
    if (v.rfind("DISPLAY=", 0) == 0 || v.rfind("WAYLAND_DISPLAY=", 0) == 0 || v.rfind("SDL_VIDEODRIVER=", 0) == 0)
      continue;
    env.push_back(v);
  }
  if (!display.empty()) {
    env.push_back("DISPLAY=" + display);
    env.push_back("SDL_VIDEODRIVER=x11");
  }
  return env;
}

constexpr int kTimedOut = -1000;
constexpr int kKilled = -2000;

struct Child {
  pid_t pid = -1;
  std::string out, err;  // files of standard output and standard error
  bool ended = false;    // reaped; its result is in code
  int code = 0;          // exit code, or kKilled after a signal
};

// Starts argv with standard input from `input` and its output in files.
Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& dir,
            const std::string& input = "/dev/null") {
  static int serial;
  Child c;
  c.out = dir + "/out" + std::to_string(serial);
  c.err = dir + "/err" + std::to_string(serial++);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, c.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, c.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  args.push_back(nullptr);
  envp.push_back(nullptr);
  if (posix_spawnp(&c.pid, args[0], &fa, nullptr, args.data(), envp.data()) != 0) c.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return c;
}

bool running(Child& c) {
  int status;
  if (!c.ended && c.pid > 0 && waitpid(c.pid, &status, WNOHANG) == c.pid) {
    c.ended = true;
    c.code = WIFEXITED(status) ? WEXITSTATUS(status) : kKilled;
  }
  return c.pid > 0 && !c.ended;
}

// The exit code of the child, kKilled after a signal, or kTimedOut (and the child killed).
int waitExit(Child& c, int timeoutMs) {
  for (int64_t end = nowMs() + timeoutMs; running(c); usleep(1000)) {
    if (nowMs() > end) {
      kill(c.pid, SIGKILL);
      waitpid(c.pid, nullptr, 0);
      c.ended = true;
      c.code = kTimedOut;
    }
  }
  return c.code;
}

// What a child has done so far, for failure messages.
std::string describe(Child& c) {
  return std::string(running(c) ? "running" : "ended") + "; stdout: " + readFile(c.out) +
         "; stderr: " + readFile(c.err);
}

// A scratch folder for one test.
struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/snapc_win_XXXXXX";
    path = mkdtemp(tmpl) ? tmpl : "/tmp";
  }
  ~TempDir() {
    std::string cmd = "rm -rf '" + path + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
};

// ---- the X server and what the tests do on it ----

// The few Xlib calls that closing a window needs, loaded at run time.
struct Xlib {
  void* lib = dlopen("libX11.so.6", RTLD_NOW);
  void* (*openDisplay)(const char*) = reinterpret_cast<void* (*)(const char*)>(sym("XOpenDisplay"));
  unsigned long (*internAtom)(void*, const char*, int) =
      reinterpret_cast<unsigned long (*)(void*, const char*, int)>(sym("XInternAtom"));
  int (*sendEvent)(void*, unsigned long, int, long, void*) =
      reinterpret_cast<int (*)(void*, unsigned long, int, long, void*)>(sym("XSendEvent"));
  int (*flush)(void*) = reinterpret_cast<int (*)(void*)>(sym("XFlush"));
  int (*closeDisplay)(void*) = reinterpret_cast<int (*)(void*)>(sym("XCloseDisplay"));
  using ErrorHandler = int (*)(void*, void*);
  ErrorHandler (*setErrorHandler)(ErrorHandler) =
      reinterpret_cast<ErrorHandler (*)(ErrorHandler)>(sym("XSetErrorHandler"));
  void* sym(const char* name) { return lib ? dlsym(lib, name) : nullptr; }
};

// XClientMessageEvent, inside the 24 longs of an XEvent.
union ClientMessage {
  struct {
    int type;                    // ClientMessage, 33
    unsigned long serial;
    int sendEvent;
    void* display;
    unsigned long window;
    unsigned long messageType;   // WM_PROTOCOLS
    int format;                  // 32
    long data[5];                // WM_DELETE_WINDOW, the time
  } m;
  long pad[24];
};

// Sends WM_DELETE_WINDOW to the window, as a window manager's close button does.
void closeWindow(const std::string& display, unsigned long window) {
  static Xlib x;
  ASSERT_TRUE(x.openDisplay && x.internAtom && x.sendEvent && x.flush && x.closeDisplay && x.setErrorHandler)
      << "libX11.so.6";
  x.setErrorHandler([](void*, void*) { return 0; });  // a stale window fails the test, not the process
  void* d = x.openDisplay(display.c_str());
  ASSERT_TRUE(d) << display;
  ClientMessage ev{};
  ev.m.type = 33;
  ev.m.window = window;
  ev.m.messageType = x.internAtom(d, "WM_PROTOCOLS", 0);
  ev.m.format = 32;
  ev.m.data[0] = static_cast<long>(x.internAtom(d, "WM_DELETE_WINDOW", 0));
  x.sendEvent(d, window, 0, 0, &ev);
  x.flush(d);
  x.closeDisplay(d);
}

// A picture of a window: 0x00RRGGBB pixels, row after row.
struct Shot {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
};

uint32_t be32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; i++) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}

// Reads an X window dump: a header of big-endian 32-bit words, the window
// name, 12 bytes per colour entry, then the ZPixmap rows.
Shot parseXwd(const std::string& data) {
  Shot s;
  if (data.size() < 100) return s;
  uint32_t headerSize = be32(data, 0), version = be32(data, 4), format = be32(data, 8);
  uint32_t width = be32(data, 16), height = be32(data, 20), byteOrder = be32(data, 28);
  uint32_t bitsPerPixel = be32(data, 44), bytesPerLine = be32(data, 48), ncolors = be32(data, 76);
  size_t at = headerSize + 12 * static_cast<size_t>(ncolors);
  if (version != 7 || format != 2 || bitsPerPixel != 32) return s;
  if (data.size() < at + static_cast<size_t>(bytesPerLine) * height) return s;
  s.width = static_cast<int>(width);
  s.height = static_cast<int>(height);
  for (uint32_t y = 0; y < height; y++)
    for (uint32_t x = 0; x < width; x++) {
      size_t p = at + y * bytesPerLine + 4 * x;
      uint32_t v = byteOrder ? be32(data, p) : __builtin_bswap32(be32(data, p));
      s.pixels.push_back(v & 0xFFFFFF);
    }
  return s;
}

// An Xvfb of the test's own: it picks a free display number itself.
class XvfbTest : public ::testing::Test {
 protected:
  Child server;
  std::string display;
  std::vector<pid_t> started;  // snapc processes, killed at the end if a failed test left them running
  TempDir tmp;

  void SetUp() override {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
                          "-noreset", nullptr};  // no reset between programs: a reset refuses connections
    int devNull = open("/dev/null", O_WRONLY);
    server.pid = fork();
    if (server.pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // no server outlives a test that dies
      dup2(devNull, 1);
      dup2(devNull, 2);
      close(fds[0]);
      execvp(argv[0], const_cast<char**>(argv));
      _exit(127);
    }
    close(devNull);
    close(fds[1]);
    ASSERT_GT(server.pid, 0);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos && poll(&p, 1, 10000) > 0) {
      char buf[16];
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    ASSERT_NE(number.find('\n'), std::string::npos) << "Xvfb did not report a display (tools/deps.sh installs it)";
    display = ":" + number.substr(0, number.find('\n'));
  }

  void TearDown() override {
    for (pid_t pid : started) {
      if (waitpid(pid, nullptr, WNOHANG) != 0) continue;  // reaped already, or reaped just now
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (running(server)) {
      kill(server.pid, SIGTERM);
      waitExit(server, 5000);
    }
  }

  std::vector<std::string> env() const { return childEnv(display); }

  // Runs a tool on the display and returns its standard output.
  std::string tool(const std::vector<std::string>& argv) {
    Child c = spawn(argv, env(), tmp.path);
    EXPECT_GE(c.pid, 0) << argv[0];
    EXPECT_EQ(waitExit(c, 10000), 0) << argv[0] << ": " << readFile(c.err);
    return readFile(c.out);
  }

  // The id of the window whose whole title matches `title` (a regex), 0 if it
  // does not appear within 10 s.
  unsigned long findWindow(const std::string& title) {
    for (int64_t end = nowMs() + 10000; nowMs() < end; usleep(20000)) {
      Child c = spawn({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, env(), tmp.path);
      waitExit(c, 10000);
      std::string id = readFile(c.out);
      if (!id.empty()) return std::stoul(id);
    }
    return 0;
  }

  // True once no visible window has the title, within 5 s.
  bool windowGone(const std::string& title) {
    for (int64_t end = nowMs() + 5000; nowMs() < end; usleep(20000)) {
      Child c = spawn({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, env(), tmp.path);
      waitExit(c, 10000);
      if (readFile(c.out).empty()) return true;
    }
    return false;
  }

  Shot screenshot(unsigned long window) {
    std::string file = tmp.path + "/shot.xwd";
    tool({"xwd", "-silent", "-id", std::to_string(window), "-out", file});
    return parseXwd(readFile(file));
  }

  // Waits until the window shows `want`; the picture is shown asynchronously.
  void expectPicture(unsigned long window, const Shot& want) {
    Shot got;
    for (int64_t end = nowMs() + 5000; nowMs() < end; usleep(50000)) {
      got = screenshot(window);
      if (got.pixels == want.pixels) return;
    }
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    for (size_t i = 0; i < want.pixels.size(); i++)
      ASSERT_EQ(got.pixels[i], want.pixels[i]) << "first different pixel " << i % want.width << "," << i / want.width;
  }

  void keys(unsigned long window, const std::vector<std::string>& names) {
    tool({"xdotool", "windowfocus", "--sync", std::to_string(window)});
    std::vector<std::string> argv = {"xdotool", "key", "--delay", "30"};
    argv.insert(argv.end(), names.begin(), names.end());
    tool(argv);
  }

  Child snapc(const std::vector<std::string>& args, const std::string& input = "/dev/null") {
    std::vector<std::string> argv = {kSnapc};
    argv.insert(argv.end(), args.begin(), args.end());
    Child c = spawn(argv, env(), tmp.path, input);
    EXPECT_GT(c.pid, 0) << kSnapc;
    started.push_back(c.pid);
    return c;
  }
};

// The picture that draw(), run in-process on a black buffer, makes.
Shot drawnInProcess(int width, int height, const std::function<void()>& draw) {
  Shot s{width, height, std::vector<uint32_t>(static_cast<size_t>(width) * height, 0)};
  AWindow w{};
  w.width = width;
  w.height = height;
  w.pixels = s.pixels.data();
  curWindow = &w;
  draw();
  curWindow = nullptr;
  return s;
}

// A copy of the array (or string literal) in program memory, as a program passes it.
template <typename T, size_t N>
int64_t addr(const T (&a)[N]) {
  return testProgCopy(a, sizeof a);
}

const std::string kLongTitle = "A-title-of-seventy-characters-is-cut-to-sixty-three-in-the-window-bar_";

// A program that calls every drawing built-in, and the picture it makes.
std::string drawingProgram(const std::string& title) {
  return "aOpenWin(320, 200, \"" + title + "\", w);"
         "aFillRect0(w, 100, 50, 10, 10, 0xff0000);"
         "aFillOval0(w, 61, 41, 150, 20, aRgb8(0, 255, 0));"
         "aSetPix0(w, 300, 190, 0x00ffff);"
         "aDrawStr0(w, 20, 100, 0xffffff, 0x000080, \"Hello, window!\");"
         "gprintDec(w, 20, 130, 6, 0xffff00, 0x202020, -1234);"
         "int pat[4] = {0xff00ff, 0x00ff00, 0x0000ff, 0xffffff};"
         "bitblt(w, 2, 2, 250, 150, pat);"
         "aFillRect0(w, 50, 50, 300, -20, 0x808080);";
}

Shot drawingPicture() {
  return drawnInProcess(320, 200, [] {
    const int64_t pat[4] = {0xff00ff, 0x00ff00, 0x0000ff, 0xffffff};
    _sub_aFilRct0(100, 50, 10, 10, 0xff0000);
    _sub_aFilOvl0(61, 41, 150, 20, 0x00ff00);
    _sub_aSetPix0(300, 190, 0x00ffff);
    _sub_aDrwStr0(20, 100, 0xffffff, 0x000080, addr("Hello, window!"));
    _sub_gprDec(20, 130, 6, 0xffff00, 0x202020, -1234);
    _sub_bitblt(2, 2, 250, 150, addr(pat));
    _sub_aFilRct0(50, 50, 300, -20, 0x808080);
  });
}

// The same picture from native code and from the interpreter: every drawing
// built-in gets its arguments in order from both back ends.
TEST_F(XvfbTest, WindowShowsWhatTheProgramDrew) {
  ASSERT_EQ(kLongTitle.size(), 70u);
  Shot want = drawingPicture();
  for (const char* mode : {"codemode 2;", "codemode 0;"}) {
    SCOPED_TRACE(mode);
    Child c = snapc({std::string("-cmd:") + mode, "-cmd:" + drawingProgram(kLongTitle) + "aWait(-1); print 9;"});
    unsigned long window = findWindow(kLongTitle.substr(0, 63));
    ASSERT_NE(window, 0u) << "no window titled with the first 63 characters; " << describe(c);
    expectPicture(window, want);
    keys(window, {"Escape"});
    EXPECT_EQ(waitExit(c, 5000), 0) << readFile(c.err);
    EXPECT_EQ(readFile(c.out), "") << "aWait(-1) returned 1 at Escape, which ends the program";
  }
}

// A PNG file read back; an empty picture when it cannot be read.
Shot readPng(const std::string& path) {
  Shot s;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return s;
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return s;
  s.width = static_cast<int>(image.width);
  s.height = static_cast<int>(image.height);
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) s.pixels.push_back(uint32_t{rgb[i]} << 16 | rgb[i + 1] << 8 | rgb[i + 2]);
  return s;
}

void expectSamePicture(const Shot& got, const Shot& want) {
  ASSERT_EQ(got.width, want.width);
  ASSERT_EQ(got.height, want.height);
  for (size_t i = 0; i < want.pixels.size(); i++)
    ASSERT_EQ(got.pixels[i], want.pixels[i]) << "first different pixel " << i % want.width << "," << i / want.width;
}

// -shot after the texts of the command line and :shot at the prompt write
// what was drawn, whether a screen shows the window or not.
void expectShots(const std::vector<std::string>& env, const std::string& dir, const std::string& notice) {
  Shot want = drawingPicture();
  std::string file = dir + "/arg.png";
  Child c = spawn({kSnapc, "-shot", file, "-cmd:" + drawingProgram("shot"), "-cmd:print 9;"}, env, dir);
  EXPECT_EQ(waitExit(c, 10000), 0) << readFile(c.err);
  EXPECT_EQ(readFile(c.out), "9\n");
  EXPECT_EQ(readFile(c.err), notice);
  expectSamePicture(readPng(file), want);

  std::string input = dir + "/console_in";
  std::ofstream(input) << drawingProgram("shot") << "\n:shot " << dir << "/console.png\n:shot " << dir
                       << "/no/such/dir.png\n";
  Child console = spawn({kSnapc}, env, dir, input);
  EXPECT_EQ(waitExit(console, 10000), 0) << readFile(console.err);
  EXPECT_EQ(readFile(console.out), "\n>\n>\n>shot: cannot write " + dir + "/no/such/dir.png: No such file or directory\n\n>");
  expectSamePicture(readPng(dir + "/console.png"), want);
}

TEST_F(XvfbTest, ShotsWriteWhatWasDrawn) { expectShots(env(), tmp.path, ""); }

TEST(NoDisplayTest, ShotsWriteWhatWasDrawn) {
  TempDir tmp;
  expectShots(childEnv(""), tmp.path,
              "aOpenWin: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): the window is offscreen\n");
}

// A wild pointer handed to a drawing built-in ends that program only, window
// or not, and never reaches the drawing code.
TEST_F(XvfbTest, WildPointersToDrawingBuiltinsEndOnlyTheProgram) {
  for (const char* mode : {"codemode 2;", "codemode 0;"}) {
    SCOPED_TRACE(mode);
    Child c = snapc({std::string("-cmd:") + mode, "-cmd:aOpenWin(100, 80, \"wild\", w); aDrawStr0(w, 1, 1, 1, 2, 0); print 1;",
                     "-cmd:bitblt(w, 2, 2, 0, 0, 12345); print 2;", "-cmd:aOpenWin(100, 80, 123456, w); print 3;",
                     "-cmd:print 4;"});
    EXPECT_EQ(waitExit(c, 10000), 1) << readFile(c.err);
    EXPECT_EQ(readFile(c.out), "4\n");
    EXPECT_EQ(readFile(c.err),
              "<cmd 2>:1:31: runtime error: aDrawStr0: invalid string address 0x0\n"
              "aOpenWin(100, 80, \"wild\", w); aDrawStr0(w, 1, 1, 1, 2, 0); print 1;\n"
              "                              ^~~~~~~~~\n"
              "<cmd 3>:1:1: runtime error: bitblt: invalid pixel array address 0x3039\n"
              "bitblt(w, 2, 2, 0, 0, 12345); print 2;\n"
              "^~~~~~\n"
              "<cmd 4>:1:1: runtime error: aOpenWin: invalid string address 0x1e240\n"
              "aOpenWin(100, 80, 123456, w); print 3;\n"
              "^~~~~~~~\n");
  }
}

TEST_F(XvfbTest, KeysArriveThroughAInkeyInOrder) {
  Child c = snapc({"-cmd:aOpenWin(160, 100, , w);"
                   "for (;;) { k = aInkey(w, 1); if (k != 0) { print k; } if (k == 27) break; aWait(5); }"});
  unsigned long window = findWindow("snapc");
  ASSERT_NE(window, 0u) << "no window with the default title; " << describe(c);
  keys(window, {"Left", "a", "shift+a", "F1", "shift+1", "Return", "Tab", "BackSpace", "Home", "Delete", "Escape"});
  EXPECT_EQ(waitExit(c, 5000), 0) << readFile(c.err);
  EXPECT_EQ(readFile(c.out), "4132\n97\n65\n33\n10\n9\n8\n4131\n4137\n27\n");
}

TEST_F(XvfbTest, ClosingTheWindowEndsTheProcessAtOnce) {
  Child c = snapc({"-cmd:aOpenWin(160, 100, \"closeme\", w); print 1; aWait(-1); print 2;"});
  unsigned long window = findWindow("closeme");
  ASSERT_NE(window, 0u) << describe(c);
  keys(window, {"a", "Return", "Left"});
  usleep(200000);
  ASSERT_TRUE(running(c)) << "aWait(-1) takes keys other than Escape and goes on waiting";
  int64_t sent = nowMs();
  closeWindow(display, window);
  EXPECT_EQ(waitExit(c, 5000), 0) << readFile(c.err);
  // The wait polls every 64 ms; the bound leaves room for a loaded machine, and the
  // exit at all (no further line or key comes) is what shows the close was seen.
  EXPECT_LT(nowMs() - sent, 3000) << "closing the window must end the wait at its next poll";
  EXPECT_EQ(readFile(c.out), "1\n");
}

// At the console a close ends no session: the window goes, with a word on
// stderr, and the variables stay; the next aOpenWin opens a new window.
TEST_F(XvfbTest, ClosingTheWindowAtThePromptClosesOnlyTheWindow) {
  std::string fifo = tmp.path + "/console_in";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int writer = open(fifo.c_str(), O_RDWR);  // the console waits for each next line
  ASSERT_GE(writer, 0);
  auto send = [&](const std::string& line) {
    ASSERT_EQ(write(writer, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  };
  send("x = 3; aOpenWin(160, 100, \"prompt\", w); print 1;\n");
  Child c = snapc({}, fifo);
  unsigned long window = findWindow("prompt");
  ASSERT_NE(window, 0u) << describe(c);
  usleep(200000);
  int64_t sent = nowMs();
  closeWindow(display, window);
  for (int64_t end = nowMs() + 5000; readFile(c.err).empty() && nowMs() < end;) usleep(10000);
  EXPECT_LT(nowMs() - sent, 3000) << "the wait for a line looks at the window every 64 ms";
  EXPECT_EQ(readFile(c.err), "window closed\n");
  ASSERT_TRUE(running(c)) << describe(c);
  send("print x; aOpenWin(200, 120, \"again\", w); print 2;\n");
  ASSERT_NE(findWindow("again"), 0u) << describe(c);
  // :reset closes the window itself and forgets the variables.
  send(":reset\nprint x;\n");
  EXPECT_TRUE(windowGone("again")) << describe(c);
  send("exit\n");
  EXPECT_EQ(waitExit(c, 5000), 0) << describe(c);
  EXPECT_EQ(readFile(c.out), "\n>1\n\n>3\n2\n\n>\n>0\n\n>");
  EXPECT_EQ(readFile(c.err), "window closed\n") << "a window the console closes itself is not announced";
  close(writer);
}

// A terminal for snapc's standard streams, as a user has it.
struct PseudoTerminal {
  int master = -1;
  std::string shown;  // everything snapc wrote
  PseudoTerminal() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master >= 0 && (grantpt(master) != 0 || unlockpt(master) != 0)) master = -1;
  }
  ~PseudoTerminal() {
    if (master >= 0) close(master);
  }
  void pump() {
    char buf[4096];
    pollfd p{master, POLLIN, 0};
    while (poll(&p, 1, 0) > 0) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) return;
      shown.append(buf, static_cast<size_t>(n));
    }
  }
  // True once the editor reads keys (it takes the terminal out of line mode then).
  bool editing() {
    for (int64_t end = nowMs() + 10000; nowMs() < end; usleep(5000)) {
      pump();
      termios t;
      if (tcgetattr(master, &t) == 0 && !(t.c_lflag & ICANON)) return true;
    }
    return false;
  }
  bool expect(const std::string& text) {
    for (int64_t end = nowMs() + 10000; nowMs() < end; usleep(5000)) {
      pump();
      if (shown.find(text) != std::string::npos) return true;
    }
    return false;
  }
  void type(const std::string& keys) { ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }
};

// The line editor on a terminal: a close at the prompt, and one during a
// program's wait for a key, both leave the session with its variables.
TEST_F(XvfbTest, ClosingTheWindowAtTheEditorOrDuringAKeyWaitLeavesTheSession) {
  PseudoTerminal term;
  ASSERT_GE(term.master, 0);
  std::string slave = ptsname(term.master);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, slave.c_str(), O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&fa, 0, 1);
  posix_spawn_file_actions_adddup2(&fa, 0, 2);
  std::vector<std::string> envs = env();
  envs.push_back("HOME=" + tmp.path);
  envs.push_back("TERM=xterm");
  std::vector<char*> envp;
  for (const std::string& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(kSnapc.c_str()), nullptr};
  Child c;
  ASSERT_EQ(posix_spawn(&c.pid, kSnapc.c_str(), &fa, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  started.push_back(c.pid);
  ASSERT_TRUE(term.editing()) << term.shown;
  term.type("x = 8; aOpenWin(160, 100, \"editor\", w);\r");
  unsigned long window = findWindow("editor");
  ASSERT_NE(window, 0u) << term.shown;
  ASSERT_TRUE(term.editing()) << term.shown;
  term.type("print x");  // half a line, shown again under the message
  ASSERT_TRUE(term.expect("print x"));
  int64_t sent = nowMs();
  closeWindow(display, window);
  ASSERT_TRUE(term.expect("window closed\r\n>print x")) << term.shown;
  EXPECT_LT(nowMs() - sent, 3000) << "the editor looks at the window every 64 ms";
  term.type(";\r");
  ASSERT_TRUE(term.expect("\r\n8\r\n")) << term.shown;

  for (const char* mode : {"codemode 2;", "codemode 0;"}) {
    SCOPED_TRACE(mode);
    term.shown.clear();
    term.type(std::string(mode) + " aOpenWin(160, 100, \"keys\", w); aWait(-1); print 99;\r");
    window = findWindow("keys");
    ASSERT_NE(window, 0u) << term.shown;
    usleep(200000);
    closeWindow(display, window);
    ASSERT_TRUE(term.expect("window closed\r\n")) << term.shown;
    ASSERT_TRUE(term.editing()) << term.shown;
    term.type("print x + 1;\r");
    ASSERT_TRUE(term.expect("\r\n9\r\n")) << term.shown;
    EXPECT_EQ(term.shown.find("\r\n99\r\n"), std::string::npos) << "the program stopped at the close";
  }
  term.type("exit\r");
  EXPECT_EQ(waitExit(c, 5000), 0) << term.shown;
}

TEST_F(XvfbTest, WaitOptionKeepsTheWindowOfAFileOrOfTextsUp) {
  std::string prog = tmp.path + "/kept.c";
  std::ofstream(prog) << "aOpenWin(120, 80, \"kept\", w);\naFillRect0(w, 120, 80, 0, 0, 0x3366ff);\nprint 7;\n";
  Child plain = snapc({prog});
  EXPECT_EQ(waitExit(plain, 5000), 0) << readFile(plain.err);
  EXPECT_EQ(readFile(plain.out), "7\n");

  Child c = snapc({"-wait", prog});
  unsigned long window = findWindow("kept");
  ASSERT_NE(window, 0u) << describe(c);
  expectPicture(window, drawnInProcess(120, 80, [] { _sub_aFilRct0(120, 80, 0, 0, 0x3366ff); }));
  usleep(300000);
  ASSERT_TRUE(running(c)) << "-wait keeps the process until the window is closed";
  closeWindow(display, window);
  EXPECT_EQ(waitExit(c, 5000), 0) << readFile(c.err);
  EXPECT_EQ(readFile(c.out), "7\n");

  // The same after -cmd: texts; keys, Escape too, go to no program then.
  Child texts = snapc({"-wait", "-cmd:aOpenWin(120, 80, \"texts\", w);", "-cmd:print 8;"});
  window = findWindow("texts");
  ASSERT_NE(window, 0u) << describe(texts);
  keys(window, {"Escape"});
  usleep(300000);
  ASSERT_TRUE(running(texts)) << "-wait keeps the window of -cmd: texts until it is closed";
  closeWindow(display, window);
  EXPECT_EQ(waitExit(texts, 5000), 0) << readFile(texts.err);
  EXPECT_EQ(readFile(texts.out), "8\n");
}

TEST_F(XvfbTest, LaterTextsReuseTheWindowOrRefuseALargerOne) {
  Child c = snapc({"-cmd:aOpenWin(100, 100, \"once\", w); aFillRect0(w, 5, 5, 0, 0, 0xabcdef);",
                   "-cmd:aOpenWin(100, 50, , w); print aGetPix(w, 4, 4);",
                   "-cmd:aOpenWin(101, 50, , w); print 2;"});
  EXPECT_EQ(waitExit(c, 10000), 1) << "a window that cannot open is a failure; " << readFile(c.err);
  EXPECT_EQ(readFile(c.out), std::to_string(0xabcdef) + "\nopenWin error\n");
}

// Without a display, or with SNAPC_WINDOW=offscreen, the window is a buffer:
// drawing and reading pixels work, no key comes, aWait(-1) ends the program as
// Escape would, and -wait does not wait for a close that cannot come.
TEST(NoDisplayTest, TheWindowIsOffscreen) {
  TempDir tmp;
  std::string prog = tmp.path + "/offscreen.c";
  std::ofstream(prog) << "aOpenWin(100, 100, \"none\", w); aFillRect0(w, 5, 5, 0, 0, 77);\n"
                         "print aGetPix(w, 4, 4); print aInkey(w, 1); aWait(10); aWait(-1); print 9;\n";
  std::vector<std::string> offscreen = childEnv(":1");  // a display that is never asked for
  offscreen.push_back("SNAPC_WINDOW=offscreen");
  struct Row {
    std::vector<std::string> env;
    std::string err;
  } rows[] = {
      {childEnv(""), "aOpenWin: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): the window is offscreen\n"},
      {offscreen, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.err);
    Child c = spawn({kSnapc, "-wait", prog}, row.env, tmp.path);
    int64_t t0 = nowMs();
    EXPECT_EQ(waitExit(c, 10000), 0) << readFile(c.err);
    EXPECT_LT(nowMs() - t0, 3000) << "no wait for a window that never closes";
    EXPECT_EQ(readFile(c.out), "77\n0\n");
    EXPECT_EQ(readFile(c.err), row.err);
  }
  Child none = spawn({kSnapc, "-shot", tmp.path + "/none.png", "-cmd:print 1;"}, childEnv(""), tmp.path);
  EXPECT_EQ(waitExit(none, 10000), 1);
  EXPECT_EQ(readFile(none.out), "1\n");
  EXPECT_EQ(readFile(none.err), "snapc: -shot: no window has been opened\n");
}

// An internal error with a window open keeps the window up until the user
// closes it; the process then ends with 1.
TEST_F(XvfbTest, FatalErrorWaitsForTheCloseAndEndsWith1) {
  int64_t t0 = nowMs();
  EXPECT_EXIT(
      {
        setenv("DISPLAY", display.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        AMallocFast0_setup();
        if (aOpenWin(80, 60, "fatal") != 0) _exit(3);
        std::thread([this] {
          usleep(300000);
          closeWindow(display, findWindow("fatal"));
        }).detach();
        aFatalError("boom #%d", 7);
      },
      testing::ExitedWithCode(1), "boom #7");
  EXPECT_GE(nowMs() - t0, 300) << "the process waited for the close";
}

// Every example runs headless: it ends by itself, or at the Escape sent once it has shown something.
TEST_F(XvfbTest, ExamplesRun) {
  std::vector<std::string> names;  // file stems; each example titles its window so
  if (DIR* d = opendir((kSourceDir + "/examples").c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 2 && n.compare(n.size() - 2, 2, ".c") == 0) names.push_back(n.substr(0, n.size() - 2));
    }
    closedir(d);
  }
  ASSERT_GE(names.size(), 3u);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    Child c = snapc({kSourceDir + "/examples/" + name + ".c"});
    unsigned long window = findWindow(name);
    ASSERT_NE(window, 0u) << describe(c);
    usleep(500000);
    if (running(c)) {
      Shot s = screenshot(window);
      EXPECT_TRUE(std::any_of(s.pixels.begin(), s.pixels.end(), [](uint32_t p) { return p != 0; })) << "all black";
      keys(window, {"Escape"});
    }
    EXPECT_EQ(waitExit(c, 5000), 0) << readFile(c.err);
    EXPECT_EQ(readFile(c.err), "");
  }
}

}  // namespace
