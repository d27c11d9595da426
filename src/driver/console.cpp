// The console: on a terminal, line editing with history and texts over several
// lines; otherwise the plain prompt and line reads. Both take the console
// commands and watch an open window while they wait for input. On Windows the
// plain prompt serves everywhere; a console edits the line and keeps its history
// itself.
#ifndef _WIN32
#include <histedit.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/driver.h"
#include "front/front.h"
#include "ic/ic.h"
#include "platform/platform.h"
#include "runtime/runtime.h"

constexpr int kHistoryLines = 1000;
constexpr int kWatchSliceMs = 64;  // how often an open window is looked at while waiting
constexpr int kVarsShownElements = 10;

static bool timeTexts;  // :time on

// ---- variables the session has used ----

// Per token code: 0 not looked at yet, 1 a variable of some text, 2 a word of the language.
static uint8_t varKind[kTokMax];

void aNoteVariables() {
  for (int i = 1; i <= srcTokenCount; i++) {
    TokenCode c = srcCodes[i];
    if (c < kTokBootstrapCount || c >= opCount() || varKind[c] != 0) continue;
    uint8_t kind = opEntry(c)->kind;
    if (!tokIsName(c) || (kind != kindMem && kind != kindReg)) continue;
    varKind[c] = phraseHasWord(tokText[c], tokLen[c]) ? 2 : 1;
  }
}

bool aIsVariable(int code) { return code >= 0 && code < tokCount && varKind[code] == 1; }

void aForgetVariables() {
  for (int c = 0; c < tokCount; c++) {
    if (varKind[c] != 1) continue;
    tokValue[c] = 0;
    varKind[c] = 0;
  }
}

std::string aVariableLine(int code) {
  int64_t v = tokValue[code];
  int64_t n = aArrayLength(v);
  char number[32];
  if (n < 0) {
    snprintf(number, sizeof number, "%lld", static_cast<long long>(v));
    return std::string(tokText[code]) + " = " + number;
  }
  const int64_t* e = reinterpret_cast<const int64_t*>(v);
  snprintf(number, sizeof number, "%lld", static_cast<long long>(n));
  std::string line = std::string(tokText[code]) + "[" + number + "] = {";
  for (int64_t i = 0; i < n && i < kVarsShownElements; i++) {
    snprintf(number, sizeof number, "%s%lld", i ? ", " : "", static_cast<long long>(e[i]));
    line += number;
  }
  return line + (n > kVarsShownElements ? ", ...}" : "}");
}

static void printVariables() {
  bool any = false;
  for (int c = 0; c < tokCount; c++) {
    if (!aIsVariable(c)) continue;
    any = true;
    puts(aVariableLine(c).c_str());
  }
  if (!any) puts("no variables yet");
}

// ---- console commands ----

// "on" or "off" into *setting; false for anything else.
static bool onOff(const char* arg, bool* setting) {
  if (strcmp(arg, "on") == 0) *setting = true;
  else if (strcmp(arg, "off") == 0) *setting = false;
  else return false;
  return true;
}

static void consoleCommand(const char* line) {
  const char* arg = line + strcspn(line, " ");
  std::string name(line, static_cast<size_t>(arg - line));
  while (*arg == ' ') arg++;
  bool flag = false;
  if (name == "help" && !*arg) {
    aPrintConsoleHelp();
  } else if (name == "keep" && onOff(arg, &flag)) {
    keepVars = flag ? 1 : 0;
  } else if (name == "keep" && !*arg) {
    printf("keep %s\n", keepVars ? "on" : "off");
  } else if (name == "vars" && !*arg) {
    printVariables();
  } else if (name == "time" && onOff(arg, &flag)) {
    timeTexts = flag;
  } else if (name == "shot" && *arg) {
    if (const char* failure = aWinShot(arg)) printf("shot: %s\n", failure);
  } else {
    printf("unknown command :%s\n", line);
    aPrintCommands();
  }
}

// A console text, or the file of "run FILE": its variables noted, its time told with :time on.
static void runConsoleText(const char* text, bool isFileName) {
  int32_t start = aClockMs();
  TextResult r = isFileName ? aRunFile(text, nullptr) : aRunText(text, "console");
  if (r == textOk) aNoteVariables();
  if (timeTexts) {
    fflush(stdout);
    fprintf(stderr, "time: %.3f[sec]\n", static_cast<double>(aClockMs() - start) / 1000.0);
  }
}

// One line at the prompt: a command, "run FILE", "exit", or a source text.
static void consoleLine(const char* line) {
  interruptRequested = 0;  // a Ctrl-C while the line was read belongs to the prompt
  if (line[0] == ':') {
    consoleCommand(line + 1);
  } else if (strncmp(line, "run ", 4) == 0) {
    runConsoleText(line + 4, true);
  } else if (strcmp(line, "exit") == 0) {
    aExit(0);
  } else {
    runConsoleText(line, false);
  }
}

