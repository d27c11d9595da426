// Front end: lexer, phrase matcher, expression compiler, statement compiler.
#pragma once
#include <cstdint>

#include "ir/ir.h"

// ---- lex.cpp: lexer ----

constexpr int kLexError = -2;
constexpr int kLexInterrupted = -4;
extern int tokLexStop;  // offset in the text where the last tokLex stopped
// Tokenizes text into codes[0..] (with each token's byte offset in offsets[],
// when given); returns the count, or -1 (writing nothing past codes[capacity-1])
// when the text has more than `capacity` tokens. A character that cannot begin
// a token prints "syntax error : %.10s", a full token table "too many tokens";
// both return kLexError. When stoppable, a Ctrl-C stops it with kLexInterrupted.
int tokLex(const char* text, TokenCode* codes, int capacity, int32_t* offsets = nullptr, bool stoppable = false);
// Byte offset in text of the token tokLex counts as number index (from 0), with
// its length in *len; the text must have that many tokens before any error.
int tokOffset(const char* text, int index, int* len);
// True while text leaves a "{" open, outside strings and line comments: the
// console then reads more lines into the same text.
bool tokTextUnclosed(const char* text);
// True when text is one expression and nothing else (a ";" after it at the
// most): names, numbers, the operators that only make a value, parentheses,
// subscripts and the built-ins without effects (builtinPure and builtinReads,
// mul64shr). No assignment, "++", statement word or string. *end is the offset
// after the expression's last token. The console shows such a text's value.
bool tokTextIsValue(const char* text, int* end);

// ---- explain.cpp: the places of messages ----

// Byte offset in the unit's text of the token at position pos (from 1, as
// srcCodes); past the last token, the end of the last one. The offsets are
// found once, by lexing the text again, when a message first needs one.
int frontTokenOffset(Unit* unit, int pos);

// ---- phrase.cpp: phrase matcher ----

constexpr int kPhraseBuiltins = 100;  // the phrase of built-in b has the id kPhraseBuiltins + b
constexpr int kPhraseSlots = kPhraseBuiltins + kBuiltinCount;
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
// Forgets the phrases whose tokens include a code from `code` on (the token
// table was cut back there): they are tokenized again when next matched, and
// what the statement and expression compilers keep of their first tokens is
// made again.
void phraseForget(TokenCode code);
// tokRewind, with the phrases tokenized since the mark forgotten: how a
// refused or abandoned text leaves the table as it found it.
void frontRewind(const TokMark& mark, int keep);

// ---- expr.cpp: expression compiler ----

extern int exprPos;      // next token to read
extern int exprEnd;      // end of the expression being compiled
extern int8_t tmpInUse[10];
extern TokenCode endLabel;
// Forms nest at most this deep inside an expression; the statement compiler reports a deeper one.
constexpr int kExprMaxDepth = 1000;
// Position of the form that went past kExprMaxDepth in this text; -1: none.
// Once set, every exprCompile of the text fails at once.
extern int exprTooDeepAt;
extern int exprDepth;  // exprCompile calls open now; 0 between texts

// Compiles from exprPos at the precedence limit; the value's code or -1. The
// wildcard bindings and matchEnd are left as they were.
int exprCompile(int limit);
// The first tokens of the primary phrases are looked up again (phraseForget).
void exprHeadsForget();
// Compiles the expression bound to wildcard n; 0 if empty, -1 on failure.
int exprWildcard(int n);
// Compiles the right operand of an operator of level L and the operation.
int exprInfix(int left, int level, TokenCode op);
// The lowest free temporary, or -1 after "tmpAlloc: error".
int tmpAlloc();
// Frees a temporary in use (emitting Void); other codes are ignored.
void tmpRelease(int code);
// Compiles a call of the built-in whose arguments are the expression
// wildcards 0, 1, ... of the last match (count of them; -count-1 for a pure
// call), its result into *resultSlot (a temporary when 0; none when
// resultSlot is null); *errorFlag becomes -1 when an argument fails.
void callBuiltin(int* resultSlot, int count, TokenCode builtin, int* errorFlag);
// Jump to label when wildcard n is true (sense 0) or false (sense 1); -1 on failure.
int condJump(int n, int sense, TokenCode label);

// ---- stmt.cpp: statement compiler ----

// The statement rows by first token are made again (phraseForget).
void stmtRowsForget();
// Compiles one text into the unit: its codes, its IC ending in the end label
// and Ret, its labels; 0, or -1 after an error in the text (its message
// printed, its place in the unit's errorOffset) or once a Ctrl-C came
// (nothing printed: the lexer and every statement look). Directives change
// the settings at once.
int stmtCompile(const char* text, Unit* unit);
