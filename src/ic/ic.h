// Intermediate code: the IC record, the operand table, the IC dump and the
// IC optimizer.
#pragma once
#include <cstdint>
#include "front/front.h"
#include "mem/mem.h"

// One three-address instruction; every operand is a TokenCode (0: none).
struct IcRecord {
  int64_t op;     // op code 2..23, or 0 for the Nop family
  int64_t opnd1;  // destination; Nop family: records that follow and belong to it
  int64_t opnd2;  // first source; Nop family: sub-op
  int64_t opnd3;  // second source; Nop family: label or call result
  int64_t opnd4;  // third source; calls: the built-in's token code
};
static_assert(sizeof(IcRecord) == 40);

enum : int64_t {  // ORDER IC_OP
  icNopFamily = 0,
  icVoid = 2, icSetCc = 3, icCpy = 4, icNeg = 5, icArySet = 6, icAryGet = 7,
  icCmpEq = 8, icCmpNe = 9, icCmpLt = 10, icCmpGe = 11, icCmpLe = 12, icCmpGt = 13,
  icCmpRnz = 14,
  icAdd = 16, icSub = 17, icMul = 18, icDiv = 19, icMod = 20, icAnd = 21, icShr = 22,
  icM64Shr = 23,
};

enum : int64_t {  // sub-ops of the Nop family (opnd2)  // ORDER IC_SUBOP
  icsNop = 0, icsDefLb = 1, icsJmp = 2, icsJcc = 3, icsEnt = 4, icsRet = 5,
  icsSysFn = 6, icsSysFnP = 7,
};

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

// The IC of the current text: emitted by the statement compiler, rewritten in
// place by the optimizer, read by the checker, the IC dump, the threaded-code
// translation and instruction selection. Emptied at the start of every text.
extern ByteBuf icBuf;
// One Operand per token code, made anew for every text. Writers, in order:
// opTableBuild fills every entry from the token table (variables kindMem at
// their tokValue cell, constants kindImm, regVar slots kindReg); the optimizer
// appends the constants it creates (internConst); selection stores each defined
// label's record index in its value; frame assignment turns the variables given
// a slot into kindMem on RSP or RBP with the slot's offset. Read by the
// optimizer, the checker, the threaded-code translation, every x86 pass and the
// dumps and listing. Lives until the next text starts.
extern ByteBuf opTable;

// Register variables: set by the regVar directives of the statement compiler,
// read by opTableBuild and the x86 back end; kept until codemode changes them.
extern TokenCode regVarSlot[8];  // register-variable slots set by regVar directives
extern int regVarReg[8];         // registers paired with the slots for this codemode
extern int regVarCount;
// Labels defined by the current text: set by the statement compiler (icDefLabel),
// read by it and by the checker; cleared for every text.
extern uint8_t* lblDefined;      // by token code: 1 for a label the current text defines

inline IcRecord* icFirst() { return reinterpret_cast<IcRecord*>(icBuf.data); }
inline IcRecord* icEnd() { return reinterpret_cast<IcRecord*>(icBuf.data + icBuf.len); }
inline int64_t* icWords(IcRecord* r) { return &r->op; }  // words 5.. run into extensions
// Steps over a record, a Nop-family record together with the opnd1 records it owns.
inline IcRecord* icStep(IcRecord* r) { return r->op == icNopFamily ? r + 1 + r->opnd1 : r + 1; }
// A call group: the head record (opnd3 result, opnd4 built-in), then
// icCallExtensions(n) records whose words hold the argument count and the arguments.
constexpr int64_t kIcMaxCallArgs = 6;
constexpr int64_t icCallExtensions(int64_t argCount) { return (argCount + 5) / 5; }
inline int64_t& icCallArgCount(IcRecord* r) { return icWords(r)[5]; }
inline int64_t* icCallArgs(IcRecord* r) { return icWords(r) + 6; }
inline int64_t opCount() { return opTable.len / static_cast<int64_t>(sizeof(Operand)); }
inline Operand* opEntry(int64_t code) { return reinterpret_cast<Operand*>(opTable.data) + code; }

// ---- ic.cpp: records, operand table, dump ----

// Appends n zeroed records (growing icBuf) and returns the first.
IcRecord* icAppend(int n);
// Appends (op, x, y, 0, 0).
void icEmit2(int64_t op, int64_t x, int64_t y);
// Appends (op, x, y, z, 0).
void icEmit3(int64_t op, int64_t x, int64_t y, int64_t z);
// Marks no label defined; reserves lblDefined (kTokMax entries) on first use.
void lblResetDefined();
// Appends DefLb of label and marks it defined.
void icDefLabel(TokenCode label);
// Fills opTable for every token code and marks register variables.
void opTableBuild();
// Builds regVarReg for the codemode; returns the count.
int regVarSetup(int mode, int noFramePointer);
// Prints the IC, one line per step.
void icDump();

// ---- check.cpp: IC checker ----

// In checking builds (debug and sanitizer) verifies operand codes, jump targets,
// Nop skip counts and call groups, naming the stage on a fault; else nothing.
void icCheck(const char* stage);

// ---- optimize.cpp: IC optimizer ----

// Optimizes icBuf in place to a fixed point; prints "optimize=%d" with codedump 1.
// Returns the number of changes.
int64_t icOptimize();
