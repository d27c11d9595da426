// Phrase templates of the statement and expression compilers, by phrase id.
// The ids are cache slots of the phrase matcher; one id always has one text.
// The phrase of built-in b is its row's (kBuiltins), under kPhraseBuiltins + b.
#pragma once
#include <array>
#include <cstddef>
#include <iterator>

#include "front/front.h"

enum PhraseId : int {
  phLabel = 0, phGoto = 5, phIfGoto = 6, phExprStmt = 8,
  phIfOpen = 11, phElse = 12, phIfClose = 13, phForOpen = 14, phForClose = 15,
  phContinue = 16, phBreak = 17, phIfContinue = 18, phIfBreak = 19,
  phIntArray = 21, phIntArrayInit = 22, phPrintTime = 29, phMainOpen = 30,
  phMainClose = 31, phHash = 32, phInt = 33, phAWindow = 34, phCodedump = 36,
  phRegVar = 37, phMul64ShrStmt = 38, phAlign0 = 39, phAlign1 = 40,
  phUnroll = 42, phCodemode = 43, phOptmode = 44, phElseIf = 45, phRegVarOpt = 46,
  phPrintf1 = 47, phPrintf2 = 48, phPrintf3 = 49, phPrintf4 = 50,
  phArrayStore = 70, phArrayLoad = 71, phMul64Shr = 72,
};

struct PhraseRow {
  int id;            // phrase id, the matcher's cache slot
  const char* text;  // template: tokens and wildcards !!*n, !!**n, !!***n
  int builtin;       // the built-in (BuiltinId) the phrase calls with wildcards 0 .. args-1; -1: none
  int args;
};

// The row of built-in b's own phrase.
constexpr PhraseRow builtinPhrase(int b) { return PhraseRow{kPhraseBuiltins + b, kBuiltins[b].phrase, b, kBuiltins[b].args}; }
constexpr PhraseRow plainPhrase(int id, const char* text) { return PhraseRow{id, text, -1, 0}; }

// A statement phrase ends with ";": a built-in with one is called as a statement.
constexpr bool isStatementPhrase(const char* text) {
  const char* p = text;
  while (*p) p++;
  return p > text && p[-1] == ';';
}
constexpr bool isStatementBuiltin(int b) { return kBuiltins[b].phrase && isStatementPhrase(kBuiltins[b].phrase); }
constexpr bool isExpressionBuiltin(int b) { return kBuiltins[b].phrase && !isStatementPhrase(kBuiltins[b].phrase); }

// Statement phrases, in the order the statement compiler tries them; the
// order decides which phrase words the token table enters first. The
// built-ins that this list does not place are tried after it, in table
// order, and the expression statement last (kStmtPhrases).
inline constexpr PhraseRow kStmtPhrasesPlaced[] = {
    // id / built-in          text
    builtinPhrase(builtinPrint),
    plainPhrase(phLabel,        "!!*0:"),
    plainPhrase(phGoto,         "goto !!*0;"),
    plainPhrase(phIfGoto,       "if (!!**0) goto !!*1;"),
    builtinPhrase(builtinTime),
    plainPhrase(phIfOpen,       "if ( !!**0 ) {"),
    plainPhrase(phElse,         "} else {"),
    plainPhrase(phElseIf,       "} else if ( !!**0 ) {"),
    plainPhrase(phIfClose,      "}"),
    plainPhrase(phUnroll,       "unroll(!!*0)"),
    plainPhrase(phForOpen,      "for (!!***0; !!***1; !!***2) {"),
    plainPhrase(phForClose,     "}"),
    plainPhrase(phContinue,     "continue;"),
    plainPhrase(phBreak,        "break;"),
    plainPhrase(phIfContinue,   "if ( !!**0 ) continue;"),
    plainPhrase(phIfBreak,      "if ( !!**0 ) break;"),
    builtinPhrase(builtinPrints),
    plainPhrase(phIntArray,     "int !!*2[!!**0];"),
    plainPhrase(phIntArrayInit, "int !!*2[!!**0] = {"),
    builtinPhrase(builtinSetPix),
    builtinPhrase(builtinWait),
    builtinPhrase(builtinFillRect),
    builtinPhrase(builtinFillOval),
    builtinPhrase(builtinDrawStr),
    builtinPhrase(builtinGprDec),
    builtinPhrase(builtinBitblt),
    PhraseRow{phPrintTime,      "printTime();", builtinTime, 0},
    plainPhrase(phMainOpen,     "void aMain() {"),
    plainPhrase(phMainClose,    "}"),
    plainPhrase(phHash,         "#"),
    plainPhrase(phInt,          "int"),
    plainPhrase(phAWindow,      "AWindow"),
    plainPhrase(phCodedump,     "codedump !!*0;"),
    plainPhrase(phCodemode,     "codemode !!*0;"),
    plainPhrase(phOptmode,      "optmode !!*0;"),
    plainPhrase(phRegVar,       "regVar(!!*0"),
    plainPhrase(phRegVarOpt,    "regVarOpt(!!*0"),
    plainPhrase(phMul64ShrStmt, "!!*3 = mul64shr(!!*0, !!*1, !!*2);"),
    plainPhrase(phAlign0,       "align();"),
    plainPhrase(phAlign1,       "align(!!*0);"),
    PhraseRow{phPrintf1,        "printf(!!**0);", builtinPrintf, 1},
    PhraseRow{phPrintf2,        "printf(!!**0, !!**1);", builtinPrintf, 2},
    PhraseRow{phPrintf3,        "printf(!!**0, !!**1, !!**2);", builtinPrintf, 3},
    PhraseRow{phPrintf4,        "printf(!!**0, !!**1, !!**2, !!**3);", builtinPrintf, 4},
    builtinPhrase(builtinPrintf),
};

