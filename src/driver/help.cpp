// The usage summary of --help and the console's :help text.
#include <cctype>
#include <cstdio>
#include <string>

#include "driver/driver.h"

static constexpr const char kUsage[] =
    "usage: snapc [options] [file | -]\n"
    "\n"
    "Without arguments snapc reads texts at the \">\" prompt and runs each at once.\n"
    "\n"
    "options:\n"
    "  -cmd:TEXT    compile and run TEXT (may be given several times; run in order)\n"
    "  -asm         print the assembly listing of every text instead of running it\n"
    "  -wait        after the file has run, keep its window on screen until it is closed\n"
    "  -keep        variables keep their values from one text to the next, as at the prompt\n"
    "  -shot FILE   after the texts have run, write the window's picture to FILE as PNG\n"
    "  -h, --help   print this summary\n"
    "  --version    print the version\n"
    "  --serve      one session driven by framed requests (docs/serve.md), for the notebook kernel\n"
    "  file         compile and run the file, then end; later arguments are not read\n"
    "  -            compile and run all of standard input as one text\n"
    "\n"
    "Errors in a text print their message on standard output and their place\n"
    "(file:line:column:, the line and a caret) on standard error; a text of more\n"
    "than 64 MiB is refused as it is read. The exit status is 1 when a file could\n"
    "not be read, a text had an error, a program ended by a run-time error,\n"
    "standard output could not be written or -shot could not write its picture,\n"
    "and 0 otherwise. Ctrl-C stops a compile or a running program: the console\n"
    "takes the next line, argument mode ends with status 130.\n";

static constexpr const char kCommands[] =
    "console commands:\n"
    "  :help        this text\n"
    "  :keep on|off variables keep their values from one text to the next (on at start)\n"
    "  :vars        the variables used so far, with their values\n"
    "  :time on|off print the time each text takes on standard error\n"
    "  :shot FILE   write the window's picture to FILE as PNG\n"
    "  run FILE     compile and run a file\n"
    "  exit         end snapc (so does Ctrl-D on an empty line)\n";

static constexpr const char kLanguage[] =
    "\n"
    "On a terminal: arrows, Home/End, word moves, Up/Down and Ctrl-R search the\n"
    "history (~/.snapc_history); a line that leaves \"{\" or \"/*\" open continues on\n"
    "the next (an empty line drops it); Ctrl-C drops the line or stops the text.\n"
    "\n"
    "directives:\n"
    "  codemode N;  0 interpreter, 2 native x64 (start), 3 the same with System V calls, 1 x86-32 listings\n"
    "  optmode N;   bit 0: frame pointer slots, INC/DEC, PUSH/POP of small constants\n"
    "               bit 1: the fast level: variables in registers by use, constant division\n"
    "  codedump N;  0 run, 1 print IC or hex dump, 2 print the assembly listing\n"
    "  regVar(0, a, b, ...);  keep the variables in registers\n"
    "  regVarOpt(N, a, ...);  the same when optmode is N\n"
    "  unroll(N)    the next for loop: its first N rounds compiled straight\n"
    "\n"
    "statements:\n"
    "  e;  x = e;  a[i] = e;  int a[n];  int a[n] = {1, 2, 3};  int x;  AWindow w;\n"
    "  operators: * / % + - >> < >= <= > == != & = unary - ++x x++ a[i] ( )\n"
    "  if (e) { ... } else if (e) { ... } else { ... }    if (e) goto L;\n"
    "  for (init; test; step) { ... }  break;  continue;  if (e) break;  if (e) continue;\n"
    "  L:  goto L;  void aMain() { ... }  // comment\n"
    "\n"
    "built-ins:\n"
    "  print e;                 the number and a line feed\n"
    "  prints \"text\";           the text and a line feed\n"
    "  printf(format, a, b, c, d);   up to four values\n"
    "  time;  printTime();      seconds since the program started\n"
    "  inputInt()               a number read from standard input\n"
    "  aXorShift32()            a random number 0 .. 4294967295\n"
    "  ff16sin(a)  ff16cos(a)   sine and cosine x 65536; a full turn is 65536\n"
    "  mul64shr(a, b, s)        (a * b) >> s\n"
    "  aOpenWin(width, height, \"title\", w)\n"
    "  aRgb8(r, g, b)           a colour 0xRRGGBB\n"
    "  aSetPix0(w, x, y, c);  aGetPix(w, x, y)\n"
    "  aFillRect0(w, width, height, x, y, c);  aFillOval0(w, width, height, x, y, c);\n"
    "  aDrawStr0(w, x, y, fg, bg, \"text\");  gprintDec(w, x, y, digits, fg, bg, value);\n"
    "  bitblt(w, width, height, x, y, array);\n"
    "  aWait(ms);               show the window and sleep; aWait(-1) waits for Escape\n"
    "  aInkey(w, 1)             the next key (0: none); aInkey(w, 0) looks without taking\n"
    "\n"
    "key codes of aInkey:\n"
    "  characters 32..126, Backspace 8, Tab 9, Enter 10, Escape 27,\n"
    "  Page Up 0x1020, Page Down 0x1021, End 0x1022, Home 0x1023,\n"
    "  Left 0x1024, Right 0x1025, Up 0x1026, Down 0x1027, Insert 0x1028, Delete 0x1029\n";

void aPrintUsage() {
  fputs(kUsage, stdout);
  fputs("\n", stdout);
  fputs(kCommands, stdout);
  fputs("\nThe language is described in docs/language.md and the manual page snapc(1);\n"
        "at the prompt, :help lists the statements, directives, built-ins and key codes.\n", stdout);
}

void aPrintCommands() { fputs(kCommands, stdout); }

void aPrintConsoleHelp() {
  fputs(kCommands, stdout);
  fputs(kLanguage, stdout);
}

// A whole word of the line at i: no letter, digit or "_" on either side.
static bool wordAt(std::string_view line, size_t i, std::string_view word) {
  auto inWord = [](char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  return line.substr(i, word.size()) == word && (i == 0 || !inWord(line[i - 1])) &&
         (i + word.size() == line.size() || !inWord(line[i + word.size()]));
}

// The lines of the language part of :help are looked at three times: a line
// that begins with the word, then one that calls it ("word("), then, among the
// statements, any that holds it (break, else), so that a description that
// only mentions a word ("the next for loop") is never taken for it.
std::string aHelpLineOf(std::string_view word) {
  std::string_view text = kLanguage;
  for (int pass = 0; pass < 3; pass++) {
    bool statements = false;
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(start, end - start);
      start = end + 1;
      if (!line.empty() && line[0] != ' ') statements = line == "statements:";
      size_t indent = line.find_first_not_of(' ');
      if (indent == 0 || indent == std::string_view::npos || word.empty()) continue;
      bool found = false;
      for (size_t i = line.find(word); i != std::string_view::npos && !found; i = line.find(word, i + 1)) {
        if (!wordAt(line, i, word)) continue;
        found = pass == 0 ? i == indent : pass == 1 ? line.substr(i + word.size(), 1) == "(" : statements;
      }
      if (found) return std::string(line.substr(indent));
    }
  }
  return "";
}