// What aReadLine gave at the prompt: true for a line to take; a line too
// long is told, and its memory given back; a Ctrl-C dropped what was read.
static bool consoleRead(ReadResult r, std::string* line) {
  if (r == readOk) return true;
  if (r == readTooLarge) {
    aReportTooLarge("console", line->data(), static_cast<int64_t>(line->size()));
    textFailed = true;
    std::string().swap(*line);
    aSkipLine();
  }
  interruptRequested = 0;
  return false;
}

// ---- waiting for input ----

#ifdef _WIN32
// Waits until standard input has something to read, ending snapc as soon as
// every window opened has been closed.
static void waitForInput() {
  if (winOpened <= 0) return;
  while (!platInputReady(kWatchSliceMs)) aSleepPoll(0);
}

// The prompt "\n>" before every line; lines of up to kTextMax bytes, the line
// feed and a carriage return before it dropped.
[[noreturn]] static void lineLoop() {
  std::string line;
  for (;;) {
    fputs("\n>", stdout);
    fflush(stdout);
    aCheckOutput();
    waitForInput();
    ReadResult r = aReadLine(&line);
    if (r == readEnd && platInputInterrupted()) {  // Ctrl-C drops the line typed so far
      clearerr(stdin);
      r = readInterrupted;
    }
    if (r == readEnd) aExit(0);  // end of input ends as "exit" does
    if (consoleRead(r, &line)) consoleLine(line.c_str());
  }
}

void aConsoleLoop() { lineLoop(); }
#else
static bool isCommandLine(const std::string& line) {
  return line[0] == ':' || line.rfind("run ", 0) == 0 || line == "exit";
}

// True when stdin's buffer still holds bytes that a poll of the descriptor
// would not show (glibc's read pointers).
static bool stdinBuffered() { return stdin->_IO_read_ptr < stdin->_IO_read_end; }

// Waits until standard input has something to read, ending snapc as soon as
// every window opened has been closed.
static void waitForInput() {
  if (winOpened <= 0 || stdinBuffered()) return;
  for (;;) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int r = poll(&p, 1, kWatchSliceMs);
    if (r > 0 || (r < 0 && errno != EINTR)) return;
    aSleepPoll(0);
  }
}

// The prompt "\n>" before every line; lines of up to kTextMax bytes, the line
// feed and a carriage return before it dropped.
[[noreturn]] static void pipeLoop() {
  std::string line;
  for (;;) {
    fputs("\n>", stdout);
    fflush(stdout);
    aCheckOutput();
    waitForInput();
    ReadResult r = aReadLine(&line);
    if (r == readEnd) aExit(0);  // end of input ends as "exit" does
    if (consoleRead(r, &line)) consoleLine(line.c_str());
  }
}

// ---- the terminal ----

enum PromptStop : int { stopNone, stopInterrupt, stopWindowsClosed, stopTooLarge };
static PromptStop promptStop;
static int64_t lineKeys;  // bytes read for the line being edited
static bool continuing;  // the text so far leaves a block or a comment open

static const char* promptText(EditLine*) { return continuing ? "... " : ">"; }

