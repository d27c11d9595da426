// Runtime library: the built-in entry table and console built-ins, the window
// with its thread, key ring and waits, and the drawing primitives with the font.
#pragma once
#include <atomic>
#include <cstdint>
#include <iterator>

// The x64 Windows convention is the native one on Windows, the System V one elsewhere.
#ifdef _WIN32
#define SNAPC_MSABI
#define SNAPC_SYSVABI __attribute__((sysv_abi))
#else
#define SNAPC_MSABI __attribute__((ms_abi))
#define SNAPC_SYSVABI
#endif

// Every built-in is written once with the x64 Windows convention on 64-bit
// integers; the interpreter and codemode 2 code call it so.
using BuiltinFn = int64_t(SNAPC_MSABI*)(int64_t, int64_t, int64_t, int64_t, int64_t, int64_t);
using MainFn = void(SNAPC_MSABI*)();
// codemode 3 code is entered, and calls its entries, with the System V convention.
using MainFnSysV = void(SNAPC_SYSVABI*)();

// ---- builtins.cpp: the built-in table ----

// The built-ins, one row each, in the order of their token codes (the
// bootstrap vocabulary's tail, from _sub_print on): its id (kTokSub<id>,
// builtin<id>); its entry, whose name is the token's text; the name a program
// calls it by ("" for one the statement compiler calls by itself); the phrase
// that calls it (a statement phrase ends with ";"; null: none), whose
// wildcards !!**0 .. bind its arguments; how many arguments it takes at most
// and at least; its kind (builtinPlain; builtinPure: the optimizer may call it
// at compile time; builtinReads: it reads what a run changes but has no effect
// beyond its value; builtinEnds: the program ends when it returns 0, and the
// call has the value 0); and its help: how a call is written, what it does,
// and an example.
// Everything the compiler knows of a built-in is made from its row: the token
// codes and the vocabulary, the entry tables, the phrases the front end tries
// and its calls, the listing's EXTERN lines, the console's help.  // ORDER BOOTSTRAP
#define SNAPC_BUILTINS(X) \
  X(Print,    _sub_print,    "print",       "print !!**0;",                                          1, 1, builtinPlain, \
    "print e;", "prints the low 32 bits of e as a signed number and a line feed", "print 6 * 7;") \
  X(Time,     _sub_time,     "time",        "time;",                                                 0, 0, builtinPlain, \
    "time;", "prints the seconds since the program started, with codemode and optmode", "time;") \
  X(Rgb8,     _sub_aRgb8,    "aRgb8",       "aRgb8(!!**0, !!**1, !!**2)",                            3, 3, builtinPure, \
    "aRgb8(r, g, b)", "the colour 0xRRGGBB of three components 0 to 255", "c = aRgb8(255, 128, 0);") \
  X(XorShift, _sub_XorShift, "aXorShift32", "aXorShift32()",                                         0, 0, builtinPlain, \
    "aXorShift32()", "the next number 0 to 4294967295 of a xorshift generator (seeded by the time, -seed N or SNAPC_SEED)", \
    "d = aXorShift32() % 6 + 1;") \
  X(GetPix,   _sub_aGetPix,  "aGetPix",     "aGetPix(!!**8, !!**0, !!**1)",                          2, 2, builtinReads, \
    "aGetPix(w, x, y)", "one pixel's colour; 0 outside the window", "c = aGetPix(w, 10, 10);") \
  X(Sin,      _sub_f16Sin,   "ff16sin",     "ff16sin(!!**0)",                                        1, 1, builtinPure, \
    "ff16sin(a)", "sine x 65536 of the angle a, in 65536ths of a full turn", "print ff16sin(16384);") \
  X(Cos,      _sub_f16Cos,   "ff16cos",     "ff16cos(!!**0)",                                        1, 1, builtinPure, \
    "ff16cos(a)", "cosine x 65536 of the angle a, in 65536ths of a full turn", "print ff16cos(0);") \
  X(Inkey,    _sub_aInkey,   "aInkey",      "aInkey(!!***8 , !!**0)",                                1, 1, builtinPlain, \
    "aInkey(w, take)", "the next key of the window, 0 when there is none; take 0 only looks", "k = aInkey(w, 1);") \
  X(Prints,   _sub_prints,   "prints",      "prints !!**0;",                                         1, 1, builtinPlain, \
    "prints s;", "prints the string s and a line feed", "prints \"hello\";") \
  X(SetPix,   _sub_aSetPix0, "aSetPix0",    "aSetPix0(!!***8, !!**0, !!**1, !!**2);",                3, 3, builtinPlain, \
    "aSetPix0(w, x, y, colour);", "sets one pixel", "aSetPix0(w, 10, 10, 0xffffff);") \
  X(FillRect, _sub_aFilRct0, "aFillRect0",  "aFillRect0(!!***8, !!**0, !!**1, !!**2, !!**3, !!**4);", 5, 5, builtinPlain, \
    "aFillRect0(w, width, height, x, y, colour);", "a filled rectangle", "aFillRect0(w, 100, 50, 10, 10, 0xff0000);") \
  X(FillOval, _sub_aFilOvl0, "aFillOval0",  "aFillOval0(!!***8, !!**0, !!**1, !!**2, !!**3, !!**4);", 5, 5, builtinPlain, \
    "aFillOval0(w, width, height, x, y, colour);", "a filled ellipse inside that rectangle", \
    "aFillOval0(w, 60, 40, 150, 20, 0x00ff00);") \
  X(DrawStr,  _sub_aDrwStr0, "aDrawStr0",   "aDrawStr0(!!***8, !!**0, !!**1, !!**2, !!**3, !!**4);",  5, 5, builtinPlain, \
    "aDrawStr0(w, x, y, fg, bg, s);", "the string s in the 8x16 font, in the foreground and background colours", \
    "aDrawStr0(w, 20, 100, 0xffffff, 0, \"Hi\");") \
  X(GprDec,   _sub_gprDec,   "gprintDec",   "gprintDec(!!***8, !!**0, !!**1, !!**2, !!**3, !!**4, !!**5);", 6, 6, builtinPlain, \
    "gprintDec(w, x, y, width, fg, bg, v);", "the number v, right-aligned in width characters", \
    "gprintDec(w, 20, 130, 6, 0xffff00, 0, n);") \
  X(OpenWin,  _sub_OpnWin,   "aOpenWin",    "aOpenWin(!!**0, !!**1, !!***2, !!***8)",                3, 3, builtinEnds, \
    "aOpenWin(width, height, title, w)", "opens the window, 1 to 4096 pixels each way; a later call with a size that fits reuses it", \
    "aOpenWin(320, 200, \"demo\", w);") \
  X(Wait,     _sub_aWait,    "aWait",       "aWait(!!**0);",                                         1, 1, builtinEnds, \
    "aWait(ms);", "shows the window and waits ms milliseconds; aWait(-1) waits for Escape, then ends the program", "aWait(16);") \
  X(Bitblt,   _sub_bitblt,   "bitblt",      "bitblt(!!***8, !!**0, !!**1, !!**2, !!**3, !!**4);",    5, 5, builtinPlain, \
    "bitblt(w, width, height, x, y, a);", "copies the array a of width * height colours, row by row, to the window at x, y", \
    "bitblt(w, 16, 16, 0, 0, sprite);") \
  X(AryNew,   _sub_aryNew,   "",            nullptr,                                                 1, 1, builtinPlain, \
    "int a[n];", "a new array of n zeros", "int a[3];") \
  X(AryInit,  _sub_aryInit,  "",            nullptr,                                                 2, 2, builtinPlain, \
    "int a[n] = {v0, v1, ...};", "an array's initial values", "int a[3] = {10, 20, 30};") \
  X(Printf,   _sub_printf,   "printf",      "printf(!!**0, !!**1, !!**2, !!**3, !!**4);",            5, 1, builtinPlain, \
    "printf(format, v1, v2, v3, v4);", "C's printf with up to four values; %d takes the low 32 bits, %lld all 64", \
    "printf(\"%d:%x\\n\", 10, 255);") \
  X(InputInt, _sub_inputInt, "inputInt",    "inputInt()",                                            0, 0, builtinPlain, \
    "inputInt()", "a number (32 bits) read from standard input; 0 when there is none", "n = inputInt();")

