// The usage summary of --help, the console's :help text, and the items that
// :help NAME explains and completion offers: the built-ins, the directives and
// the statements, one row each. The console commands explain themselves from
// their own table (commands.cpp).
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/driver.h"
#include "runtime/runtime.h"

// Prints the long help texts, explains a single name, and supplies names and one-line summaries to
// callers. Built-ins come from the shared table kBuiltins, two look-alikes from kBuiltinLike, and
// directives and statements from kHelpItems. A name is looked up in that order and the first match
// answers. The one-line summary works differently for directives and statements: it searches the
// console help text itself, so the layout of that text is also data. Nothing here changes after it
// is set up, so the functions can be called in any order.
static constexpr const char kUsage[] =
    "usage: snapc [options] [file | -]\n"
    "\n"
    "Without arguments snapc reads texts at the \">\" prompt and runs each at once.\n"
    "\n"
    "options:\n"
    "  -cmd:TEXT    compile and run TEXT (may be given several times; run in order)\n"
    "  -asm         print the assembly listing of every text instead of running it\n"
    "  -asm=source  the same, with each source line as a comment above its code\n"
    "  -check       check every array index against the array's size (as :check on)\n"
    "  -w           tell no warnings (as :warn off)\n"
    "  -Werror      make every warning an error: a text with one does not run\n"
    "  -wait        keep the window of the file or the texts on screen until it is closed\n"
    "               (Escape does not end the wait)\n"
    "  -keep        variables keep their values from one text to the next, as at the prompt\n"
    "  -i           after the file and the texts, stay at the prompt with their variables\n"
    "  -seed N      start the random numbers of aXorShift32 from N (0 to 4294967295)\n"
    "  -shot FILE   after the texts have run, write the window's picture to FILE as PNG\n"
    "  -h, --help   print this summary\n"
    "  --version    print the version\n"
    "  --serve      one session driven by framed requests (docs/serve.md), for the notebook kernel\n"
    "  --           the next argument is the file, even if it begins with \"-\"\n"
    "  file         compile and run the file, then end; later arguments are ignored\n"
    "  -            compile and run all of standard input as one text\n"
    "\n"
    "Errors in a text print their message on standard output and their place\n"
    "(file:line:column:, the line and a caret) on standard error; a text of more\n"
    "than 64 MiB is refused as it is read. The exit status is 1 when a file could\n"
    "not be read, a text had an error, a program ended by a run-time error (a\n"
    "window that could not open among them), standard output could not be\n"
    "written or -shot could not write its picture, and 0 otherwise. Ctrl-C stops\n"
    "a compile or a running program: the console takes the next line, argument\n"
    "mode ends with status 130. The environment variable SNAPC_SEED seeds the\n"
    "random numbers as -seed does; SNAPC_PERF_MAP=1 writes /tmp/perf-PID.map,\n"
    "which names the native code of each source line for perf as FILE:LINE.\n"
    "Warnings of likely mistakes go to standard error too; on a terminal the\n"
    "messages are in colour, unless NO_COLOR is set.\n";

// aHelpLineOf searches this text as well as aPrintConsoleHelp printing it, so its layout matters:
// headings and prose start in column 0, entries are indented, and the heading "statements:" must
// stay exactly so. A change to a row of kHelpItems does not reach the line here, nor the other way
// round. The text ends with the heading "built-ins:" because the forms are printed directly below
// it.
static constexpr const char kLanguage[] =
    "\n"
    "On a terminal: arrows, Home/End, word moves, Up/Down and Ctrl-R search the\n"
    "history (~/.snapc_history), Tab completes names, commands and file names. A\n"
    "text that leaves \"{\" open goes on at \"...\", blank lines and all, until the\n"
    "block closes; Ctrl-C or Ctrl-D gives it up. Ctrl-C drops the line or stops the\n"
    "text. A text of one expression, such as x * 2, shows its 64-bit value.\n"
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
    "built-ins:\n";

