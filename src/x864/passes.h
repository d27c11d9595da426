// What the passes of the x86 back end share: the instruction records, the
// template ops, the fix-ups, and the passes in the order AEs_X864_build runs
// them (build.cpp). Other modules see only x864.h.
#pragma once
#include <cstdint>

#include "x864/x864.h"

constexpr uint8_t kRegNone = 0xFF;

// r/m addressing modes of X864Inst::mode. Up to rmMemMax the mode is a memory
// operand made of the three bits; above it, another kind of operand.
enum : uint8_t {
  rmDisp = 1,     // bit: a displacement (alone: an absolute address)
  rmIndex = 2,    // bit: index register times scale
  rmBase = 4,     // bit: a base register
  rmMemMax = 7,   // the last memory form
  rmOperand = 8,  // a TokenCode in disp, still to be filled from the operand table
  rmImm = 9,      // an immediate value in disp
  rmReg = 12,     // the register in base
};

// One instruction record; records are referred to by index in X864Ctx::insts.
struct X864Inst {
  uint8_t op;        // template op 0..22
  uint8_t sub;       // ALU op, condition, /digit, selector, by op
  uint8_t reg;       // ModRM reg field or the register worked on; 0xFF none
  uint8_t mode;      // r/m addressing, an rm value below
  uint8_t base;      // base register; 0xFF none
  uint8_t index;     // index register; 0xFF none
  uint8_t scale;     // 1, 2, 4, 8; 0 none
  uint8_t dispKind;  // 0 plain number, else the immediate class it came from
  uint8_t immKind;   // 0 plain number, 1 imm is a TokenCode of a label or routine
  uint8_t minLen;    // lower bound of the encoded length
  uint8_t maxLen;    // upper bound; 0: emits nothing
  TokenCode operandCode;  // TokenCode the r/m operand was filled from; 0 none
  int64_t disp;      // displacement, absolute address, or immediate value (rmImm)
  int64_t imm;       // immediate, shift count, or branch/call/label target
};
static_assert(sizeof(X864Inst) == 32);  // a large text has a million of them

enum : uint8_t {  // ORDER X864_OP
  xEmpty = 0, xRet = 1, xPushPop = 2, xCallJmp = 3, xLoad = 4, xStore = 5, xPick = 6,
  xWriteBack = 7, xAlu = 8, xImul = 9, xMulDiv = 10, xCqo = 11, xSetcc = 12, xJcc = 13,
  xShiftCl = 14, xShiftImm = 15, xLabel = 16, xTest = 17, xGroupF7 = 18, xOp0FA0 = 19,
  xOp0FA0Imm = 20, xUse = 21, xLea = 22,
  xAlign = 23,  // fast level, no template's: NOPs before a loop head (disp: the record of the jump back)
};
// A loop head at the fast level starts on a multiple of 16 bytes, the first
// from which a loop of up to 64 bytes crosses no multiple of 64: the whole
// loop then lies in one line of the instruction cache.
constexpr int64_t kLoopAlign = 16;
constexpr int64_t kLoopWideAlign = 64;

struct X864OpInfo {
  uint8_t fields;  // 0x10 sub, 0x01 reg, 0x02 mode, 0x04 immKind+imm, 0x08 imm
  uint8_t minLen;
  uint8_t maxLen;
};
extern const X864OpInfo kX864OpInfo[23];

struct X864Fixup {
  int64_t kind;   // 0 8-bit, 1 32-bit displacement
  int64_t place;  // address of the field in execBuf
  int64_t from;   // index of the record after the branch
  int64_t to;     // index of the target label record
};
static_assert(sizeof(X864Fixup) == 32);

// A record index whose byte offset in the emitted code is known.
struct X864Anchor {
  int64_t index;
  int64_t offset;
};

inline X864Inst* xFirst(X864Ctx* ctx) { return reinterpret_cast<X864Inst*>(ctx->insts.data); }
inline X864Inst* xEnd(X864Ctx* ctx) { return reinterpret_cast<X864Inst*>(ctx->insts.data + ctx->insts.len); }
inline int64_t xCount(X864Ctx* ctx) { return ctx->insts.len / static_cast<int64_t>(sizeof(X864Inst)); }

