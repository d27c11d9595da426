// Front end: token table and lexer, phrase matcher, expression compiler,
// statement compiler.
#pragma once
#include <cstdint>

using TokenCode = int32_t;

// Codes fixed by the bootstrap vocabulary.  // ORDER BOOTSTRAP
enum : TokenCode {
  kTokSemi = 0, kTokDot = 1,
  kTokWildOne = 2, kTokWildExpr = 3, kTokWildOpt = 4,
  kTokNum0 = 5, kTokNum1 = 6,  // "0" .. "8" are 5 .. 13
  kTokLParen = 14, kTokRParen = 15, kTokLBracket = 16, kTokRBracket = 17,
  kTokLBrace = 18, kTokRBrace = 19,
  kTokEq = 20, kTokNe = 21, kTokLt = 22, kTokGe = 23, kTokLe = 24, kTokGt = 25,
  kTokAdd = 26, kTokSub = 27, kTokMul = 28, kTokDiv = 29, kTokMod = 30, kTokAnd = 31,
  kTokShr = 32, kTokInc = 33, kTokAssign = 34, kTokComma = 35,
  kTokTemp0 = 36, kTokTemp9 = 45,
  kTokSubPrint = 46, kTokSubTime = 47, kTokSubRgb8 = 48, kTokSubXorShift = 49,
  kTokSubGetPix = 50, kTokSubSin = 51, kTokSubCos = 52, kTokSubInkey = 53,
  kTokSubPrints = 54, kTokSubSetPix = 55, kTokSubFillRect = 56, kTokSubFillOval = 57,
  kTokSubDrawStr = 58, kTokSubGprDec = 59, kTokSubOpenWin = 60, kTokSubWait = 61,
  kTokSubBitblt = 62, kTokSubAryNew = 63, kTokSubAryInit = 64, kTokSubPrintf = 65,
  kTokSubInputInt = 66,
  kTokBootstrapCount = 67,
};

// The bootstrap vocabulary, entered first so that codes 0 to 66 never change.  // ORDER BOOTSTRAP
inline constexpr const char kBootstrapVocabulary[] =
    "; . !!* !!** !!*** 0 1 2 3 4 5 6 7 8 ( ) [ ] { } == != < >= <= > + - * / % & >> ++ = , "
    "_t0 _t1 _t2 _t3 _t4 _t5 _t6 _t7 _t8 _t9 _sub_print _sub_time _sub_aRgb8 _sub_XorShift "
    "_sub_aGetPix _sub_f16Sin _sub_f16Cos _sub_aInkey _sub_prints _sub_aSetPix0 _sub_aFilRct0 "
    "_sub_aFilOvl0 _sub_aDrwStr0 _sub_gprDec _sub_OpnWin _sub_aWait _sub_bitblt _sub_aryNew "
    "_sub_aryInit _sub_printf _sub_inputInt";

// ---- token.cpp: token table and lexer ----

// The table's limit. Its arrays are reserved at this size on first use and
// committed as they fill, so codes never move and a table indexed by code can
// be reserved the same way.
constexpr int kTokMax = 1 << 20;

// The token table lives for the whole process: every text adds its new names
// and literals (the lexer, lblAlloc, tokTableConst); every later stage reads it
// by code; a variable's value cell is its tokValue entry, written by the
// running program and kept from text to text.
extern int tokCount;          // entries in use
extern const char** tokText;  // NUL-terminated copies in the character pool
extern int32_t* tokLen;
extern int64_t* tokValue;     // a constant's value or a variable's storage
extern int lblCount;          // next compiler label number

// Code of the token whose text is the len bytes at text, entering it if new.
// "too many tokens" and exit 1 when the table holds kTokMax entries.
TokenCode tokIntern(const char* text, int len);
constexpr int kLexError = -2;
extern int tokLexStop;  // offset in the text where the last tokLex stopped
// Tokenizes text into codes[0..] (with each token's byte offset in offsets[],
// when given); returns the count, or -1 (writing nothing past codes[capacity-1])
// when the text has more than `capacity` tokens. A character that cannot begin
// a token prints "syntax error : %.10s", a full token table "too many tokens";
// both return kLexError.
int tokLex(const char* text, TokenCode* codes, int capacity, int32_t* offsets = nullptr);
// Byte offset in text of the token tokLex counts as number index (from 0), with
// its length in *len; the text must have that many tokens before any error.
int tokOffset(const char* text, int index, int* len);
// True while text leaves a "{" or a "/*" open, outside strings and line
// comments: the console then reads more lines into the same text.
bool tokTextUnclosed(const char* text);
// 1 if the token is a number, a negative number or a string literal.
int tokIsConst(TokenCode c);
// True if the token is an identifier: it begins with a letter or "_".
bool tokIsName(TokenCode c);
// Enters the bootstrap vocabulary into the empty table; an internal error when
// its words do not get the codes 0 to 66 in order.
void tokBootstrap();
// A new compiler label "_l%d".
TokenCode lblAlloc();
// A constant token standing for a 64-bit table address.
TokenCode tokTableConst(int64_t value, int tag);