// What follows the built-ins' forms, which come from their table.
static constexpr const char kLanguageEnd[] =
    "\n"
    "key codes of aInkey:\n"
    "  characters 32..126, Backspace 8, Tab 9, Enter 10, Escape 27,\n"
    "  Page Up 0x1020, Page Down 0x1021, End 0x1022, Home 0x1023,\n"
    "  Left 0x1024, Right 0x1025, Up 0x1026, Down 0x1027, Insert 0x1028, Delete 0x1029\n"
    "\n"
    ":help NAME explains one built-in, directive, statement or command, with an example.\n";

// The forms the compiler gives a built-in's look without a row of their own
// in the built-in table: printTime() calls time's entry, mul64shr is an IC op.
// Their rows are as the table's (name, the values a call takes, form, help, example).
struct BuiltinLike {
  // Compared whole and case-sensitively, so "printtime" does not find printTime.
  const char* name;
  // For completion only zero or not zero matters: 0 gives "()", and 3 gives "(" so that the values
  // can be typed.
  int args;
  // Stands alone on a line in the console help and is the first line of the answer to :help NAME.
  const char* form;
  const char* help;
  const char* example;
};

// The lookups try kBuiltins before these rows, so a row of the same name there would hide one
// here.
static constexpr BuiltinLike kBuiltinLike[] = {
    // name        args  form                 help                                             example
    {"printTime",  0,    "printTime();",      "the same as time;",                             "printTime();"},
    {"mul64shr",   3,    "mul64shr(a, b, s)", "a * b in 128 bits, shifted right by s (0 to 63)", "z = mul64shr(x, y, 16);"},
};

// What completion puts after a built-in's name: a blank after a statement
// word (print e;), "()" after a call without values, "(" after any other.
static const char* afterBuiltin(const BuiltinRow& b) {
  // The phrase decides first: without a "(" in it the built-in is a statement word and gets a
  // blank, whatever its args says.
  if (!strchr(b.phrase, '(')) return " ";
  return b.args == 0 ? "()" : "(";
}

// A directive or statement as :help NAME and completion see it.
struct HelpItem {
  const char* name;
  // Printed as the label in front of the help text, as in "directive: accepted and ignored".
  const char* kind;
  const char* after;    // what completion puts after the name
  // For display only; the lookups compare the name and never parse the form.
  const char* form;
  const char* help;
  const char* example;
};