// The unit's operand table, as the passes read and write it.
inline Operand* xOperands(X864Ctx* ctx) { return opEntry(ctx->unit, 0); }
inline Operand* xOperand(X864Ctx* ctx, int64_t code) { return opEntry(ctx->unit, code); }
inline int64_t xOperandCount(const X864Ctx* ctx) { return opCount(ctx->unit); }

// ---- template.cpp: template decoder (the language is defined in select.cpp) ----

// Puts the records of a template with up to four arguments (%0..%3), decoding
// its text afresh: the design's template decoder. Returns the position after
// the last record.
X864Inst* AEs_putX864P4(Operand* ops, X864Inst* out, const char* tmpl, int64_t a0, int64_t a1,
                        int64_t a2, int64_t a3);
// A template entry decoded once: the record its numbers give, and the fields
// that take an argument slot's value when it is put.
constexpr int kX864MaxPatches = 10;  // one for every field an entry can have
struct X864Entry {
  X864Inst rec;     // the record with the entry's numbers and the op's bounds; an operand
                    // reference (mode 8) holds its TokenCode in operandCode until it is put
  uint8_t patches;  // how many fields come from slots
  uint8_t patchAt[kX864MaxPatches];  // the field's byte offset in the record
  uint8_t patchSlot[kX864MaxPatches];
};
// Decodes a whole template into at most max entries; returns their number.
// An op or a mode must be a number here, since they decide the fields.
int AEs_X864_parseTemplate(const char* tmpl, X864Entry* out, int max);
// Puts decoded entries as AEs_putX864P4 puts their template, counting in
// ctx->useCount the uses of the codes below ctx->putCountCodes.
X864Inst* AEs_X864_putEntries(X864Ctx* ctx, X864Inst* out, const X864Entry* entries, int n, int64_t a0,
                              int64_t a1, int64_t a2, int64_t a3);
// Reads one field at *cursor (advancing it); slots serve "%x" references.
int64_t AEs_decodeHexEx(const char** cursor, const int64_t* slots, const char* whole);
// 0..15 for a hexadecimal digit, -1 otherwise.
int AEs_hexDigit(char c);
// Sets the record's addressing fields from an Operand.
void AEs_X864_fillOperand(X864Inst* r, const Operand* o, int64_t code);

// ---- loops.cpp: invariant code and induction products at the fast level ----

// An IC record that selection puts before (after: after) the IC record at
// index `record`, which the loop pass made.
struct X864LoopExtra {
  int64_t record;
  int64_t after;
  IcRecord rec;
};
// Needs the optimized IC and its operand table (optmode bit 1), before
// register assignment. In innermost loops entered only at their head, moves
// what the loop never changes before the head and turns an induction
// variable's products into sums kept up to date after its step: changes the
// IC in place, fills ctx->loopExtras, may append constants to the operands.
void AEs_X864_optimizeLoops(X864Ctx* ctx);

// ---- regalloc.cpp: registers for variables at the fast level ----

// Needs the optimized IC and the unit's regVarReg. Gives the memory variables
// that no regVar placed the registers regVar could use, by use count with loop
// nesting weighing most (optmode bit 1): changes their operand entries.
void AEs_X864_allocRegisters(X864Ctx* ctx);

// ---- select.cpp: instruction selection ----

// Needs the optimized IC and the operand table. Selects records for the whole
// IC into ctx->insts from the templates, counting their uses in ctx->useCount;
// gives every defined label's operand entry its record index. False after
// "code too large" when the records would pass the largest block.
bool AEs_X864_compile(X864Ctx* ctx);
// The copy routine of Cpy, call arguments and results (s = -1: store RAX to d).
X864Inst* AEs_X864_putCopy(X864Ctx* ctx, X864Inst* out, int64_t d, int64_t s);
// Roles of a variable in the IC, by token code (AEs_X864_markVariables).
constexpr uint8_t kVarRead = 1;
constexpr uint8_t kVarWritten = 2;
// Marks in flags (one entry per operand code) the memory variables
// (temporaries aside: they are always written first) and register variables
// that the IC reads or writes; adds the registers of the register variables
// named to *regMask. Returns the number of memory variables named.
int64_t AEs_X864_markVariables(X864Ctx* ctx, uint8_t* flags, uint16_t* regMask);

// ---- peephole.cpp: redundant loads and stores ----

