// The console: on a terminal, line editing with history, completion and texts
// over several lines; otherwise the plain prompt and line reads, which gather
// the lines of a text the same way. Both take the console commands and watch an
// open window while they wait for input. On Windows the plain prompt serves
// everywhere; a console edits the line and keeps its history itself.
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
#include "driver/run.h"
#include "front/front.h"
#include "platform/platform.h"
#include "runtime/runtime.h"

constexpr int kHistoryLines = 1000;
constexpr int kWatchSliceMs = 64;  // how often an open window is looked at while waiting

// ---- texts over several lines ----

enum LineTaken : int { lineGathered, textComplete, commandLine };

// The next line at the prompt, after the lines of *text gathered before it. A
// console command stands alone on the first line of a text; any other line
// joins the text, blank lines too, while a "{" stays open in it. *text then
// holds the command or the whole text.
static LineTaken takeLine(std::string* text, const std::string& line) {
  if (text->empty() && aConsoleIsCommand(line.c_str())) {
    *text = line;
    return commandLine;
  }
  if (!text->empty()) *text += '\n';
  *text += line;
  return tokTextUnclosed(text->c_str()) ? lineGathered : textComplete;
}

// Runs what takeLine gathered, and starts the next text.
static void runTaken(std::string* text, LineTaken taken, bool valueShown) {
  aConsoleText(text->c_str(), valueShown && taken == textComplete);
  text->clear();
}

// Ctrl-C or Ctrl-D while a text is gathered gives it up, and says so.
static void discardText(std::string* text) {
  text->clear();
  fflush(stdout);
  fputs("\ntext discarded\n", stderr);
}

// A text that has passed kTextMax bytes, as a line of its own or gathered over
// several: told with its place, and dropped with its memory.
static void textTooLarge(std::string* text) {
  aReportTooLarge("<console>", text->data(), std::min(static_cast<int64_t>(text->size()), kTextMax));
  textFailed = true;
  std::string().swap(*text);
}

// What aReadLine gave at the prompt: true for a line to take. A line too long
// drops the text it belonged to, once told, and its rest is skipped; a Ctrl-C
// that dropped the line read so far drops the gathered text with it.
static bool lineRead(ReadResult r, std::string* line, std::string* text) {
  if (r == readOk) return true;
  if (r == readTooLarge) {
    if (!text->empty()) *line = *text + '\n' + *line;
    text->clear();
    textTooLarge(line);
    aSkipLine();
  } else if (!text->empty()) {
    discardText(text);
  }
  interruptRequested = 0;
  return false;
}

// takeLine, with the text it gathers bounded by kTextMax bytes.
static LineTaken takeBoundedLine(std::string* text, const std::string& line) {
  LineTaken taken = takeLine(text, line);
  if (static_cast<int64_t>(text->size()) <= kTextMax) return taken;
  textTooLarge(text);
  return lineGathered;
}

// ---- waiting for input ----

#ifdef _WIN32
// Waits until standard input has something to read. A window the user closes
// meanwhile is forgotten, with a word, and the prompt shown again.
static void waitForInput(bool console) {
  if (winOpened <= 0) return;
  while (!platInputReady(kWatchSliceMs)) {
    if (!aNoteWindowClosed()) continue;
    if (console) fputs("\n>", stdout);
    fflush(stdout);
  }
}

// The prompt "\n>" before every text; texts of up to kTextMax bytes, the line
// feed and a carriage return before it dropped. At a console, a text over
// several lines goes on at the prompt "... " and shows the value of a bare
// expression.
[[noreturn]] static void lineLoop() {
  bool console = platInputIsConsole();
  std::string text, line;
  for (;;) {
    fputs(text.empty() ? "\n>" : console ? "... " : "", stdout);
    fflush(stdout);
    aCheckOutput();
    waitForInput(console);
    ReadResult r = aReadLine(&line);
    if (r == readEnd) {
      if (platInputInterrupted()) {  // Ctrl-C drops the line typed so far, and the text gathered
        clearerr(stdin);
        interruptRequested = 0;
        if (!text.empty()) discardText(&text);
        continue;
      }
      if (!text.empty() && console) {  // Ctrl-Z gives the gathered text up
        clearerr(stdin);
        discardText(&text);
        continue;
      }
      if (!text.empty()) aConsoleText(text.c_str(), false);  // a piped program ends as a file would
      aExit(0);  // end of input ends as "exit" does
    }
    if (!lineRead(r, &line, &text)) continue;
    LineTaken taken = takeBoundedLine(&text, line);
    if (taken != lineGathered) runTaken(&text, taken, console);
  }
}

void aConsoleLoop() { lineLoop(); }
#else
// True when stdin's buffer still holds bytes that a poll of the descriptor
// would not show (glibc's read pointers).
static bool stdinBuffered() { return stdin->_IO_read_ptr < stdin->_IO_read_end; }

// Waits until standard input has something to read; a window the user closes
// meanwhile is forgotten, with a word on stderr.
static void waitForInput() {
  if (winOpened <= 0 || stdinBuffered()) return;
  for (;;) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int r = poll(&p, 1, kWatchSliceMs);
    if (r > 0 || (r < 0 && errno != EINTR)) return;
    aNoteWindowClosed();
  }
}