// The built-ins called in expressions, in the order the expression compiler
// tries them after mul64shr; those this list does not place follow in table
// order (kExprCalls).
inline constexpr int kExprCallsPlaced[] = {
    builtinRgb8, builtinOpenWin, builtinXorShift, builtinGetPix, builtinSin, builtinCos, builtinInkey, builtinInputInt,
};

// True when rows hold the own phrase of built-in b.
template <size_t N>
constexpr bool placesPhraseOf(const PhraseRow (&rows)[N], int b) {
  for (const PhraseRow& r : rows)
    if (r.id == kPhraseBuiltins + b) return true;
  return false;
}
template <size_t N>
constexpr bool placesCallOf(const int (&calls)[N], int b) {
  for (int c : calls)
    if (c == b) return true;
  return false;
}
constexpr size_t kStmtUnplaced = [] {
  size_t n = 0;
  for (int b = 0; b < kBuiltinCount; b++) n += isStatementBuiltin(b) && !placesPhraseOf(kStmtPhrasesPlaced, b);
  return n;
}();
constexpr size_t kExprUnplaced = [] {
  size_t n = 0;
  for (int b = 0; b < kBuiltinCount; b++) n += isExpressionBuiltin(b) && !placesCallOf(kExprCallsPlaced, b);
  return n;
}();

// Every statement phrase, in the order the statement compiler tries them.
inline constexpr auto kStmtPhrases = [] {
  std::array<PhraseRow, std::size(kStmtPhrasesPlaced) + kStmtUnplaced + 1> rows{};
  size_t n = 0;
  for (const PhraseRow& r : kStmtPhrasesPlaced) rows[n++] = r;
  for (int b = 0; b < kBuiltinCount; b++)
    if (isStatementBuiltin(b) && !placesPhraseOf(kStmtPhrasesPlaced, b)) rows[n++] = builtinPhrase(b);
  rows[n] = plainPhrase(phExprStmt, "!!***0;");
  return rows;
}();

// Every built-in an expression may call, in the order the expression compiler tries them.
inline constexpr auto kExprCalls = [] {
  std::array<int, std::size(kExprCallsPlaced) + kExprUnplaced> calls{};
  size_t n = 0;
  for (int b : kExprCallsPlaced) calls[n++] = b;
  for (int b = 0; b < kBuiltinCount; b++)
    if (isExpressionBuiltin(b) && !placesCallOf(kExprCallsPlaced, b)) calls[n++] = b;
  return calls;
}();

// The expression compiler's phrases of its own.
inline constexpr PhraseRow kExprPhrases[] = {
    // id                     text
    plainPhrase(phMul64Shr,   "mul64shr(!!**0, !!**1, !!**2)"),
    plainPhrase(phArrayStore, "[!!**0]="),
    plainPhrase(phArrayLoad,  "[!!**0]"),
};

// Template text by phrase id (null for an unused id).
inline constexpr auto kPhraseText = [] {
  std::array<const char*, kPhraseSlots> texts{};
  for (const PhraseRow& r : kStmtPhrases) texts[r.id] = r.text;
  for (const PhraseRow& r : kExprPhrases) texts[r.id] = r.text;
  for (int b = 0; b < kBuiltinCount; b++) texts[kPhraseBuiltins + b] = kBuiltins[b].phrase;
  return texts;
}();

// Matches the phrase of `id` at pos.
inline int phraseMatchId(int id, int pos) { return phraseMatch(id, kPhraseText[id], pos); }
