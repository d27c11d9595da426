// Helpers of the x86 back-end tests (defined in x864_select_test.cpp): IC and
// operand tables built by hand, and records shown as assembly text.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>

#include "front/front.h"
#include "x864/passes.h"

namespace x864test {
// The unit the cases build by hand: its operand table, labels and IC.
extern Unit testUnit;
// A context of testUnit, as AEs_X864_build makes one.
inline X864Ctx newCtx() {
  X864Ctx ctx{};
  ctx.unit = &testUnit;
  return ctx;
}
// prefix then the number, built by appending: GCC 12 at -O3 warns falsely
// (-Wrestrict) about "literal" + std::to_string(...).
std::string prefixed(const char* prefix, int64_t v);
// The code of a token, entered when new.
TokenCode tok(const char* text);
// Process start-up and the names the cases use, once per process.
void setUpProcess();
// Settings, register variables (slot order, "" an empty slot), defined labels,
// a fresh operand table and an empty IC in testUnit.
void buildOperands(int mode, int opt, std::initializer_list<const char*> regVars,
                   std::initializer_list<const char*> labels = {});
// Appends a constant to the operand table, as the optimizer does.
TokenCode wideConst(int64_t value);
// Appends one IC record.
void emit(int64_t op, int64_t d, int64_t a, int64_t b, int64_t c);
// Appends a call with its extension records.
void emitCall(TokenCode fn, TokenCode result, std::initializer_list<int64_t> args);
// One record as assembly text.
std::string show(int target, const X864Inst& x);
// The records [from, to) that emit code, labels and use markers as text.
std::string render(X864Ctx* ctx, int64_t from = 0, int64_t to = -1);

// Hand-built records: op with the template's length bounds and no r/m operand,
// then its r/m operand as a memory reference, a register or an immediate.
inline X864Inst rec(uint8_t op, uint8_t sub, uint8_t reg) {
  X864Inst x{};
  x.op = op;
  x.sub = sub;
  x.reg = reg;
  x.base = x.index = kRegNone;
  x.minLen = kX864OpInfo[op].minLen;
  x.maxLen = kX864OpInfo[op].maxLen;
  return x;
}
// [base + index * scale + disp]; no base and no index is an absolute address.
inline X864Inst mem(uint8_t op, uint8_t sub, uint8_t reg, uint8_t base, uint8_t index, uint8_t scale, int64_t disp) {
  X864Inst x = rec(op, sub, reg);
  x.base = base;
  x.index = index;
  x.scale = index == kRegNone ? 0 : scale;
  x.disp = disp;
  x.mode = static_cast<uint8_t>((base != kRegNone ? rmBase : 0) | (index != kRegNone ? rmIndex : 0) |
                                (disp != 0 || base == kRegNone ? rmDisp : 0));
  return x;
}
inline X864Inst regReg(uint8_t op, uint8_t sub, uint8_t reg, uint8_t base) {
  X864Inst x = rec(op, sub, reg);
  x.mode = rmReg;
  x.base = base;
  return x;
}
inline X864Inst withImm(X864Inst x, int64_t imm, uint8_t kind = 0) {
  x.imm = imm;
  x.immKind = kind;
  return x;
}
}  // namespace x864test