// A record counts as a use of its operand's code while it emits something.
inline bool AEs_X864_countsAsUse(const X864Inst* x, int64_t codes) {
  return x->maxLen != 0 && x->op != xEmpty && static_cast<uint64_t>(x->operandCode) < static_cast<uint64_t>(codes);
}
// Needs the selected records. Passes 1 and 2 until an iteration deletes
// nothing (a deleted record gets op 0 and keeps its place, so record indexes
// stay valid), then at the fast level the jump and flag rewrites; keeps
// ctx->useCount.
void AEs_X864_peephole(X864Ctx* ctx);
// True when both records address the same operand.
bool AEs_X864_sameOperand(const X864Inst* x, const X864Inst* y);

// ---- frame.cpp: use counts and frame slots ----

// Makes ctx->useCount, all 0, for the codes of the current text; returns their number.
int64_t AEs_X864_startUseCounts(X864Ctx* ctx);
// Needs ctx->useCount, prologueIndex and epilogueIndex. Slots by use count,
// the prologue and epilogue filled in (frame size, the variables' starting
// values and stores back), the codedump 1 table. Changes the aux and value of
// every memory variable that gets a slot and sets ctx->frameCodes: the records
// that address such a variable are filled from the operand table by the sizing
// walk (AEs_X864_fillFrameOperand), which reads every record anyway.
void AEs_X864_assignFrame(X864Ctx* ctx);
// Gives x the slot of its variable when it names one assignFrame placed.
inline void AEs_X864_fillFrameOperand(X864Ctx* ctx, X864Inst* x, int64_t codes) {
  int64_t c = x->operandCode;
  if (c >= 4 && c < codes && ctx->useCount[c] > 0) AEs_X864_fillOperand(x, xOperand(ctx, c), c);
}
// Patches the frame size and the frame-pointer LEA (fpOffset -1: none).
void AEs_X864_setFrame(X864Ctx* ctx, int64_t frameSize, int64_t fpOffset);

// ---- encode.cpp: the encoder ----

constexpr int kX864LongestEncoding = 32;  // room for any one record's bytes
// The bytes of a conditional jump of class cls to a label: none, rel8, rel32.
constexpr uint8_t kJccLength[3] = {0, 2, 6};
// The pass of the final emission: as pass 1, but with the lengths sizing settled.
constexpr int kPassEmit = 2;

// Encodes records [first, end) at out; returns the bytes written. target 0 is
// 32-bit code; pass 0 sizes branches optimistically, 1 pessimistically; fix-ups
// go to fixups, with record indices counted from base.
int64_t AEs_X864_putBin(X864Ctx* ctx, X864Inst* first, X864Inst* end, uint8_t* out, int target,
                        int pass, ByteBuf* fixups, X864Inst* base);
// The bytes of NOPs that bring offset to a multiple of align (a power of 2).
inline int64_t AEs_X864_alignPad(int64_t offset, int64_t align) { return -offset & (align - 1); }
// The padding of alignment record x at offset in the code, from the longest
// its loop may be (the records after it are sized).
int64_t AEs_X864_loopPad(X864Ctx* ctx, const X864Inst* x, int64_t offset);
// n bytes of NOPs, in the fewest instructions; returns the position after them.
uint8_t* AEs_X864_putNops(uint8_t* p, int64_t n);
// The length of the first NOP instruction of a run of n bytes.
int AEs_X864_nopLength(int64_t n);
// Encodes one record at p (64-bit code when is64) in the given pass; returns
// the position after its bytes. An alignment is encoded only where it lies
// in execBuf at last: its padding comes from p's offset there.
uint8_t* AEs_X864_putOne(X864Ctx* ctx, const X864Inst* x, uint8_t* p, bool is64, int pass, ByteBuf* fixups,
                         const X864Inst* base);