// ---- phrase.cpp: phrase matcher ----

constexpr int kPhraseSlots = 100;
constexpr int kPhraseMaxTokens = 31;

// The current text as codes: written by the lexer for each text, extended by
// the statement compiler (guards, table constants), read by the phrase matcher,
// the expression compiler and the statement compiler; the wildcard bounds are
// set by each successful match.
extern TokenCode* srcCodes;  // codes of the text being compiled; srcReserve sizes it
extern int wcBegin[9];                     // first position bound to wildcard n
extern int wcEnd[9];                       // end (exclusive) of an expression wildcard
extern int matchEnd;                       // position after the last successful match

// Per phrase id, the quick refusal: code + 1 of a literal token the phrase
// needs at pos + phraseHeadAt, -1 when it has none to check, 0 while the
// phrase is not yet tokenized. Most tries fail there without the full match.
extern int32_t phraseHead[kPhraseSlots];
extern int8_t phraseHeadAt[kPhraseSlots];
// The same for the next literal token, when it too stands at a fixed place
// (0: none), so that "} else {" or "x = mul64shr(" refuse a plain "}" or
// "x = y" without the full match.
extern int32_t phraseNext[kPhraseSlots];
extern int8_t phraseNextAt[kPhraseSlots];

// Makes srcCodes hold at least n codes; the codes already there may be lost.
void srcReserve(int64_t n);
// Finds, for each "(" or "[" of srcCodes[0..end), the bracket that closes it
// before any ";" (brackets of either kind count alike), so that
// phraseExprEnd passes a closed group at one step; run once the codes of a
// text are in place.
void srcGroupsMake(int end);
// End (exclusive) of an expression wildcard starting at p, as the matcher binds
// one: the first ";", a "," outside brackets, or an unmatched closer. *depth is
// the bracket depth there (positive: the text ended inside brackets).
int phraseExprEnd(int p, int* depth);
// phraseMatch past the quick refusal (tokenizing the phrase on first use).
int phraseMatchSlot(int id, const char* phrase, int pos);
// 1 if the phrase (cached under id on first use) matches srcCodes at pos.
inline int phraseMatch(int id, const char* phrase, int pos) {
  int32_t head = phraseHead[id];
  if (head > 0 && srcCodes[pos + phraseHeadAt[id]] != head - 1) return 0;
  int32_t next = phraseNext[id];
  if (next > 0 && srcCodes[pos + phraseNextAt[id]] != next - 1) return 0;
  return phraseMatchSlot(id, phrase, pos);
}
// True if the word is a word of some phrase ("print", "for", "aOpenWin"...).
bool phraseHasWord(const char* word, int len);

// ---- expr.cpp: expression compiler ----

extern int exprPos;      // next token to read
extern int exprEnd;      // end of the expression being compiled
extern int8_t tmpInUse[10];
extern TokenCode endLabel;

// Compiles from exprPos at the precedence limit; the value's code or -1. The
// wildcard bindings and matchEnd are left as they were.
int exprCompile(int limit);
// Compiles the expression bound to wildcard n; 0 if empty, -1 on failure.
int exprWildcard(int n);
// Compiles the right operand of an operator of level L and the operation.
int exprInfix(int left, int level, TokenCode op);
// The lowest free temporary, or -1 after "tmpAlloc: error".
int tmpAlloc();
// Frees a temporary in use (emitting Void); other codes are ignored.
void tmpRelease(int code);
// Compiles a built-in call; 0 if the phrase (when given) does not match.
int callBuiltin(int phraseId, const char* phrase, int pos, int* resultSlot, int count,
                TokenCode builtin, int* errorFlag);
// Jump to label when wildcard n is true (sense 0) or false (sense 1); -1 on failure.
int condJump(int n, int sense, TokenCode label);

// ---- stmt.cpp: statement compiler ----

extern int srcErrorOffset;    // byte offset in the text where its error was found; -1: none
extern bool srcErrorLexical;  // that error was the lexer's (argument mode ends on it)
extern int srcTokenCount;     // tokens of the last text, in srcCodes[1..]

// Compiles one text to IC ending in the end label and Ret; 0, or -1 after an
// error in the text (its message printed, its place in srcErrorOffset).
int stmtCompile(const char* text);
