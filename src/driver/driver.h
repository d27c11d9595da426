// Driver: start-up, command line, console loop, file loading, the serve mode,
// and the pipeline that compiles one text and runs, dumps or lists it. The
// run of a program is the run supervisor's (driver/run.h).
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/base.h"
#include "ir/ir.h"
#include "mem/mem.h"

constexpr int kFileNameSize = 1000;      // 999 characters and the terminator
inline constexpr const char kSnapcVersion[] = "0.1.0";

// ---- input.cpp: reading texts ----

constexpr int64_t kTextMax = int64_t{64} << 20;  // the most bytes of one text, from any origin

enum ReadResult : int { readOk, readEnd, readTooLarge, readInterrupted };

// One console line from standard input into *line, without its line feed and
// a carriage return before it. readEnd at the end of input with nothing read;
// readTooLarge as soon as the line passes kTextMax bytes (*line holds the
// first kTextMax; the rest is for aSkipLine); readInterrupted when a Ctrl-C
// dropped the part of a line read so far (one while nothing has come drops
// nothing: the read goes on).
ReadResult aReadLine(std::string* line);
// Reads the rest of the line into nothing, up to its end or a Ctrl-C.
void aSkipLine();
// Appends the rest of fp to buf and a NUL after it. readTooLarge when the
// text passes kTextMax bytes (buf then holds the first kTextMax, without the
// NUL, and the rest is not read); readInterrupted when a Ctrl-C stopped the read.
ReadResult aReadStream(FILE* fp, ByteBuf* buf);
// "text too large: more than N bytes" on stdout, and on stderr the place in
// text (its first len bytes, all there is of it) of the byte past the limit.
void aReportTooLarge(const char* origin, const char* text, int64_t len);

// ---- main.cpp: start-up and the command line ----

// Start-up in order (allocator classes, random seed), then aConsole; never returns.
[[noreturn]] void aMainEntry(int argc, char** argv);
// Maps execBuf, enters the bootstrap vocabulary, sets codemode 2, then runs the
// arguments or the console loop; never returns.
[[noreturn]] void aConsole(int argc, char** argv);
// Loads a file (name optionally in double quotes) into a NUL-terminated buffer;
// data is null when it cannot be read ("fopen error" printed, and why on
// stderr) or a Ctrl-C stopped the read. *result, when given, tells which of aReadStream's ends it
// met (readOk, readTooLarge with the first kTextMax bytes, readInterrupted).
ByteBuf* aLoadFile(ByteBuf* holder, const char* name, ReadResult* result = nullptr);

// ---- texts.cpp: texts from every origin ----

enum TextResult : int { textOk, textError, textLexError, textUnreadable, textInterrupted };

extern bool textFailed;  // a text had an error, or a file could not be read, since start-up

// Compiles and runs one text; after an error in it, tells its place on stderr
// under the origin's name ("console", "-cmd:2", a file name), its lines
// counted from firstLine. A text that ran without error joins the session's
// texts. A text past kTextMax bytes is refused ("text too large"), from any
// origin.
TextResult aRunText(const char* text, const char* origin, int firstLine = 1);
// A text of one expression without effects (the console on a terminal): runs
// it with its full 64-bit value printed; any other text as aRunText does.
TextResult aRunValueText(const char* text, const char* origin);
// Loads a file (a byte-order mark and a "#!" first line skipped, a NUL byte
// ending it) and runs it as one text, named origin or, when that is null, by
// the file's name; a saved session runs text by text. textUnreadable when it
// cannot be opened, textInterrupted when a Ctrl-C stopped its reading.
TextResult aRunFile(const char* name, const char* origin);
// All of standard input as one text, named "-".
TextResult aRunStdin();

// ---- diag.cpp: messages with a place ----

// True when stderr is a terminal and NO_COLOR is not set (decided once).
bool aDiagColours();
// Decides again at the next message (a test changes the environment).
void aDiagColoursReset();
// "origin:line:column: kind: message", the line of text holding offset and a
// caret under it with "~" under the rest of its len bytes, on stderr; lines
// counted from firstLine, kind in the colour of escape.
void aDiagShow(const char* origin, const char* text, int firstLine, int offset, int len, const char* kind,
               const char* escape, const char* message);
// "kind: message" on stderr, for a message without a place.
void aDiagShowPlain(const char* kind, const char* escape, const char* message);
// The unit's errors, notes and warnings under its origin's name; warnings
// left out with warningsShown 0 and made errors with warningsFail. True when
// such a warning refuses the text.
bool aDiagPrintAll(const Unit* unit);
// "runtime error: message" at the offset of the unit's text (or without a
// place when offset is -1 or the unit has no text).
void aDiagRuntime(const Unit* unit, int offset, int len, const char* message);