// The conditional jump x in the form of class cls: none, rel8, rel32.
uint8_t* AEs_X864_putJcc(X864Ctx* ctx, const X864Inst* x, uint8_t* p, int cls, ByteBuf* fixups, int64_t from);
// Size class of a value for its encoding: 0 zero, 1 int8, 2 int32, 3 wider;
// kind (the class of immediate it came from) must be 0, a plain number.
int AEs_X864_indBit0(int64_t value, int kind);
// Loads the constant (value, kind) into register r in its shortest form
// (PUSH imm8/POP with ctx->pushPop, XOR for 0, MOV of 32 or 64 bits); returns
// the position after the bytes.
uint8_t* AEs_X864_indBit1(uint8_t* out, int64_t value, int kind, int r, int is64, X864Ctx* ctx);
// ModRM, SIB and displacement of x's r/m operand with reg field g; REX bits
// are or-ed into *rex. Returns the position after the bytes.
uint8_t* AEs_X864_putModRM(uint8_t* out, int* rex, const X864Inst* x, int g, int is64);
// The label operand a branch names (value a TokenCode, kind 1), when it
// marks a record of ctx; else null.
const Operand* AEs_X864_labelOf(X864Ctx* ctx, int64_t value, int kind);
// The byte distance bounds *lo, *hi from the end of branch x to its label, and
// whether it jumps forward; false when x names no label of ctx.
bool AEs_X864_branchBounds(X864Ctx* ctx, const X864Inst* x, int64_t value, int kind, const X864Inst* base,
                           bool* forward, int64_t* lo, int64_t* hi);
// The class of a conditional jump from its bounds: pass 0 sizes optimistically
// by the nearer bound, pass 1 by both.
int AEs_X864_classOfBounds(int pass, bool forward, int64_t lo, int64_t hi);
// Form of a call (callForm 1: 2 rel32, 3 MOV RAX/CALL RAX in 64-bit code) or
// of a conditional jump (0 none, 1 rel8, 2 rel32) from the bounds of the
// records it jumps over; a target that is no label of ctx gives 2.
int AEs_X864_branchClass(X864Ctx* ctx, const X864Inst* x, int64_t value, int kind, int pass,
                         int callForm, const X864Inst* base);
// Little-endian fields "put after" the opcode bytes, each returning the
// position after it. Of a plain number (kind 0), 8 and 32 bits wide:
uint8_t* AEs_X864_put8aft(uint8_t* p, int64_t value, int kind);
uint8_t* AEs_X864_put32aft(uint8_t* p, int64_t value, int kind);
// 64 bits: the number (kind 0 or 2) or a routine's entry address (kind 1, value its TokenCode).
uint8_t* AEs_X864_put64aft(uint8_t* p, int64_t value, int kind, X864Ctx* ctx);
// The branch fields ("aft1": their target is a TokenCode, kind 1). A 32-bit
// one: for a label, 0 and a fix-up in fixups; for a routine, its displacement
// at once. from is the index of the record after the branch.
uint8_t* AEs_X864_put32aft1(uint8_t* p, int64_t value, int kind, X864Ctx* ctx, ByteBuf* fixups,
                            int64_t from);
// An 8-bit one, always to a label: 0 and a fix-up.
uint8_t* AEs_X864_put8aft1(uint8_t* p, int64_t value, int kind, X864Ctx* ctx, ByteBuf* fixups,
                           int64_t from);

// ---- emit.cpp: sizing, emission, fix-ups ----

// Needs the records with their operands filled in but those of frame slots
// (ctx->frameCodes). Fills those in, and narrows every record's length bounds
// (at most 10 iterations). When the code fits, it also lays out the bytes of
// every record that is no branch in execBuf, each jump given the room of its
// longest form, for AEs_X864_emit (ctx->staged).
void AEs_X864_sizeLoop(X864Ctx* ctx);
// Writes the code into execBuf with fix-ups and their anchors (ctx->fixups,
// ctx->anchors); returns its length, or -1 after "code too large" when it would
// not fit (nothing written past execBuf). Code that sizing laid out is closed
// up around the branches, which alone are encoded again.
int64_t AEs_X864_emit(X864Ctx* ctx);
// The fix-up pass: patches the recorded branch displacements in execBuf and
// releases the fix-ups and the anchors; without anchors the offsets are summed
// from the record lengths.
void AEs_X864_putBin1(X864Ctx* ctx);

// ---- listing.cpp: hex dump and assembly listing ----

// Gives a string or table constant its listing name ("._str%d", "._tbl%d").
void AEs_X864_nameConstant(X864Ctx* ctx, int64_t code);
// Appends header and instruction lines of [first, end) to out.
void AEs_X864_putAsm(X864Ctx* ctx, X864Inst* first, X864Inst* end, ByteBuf* out);
// Appends the lines of a constant load into register g.
void AEs_X864_putAsmLoadImm(ByteBuf* out, int g, int64_t v, int is64, X864Ctx* ctx,
                            int64_t operandCode);
