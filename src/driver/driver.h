// Driver: start-up, command line, console loop, file loading, internal errors,
// and the pipeline that compiles one text and runs, dumps or lists it.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/base.h"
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
// "origin:line:column:", the line of text holding offset and a caret under it,
// on stderr; lines are counted from firstLine.
void aReportPlace(const char* origin, const char* text, int offset, int firstLine = 1);

// ---- session.cpp: what the console session holds ----

extern bool sessionActive;  // a console runs, or will run after the arguments (-i): texts are kept
// The session begins: from now on texts and variables are kept for it.
void aSessionBegin();

// Marks the variables of the text just compiled (and run): identifiers that the
// operand table keeps in memory or a register and that no phrase uses as a word.
void aNoteVariables();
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

extern bool programFailed;     // a program ended by a run-time error since start-up
extern bool programInterrupted;  // Ctrl-C, or the window's close, stopped the last text: its reading, compiling or program
extern bool lastRunFailed;     // the program of the last text ended by a run-time error

// "interrupted" on stderr for the text that a Ctrl-C stopped; the Ctrl-C is dealt with.
void aTellInterrupted();
// The user closed the window while the console ran (or waited): the window is
// forgotten and "window closed" said on stderr; true when that happened.
bool aNoteWindowClosed();

// The front half of the pipeline: statement compiler, operand table and
// optimizer, with the IC checked after each in checking builds; 0, or -1
// after an error in the text or a Ctrl-C, which leave the token table as it
// was before the text.
int AEs_compileToIc(const char* text);
// Compiles one NUL-terminated text and runs, dumps or lists it by codemode and
// codedump. Returns 1 when the front end reported an error or a Ctrl-C
// abandoned the compile ("interrupted" told), else 0.
int AEs_run_compile(const char* text);
// Null, or called as a program is about to run, once its text has compiled:
// the serve mode tells the compiler's output from the program's there.
extern void (*aRunBeginHook)();

// ---- serve.cpp (Linux), serve_win.cpp: the serve mode ----

// snapc --serve: one session driven by framed requests on standard input and
// answered with framed output on standard output (docs/serve.md); never returns.
[[noreturn]] void aServe();
// ---- fault.cpp: faults of a running program ----

// True when the signal context's instruction pointer lies in [code, code+size).
bool AEs_faultInCode(const void* context, const uint8_t* code, int64_t size);
// The run-time error text for a fault: a divide error with a nonzero divisor
// is the overflow of the smallest number divided by -1.
const char* AEs_faultMessage(int sig, const void* context);

struct X864Ctx;
// The x86 road from the optimized IC to patched code at the start of execBuf:
// selection, peephole, frame slots, sizing, emission, fix-ups. Returns the code
// length, or -1 when the code does not fit or a Ctrl-C stopped it between two
// steps. The caller releases ctx->insts.
int64_t AEs_X864_build(X864Ctx* ctx);

// ---- protect.cpp: the compiler's memory while a program runs ----

// Before a run: the code buffer of a native run readable and executable, no
// longer writable; when the program indexes memory, the rest of the
// compiler's memory out of reach but for the threaded code (readable) of an
// interpreted run.
void aProtectRun(bool threaded, bool indexes);
// After the run, or when none is under way: all of it readable and writable again.
void aProtectEnd();

// ---- interrupt.cpp (Linux), guard_win.cpp (Windows): Ctrl-C ----

// Installs the Ctrl-C handler (at start-up): it sets interruptRequested and,
// while a program runs, stops it at the next safe point.
void aInterruptInstall();
// The run about to start is threaded code, or native code of len bytes built with ctx.
void aInterruptBeginThreaded();
void aInterruptBeginNative(X864Ctx* ctx, int64_t len);
// The run has ended (or never began); the code buffer is executable again.
void aInterruptEnd();
// The window's close as the console takes it (aWindowCloseStop): on the main
// thread, stops the running program as Ctrl-C does.
void aInterruptForWindowClose();
#ifdef _WIN32
// Installs, once, the vectored exception handler that ends a faulting program
// as the Linux signal handler does (the run-time error text into *message),
// and that serves the interrupt's stops.
void aRunGuardInstall(const char** message);
#else
// For the fault handler: true when the fault is the entry into the code
// buffer that an interrupt made non-executable; the code then goes on to
// the way out of aMain.
bool aInterruptFetchFault(const siginfo_t* info, void* context);
#endif