// Reads one key for the line editor; Ctrl-C (a byte here, as the editor turns
// the terminal's signal keys off) or an interrupt ends the line with stopInterrupt.
static int readKey(EditLine*, wchar_t* key) {
  for (;;) {
    if (interruptRequested) {
      interruptRequested = 0;
      promptStop = stopInterrupt;
      return -1;
    }
    if (winOpened > 0 && aWindowsAllClosed()) {
      promptStop = stopWindowsClosed;
      return -1;
    }
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int r = poll(&p, 1, winOpened > 0 ? kWatchSliceMs : -1);
    if (r == 0 || (r < 0 && errno == EINTR)) continue;
    unsigned char byte = 0;
    ssize_t got = r < 0 ? -1 : read(STDIN_FILENO, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return static_cast<int>(got);
    if (byte == 3) {
      promptStop = stopInterrupt;
      return -1;
    }
    if (++lineKeys > kTextMax) {
      promptStop = stopTooLarge;
      return -1;
    }
    *key = byte;
    return 1;
  }
}

static History* lineHistory;
static std::string historyPath;
static bool historyIgnored;

static void historyWarn(const char* what) {
  historyIgnored = true;
  fprintf(stderr, "snapc: the history file %s cannot be %s; history is not kept\n", historyPath.c_str(), what);
}

static void historySetup() {
  HistEvent ev;
  lineHistory = history_init();
  history(lineHistory, &ev, H_SETSIZE, kHistoryLines);
  history(lineHistory, &ev, H_SETUNIQUE, 1);
  const char* home = getenv("HOME");
  if (!home || !*home) {
    historyIgnored = true;
    return;
  }
  historyPath = std::string(home) + "/.snapc_history";
  // No file yet, or an empty one, is an empty history; a file the editor cannot
  // read is left as it is.
  struct stat st;
  bool present = stat(historyPath.c_str(), &st) == 0 && !(S_ISREG(st.st_mode) && st.st_size == 0);
  if (present && history(lineHistory, &ev, H_LOAD, historyPath.c_str()) < 0) historyWarn("read");
}

static void historyAdd(const std::string& line) {
  HistEvent ev;
  history(lineHistory, &ev, H_ENTER, line.c_str());
  // Saved after every line, so that no way of ending snapc loses it.
  if (!historyIgnored && history(lineHistory, &ev, H_SAVE, historyPath.c_str()) < 0) historyWarn("written");
}

// Key sequences of common terminals, bound whatever the terminal database says.
struct KeyBinding {
  const char* keys;
  const char* command;
};
static constexpr KeyBinding kKeyBindings[] = {
    // keys          command
    {"\033[A",    "ed-prev-history"},     // Up
    {"\033OA",    "ed-prev-history"},     // Up, application mode
    {"\033[B",    "ed-next-history"},     // Down
    {"\033OB",    "ed-next-history"},     // Down, application mode
    {"\033[C",    "ed-next-char"},        // Right
    {"\033OC",    "ed-next-char"},        // Right, application mode
    {"\033[D",    "ed-prev-char"},        // Left
    {"\033OD",    "ed-prev-char"},        // Left, application mode
    {"\033[H",    "ed-move-to-beg"},      // Home
    {"\033OH",    "ed-move-to-beg"},      // Home, application mode
    {"\033[1~",   "ed-move-to-beg"},      // Home, VT style
    {"\033[7~",   "ed-move-to-beg"},      // Home, other terminals
    {"\033[F",    "ed-move-to-end"},      // End
    {"\033OF",    "ed-move-to-end"},      // End, application mode
    {"\033[4~",   "ed-move-to-end"},      // End, VT style
    {"\033[8~",   "ed-move-to-end"},      // End, other terminals
    {"\033[3~",   "ed-delete-next-char"}, // Delete
    {"\033[1;5C", "em-next-word"},        // Ctrl-Right
    {"\033[1;5D", "ed-prev-word"},        // Ctrl-Left
    {"\033[1;3C", "em-next-word"},        // Alt-Right
    {"\033[1;3D", "ed-prev-word"},        // Alt-Left
    {"^R",        "em-inc-search-prev"},  // Ctrl-R: search the history
};

static EditLine* editorSetup() {
  EditLine* el = el_init("snapc", stdin, stdout, stderr);
  el_set(el, EL_EDITMODE, 1);
  el_set(el, EL_EDITOR, "emacs");
  el_set(el, EL_PROMPT, promptText);
  el_set(el, EL_GETCFN, readKey);
  el_set(el, EL_SETTY, "-d", "-isig", nullptr);
  for (const KeyBinding& b : kKeyBindings) el_set(el, EL_BIND, b.keys, b.command, nullptr);
  historySetup();
  el_set(el, EL_HIST, history, lineHistory);
  return el;
}

// A text gathered at the terminal that passed kTextMax bytes: told, and dropped.
static void terminalTooLarge(std::string* text) {
  aReportTooLarge("console", text->data(), std::min(static_cast<int64_t>(text->size()), kTextMax));
  textFailed = true;
  std::string().swap(*text);
}

// Reads the rest of a line too long at the terminal into nothing, up to
// Enter or Ctrl-C.
static void skipTypedLine() {
  for (;;) {
    if (interruptRequested) {
      interruptRequested = 0;
      return;
    }
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, -1) < 0 && errno == EINTR) continue;
    unsigned char byte = 0;
    ssize_t got = read(STDIN_FILENO, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || byte == '\r' || byte == '\n' || byte == 3) return;
  }
}

[[noreturn]] static void terminalLoop() {
  EditLine* el = editorSetup();
  std::string text;
  for (;;) {
    continuing = !text.empty();
    if (!continuing) fputs("\n", stdout);
    fflush(stdout);
    aCheckOutput();
    promptStop = stopNone;
    lineKeys = 0;
    int count = 0;
    const char* got = el_gets(el, &count);
    if (!got) {
      if (promptStop == stopInterrupt) {
        text.clear();  // the line typed so far, and any text gathered before it, are dropped
        continue;
      }
      if (promptStop == stopTooLarge) {
        const LineInfo* typed = el_line(el);
        text += continuing ? "\n" : "";
        text.append(typed->buffer, static_cast<size_t>(typed->lastchar - typed->buffer));
        terminalTooLarge(&text);
        skipTypedLine();
        continue;
      }
      fputs("\n", stdout);  // the shell's prompt starts on a line of its own
      el_end(el);
      aExit(promptStop == stopWindowsClosed ? exitCode : 0);
    }
    std::string line(got, static_cast<size_t>(count));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) historyAdd(line);
    if (continuing) {
      if (line.empty()) {
        text.clear();  // an empty line gives the gathered text up
        continue;
      }
      text += '\n';
      text += line;
    } else if (!line.empty() && isCommandLine(line)) {
      consoleLine(line.c_str());
      continue;
    } else {
      text = line;
    }
    if (static_cast<int64_t>(text.size()) > kTextMax) {
      terminalTooLarge(&text);
      continue;
    }
    if (tokTextUnclosed(text.c_str())) continue;
    consoleLine(text.c_str());
    text.clear();
  }
}

void aConsoleLoop() {
  if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) terminalLoop();
  pipeLoop();
}
#endif