enum BuiltinKind : uint8_t { builtinPlain, builtinPure, builtinReads, builtinEnds };

enum BuiltinId : int {  // ORDER BOOTSTRAP
#define SNAPC_BUILTIN_ID(id, ...) builtin##id,
  SNAPC_BUILTINS(SNAPC_BUILTIN_ID)
#undef SNAPC_BUILTIN_ID
  kBuiltinCount
};

// A built-in's row, as SNAPC_BUILTINS gives it.
struct BuiltinRow {
  const char* entry;   // the entry's name, the text of its token
  const char* name;    // what a program calls it by; "" for none
  const char* phrase;  // the phrase of its call; null: none
  int8_t args;         // arguments at most
  int8_t fewest;       // arguments at least
  BuiltinKind kind;
  const char* usage;   // how a call is written
  const char* meaning;  // what it does
  const char* example;
};

// The rows by BuiltinId.  // ORDER BOOTSTRAP
inline constexpr BuiltinRow kBuiltins[] = {
#define SNAPC_BUILTIN_ROW(id, entry, name, phrase, args, fewest, kind, usage, meaning, example) \
  {#entry, name, phrase, args, fewest, kind, usage, meaning, example},
    SNAPC_BUILTINS(SNAPC_BUILTIN_ROW)
#undef SNAPC_BUILTIN_ROW
};
static_assert(std::size(kBuiltins) == kBuiltinCount);

// The built-in a program calls by the len bytes at name, or null.
const BuiltinRow* aBuiltinNamed(const char* name, int len);

// Entry addresses; element i belongs to the built-in i.  // ORDER BOOTSTRAP
extern void* const aSubTable[kBuiltinCount];
// The same built-ins entered with the System V convention: each element is a
// wrapper that passes its arguments on to the entry of aSubTable. None is
// variadic, so a caller need not set AL (the count of vector registers).
extern void* const aSubTableSysV[kBuiltinCount];
// The entry table that code of the codemode calls: aSubTableSysV for 3, else aSubTable.
void* const* aSubEntries(int mode);
// The aSubTable entry of an entry of either table; any other address as it is.
void* aSubMsEntry(void* entry);

// ---- builtins.cpp: console, time, random, trigonometry entries ----

int64_t SNAPC_MSABI _sub_print(int64_t v);
int64_t SNAPC_MSABI _sub_time();
int64_t SNAPC_MSABI _sub_XorShift();
// Seeds the random built-in (xorShiftState); at start-up, from the time.
void aRandomSeed(uint32_t seed);
int64_t SNAPC_MSABI _sub_f16Sin(int64_t a);
int64_t SNAPC_MSABI _sub_f16Cos(int64_t a);
int64_t SNAPC_MSABI _sub_prints(int64_t s);
int64_t SNAPC_MSABI _sub_printf(int64_t format, int64_t a1, int64_t a2, int64_t a3, int64_t a4);
int64_t SNAPC_MSABI _sub_inputInt();

// ---- progmem.cpp: program memory (arrays, string literals, initializer tables) ----

constexpr int64_t kArenaDefaultLimit = int64_t{1} << 30;  // SNAPC_ARRAY_MEMORY overrides it

// Reserves the arena (with its unmapped guards) and the constant pool, once.
void aProgMemInit();
// The arena's top, for aArenaRewind.
int64_t aArenaMark();
// Gives back every array made since the mark; later arrays reuse the memory.
void aArenaRewind(int64_t mark);
// `bytes` of the constant pool, kept for the process; a string literal or an
// initializer table lives here.
void* aProgConstAlloc(int64_t bytes);
// The constant pool's top, and the rewind to it: for a host that cuts the token
// table back to where it was (the fuzz target), so that no token is left that
// names a constant made since.
int64_t aProgConstMark();
void aProgConstRewind(int64_t mark);
// True when [p, p+bytes) lies in memory the program owns (arena or constant pool).
bool aProgReadable(int64_t p, int64_t bytes);
// s as a string, or a run-time error naming `who` when no NUL-terminated text
// of program memory starts there.
const char* aProgString(int64_t s, const char* who);
// A zeroed array of n elements in the arena, n in the word before element 0.
int64_t SNAPC_MSABI _sub_aryNew(int64_t n);
// Copies an initializer table into the array, growing the last array made to the table's length.
int64_t SNAPC_MSABI _sub_aryInit(int64_t dst, int64_t table);
// The elements the arena holds for the array whose element 0 is at v; -1 when no array starts there.
int64_t aArrayLength(int64_t v);

// ---- window.cpp: windows, key ring, waits ----

constexpr int kWindowSlots = 16;
constexpr int kKeyRingSize = 1024;

struct AWindow {
  char name[64];                      // title, at most 63 characters
  int32_t width;                      // client columns and buffer width
  int32_t height;                     // rows
  uint32_t* pixels;                   // width*height pixels 0x00RRGGBB, rows from the top
  int32_t slot;                       // index in windows
  int32_t keyRing[kKeyRingSize];      // input entries
  std::atomic<int64_t> ringWrite;     // written by the window thread (release)
  std::atomic<int64_t> ringRead;      // written by the main thread (release)
  int32_t lastEvent;                  // entry last looked at by aInkey
  std::atomic<int32_t> state;         // 0 open, 2 closed by the user
  int8_t keyInput;                    // record keys and characters
  std::atomic<void*> hwnd;            // the SDL_Window or HWND, null until created; kept after the close
  int8_t offscreen;                   // no screen: drawn in memory only, no keys, never closed
  // Letting the window go (aWindowForget): the main thread asks for the close,
  // then releases the thread, which retires once it has destroyed its window.
  std::atomic<bool> closeAsked;       // the close came from the main thread, not the user
  std::atomic<bool> released;         // the window thread may destroy its window and end
  std::atomic<bool> retired;          // it has done so: the record may be freed
};

// Open windows, for the life of the process: a slot is filled by aOpenWin on
// the main thread; its pixels are drawn by the built-ins on the main thread and
// shown by the window thread, which alone sets hwndTable and the state.
extern AWindow* windows[kWindowSlots];
extern std::atomic<void*> hwndTable[kWindowSlots];
extern AWindow* curWindow;  // the window the drawing built-ins work on

int64_t SNAPC_MSABI _sub_OpnWin(int64_t width, int64_t height, int64_t title);
int64_t SNAPC_MSABI _sub_aInkey(int64_t flags);
int64_t SNAPC_MSABI _sub_aWait(int64_t ms);

// Opens the one window, or checks the size of the existing one; 0 or 1. The
// window is offscreen when SNAPC_WINDOW=offscreen is set or no screen can show it.
int aOpenWin(int64_t width, int64_t height, const char* title);
// Closes the window when it is offscreen, as if none had been opened; the
// next aOpenWin opens a new one. A window on a screen stays.
void aWinCloseOffscreen();
// Reads the key ring (bit 0: take the entry, bit 1: whole entry).
int32_t aInkeyWin(AWindow* w, int flags);
// Appends one entry to the key ring (window thread); dropped when full.
void aKeyPush(AWindow* w, int32_t entry);
// -1: redraws and takes keys until Escape, then 1; else redraws, sleeps ms
// while polling and gives 0. Without a window it never blocks for ever.
int64_t aWait(int64_t ms);
// Sleeps ms (negative: for ever) in slices of 64, polling after each; ends the
// process with exitCode once every window opened has been closed.
void aSleepPoll(int ms);
// Redraws one window now.
void aRefreshWin(AWindow* w);
// Polls once, then redraws w, or every window when w is null or has no handle.
void aRefresh(AWindow* w);
// aRefresh(null), then aSleepPoll(ms).
void aRefreshWait(int ms);
// Marks w closed (window thread) and wakes a poll that sleeps, which then ends the process.
void aWindowClosed(AWindow* w);

// Closing the last window ends the process, as the design has it; the console
// clears this: a close then stops the running program (through
// aWindowCloseStop, from the poll that sees it) and the session goes on.
extern bool winCloseEnds;
// Set by the driver: stops the running program as Ctrl-C does, and remembers
// that the window's close did it. Called on the main thread.
extern void (*aWindowCloseStop)();
// True when the user has closed the current window and it is not yet forgotten.
bool aWindowGone();
// Main thread: closes the current window if it is still open, lets its thread
// destroy it, and forgets it; the next aOpenWin opens a new one.
void aWindowForget();
// Window thread, once its window is closed (by the user or at aWindowForget's
// request): marks it closed, then waits until the main thread releases it (for
// ever where the close ends the process, whose exit then frees the window).
void aWindowUserClosed(AWindow* w);
// Window thread: its window is destroyed; the record may be freed.
void aWindowRetired(AWindow* w);

// ---- window_thread.cpp (SDL2), window_thread_win.cpp (Win32): the window thread ----

// Starts the window thread of w and waits, bounded, until it has made the
// window; null then, or why it could not (no display).
const char* aWinStart(AWindow* w);
// Asks the window thread to show the buffer again; callable from any thread.
void aWinRedraw(AWindow* w);
// Asks the window thread to close its window, as the user's close would.
void aWinClose(AWindow* w);

// ---- picture.cpp (libpng), picture_win.cpp: the window as a PNG picture ----

struct ByteBuf;
// Appends the window's pixels to png as an 8-bit RGB PNG; false when libpng failed.
bool aWinPng(const AWindow* w, ByteBuf* png);
// Writes the current window's pixels to the file as PNG; null, or what went wrong.
const char* aWinShot(const char* path);

// ---- draw.cpp: drawing primitives (they clip to the buffer) ----

int64_t SNAPC_MSABI _sub_aRgb8(int64_t r, int64_t g, int64_t b);
int64_t SNAPC_MSABI _sub_aGetPix(int64_t x, int64_t y);
int64_t SNAPC_MSABI _sub_aSetPix0(int64_t x, int64_t y, int64_t c);
int64_t SNAPC_MSABI _sub_aFilRct0(int64_t w, int64_t h, int64_t x, int64_t y, int64_t c);
int64_t SNAPC_MSABI _sub_aFilOvl0(int64_t w, int64_t h, int64_t x, int64_t y, int64_t c);
int64_t SNAPC_MSABI _sub_aDrwStr0(int64_t x, int64_t y, int64_t fg, int64_t bg, int64_t text);
int64_t SNAPC_MSABI _sub_gprDec(int64_t x, int64_t y, int64_t width, int64_t fg, int64_t bg,
                                int64_t v);
int64_t SNAPC_MSABI _sub_bitblt(int64_t w, int64_t h, int64_t x, int64_t y, int64_t src);

// Draws text with the built-in font; the background is always painted.
void aDrawText(AWindow* w, int x, int y, int32_t fg, int32_t bg, const char* text);

// ---- font.cpp ----

// 96 glyphs for codes 32..127, 16 rows each, bit 7 leftmost.
extern const uint8_t kFont8x16[96][16];
