// Driver: start-up, command line, console loop, file loading, the serve mode,
// and the pipeline that compiles one text and runs, dumps or lists it. The
// run of a program is the run supervisor's (driver/run.h).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include "base/base.h"
#include "ir/ir.h"
#include "mem/mem.h"

constexpr int kFileNameSize = 1000;      // 999 characters and the terminator
inline constexpr const char kSnapcVersion[] = "0.1.0";

// ---- main.cpp: start-up and the command line ----

// Start-up in order (allocator classes, random seed), then aConsole; never returns.
[[noreturn]] void aMainEntry(int argc, char** argv);
// Maps execBuf, enters the bootstrap vocabulary, sets codemode 2, then runs the
// arguments or the console loop; never returns.
[[noreturn]] void aConsole(int argc, char** argv);
// Loads a file (name optionally in double quotes) into a NUL-terminated buffer;
// data is null (and "fopen error" printed) when it cannot be read.
ByteBuf* aLoadFile(ByteBuf* holder, const char* name);

// ---- texts.cpp: texts from every origin ----

enum TextResult : int { textOk, textError, textLexError, textUnreadable };

extern bool textFailed;  // a text had an error, or a file could not be read, since start-up

// Compiles and runs one text; after an error in it, tells its place on stderr
// under the origin's name ("console", "-cmd:2", a file name). The text's unit
// is left in *unit for the caller to look at and give back, when unit is given.
TextResult aRunText(const char* text, const char* origin, Unit* unit = nullptr);
// Loads a file (a "#!" first line skipped) and runs it as one text, named
// origin or, when that is null, by the file's name; textUnreadable when it cannot be read.
TextResult aRunFile(const char* name, const char* origin, Unit* unit = nullptr);
// All of standard input as one text, named "-".
TextResult aRunStdin();
// "origin:line:column:", the line of text holding offset and a caret under it, on stderr.
void aReportPlace(const char* origin, const char* text, int offset);

// ---- console.cpp: the console ----

// The prompt loop: line editing when stdin and stdout are terminals, the plain
// prompt and line reads otherwise; never returns.
[[noreturn]] void aConsoleLoop();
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

// ---- help.cpp ----

void aPrintUsage();        // --help: options, console commands, where the language is described
void aPrintCommands();     // the console commands, one a line
void aPrintConsoleHelp();  // :help: commands, directives, statements, built-ins, key codes
// The line of the :help text that tells of a word of the language (a built-in,
// directive or statement word), without its indent; empty when none does.
std::string aHelpLineOf(std::string_view word);

// ---- pipeline.cpp: compile and run one text ----

// The front half of the pipeline, into the unit: statement compiler, operand
// table and optimizer, with the IC checked after each in checking builds; 0,
// or -1 after an error in the text.
int AEs_compileToIc(const char* text, Unit* unit);
// Compiles one NUL-terminated text and runs, dumps or lists it by codemode and
// codedump. The text's unit is made in *unit, which the caller gives back with
// unitRelease; or, when unit is null, in one that is given back at once.
// Returns 1 when the front end reported an error (its place in the unit), else 0.
int AEs_run_compile(const char* text, Unit* unit = nullptr);

// ---- serve.cpp (Linux), serve_win.cpp: the serve mode ----

// snapc --serve: one session driven by framed requests on standard input and
// answered with framed output on standard output (docs/serve.md); never returns.
[[noreturn]] void aServe();