// Searched after both built-in tables and before the console commands. Completion receives the
// rows in this order, each with its own text to put after the name: choosing regVar adds "(", if
// adds " (" and break adds ";".
static constexpr HelpItem kHelpItems[] = {
    // name        kind         after  form                                   help                                                                                        example
    {"codemode",  "directive", " ",   "codemode N;",                         "0 the interpreter, 2 native x64 code (the start), 3 the same calling with System V, 1 x86-32 code for listings", "codemode 0;"},
    {"optmode",   "directive", " ",   "optmode N;",                          "bit 0: frame-pointer slots, INC/DEC, PUSH/POP of small constants; bit 1: the fast level",                      "optmode 2;"},
    {"codedump",  "directive", " ",   "codedump N;",                         "0 runs; 1 prints the IC or the variable table and a hex dump; 2 prints the NASM listing, instead of running", "codedump 2;"},
    {"regVar",    "directive", "(",   "regVar(k, a, b, ...);",               "keeps the variables in registers from register slot k (0 to 7) on",                        "regVar(0, i, j);"},
    {"regVarOpt", "directive", "(",   "regVarOpt(m, a, b, ...);",            "the same from slot 0, only when optmode is m; all eight slots are emptied first",          "regVarOpt(2, i);"},
    {"unroll",    "directive", "(",   "unroll(k) for (...) { ... }",         "compiles the first k rounds of the next for loop as straight copies (k at most 4096)",      "unroll(3) for (i = 0; i < 8; i++) { s = s + i; }"},
    {"align",     "directive", "(",   "align(n);",                           "accepted and ignored",                                                                      "align(16);"},
    {"if",        "statement", " (",  "if (c) { ... } else if (c) { ... } else { ... }", "runs the block when c is not 0; braces are needed, but for goto, break and continue", "if (x > 3) { print x; } else { print 0; }"},
    {"else",      "statement", " ",   "} else {",                            "the branch of an if when its condition was 0",                                              "if (x) { print 1; } else { print 2; }"},
    {"for",       "statement", " (",  "for (init; cond; step) { ... }",      "C's loop; each part may be empty, an empty cond is true",                                   "for (i = 0; i < 3; i++) { print i; }"},
    {"break",     "statement", ";",   "break;",                              "leaves the innermost loop",                                                                 "for (;;) { break; }"},
    {"continue",  "statement", ";",   "continue;",                           "goes on with the step of the innermost loop",                                               "for (i = 0; i < 5; i++) { if (i == 2) continue; print i; }"},
    {"goto",      "statement", " ",   "goto name;",                          "jumps to a label (name:) of the same text",                                                 "n = 0; L: n++; if (n < 3) goto L; print n;"},
    {"int",       "statement", " ",   "int a[n];  int a[n] = {v0, v1, ...};", "makes an array of n zeros (and copies the values); int x; alone declares nothing",         "int a[3] = {10, 20, 30}; print a[1];"},
    {"AWindow",   "statement", " ",   "AWindow w;",                          "declares nothing: the drawing built-ins always work on the one window",                     "AWindow w;"},
    {"aMain",     "statement", "()",  "void aMain() { ... }",                "a block, for programs written to compile as C too",                                         "void aMain() { print 1; }"},
};

void aPrintUsage() {
  fputs(kUsage, stdout);
  // The usage text already ends its last line, so this makes a blank line before the commands.
  fputs("\n", stdout);
  aPrintCommands();
  fputs("\nThe language is described in docs/language.md and the manual page snapc(1);\n"
        "at the prompt, :help lists the statements, directives, built-ins and key codes.\n", stdout);
}

// Puts one listing together from four sources: the commands, the fixed language text, the forms of
// both built-in tables, and the closing key codes. The order matters, because the forms have no
// heading of their own and rely on kLanguage ending with one.
void aPrintConsoleHelp() {
  aPrintCommands();
  // Written with fputs because the text holds a bare "%" in its list of operators, which printf
  // would take for the start of a conversion.
  fputs(kLanguage, stdout);
  for (const BuiltinRow& b : kBuiltins) {
    // Rows with an empty name are left out here, as they are in aHelpNames. The two blanks line
    // the form up with the indented entries above it.
    if (b.name[0]) printf("  %s\n", b.usage);
  }
  for (const BuiltinLike& b : kBuiltinLike) printf("  %s\n", b.form);
  fputs(kLanguageEnd, stdout);
}

// Gives every kind of item the same three lines. For align they are "align(n);", then "directive:
// accepted and ignored", then "example: align(16);", the last two indented by two blanks.
static void printItem(const char* form, const char* kind, const char* help, const char* example) {
  printf("%s\n  %s: %s\n  example: %s\n", form, kind, help, example);
}

// Tries the tables one after another and stops at the first match, so at most one explanation is
// printed. The name must end with a NUL, since strlen and strcmp read it.
bool aPrintHelpItem(const char* name) {
  if (const BuiltinRow* b = aBuiltinNamed(name, static_cast<int>(strlen(name)))) {
    printItem(b->usage, "built-in", b->meaning, b->example);
    return true;
  }
  for (const BuiltinLike& b : kBuiltinLike) {
    if (strcmp(name, b.name) != 0) continue;
    printItem(b.form, "built-in", b.help, b.example);
    return true;
  }
  for (const HelpItem& h : kHelpItems) {
    if (strcmp(name, h.name) != 0) continue;
    printItem(h.form, h.kind, h.help, h.example);
    return true;
  }
  // Console commands come last, and the result of that lookup becomes the answer for a name that
  // none of the tables here holds.
  return aPrintCommandHelp(name);
}

