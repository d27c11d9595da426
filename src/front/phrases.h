// Phrase templates of the statement and expression compilers, by phrase id.
// The ids are cache slots of the phrase matcher; one id always has one text.
#pragma once
#include <array>

#include "front/front.h"

enum PhraseId : int {
  phLabel = 0, phPrint = 4, phGoto = 5, phIfGoto = 6, phTime = 7, phExprStmt = 8,
  phIfOpen = 11, phElse = 12, phIfClose = 13, phForOpen = 14, phForClose = 15,
  phContinue = 16, phBreak = 17, phIfContinue = 18, phIfBreak = 19, phPrints = 20,
  phIntArray = 21, phIntArrayInit = 22, phSetPix = 23, phWait = 24, phFillRect = 25,
  phDrawStr = 26, phGprintDec = 27, phBitblt = 28, phPrintTime = 29, phMainOpen = 30,
  phMainClose = 31, phHash = 32, phInt = 33, phAWindow = 34, phCodedump = 36,
  phRegVar = 37, phMul64ShrStmt = 38, phAlign0 = 39, phAlign1 = 40, phFillOval = 41,
  phUnroll = 42, phCodemode = 43, phOptmode = 44, phElseIf = 45, phRegVarOpt = 46,
  phPrintf1 = 47, phPrintf2 = 48, phPrintf3 = 49, phPrintf4 = 50, phPrintf5 = 51,
  phArrayStore = 70, phArrayLoad = 71, phMul64Shr = 72, phRgb8 = 73, phOpenWin = 74,
  phXorShift = 75, phGetPix = 76, phSin = 77, phCos = 78, phInkey = 79, phInputInt = 80,
};

struct PhraseRow {
  int id;            // phrase id, the matcher's cache slot
  const char* text;  // template: tokens and wildcards !!*n, !!**n, !!***n
};

// Statement phrases, in the order the statement compiler tries them.
inline constexpr PhraseRow kStmtPhrases[] = {
    // id             text
    {phPrint,        "print !!**0;"},
    {phLabel,        "!!*0:"},
    {phGoto,         "goto !!*0;"},
    {phIfGoto,       "if (!!**0) goto !!*1;"},
    {phTime,         "time;"},
    {phIfOpen,       "if ( !!**0 ) {"},
    {phElse,         "} else {"},
    {phElseIf,       "} else if ( !!**0 ) {"},
    {phIfClose,      "}"},
    {phUnroll,       "unroll(!!*0)"},
    {phForOpen,      "for (!!***0; !!***1; !!***2) {"},
    {phForClose,     "}"},
    {phContinue,     "continue;"},
    {phBreak,        "break;"},
    {phIfContinue,   "if ( !!**0 ) continue;"},
    {phIfBreak,      "if ( !!**0 ) break;"},
    {phPrints,       "prints !!**0;"},
    {phIntArray,     "int !!*2[!!**0];"},
    {phIntArrayInit, "int !!*2[!!**0] = {"},
    {phSetPix,       "aSetPix0(!!***8, !!**0, !!**1, !!**2);"},
    {phWait,         "aWait(!!**0);"},
    {phFillRect,     "aFillRect0(!!***8, !!**0, !!**1, !!**2, !!**3, !!**4);"},
    {phFillOval,     "aFillOval0(!!***8, !!**0, !!**1, !!**2, !!**3, !!**4);"},
    {phDrawStr,      "aDrawStr0(!!***8, !!**0, !!**1, !!**2, !!**3, !!**4);"},
    {phGprintDec,    "gprintDec(!!***8, !!**0, !!**1, !!**2, !!**3, !!**4, !!**5);"},
    {phBitblt,       "bitblt(!!***8, !!**0, !!**1, !!**2, !!**3, !!**4);"},
    {phPrintTime,    "printTime();"},
    {phMainOpen,     "void aMain() {"},
    {phMainClose,    "}"},
    {phHash,         "#"},
    {phInt,          "int"},
    {phAWindow,      "AWindow"},
    {phCodedump,     "codedump !!*0;"},
    {phCodemode,     "codemode !!*0;"},
    {phOptmode,      "optmode !!*0;"},
    {phRegVar,       "regVar(!!*0"},
    {phRegVarOpt,    "regVarOpt(!!*0"},
    {phMul64ShrStmt, "!!*3 = mul64shr(!!*0, !!*1, !!*2);"},
    {phAlign0,       "align();"},
    {phAlign1,       "align(!!*0);"},
    {phPrintf1,      "printf(!!**0);"},
    {phPrintf2,      "printf(!!**0, !!**1);"},
    {phPrintf3,      "printf(!!**0, !!**1, !!**2);"},
    {phPrintf4,      "printf(!!**0, !!**1, !!**2, !!**3);"},
    {phPrintf5,      "printf(!!**0, !!**1, !!**2, !!**3, !!**4);"},
    {phExprStmt,     "!!***0;"},
};

// Expression phrases; the expression compiler fixes the order it tries them in.
inline constexpr PhraseRow kExprPhrases[] = {
    // id           text
    {phMul64Shr,   "mul64shr(!!**0, !!**1, !!**2)"},
    {phRgb8,       "aRgb8(!!**0, !!**1, !!**2)"},
    {phOpenWin,    "aOpenWin(!!**0, !!**1, !!***2, !!***8)"},
    {phXorShift,   "aXorShift32()"},
    {phGetPix,     "aGetPix(!!**8, !!**0, !!**1)"},
    {phSin,        "ff16sin(!!**0)"},
    {phCos,        "ff16cos(!!**0)"},
    {phInkey,      "aInkey(!!***8 , !!**0)"},
    {phInputInt,   "inputInt()"},
    {phArrayStore, "[!!**0]="},
    {phArrayLoad,  "[!!**0]"},
};

// Template text by phrase id (null for an unused id).
inline constexpr auto kPhraseText = [] {
  std::array<const char*, kPhraseSlots> texts{};
  for (const PhraseRow& r : kStmtPhrases) texts[r.id] = r.text;
  for (const PhraseRow& r : kExprPhrases) texts[r.id] = r.text;
  return texts;
}();

// Matches the phrase of `id` at pos.
inline int phraseMatchId(int id, int pos) { return phraseMatch(id, kPhraseText[id], pos); }
