// x86 back end: the optimized IC of a unit becomes patched machine code at the
// start of execBuf, with its hex dump and its assembly listing. The passes and
// their records are the back end's own (x864/passes.h).
#pragma once
#include <cstdint>
#include <vector>

#include "ir/ir.h"
#include "mem/mem.h"

// The context of one back-end run: made by AEs_X864_build for a unit, read by
// every pass, the dumps and the listing; the caller gives it back with
// AEs_X864_release.
struct X864Ctx {
  Unit* unit;             // the text: its IC and operand table
  ByteBuf insts;          // X864Inst records
  ByteBuf fixups;         // X864Fixup records of the final emission
  ByteBuf anchors;        // X864Anchor records of the final emission, by index: labels, records after branches
  uint8_t target;         // codemode - 1; nonzero: 64-bit code
  uint8_t incDec;         // optmode bit 0: +-1 as INC/DEC
  uint8_t pushPop;        // optmode bit 0 without bit 1: small constants by PUSH imm8 / POP
  uint8_t noUnderscore;   // listing names without leading underscore
  uint8_t keepCells;      // keepVars in 64-bit code: variables come from and go back to their value cells
  uint8_t fast;           // optmode bit 1: the fast level's selection and peephole rewrites
  uint8_t curCond;        // selection: the condition code of the most recent comparison, read by
                          // the Jcc and SetCc after it (every one follows a comparison of its text)
  int64_t prologueIndex;  // the prologue's SUB RSP record
  int64_t bodyIndex;      // the first record after the prologue and the variables' starting values
  int64_t epilogueIndex;  // the epilogue's ADD RSP record
  int64_t entryRoom;      // empty records after the prologue's LEA, filled to give the variables their starting values
  int64_t exitIndex;      // the first of exitRoom empty records before the epilogue's ADD RSP; the way out
  int64_t exitRoom;       // filled with keepCells to store the variables back into their value cells
  int64_t cellsCode;      // operand entry holding the value cells' address; 0 when the code does not use it
  // Uses per TokenCode in the selected records (int32_t), for the codes below
  // useCodes: counted by selection as it puts them (for the codes below
  // putCountCodes, 0 when selection is not running) and kept by the peephole
  // passes (for the codes below keptCodes, 0 when the counts are not kept);
  // assignFrame counts again for the listing or for records selection did not
  // put. Read by assignFrame to order the frame slots, by the sizing walk that
  // fills the slots in, and by the codedump 1 variable table.
  ByteBuf useCounts;
  int32_t* useCount;      // useCounts.data
  int64_t useCodes;
  int64_t putCountCodes;
  int64_t keptCodes;
  uint8_t usesCounted;    // useCount holds the uses of the records selection put, less those the
                          // peephole deleted (selection sets it, assignFrame clears it)
  ByteBuf staged;         // the labels and branches of the code sizing laid out in execBuf, with their
                          // offsets there (emit.cpp); data null: none laid out
  int64_t stagedLen;      // the bytes laid out, every conditional jump in its longest form
  int64_t frameCodes;     // set by assignFrame: the records that name a code below it which got a
                          // slot take the slot in the first sizing walk; 0 none
  ByteBuf varFlags;       // keepCells: the roles AEs_X864_markVariables gave the codes at selection, kept
                          // for the frame's loads and stores (the IC is the same there); data null: none
  ByteBuf loopExtras;     // fast level: the X864LoopExtra records of the loop pass, in IC order; data null: none
  // Selection: the first record of each IC record's code (at: a record
  // index), for the unit's codePlaces once the code is emitted.
  std::vector<CodePlace> icRecords;
};

// Where a running program can be stopped, as addresses in execBuf.
struct X864Places {
  uintptr_t start;  // aMain's first instruction: nothing pushed yet
  uintptr_t body;   // after the prologue and the variables' starting values
  uintptr_t exit;   // the way out (stores back, epilogue); end if the code has none
  uintptr_t end;    // after the last byte
  int64_t frame;    // the prologue's frame size
};

// ---- build.cpp: the passes in order ----

// The x86 road from the unit's optimized IC to patched code at the start of
// execBuf, by codemode and optmode: register assignment at the fast level,
// selection, peephole, frame slots, sizing, emission, fix-ups. Returns the code
// length, or -1 after "code too large" when it does not fit, or when a Ctrl-C
// stopped it between two steps.
int64_t AEs_X864_build(Unit* unit, X864Ctx* ctx);
// Gives back what the passes left in ctx.
void AEs_X864_release(X864Ctx* ctx);
// The places of the code of len bytes that ctx built; false when they are not
// known (32-bit code, or no frame of aMain's own).
bool AEs_X864_places(X864Ctx* ctx, int64_t len, X864Places* places);

// ---- listing.cpp: hex dump and assembly listing ----

// Prints the len bytes of code that ctx built and the "(len=..., codemode=...,
// optmode=...)" trailer.
void AEs_X864_hexDump(const X864Ctx* ctx, int64_t len);
// Builds the whole listing (header, code, EXTERN, strings, tables) and writes it.
void AEs_X864_listing(X864Ctx* ctx);