// Builds a new list on each call, in table order: it is neither sorted nor cleared of duplicates.
// Console commands are not among the names.
std::vector<HelpName> aHelpNames() {
  std::vector<HelpName> names;
  for (const BuiltinRow& b : kBuiltins)
    if (b.name[0]) names.push_back({b.name, afterBuiltin(b)});
  // These rows have no phrase to inspect, so the number of values alone decides; both forms are
  // calls.
  for (const BuiltinLike& b : kBuiltinLike) names.push_back({b.name, b.args == 0 ? "()" : "("});
  for (const HelpItem& h : kHelpItems) names.push_back({h.name, h.after});
  return names;
}

// A whole word of the line at i: no letter, digit or "_" on either side.
static bool wordAt(std::string_view line, size_t i, std::string_view word) {
  // The cast is needed because isalnum is undefined for a negative char, which a byte above 127
  // can be.
  auto inWord = [](char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  // The comparison must come first: substr cuts at the end of the line, so equality proves that
  // the whole word fits and that the index after it is at most the line's size. With "for", "for
  // (" matches but "before" does not.
  return line.substr(i, word.size()) == word && (i == 0 || !inWord(line[i - 1])) &&
         (i + word.size() == line.size() || !inWord(line[i + word.size()]));
}

// A built-in is told of by its form and help. The other lines of the
// language part of :help are looked at three times: a line that begins with
// the word, then one that calls it ("word("), then, among the statements, any
// that holds it (break, else), so that a description that only mentions a
// word ("the next for loop") is never taken for it.
std::string aHelpLineOf(std::string_view word) {
  // The length is passed along because a string_view need not end with a NUL.
  if (const BuiltinRow* b = aBuiltinNamed(word.data(), static_cast<int>(word.size())))
    return std::string(b->usage) + "  " + b->meaning;
  for (const BuiltinLike& b : kBuiltinLike)
    if (word == b.name) return std::string(b.form) + "  " + b.help;
  // Joined once, on the first call, and kept for the life of the program, so the view taken of it
  // below stays valid.
  static const std::string language = std::string(kLanguage) + kLanguageEnd;
  std::string_view text = language;
  // The passes are the outer loop so that a better match far down the text wins over a weaker one
  // near the top. For example, "aMain" begins no line, but pass 1 finds "aMain(" in the line of
  // labels; "break" fails both passes and is found by pass 2 in the line of the for statement.
  for (int pass = 0; pass < 3; pass++) {
    bool statements = false;
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(start, end - start);
      // Also ends the loop after a last line without a newline: end is then the size, and start
      // goes one past it.
      start = end + 1;
      // Only a line starting in column 0 changes the section; blank and indented lines leave it as
      // it was.
      if (!line.empty() && line[0] != ' ') statements = line == "statements:";
      size_t indent = line.find_first_not_of(' ');
      // Skips headings and prose (indent 0), blank lines (npos) and an empty word, which find
      // would otherwise report at every position.
      if (indent == 0 || indent == std::string_view::npos || word.empty()) continue;
      bool found = false;
      // Goes on to later places in the same line, since the first may be part of a longer word or
      // fail the test of this pass.
      for (size_t i = line.find(word); i != std::string_view::npos && !found; i = line.find(word, i + 1)) {
        if (!wordAt(line, i, word)) continue;
        // Pass 0 wants the word right at the indent, pass 1 wants "(" directly after it with no
        // blank between, and pass 2 takes any whole word as long as the line is in the statements
        // section.
        found = pass == 0 ? i == indent : pass == 1 ? line.substr(i + word.size(), 1) == "(" : statements;
      }
      if (found) return std::string(line.substr(indent));
    }
  }
  // An empty string tells the caller that no line was found.
  return "";
}