// The prompt "\n>" before every text; texts of up to kTextMax bytes, the line
// feed and a carriage return before it dropped; the lines of a text gathered
// as at the terminal, without a prompt of their own.
[[noreturn]] static void pipeLoop() {
  std::string text, line;
  for (;;) {
    if (text.empty()) {
      fputs("\n>", stdout);
      fflush(stdout);
      aCheckOutput();
    }
    waitForInput();
    ReadResult r = aReadLine(&line);
    if (r == readEnd) {
      if (!text.empty()) aConsoleText(text.c_str(), false);  // an open block ends as in a file
      aExit(0);  // end of input ends as "exit" does
    }
    if (!lineRead(r, &line, &text)) continue;
    LineTaken taken = takeBoundedLine(&text, line);
    if (taken != lineGathered) runTaken(&text, taken, false);
  }
}

// ---- the terminal ----

enum PromptStop : int { stopNone, stopInterrupt, stopTooLarge };
static PromptStop promptStop;
static int64_t lineKeys;  // bytes read for the line being edited
static bool continuing;  // the text so far leaves a block open

static const char* promptText(EditLine*) { return continuing ? "... " : ">"; }

// Reads one key for the line editor; Ctrl-C (a byte here, as the editor turns
// the terminal's signal keys off) or an interrupt ends the line with
// stopInterrupt. A window the user closes meanwhile is forgotten with a word,
// and the line being typed is shown again under it.
static int readKey(EditLine* el, wchar_t* key) {
  for (;;) {
    if (interruptRequested) {
      interruptRequested = 0;
      promptStop = stopInterrupt;
      return -1;
    }
    if (aWindowGone()) {
      fputs("\n", stdout);  // under the line being typed, which then shows again
      aNoteWindowClosed();
      el_set(el, EL_REFRESH);
    }
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int r = poll(&p, 1, curWindow ? kWatchSliceMs : -1);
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

// One entry per text, its line breaks and all: Up brings a whole loop back.
static void historyAdd(const std::string& text) {
  if (text.empty()) return;
  HistEvent ev;
  history(lineHistory, &ev, H_ENTER, text.c_str());
  // Saved after every text, so that no way of ending snapc loses it.
  if (!historyIgnored && history(lineHistory, &ev, H_SAVE, historyPath.c_str()) < 0) historyWarn("written");
}

// Tab: the word before the cursor completed as far as its candidates agree;
// when they agree no further, the candidates listed under the line.
static unsigned char completeKey(EditLine* el, int) {
  const LineInfo* li = el_line(el);
  std::string line(li->buffer, static_cast<size_t>(li->lastchar - li->buffer));
  size_t cursor = static_cast<size_t>(li->cursor - li->buffer);
  size_t start = cursor;
  std::vector<std::string> options = aCompletions(line, cursor, &start);
  if (options.empty()) return CC_REFRESH_BEEP;
  std::string common = options[0];
  for (const std::string& o : options) {
    size_t n = 0;
    while (n < common.size() && n < o.size() && common[n] == o[n]) n++;
    common.resize(n);
  }
  size_t typed = cursor - start;
  if (common.size() > typed) {
    el_insertstr(el, common.c_str() + typed);
    return CC_REFRESH;
  }
  if (options.size() == 1) return CC_REFRESH;
  fputs("\n", stdout);
  size_t width = 0;
  for (const std::string& o : options) width = std::max(width, o.size());
  size_t perLine = std::max<size_t>(1, 78 / (width + 2));
  for (size_t i = 0; i < options.size(); i++)
    printf("%-*s%s", static_cast<int>(width + 2), options[i].c_str(), (i + 1) % perLine == 0 || i + 1 == options.size() ? "\n" : "");
  return CC_REDISPLAY;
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
    {"^I",        "snapc-complete"},      // Tab: complete the word
};

static EditLine* editorSetup() {
  EditLine* el = el_init("snapc", stdin, stdout, stderr);
  el_set(el, EL_EDITMODE, 1);
  el_set(el, EL_EDITOR, "emacs");
  el_set(el, EL_PROMPT, promptText);
  el_set(el, EL_GETCFN, readKey);
  el_set(el, EL_SETTY, "-d", "-isig", nullptr);
  el_set(el, EL_ADDFN, "snapc-complete", "complete the word before the cursor", completeKey);
  for (const KeyBinding& b : kKeyBindings) el_set(el, EL_BIND, b.keys, b.command, nullptr);
  historySetup();
  el_set(el, EL_HIST, history, lineHistory);
  return el;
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
    if (!got && promptStop == stopTooLarge) {
      const LineInfo* typed = el_line(el);
      text += continuing ? "\n" : "";
      text.append(typed->buffer, static_cast<size_t>(typed->lastchar - typed->buffer));
      textTooLarge(&text);
      skipTypedLine();
      continue;
    }
    if (!got) {
      if (continuing) {  // Ctrl-C or Ctrl-D: the gathered text goes, but stays in the history
        historyAdd(text);
        discardText(&text);
        continue;
      }
      if (promptStop == stopInterrupt) continue;  // the line typed so far is dropped
      fputs("\n", stdout);  // the shell's prompt starts on a line of its own
      el_end(el);
      aExit(0);
    }
    std::string line(got, static_cast<size_t>(count));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    LineTaken taken = takeBoundedLine(&text, line);
    if (taken == lineGathered) continue;
    historyAdd(text);
    runTaken(&text, taken, true);
  }
}

void aConsoleLoop() {
  if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) terminalLoop();
  pipeLoop();
}
#endif
