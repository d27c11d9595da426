// Intermediate representation, the layer every stage reads and writes: the
// token table (codes, texts, value cells, labels), the IC records and their
// ops, the operand table, the Unit that carries one text through the stages,
// the IC dump and the IC checker. It knows nothing of the stages above it
// (front end, optimizer, interpreter, x86 back end).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mem/mem.h"
#include "runtime/runtime.h"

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
  // The built-ins' entries, one code each (runtime/runtime.h's SNAPC_BUILTINS).
  kTokSubFirst = 46,
#define SNAPC_BUILTIN_CODE(id, ...) kTokSub##id = kTokSubFirst + builtin##id,
  SNAPC_BUILTINS(SNAPC_BUILTIN_CODE)
#undef SNAPC_BUILTIN_CODE
  kTokSubEnd = kTokSubFirst + kBuiltinCount,
  kTokBootstrapCount = kTokSubEnd,
};

// The bootstrap vocabulary, entered first so that its codes never change.  // ORDER BOOTSTRAP
inline constexpr const char kBootstrapVocabulary[] =
    "; . !!* !!** !!*** 0 1 2 3 4 5 6 7 8 ( ) [ ] { } == != < >= <= > + - * / % & >> ++ = , "
    "_t0 _t1 _t2 _t3 _t4 _t5 _t6 _t7 _t8 _t9"
#define SNAPC_BUILTIN_WORD(id, entry, ...) " " #entry
    SNAPC_BUILTINS(SNAPC_BUILTIN_WORD);
#undef SNAPC_BUILTIN_WORD

// The built-in whose entry has the token code, or null for any other code.
inline const BuiltinRow* tokBuiltin(int64_t code) {
  return code >= kTokSubFirst && code < kTokSubEnd ? &kBuiltins[code - kTokSubFirst] : nullptr;
}

inline bool tokIsTemp(int64_t code) { return code >= kTokTemp0 && code <= kTokTemp9; }

// ---- token.cpp: token table ----

// The table's limit. Its arrays are reserved at this size on first use and
// committed as they fill, so codes never move and a table indexed by code can
// be reserved the same way.
constexpr int kTokMax = 1 << 20;

// The token table lives for the whole session: every text adds its new names
// and literals (the lexer, lblAlloc, tokTableConst); every later stage reads it
// by code; a variable's value cell is its tokValue entry, written by the
// running program and kept from text to text.
extern int tokCount;          // entries in use
extern const char** tokText;  // NUL-terminated copies in the character pool (the vocabulary's are constant)
extern int32_t* tokLen;
extern int64_t* tokValue;     // a constant's value or a variable's storage