// ---- session.cpp: what the console session holds ----

extern bool sessionActive;  // a console runs, or will run after the arguments (-i): texts are kept
// The session begins: from now on texts and variables are kept for it.
void aSessionBegin();

// Marks the variables of the unit's text, just compiled (and run): identifiers
// that its operand table keeps in memory or a register and that no phrase uses
// as a word.
void aNoteVariables(const Unit* unit);
// True for a token that aNoteVariables has marked as a variable of the session.
bool aIsVariable(int code);
// "x = 5", or "a[3] = {1, 2, 3}" for an array (its first ten elements), as :vars lists it.
std::string aVariableLine(int code);
// Sets every variable of the session back to 0 and forgets it.
void aForgetVariables();
// :vars: the variables used so far, with their values.
void aSessionPrintVariables();
// The names of the session's variables, for completion.
std::vector<std::string> aSessionVariableNames();
// A text that ran without error, in order; :list shows them, :save writes them.
void aSessionAddText(const char* text);
// :list: the session's texts, numbered.
void aSessionList();
// :save: the session's texts as a file that "run FILE" replays text by text;
// false (with the system's reason on stderr) when it cannot be written.
bool aSessionSave(const char* path);
// True when the text begins as a file written by aSessionSave.
bool aSessionFileText(const char* text);
// Runs such a file's texts one after another, variables kept between them.
TextResult aRunSessionFile(const char* text, const char* origin);
// :reset: the variables forgotten (0 again), the arrays given back, the window
// closed, the session's texts dropped; the settings stay.
void aSessionReset();

// ---- commands.cpp: the console's commands ----

// One console text: a command (":keep", "run FILE", "exit", ...) or a source
// text, timed with ":time on". valueShown: a text of one expression prints its value.
void aConsoleText(const char* text, bool valueShown);
// True when the line, the first of a text, is a console command rather than source.
bool aConsoleIsCommand(const char* line);
// :help NAME for a console command (":keep" or "keep"); false when there is none.
bool aPrintCommandHelp(const char* name);
// "run FILE" and ":save FILE" as typed: blanks around it and a trailing ";"
// dropped, a leading "~/" made the home folder.
std::string aConsoleFileName(const char* typed);
// The user's home folder (HOME; on Windows USERPROFILE when HOME is not set), or null.
const char* aHomeFolder();

// ---- console.cpp: the console ----

// The prompt loop: line editing when stdin and stdout are terminals, the plain
// prompt and line reads otherwise; never returns.
[[noreturn]] void aConsoleLoop();

// ---- complete.cpp: completion at the terminal prompt (Linux) ----

// The completions of the word that ends at `end` in line; *start is where that word begins.
std::vector<std::string> aCompletions(const std::string& line, size_t end, size_t* start);

// ---- help.cpp ----

void aPrintUsage();        // --help: options, console commands, where the language is described
void aPrintCommands();     // the console commands, one a line
void aPrintConsoleHelp();  // :help: commands, directives, statements, built-ins, key codes
// :help NAME: one built-in, directive, statement or command with its example;
// false when there is none of that name.
bool aPrintHelpItem(const char* name);
// A name that :help NAME knows and completion offers, with what completion
// puts after it ("(" after a built-in that takes values, "()" after one that takes none).
struct HelpName {
  const char* name;
  const char* after;
};
std::vector<HelpName> aHelpNames();
// The console's commands (":help", "run", ...), a blank after those that take an argument.
std::vector<HelpName> aConsoleCommandNames();
// The line of the :help text that tells of a word of the language (a built-in,
// directive or statement word), without its indent; empty when none does.
std::string aHelpLineOf(std::string_view word);

// ---- pipeline.cpp: compile and run one text ----

// The front half of the pipeline, into the unit: statement compiler, operand
// table and optimizer, with the IC checked after each in checking builds; 0,
// or -1 after an error in the text or a Ctrl-C, which leave the token table
// as it was before the text.
int AEs_compileToIc(const char* text, Unit* unit);
// Compiles one NUL-terminated text and runs, dumps or lists it by codemode and
// codedump. The text's unit is made in *unit, which the caller gives back with
// unitRelease; or, when unit is null, in one that is given back at once.
// Returns 1 when the front end reported an error (its place in the unit) or a
// Ctrl-C abandoned the compile ("interrupted" told), else 0.
int AEs_run_compile(const char* text, Unit* unit = nullptr);

// ---- serve.cpp (Linux), serve_win.cpp: the serve mode ----

// snapc --serve: one session driven by framed requests on standard input and
// answered with framed output on standard output (docs/serve.md); never returns.
[[noreturn]] void aServe();
