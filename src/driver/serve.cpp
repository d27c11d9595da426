// The serve mode: one session whose texts come as framed requests on standard
// input and whose answers go out as frames on standard output, for a program
// that drives snapc (the notebook kernel). The program's standard output and
// standard error are pipes of the session: a pump thread turns what it writes
// into frames as it is written, and the end of each text is told by a frame of
// its own. docs/serve.md is the protocol.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "driver/driver.h"
#include "driver/run.h"
#include "front/front.h"
#include "front/phrases.h"
#include "platform/platform.h"
#include "runtime/runtime.h"

namespace {

constexpr int kChunk = 65536;         // bytes of program output in one frame at most
constexpr int kFlushSliceMs = 50;     // how often output still buffered in stdout is sent on
constexpr int64_t kRequestMax = int64_t{1} << 30;
constexpr const char kRuntimeError[] = "runtime error: ";  // after the place, or first on its line

int clientIn = -1;   // requests: the standard input snapc was started with
int clientOut = -1;  // frames: the standard output it was started with
int outRead = -1;    // the read ends of the pipes that are the program's stdout and stderr
int errRead = -1;

// Frames go out whole: the pump thread and the main thread take turns.
std::mutex frameLock;

// What one text has written, as far as it is not sent yet (under frameLock).
struct TextOutput {
  bool holding;           // compiling: its output waits, as it may be the text's error
  std::string heldOut;    // stdout while holding
  std::string errLine;    // stderr since its last line feed
  std::string heldErr;    // whole stderr lines while holding
  std::string errorText;  // from a "runtime error: " line on: the text's error
};
TextOutput text;

void writeAll(const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(clientOut, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) _exit(0);  // the client has gone: nobody reads the session any more
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// "KIND LENGTH[ NAME]\n", the payload, "\n"; frameLock held.
void frame(const char* kind, std::string_view payload, const std::string& name = "") {
  std::string header = std::string(kind) + " " + std::to_string(payload.size()) + (name.empty() ? "" : " " + name) + "\n";
  writeAll(header.data(), header.size());
  writeAll(payload.data(), payload.size());
  writeAll("\n", 1);
}

// A run-time error's first line: "PLACE: runtime error: ..." or, without a place, "runtime error: ...".
bool isRuntimeError(const std::string& line) {
  size_t at = line.find(kRuntimeError);
  return at == 0 || (at != std::string::npos && line.compare(at - 2, 2, ": ") == 0);
}

// One whole line of stderr: snapc's own messages. From a run-time error on,
// the lines are the text's error, sent in the error frame at the end.
void errorLine(const std::string& line) {
  if (text.holding) text.heldErr += line;
  else if (!text.errorText.empty() || isRuntimeError(line)) text.errorText += line;
  else frame("err", line);
}

void takeErr(const char* p, size_t n) {
  text.errLine.append(p, n);
  for (size_t nl; (nl = text.errLine.find('\n')) != std::string::npos;) {
    std::string line = text.errLine.substr(0, nl + 1);
    text.errLine.erase(0, nl + 1);
    errorLine(line);
  }
}

void takeOut(const char* p, size_t n) {
  if (text.holding) text.heldOut.append(p, n);
  else frame("out", std::string_view(p, n));
}

// Reads what a pipe holds now, without waiting; frameLock held.
void drainPipe(int fd, bool isErr) {
  static char buf[kChunk];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    if (isErr) takeErr(buf, static_cast<size_t>(n));
    else takeOut(buf, static_cast<size_t>(n));
  }
}

// Everything written so far, into the text's output. stdout is flushed first,
// outside the lock: the pump must be free to empty a full pipe meanwhile.
void drainAll() {
  fflush(stdout);
  std::lock_guard<std::mutex> lock(frameLock);
  drainPipe(outRead, false);
  drainPipe(errRead, true);
}

// The pump: sends output on as it is written.
void pump() {
  for (;;) {
    pollfd p[2] = {{outRead, POLLIN, 0}, {errRead, POLLIN, 0}};
    if (poll(p, 2, -1) <= 0) continue;
    std::lock_guard<std::mutex> lock(frameLock);
    drainPipe(outRead, false);
    drainPipe(errRead, true);
  }
}

// Every slice, what a program has left in the stdout buffer goes on (a loop
// that prints no line feed). A thread of its own: a flush waits while the
// program writes into a full pipe, which only the pump empties.
void flusher() {
  for (;;) {
    aSleepMs(kFlushSliceMs);
    fflush(stdout);
  }
}

// Ctrl-C stops the program on the main thread: the helpers never take it.
void startHelper(void (*body)()) {
  sigset_t interrupt, before;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  pthread_sigmask(SIG_BLOCK, &interrupt, &before);
  std::thread(body).detach();
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// The program starts: what its compilation wrote was no error, and goes out.
void runBegins() {
  drainAll();
  std::lock_guard<std::mutex> lock(frameLock);
  text.holding = false;
  if (!text.heldOut.empty()) frame("out", text.heldOut);
  std::string held;
  held.swap(text.heldErr);
  text.heldOut.clear();
  for (size_t start = 0; start < held.size();) {
    size_t end = held.find('\n', start) + 1;
    errorLine(held.substr(start, end - start));
    start = end;
  }
}

// Makes the pipes and puts them in place of stdout and stderr; stdin reads nothing.
void redirect() {
  clientIn = dup(STDIN_FILENO);
  clientOut = dup(STDOUT_FILENO);
  int outPipe[2], errPipe[2];
  if (clientIn < 0 || clientOut < 0 || pipe(outPipe) != 0 || pipe(errPipe) != 0)
    aFatalError("aServe: cannot make the pipes of the session: %s", strerror(errno));
  fflush(stdout);
  dup2(outPipe[1], STDOUT_FILENO);
  dup2(errPipe[1], STDERR_FILENO);
  close(outPipe[1]);
  close(errPipe[1]);
  int devNull = open("/dev/null", O_RDONLY);
  if (devNull >= 0) {
    dup2(devNull, STDIN_FILENO);
    close(devNull);
  }
  outRead = outPipe[0];
  errRead = errPipe[0];
  fcntl(outRead, F_SETFL, fcntl(outRead, F_GETFL) | O_NONBLOCK);
  fcntl(errRead, F_SETFL, fcntl(errRead, F_GETFL) | O_NONBLOCK);
  fcntl(clientIn, F_SETFD, FD_CLOEXEC);
  fcntl(clientOut, F_SETFD, FD_CLOEXEC);
}

// ---- the session ----

ByteBuf shownPixels;  // the window's pixels when its last picture was sent
int shownWidth, shownHeight;

// The window's picture, when its pixels differ from the last one sent.
void sendPicture() {
  AWindow* w = curWindow;
  if (!w) return;
  int64_t bytes = static_cast<int64_t>(w->width) * w->height * 4;
  if (shownPixels.data && w->width == shownWidth && w->height == shownHeight &&
      memcmp(shownPixels.data, w->pixels, static_cast<size_t>(bytes)) == 0)
    return;
  ByteBuf png{};
  ByteBuf_init(&png, 65536);
  bool made = aWinPng(w, &png);
  std::lock_guard<std::mutex> lock(frameLock);
  if (made) {
    frame("picture", std::string_view(reinterpret_cast<const char*>(png.data), static_cast<size_t>(png.len)),
          std::to_string(w->width) + "x" + std::to_string(w->height));
    if (!shownPixels.data) ByteBuf_init(&shownPixels, bytes);
    shownPixels.len = 0;
    ByteBuf_append(&shownPixels, w->pixels, bytes);
    shownWidth = w->width;
    shownHeight = w->height;
  } else {
    frame("err", "snapc: the window's picture could not be made\n");
  }
  ByteBuf_release(&png);
}

// The rest of a text's output, its error and its status ("ok", "error", "interrupted").
const char* finishText(TextResult r) {
  std::lock_guard<std::mutex> lock(frameLock);
  if (!text.errLine.empty()) errorLine(text.errLine + "\n");
  const char* status = "ok";
  if (text.holding && r != textOk) {  // nothing ran: what it wrote is the message and its place
    frame("error", text.heldOut + text.heldErr);
    status = "error";
  } else {
    if (!text.heldOut.empty()) frame("out", text.heldOut);
    if (!text.heldErr.empty()) frame("err", text.heldErr);
    if (!text.errorText.empty()) frame("error", text.errorText);
    if (programInterrupted) status = "interrupted";
    else if (programFailed || !text.errorText.empty()) status = "error";
  }
  text = TextOutput{};
  return status;
}

enum TextMode { modeRun, modeList, modeDump };

// One text: its output streamed, then its error, its picture, its time and
// the status. A listing or a dump is made in a code mode that has one (2 for
// a listing, 0 for the IC dump) and the settings are as before afterwards.
void serveText(const std::string& source, const std::string& name, TextMode mode, bool timed) {
  int32_t savedDump = codedump, savedMode = codemode;
  if (mode == modeList) {
    codedump = 2;
    if (codemode == 0) codemode = 2;
  } else if (mode == modeDump) {
    codedump = 1;
    codemode = 0;
  }
  drainAll();
  {
    std::lock_guard<std::mutex> lock(frameLock);
    text.holding = true;
  }
  programFailed = false;
  int32_t start = aClockMs();
  TextResult r = aRunText(source.c_str(), name.c_str());
  int32_t elapsed = aClockMs() - start;
  fflush(stderr);
  drainAll();
  if (mode != modeRun) {
    codedump = savedDump;
    if (mode == modeDump || codemode == 2) codemode = savedMode;
  }
  const char* status = finishText(r);
  sendPicture();
  std::lock_guard<std::mutex> lock(frameLock);
  if (timed) {
    char seconds[32];
    snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(elapsed) / 1000.0);
    frame("time", seconds);
  }
  frame("done", status);
}

// The words a text can use, one a line: "word NAME HELP" for the words of the
// phrases, "variable NAME LINE" for the session's variables, tab-separated.
std::string wordList() {
  std::set<std::string> words;
  for (const char* text : kPhraseText) {
    if (!text) continue;
    for (const char* p = text; *p;) {
      if (isalpha(static_cast<unsigned char>(*p)) || *p == '_') {
        const char* q = p;
        while (isalnum(static_cast<unsigned char>(*q)) || *q == '_') q++;
        words.emplace(p, static_cast<size_t>(q - p));
        p = q;
      } else {
        p++;
      }
    }
  }
  std::string list;
  for (const std::string& w : words) list += "word\t" + w + "\t" + aHelpLineOf(w) + "\n";
  for (int c = 0; c < tokCount; c++)
    if (aIsVariable(c)) list += std::string("variable\t") + tokText[c] + "\t" + aVariableLine(c) + "\n";
  return list;
}

// The console's :reset (variables, arrays and window forgotten, the settings
// kept), and the picture last sent.
void sessionReset() {
  aSessionReset();
  ByteBuf_release(&shownPixels);
  shownPixels = ByteBuf{};
}

// Reads exactly n bytes of the request stream; false at its end.
bool readExactly(char* p, size_t n) {
  while (n > 0) {
    ssize_t got = read(clientIn, p, n);
    if (got < 0 && errno == EINTR) continue;  // a Ctrl-C between texts is for no text
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// The header line of the next request; false at the end of the stream.
bool readHeader(std::string* line) {
  line->clear();
  char c;
  while (readExactly(&c, 1)) {
    if (c == '\n') return true;
    line->push_back(c);
    if (line->size() > 4096) return true;  // no header is that long: refused below
  }
  return false;
}

[[noreturn]] void protocolError(const std::string& what) {
  {
    std::lock_guard<std::mutex> lock(frameLock);
    frame("error", "snapc --serve: " + what + "\n");
    frame("done", "error");
  }
  _exit(2);  // the frames can no longer be told apart
}

}  // namespace

void aServe() {
  redirect();
  keepVars = 1;
  aSessionBegin();
  aRunBeginHook = runBegins;
  startHelper(pump);
  startHelper(flusher);
  {
    std::lock_guard<std::mutex> lock(frameLock);
    frame("ready", kSnapcVersion);
  }
  std::string header;
  for (int count = 1; readHeader(&header); count++) {
    char verb[16];
    long long length = -1;
    int used = 0;
    if (sscanf(header.c_str(), "%15s %lld%n", verb, &length, &used) != 2 || length < 0 || length > kRequestMax ||
        (header[used] != 0 && header[used] != ' '))
      protocolError("bad request header: " + header.substr(0, 80));
    std::string name = header[used] == ' ' ? header.substr(used + 1) : "text " + std::to_string(count);
    std::string payload(static_cast<size_t>(length), '\0');
    char end = 0;
    if (!readExactly(payload.data(), payload.size()) || !readExactly(&end, 1) || end != '\n')
      protocolError("request cut short: " + header.substr(0, 80));
    std::string_view v = verb;
    if (v == "run" || v == "time") {
      serveText(payload, name, modeRun, v == "time");
    } else if (v == "asm") {
      serveText(payload, name, modeList, false);
    } else if (v == "ic") {
      serveText(payload, name, modeDump, false);
    } else {
      std::lock_guard<std::mutex> lock(frameLock);
      if (v == "words") {
        frame("words", wordList());
        frame("done", "ok");
      } else if (v == "reset") {
        sessionReset();
        frame("done", "ok");
      } else {
        frame("error", "snapc --serve: unknown request " + std::string(v) + "\n");
        frame("done", "error");
      }
    }
  }
  fflush(stdout);
  _exit(0);
}