// Enters the bootstrap vocabulary, codes 0 to kTokBootstrapCount - 1, into the
// empty table (a table that holds it already is left as it is).
void tokBootstrap();
// Code of the token whose text is the len bytes at text, entering it if new.
// "too many tokens" and exit 1 when the table holds kTokMax entries.
TokenCode tokIntern(const char* text, int len);
// Numbers whose value was clamped to 2147483647 when they were entered (the
// table may have been cut back below some of them since).
extern std::vector<TokenCode> tokClamped;
// 1 if the token is a number, a negative number or a string literal.
int tokIsConst(TokenCode c);
// True if the token is an identifier: it begins with a letter or "_".
bool tokIsName(TokenCode c);
// True for a character an identifier may begin with: a letter or "_".
inline bool tokIsNameStart(char c) { return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
struct Unit;
// A new compiler label "_l%d" of the unit, numbered by its lblCount.
TokenCode lblAlloc(Unit* unit);
// A constant token standing for a 64-bit table address.
TokenCode tokTableConst(int64_t value, int tag);
// The table as it stands before a text, for tokRewind.
struct TokMark {
  int count;                // tokCount
  char* poolBlock;          // the character pool's last block and its room
  int poolFree;
  int64_t indexSlots;       // the hash index's size
  uint32_t indexRebuilds;   // and how often it had been made anew
  int64_t constants;        // the constant pool's top (aProgConstMark)
};
TokMark tokMark();
// Takes every token entered since the mark out again (its texts and the
// string literals and tables it made with it), but the first keep - mark.count
// of them when keep is larger: those stay, and the memory of the others too.
// What the front end keeps by code goes with frontRewind (front/front.h).
void tokRewind(const TokMark& mark, int keep);

// What the lexer (front/lex.cpp) needs of the table to look tokens up fast.
// A text of up to eight bytes as one word, its first byte in the low byte; 0
// for a longer one. No text holds a NUL, so the word of a short text is the text.
constexpr uint64_t tokTextWord(const char* text, int len) {
  if (len > 8) return 0;
  uint64_t word = 0;
  for (int i = 0; i < len; i++) word |= uint64_t{static_cast<uint8_t>(text[i])} << (8 * i);
  return word;
}
// The hash of a text whose word is `word`: a mix of the word for a short text.
constexpr uint32_t tokTextHash(const char* text, int len, uint64_t word) {
  if (word != 0) {
    word ^= word >> 32;
    word *= 0xD6E8FEB86659FD93u;
    return static_cast<uint32_t>(word ^ (word >> 32));
  }
  uint32_t h = 2166136261u;
  for (int i = 0; i < len; i++) h = (h ^ static_cast<uint8_t>(text[i])) * 16777619u;
  return h;
}
// True when the len bytes at a and b agree.
inline bool tokSameText(const char* a, const char* b, int len) {
  for (int i = 0; i < len; i++) {
    if (a[i] != b[i]) return false;
  }
  return true;
}
// tokIntern without the exit, given the text's word and hash: -1 when the table is full.
TokenCode tokInternHashed(const char* text, int len, uint64_t word, uint32_t hash);
// Makes the table's index answer for the table as it is now (a caller may have
// cut tokCount back) and returns how many times it has been made anew or
// tokRewind took codes out: what a caller remembers by code is stale once that
// number moves.
uint32_t tokIndexSync();

// ---- the IC: records and ops ----

// One three-address instruction; every operand is a TokenCode (0: none).
struct IcRecord {
  int64_t op;     // an IC op below, or 0 for the Nop family
  int64_t opnd1;  // destination d; Nop family: records that follow and belong to it
  int64_t opnd2;  // first source a; Nop family: sub-op
  int64_t opnd3;  // second source b; Nop family: label or call result
  int64_t opnd4;  // third source c; calls: the built-in's token code
};
static_assert(sizeof(IcRecord) == 40);

// The ordinary IC ops, one row each: its name as the IC dump shows it, its
// number, the x86 condition code of a comparison, the comparison that holds
// with the operands swapped, the one that holds when it does not (itself:
// none), and what it does, with d, a, b, c the operands opnd1 to opnd4. A
// comparison sets the flag that the next SetCc or Jcc reads.  // ORDER IC_OP
//  X(name,   number, cc, mirror, inverse, meaning)
#define SNAPC_IC_OPS(X)                                                             \
  X(Void,   2,  0,  Void,   Void,   "d dies here: a temporary is released")         \
  X(SetCc,  3,  0,  SetCc,  SetCc,  "d := the flag, 1 or 0")                        \
  X(Cpy,    4,  0,  Cpy,    Cpy,    "d := a")                                       \
  X(Neg,    5,  0,  Neg,    Neg,    "d := -a")                                      \
  X(ArySet, 6,  0,  ArySet, ArySet, "element b of the array at a := c")             \
  X(AryGet, 7,  0,  AryGet, AryGet, "d := element b of the array at a")             \
  X(CmpEq,  8,  4,  CmpEq,  CmpNe,  "flag := a == b")                               \
  X(CmpNe,  9,  5,  CmpNe,  CmpEq,  "flag := a != b")                               \
  X(CmpLt,  10, 12, CmpGt,  CmpGe,  "flag := a < b")                                \
  X(CmpGe,  11, 13, CmpLe,  CmpLt,  "flag := a >= b")                               \
  X(CmpLe,  12, 14, CmpGe,  CmpGt,  "flag := a <= b")                               \
  X(CmpGt,  13, 15, CmpLt,  CmpLe,  "flag := a > b")                                \
  X(CmpRnz, 14, 5,  CmpRnz, CmpRnz, "flag := the result of the last call != 0")     \
  X(Add,    16, 0,  Add,    Add,    "d := a + b")                                   \
  X(Sub,    17, 0,  Sub,    Sub,    "d := a - b")                                   \
  X(Mul,    18, 0,  Mul,    Mul,    "d := a * b")                                   \
  X(Div,    19, 0,  Div,    Div,    "d := a / b, truncated toward 0")               \
  X(Mod,    20, 0,  Mod,    Mod,    "d := a % b, with the sign of a")               \
  X(And,    21, 0,  And,    And,    "d := a & b")                                   \
  X(Shr,    22, 0,  Shr,    Shr,    "d := a >> b, arithmetic, b modulo 64")         \
  X(M64Shr, 23, 0,  M64Shr, M64Shr, "d := (a * b) >> c, arithmetic, c modulo 64")   \
  X(AryChk, 24, 0,  AryChk, AryChk, "the program stops unless b is an index of the array at a")

enum : int64_t {  // ORDER IC_OP
  icNopFamily = 0,
#define SNAPC_IC_OP_ENUM(name, number, ...) ic##name = number,
  SNAPC_IC_OPS(SNAPC_IC_OP_ENUM)
#undef SNAPC_IC_OP_ENUM
};
constexpr int64_t kIcOpLimit = icAryChk + 1;  // op numbers lie below it

// One fact about an op, as a row of SNAPC_IC_OPS gives it.
template <typename T>
struct IcOpFact {
  int64_t op;
  T value;
};
// The facts by op number, `none` for a number no op has: a table made from
// SNAPC_IC_OPS, so that it follows the op numbers by itself.
template <typename T, size_t N>
constexpr std::array<T, kIcOpLimit> icOpFacts(const IcOpFact<T> (&facts)[N], T none) {
  std::array<T, kIcOpLimit> t{};
  t.fill(none);
  for (const IcOpFact<T>& f : facts) t[static_cast<size_t>(f.op)] = f.value;
  return t;
}

#define SNAPC_IC_OP_KNOWN(name, number, ...) {number, true},
inline constexpr auto kIcOpKnown = icOpFacts<bool>({SNAPC_IC_OPS(SNAPC_IC_OP_KNOWN)}, false);
#undef SNAPC_IC_OP_KNOWN
// True for the number of an ordinary op (not the Nop family).
inline bool icIsOp(int64_t op) { return op > 0 && op < kIcOpLimit && kIcOpKnown[static_cast<size_t>(op)]; }

// The Nop family, by sub-op (opnd2): control records, calls and cut-out records.  // ORDER IC_SUBOP
//  X(name,  number, meaning)
#define SNAPC_IC_SUBOPS(X)                                                                      \
  X(Nop,   0, "nothing; the opnd1 records after it are covered and skipped")                    \
  X(DefLb, 1, "the label b (opnd3) is here")                                                    \
  X(Jmp,   2, "go to the label b")                                                              \
  X(Jcc,   3, "go to the label b when the flag is set")                                         \
  X(Ent,   4, "the program's entry")                                                            \
  X(Ret,   5, "the program's end")                                                              \
  X(SysFn, 6, "b := the built-in c (opnd4) called with the arguments in the opnd1 records after") \
  X(SysFnP, 7, "SysFn of a pure built-in, which the optimizer may call at compile time")

enum : int64_t {  // sub-ops of the Nop family (opnd2)  // ORDER IC_SUBOP
#define SNAPC_IC_SUBOP_ENUM(name, number, ...) ics##name = number,
  SNAPC_IC_SUBOPS(SNAPC_IC_SUBOP_ENUM)
#undef SNAPC_IC_SUBOP_ENUM
  kIcSubOpLimit,
};

// ---- the operand table ----

enum : uint8_t { kindMem = 1, kindReg = 2, kindImm = 3 };
enum : uint8_t { immNumber = 0, immLabel = 1, immRoutine = 2 };
constexpr uint8_t kAuxAbsolute = 0xFF;  // kindMem: value is an absolute address

// What a token code is at run time.
struct Operand {
  uint8_t kind;      // kindMem, kindReg or kindImm
  uint8_t aux;       // kindImm: immediate class; kindReg: register; kindMem: base or 0xFF
  int64_t nameLen;   // length of name
  int64_t value;     // kindImm: the value; otherwise the address of tokValue[code]
  const char* name;  // tokText[code]; null for constants the optimizer added
};

// ---- the unit: one text through the stages ----

// Where the code of an IC record begins in what a back end made of it: the
// index of a threaded record, or a byte offset in execBuf.
struct CodePlace {
  int64_t at;
  int64_t icIndex;
};

// A message about a place in a text, as the front end or the run finds it:
// the driver prints it with the text's name, the line and a caret.
enum DiagKind : uint8_t { diagError, diagWarning, diagNote };
struct Diag {
  DiagKind kind;
  int32_t offset;       // byte offset in the unit's text
  int32_t len;          // bytes under the caret and its "~"; at least 1 is shown
  std::string message;  // a sentence without the place or the kind
};

// Where the IC of a statement begins, for the place of a run-time error: the
// records from icIndex up to the next entry's come from the source at token
// position pos (counted from 1, as srcCodes).
struct StmtPlace {
  int32_t icIndex;
  int32_t pos;
};

// What one text compiles to, made by the pipeline for each text and passed to
// every stage, which reads what the stages before it made and adds its own.
// What outlives a text (the session) is not here: the token table with the
// variables' value cells (above), the register-variable slots (below), the
// settings (base/base.h), the arrays and the window (runtime/runtime.h).
struct Unit {
  const char* text;        // the NUL-terminated text
  // Given by the caller for messages: the text's name ("<console>", a file's
  // name) and the number of its first line.
  const char* origin;
  int firstLine;
  // The text that places are shown in, when the unit compiles a form made of
  // it (the console's shown value): an offset o of text is o - placeShift there.
  const char* placeText;
  int placeShift;
  bool valueShown;         // the text is one expression whose value the console shows
  // Front end (stmtCompile): the tokens, the IC, the labels, an error's place.
  const TokenCode* codes;  // the text's tokens as codes, valid until the next text
  int tokenCount;
  int errorOffset;         // byte offset in text where its error was found; -1: none
  bool errorLexical;       // that error was the lexer's (argument mode ends on it)
  std::vector<Diag> diags;  // the errors, their notes and the warnings, in order
  // One entry per statement compiled, in IC order (for-loop steps and tests
  // get their own); with the offsets of its tokens they tell a run-time
  // error's place.
  std::vector<StmtPlace> places;
  std::vector<int32_t> tokenOffsets;  // byte offset of each token, made on first need (frontTokenOffset)
  // Made by the back end that translated the IC, in the order of its code:
  // which IC record each stretch of the code comes from.
  std::vector<CodePlace> codePlaces;
  int lblCount;            // number of the next compiler label "_l%d" (lblAlloc)
  uint8_t* lblDefined;     // by token code: 1 for a label the text defines (icDefLabel)
  // The IC: emitted by the front end, rewritten in place by the optimizer, read
  // by the checker, the IC dump, the threaded-code translation and selection.
  ByteBuf ic;
  // One Operand per token code, the operand table. Writers, in order:
  // opTableBuild fills every entry from the token table (variables kindMem at
  // their tokValue cell, constants kindImm, labels the text defines kindImm
  // immLabel, built-in entries kindImm immRoutine, regVar slots kindReg); the
  // optimizer appends the constants it creates (internConst); the threaded-code
  // translation points entry 0 at its dummy cell and gives each label the place
  // of its target; on the x86 road, register assignment at the fast level turns
  // variables into kindReg, selection points entry 0 at each call argument's
  // place and gives each label its record index, frame assignment turns the
  // variables given a slot into kindMem on RSP or RBP with the slot's offset and
  // appends the value cells' address, and the listing renames the string and
  // table constants. Read by every stage after the front end.
  ByteBuf operands;
  int regVarReg[8];        // registers paired with the regVar slots for the codemode (opTableBuild)
  int regVarCount;
  // The interpreter road: the ThreadedOps of the text, a view (data, len, cap)
  // into the interpreter's own memory until the next translation, never
  // grown or released as a ByteBuf.
  ByteBuf threaded;
};

// The register-variable slots set by the regVar directives: session state,
// kept from text to text; read by opTableBuild and the fast level's register
// assignment.
extern TokenCode regVarSlot[8];

inline IcRecord* icFirst(const Unit* u) { return reinterpret_cast<IcRecord*>(u->ic.data); }
inline IcRecord* icEnd(const Unit* u) { return reinterpret_cast<IcRecord*>(u->ic.data + u->ic.len); }
inline int64_t icCount(const Unit* u) { return u->ic.len / static_cast<int64_t>(sizeof(IcRecord)); }
inline int64_t* icWords(IcRecord* r) { return &r->op; }  // words 5.. run into extensions
// Steps over a record, a Nop-family record together with the opnd1 records it owns.
inline IcRecord* icStep(IcRecord* r) { return r->op == icNopFamily ? r + 1 + r->opnd1 : r + 1; }
// A call group: the head record (opnd3 result, opnd4 built-in), then
// icCallExtensions(n) records whose words hold the argument count and the arguments.
constexpr int64_t kIcMaxCallArgs = 6;
constexpr int64_t icCallExtensions(int64_t argCount) { return (argCount + 5) / 5; }
inline int64_t& icCallArgCount(IcRecord* r) { return icWords(r)[5]; }
inline int64_t* icCallArgs(IcRecord* r) { return icWords(r) + 6; }
inline int64_t opCount(const Unit* u) { return u->operands.len / static_cast<int64_t>(sizeof(Operand)); }
inline Operand* opEntry(const Unit* u, int64_t code) { return reinterpret_cast<Operand*>(u->operands.data) + code; }

// ---- ic.cpp: records, labels, operand table, dump ----

// Gives back what the stages put into the unit.
void unitRelease(Unit* unit);
// The token position of the statement whose IC holds record icIndex; 0 when none.
int unitPlaceOf(const Unit* unit, int64_t icIndex);
// The IC record whose code holds `at` (a threaded record's index or a byte
// offset), by the unit's codePlaces; -1 when none does.
int64_t unitIcAt(const Unit* unit, int64_t at);
// The element checks (-check) passed on the way through a stretch of IC
// since its last label, by array and index code: a check of the same two
// before either is written again, a call or a label, passes too.
struct IcChecksPassed {
  std::vector<std::array<int64_t, 2>> passed;
};
// Forgets the checks that record r may make untrue.
void icChecksForget(IcChecksPassed* c, const IcRecord* r);
// True when the AryChk r repeats a check passed; else notes it as passed.
bool icCheckRepeats(IcChecksPassed* c, const IcRecord* r);
// The line of a text that holds byte `offset`: its number, counted from
// firstLine, and where it starts and ends (before its line feed, and before a
// carriage return that ends it).
struct TextLine {
  int number;
  int start;
  int end;
};
TextLine textLineAt(const char* text, int firstLine, int offset);
// The source line of the statement whose IC holds record icIndex, by the
// unit's places and tokenOffsets (which the caller has made): its number
// (counted from the unit's firstLine), or 0 when not known; *start and *len
// give its text, without the line feed.
int unitSourceLine(const Unit* unit, int64_t icIndex, const char** start, int* len);
// How a listing names an operand code: a name or a number as the text has it,
// "t1" for the temporary "_t1", the value of a constant the optimizer made.
std::string unitOperandName(const Unit* unit, int64_t code);
// Appends n zeroed records (growing the IC) and returns the first.
IcRecord* icAppend(Unit* unit, int n);
// Appends (op, x, y, 0, 0).
void icEmit2(Unit* unit, int64_t op, int64_t x, int64_t y);
// Appends (op, x, y, z, 0).
void icEmit3(Unit* unit, int64_t op, int64_t x, int64_t y, int64_t z);
// Marks no label of the unit defined: its lblDefined is the session's table
// (kTokMax entries, reserved on first use), cleared for every text.
void lblResetDefined(Unit* unit);
// Appends DefLb of label and marks it defined.
void icDefLabel(Unit* unit, TokenCode label);
// Fills the unit's operand table for every token code and marks the register variables.
void opTableBuild(Unit* unit);
// Sets the unit's regVarReg for the codemode; returns their count.
int regVarSetup(Unit* unit, int mode, int noFramePointer);
// Prints the IC, one line per step; with listingSource (and the unit's
// tokenOffsets made) each source line above its records and, beside each
// record, what it does in the operands' names.
void icDump(Unit* unit);

// ---- check.cpp: IC checker ----

// In checking builds (debug and sanitizer) verifies operand codes, jump targets,
// Nop skip counts and call groups, naming the stage on a fault; else nothing.
void icCheck(Unit* unit, const char* stage);
