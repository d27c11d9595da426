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

extern ByteBuf icBuf;    // the IC of the current text
extern ByteBuf opTable;  // one Operand per token code

extern TokenCode regVarSlot[8];  // register-variable slots set by regVar directives
extern int regVarReg[8];         // registers paired with the slots for this codemode
extern int regVarCount;
extern uint8_t lblDefined[1001]; // labels defined by the current text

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

constexpr int64_t kFirstOperandCode = 4;  // opTableBuild fills the entries from here on
constexpr int kOptMaxCycles = 10000;      // bound on the cycles of the fixed-point loop

// One label of the current cycle.
struct IcLabel {
  IcRecord* def;  // its DefLb record; null when the label has none
  int64_t uses;   // jumps to it from code reachable from the entry
  int64_t chain;  // the last threading chain that passed its DefLb
};

extern ByteBuf constList;     // (code, value) of every immediate, in code order
extern ByteBuf knownList;     // (code, value) known at the current record of a fold pass
extern IcLabel* lblTable;     // one entry per operand code, made anew every cycle
extern int64_t lblTableCount; // entries in lblTable

// Optimizes icBuf in place to a fixed point; prints "optimize=%d" with codedump 1.
// Returns the number of changes.
int64_t icOptimize();
// Makes constList from the kindImm entries of opTable.
void constListBuild();
// Fuses a SetCc tested against 0 into the comparison it reads; returns the count.
int64_t icFuseCompares();
// Constant folding and propagation, identities, compile-time pure calls; returns the count.
int64_t icFoldPass();
// Makes lblTable from the DefLb records, all use counts 0.
void lblTableBuild();
// Gives lblTable back.
void lblTableFree();
// Points each jump at the last label of its target, past unconditional jumps; returns the count.
int64_t icThreadJumps();
// Counts the jumps to each label from code reachable from the entry.
void icCountLabelUses();
// Turns the DefLb of every label without uses into a Nop; returns the count.
int64_t icDropDeadLabels();
// Covers the records between a Jmp and the next DefLb with a Nop; returns the count.
int64_t icSkipUnreachable();
// Clears jumps to a label that follows them directly; returns the count.
int64_t icDropJumpToNext();
// Coalesces copies of results and removes results nobody reads; returns the count.
int64_t icDropDeadResults();
// The code of an immediate of value v, appending one to opTable and constList if new.
int64_t internConst(int64_t v);
// True, with the value in *v, when code has a known value at the current record.
bool knownValue(int64_t code, int64_t* v);
// Makes p a Cpy of the constant v into its opnd1, which becomes known as v.
void makeConstCopy(IcRecord* p, int64_t v);
// True when the value of code is certainly not read again from start on.
bool icIsDeadAfter(IcRecord* start, int64_t code);
// The dead-result pass indexes the IC for its liveness questions from this many records on.
extern int64_t icDeadIndexMinRecords;
// The first record from p on that is neither a Void nor a Nop; icEnd() if none.
IcRecord* icNextActive(IcRecord* p);
// Makes p a Nop that skips nothing, keeping its opnd3 and opnd4.
void icClear(IcRecord* p);
// True when code is an immediate of value v.
bool opIsConst(int64_t code, int64_t v);
