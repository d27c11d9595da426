// Instruction records and the template decoder: selection writes x86
// instructions as short hexadecimal templates (the language is defined above
// the template table, in select.cpp) whose operands may name operand-table
// entries, and the decoder here turns each template entry into one X864Inst.
#include <cstddef>
#include <cstring>

#include "base/base.h"
#include "x864/passes.h"

// Fields, and the initial length bounds of a new record, per template op.  // ORDER X864_OP
constexpr X864OpInfo kX864OpInfo[23] = {
    // fields minLen maxLen
    {0x00, 0, 0},    // 0  empty
    {0x00, 1, 1},    // 1  RET
    {0x11, 1, 2},    // 2  PUSH / POP reg
    {0x14, 2, 255},  // 3  CALL / JMP imm
    {0x03, 2, 255},  // 4  load reg, r/m (constant, register copy)
    {0x03, 2, 255},  // 5  store r/m, reg
    {0x18, 0, 255},  // 6  pick register
    {0x08, 0, 255},  // 7  write back
    {0x13, 2, 255},  // 8  ALU reg, r/m or immediate
    {0x03, 2, 255},  // 9  IMUL reg, r/m or immediate
    {0x12, 2, 255},  // 10 IMUL / IDIV r/m (one operand)
    {0x00, 1, 2},    // 11 CDQ / CQO
    {0x11, 6, 255},  // 12 SETcc AL; MOVZX reg, AL
    {0x14, 0, 255},  // 13 Jcc label
    {0x11, 2, 2},    // 14 shift reg by CL
    {0x15, 2, 3},    // 15 shift reg by imm
    {0x18, 0, 0},    // 16 label
    {0x01, 2, 2},    // 17 TEST reg, reg
    {0x11, 2, 255},  // 18 F7 group on reg
    {0x13, 3, 255},  // 19 0F A0+sub r/m, reg
    {0x17, 4, 255},  // 20 0F A0+sub r/m, reg, imm8
    {0x02, 0, 0},    // 21 use marker
    {0x03, 2, 255},  // 22 LEA reg, m
};

constexpr int kSlotPick = 15;  // argument slot that receives the chosen register

static bool isSeparator(char c) { return c == ' ' || c == ':' || c == '_'; }

static const char* skipSeparators(const char* p) {
  while (*p >= ' ' && *p <= '_' && isSeparator(*p)) p++;
  return p;
}

int AEs_hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int64_t AEs_decodeHexEx(const char** cursor, const int64_t* slots, const char* whole) {
  const char* p = skipSeparators(*cursor);
  if (*p == '%') {
    int64_t v = slots[AEs_hexDigit(p[1]) & 15];
    *cursor = p + 2;
    return v;
  }
  if (*p == '+') p++;
  bool negative = *p == '-';
  if (negative) p++;
  if (*p == ';') aInternalError("AEs_decodeHexEx: internal error #0 : '%s'(%s)", p, whole);
  uint64_t v = 0;
  for (int d; (d = AEs_hexDigit(*p)) >= 0; p++) v = (v << 4) | static_cast<uint64_t>(d);
  *cursor = p;
  return static_cast<int64_t>(negative ? 0 - v : v);
}

void AEs_X864_fillOperand(X864Inst* r, const Operand* o, int64_t code) {
  switch (o->kind) {
    case kindImm:
      r->mode = rmImm;
      r->base = kRegNone;
      r->disp = o->value;
      r->dispKind = o->aux;
      break;
    case kindReg:
      r->mode = rmReg;
      r->base = o->aux;
      r->disp = 0;
      r->dispKind = 0;
      break;
    case kindMem:
      r->mode = o->aux == kAuxAbsolute ? rmDisp : rmBase | rmDisp;
      r->base = o->aux;
      r->disp = o->value;
      r->dispKind = 0;
      break;
    default:
      break;
  }
  r->index = kRegNone;
  r->scale = 0;
  r->operandCode = code;
}

static void setBounds(X864Inst* r, uint8_t op) {
  r->op = op;
  r->minLen = kX864OpInfo[op].minLen;
  r->maxLen = kX864OpInfo[op].maxLen;
}

static void makeEmpty(X864Inst* r) {
  r->minLen = 0;
  r->maxLen = 0;
}

// Digit k (0 lowest) of a pick or write-back selector.
static int selectorDigit(int64_t imm, int k) { return static_cast<int>((imm >> (4 * k)) & 15); }

// Op 6: chooses the working register and loads the source into it unless the
// computation can happen in place or the entry only chooses.
static void rewritePick(Operand* ops, X864Inst* r, int64_t* slots) {
  int64_t s = slots[selectorDigit(r->imm, 2)];
  int64_t d = slots[selectorDigit(r->imm, 1)];
  int64_t o = slots[selectorDigit(r->imm, 0)];
  const Operand& so = ops[s];
  const Operand& dop = ops[d];
  int64_t chosen;
  bool inPlace = so.kind == kindReg && s == d;
  if (inPlace) chosen = so.aux;
  else chosen = dop.kind == kindReg && d != o ? dop.aux : 0;
  slots[kSlotPick - selectorDigit(r->imm, 3)] = chosen;
  if (inPlace || r->sub != 0) {
    makeEmpty(r);
    return;
  }
  setBounds(r, xLoad);
  r->sub = 0;
  r->reg = static_cast<uint8_t>(chosen);
  r->imm = 0;
  AEs_X864_fillOperand(r, &so, s);
}

// Op 7: stores the working register into the destination unless the result is
// already in the destination's own register.
static void rewriteWriteBack(Operand* ops, X864Inst* r, const int64_t* slots) {
  if (slots[kSlotPick - selectorDigit(r->imm, 1)] != 0) {
    makeEmpty(r);
    return;
  }
  int64_t d = slots[selectorDigit(r->imm, 0)];
  setBounds(r, xStore);
  r->reg = 0;
  r->imm = 0;
  AEs_X864_fillOperand(r, &ops[d], d);
}

// A field of a record by its byte offset: the fields from disp on are 64 bits
// wide, operandCode a TokenCode, those before it a byte. Parsing and patching
// store through it alike, so a patch needs no switch over the fields.
constexpr uint8_t kWideFieldsAt = offsetof(X864Inst, disp);
constexpr uint8_t kCodeFieldAt = offsetof(X864Inst, operandCode);
static_assert(offsetof(X864Inst, immKind) < kCodeFieldAt && kCodeFieldAt < kWideFieldsAt &&
              offsetof(X864Inst, imm) > kWideFieldsAt);

static inline void storeField(X864Inst* r, uint8_t at, int64_t v) {
  uint8_t* bytes = reinterpret_cast<uint8_t*>(r);
  if (at >= kWideFieldsAt) {
    memcpy(bytes + at, &v, sizeof v);
  } else if (at == kCodeFieldAt) {
    r->operandCode = static_cast<TokenCode>(v);
  } else {
    bytes[at] = static_cast<uint8_t>(v);
  }
}

// Reads the field at offset at from *p into the entry: a number goes into the
// record, a "%x" reference becomes a patch that instantiation resolves. An
// operand's TokenCode is kept in operandCode until the operand is filled in.
static void readField(X864Entry* e, uint8_t at, const char** p, const char* whole) {
  const char* q = skipSeparators(*p);
  if (*q == '%') {
    e->patchAt[e->patches] = at;
    e->patchSlot[e->patches++] = static_cast<uint8_t>(AEs_hexDigit(q[1]) & 15);
    *p = q + 2;
    return;
  }
  storeField(&e->rec, at, AEs_decodeHexEx(p, nullptr, whole));
}

// The op and the mode decide which fields follow, so they are read at once:
// from slots when the caller has them, else they must be numbers.
static int64_t readShape(const char** p, const int64_t* slots, const char* whole) {
  const char* q = skipSeparators(*p);
  if (*q == '%' && !slots) aInternalError("AEs_putX864P4: internal error #3 : '%s'", whole);
  return AEs_decodeHexEx(p, slots, whole);
}

// Parses the entry at *p (after its leading separators) into e.
static void parseEntry(X864Entry* e, const char** p, const int64_t* slots, const char* whole) {
  int64_t op = readShape(p, slots, whole);
  if (op < 0 || op > 22) aInternalError("AEs_putX864P4: internal error #0 : '%s'", whole);
  uint8_t fields = kX864OpInfo[op].fields;
  X864Inst* r = &e->rec;
  *r = X864Inst{};
  e->patches = 0;
  setBounds(r, static_cast<uint8_t>(op));
  r->reg = kRegNone;
  r->base = kRegNone;
  r->index = kRegNone;
  if (fields & 0x10) readField(e, offsetof(X864Inst, sub), p, whole);
  if (fields & 0x01) readField(e, offsetof(X864Inst, reg), p, whole);
  if (fields & 0x02) r->mode = static_cast<uint8_t>(readShape(p, slots, whole));
  if (r->mode & rmBase) readField(e, offsetof(X864Inst, base), p, whole);
  if (r->mode & rmIndex) {
    readField(e, offsetof(X864Inst, index), p, whole);
    readField(e, offsetof(X864Inst, scale), p, whole);
  }
  if (r->mode & rmDisp) {
    readField(e, offsetof(X864Inst, dispKind), p, whole);
    readField(e, offsetof(X864Inst, disp), p, whole);
  }
  if (r->mode == rmOperand) readField(e, offsetof(X864Inst, operandCode), p, whole);
  if (fields & 0x04) {
    readField(e, offsetof(X864Inst, immKind), p, whole);
    readField(e, offsetof(X864Inst, imm), p, whole);
  }
  if (fields & 0x08) readField(e, offsetof(X864Inst, imm), p, whole);
  if (**p != ';') aInternalError("AEs_putX864P4: internal error #1 : '%s'", whole);
  (*p)++;
}

// One record from a parsed entry and the current slots; picks and write-backs
// then settle against the operands.
static void instantiate(Operand* ops, X864Inst* r, const X864Entry* e, int64_t* slots) {
  *r = e->rec;
  for (int k = 0; k < e->patches; k++) storeField(r, e->patchAt[k], slots[e->patchSlot[k]]);
  if (r->mode == rmOperand) AEs_X864_fillOperand(r, &ops[r->operandCode], r->operandCode);
  if (r->base == kRegNone) r->mode &= ~rmBase;
  if (r->index == kRegNone || r->scale == 0) r->mode &= ~rmIndex;
  if (r->disp == 0 && r->mode <= rmMemMax) r->mode &= ~rmDisp;
  if (r->op == xPick) rewritePick(ops, r, slots);
  else if (r->op == xWriteBack) rewriteWriteBack(ops, r, slots);
}

int AEs_X864_parseTemplate(const char* tmpl, X864Entry* out, int max) {
  const char* p = tmpl;
  int n = 0;
  for (;;) {
    p = skipSeparators(p);
    if (*p == 0) return n;
    if (n == max) aInternalError("AEs_X864_parseTemplate: internal error #0 : '%s'", tmpl);
    parseEntry(&out[n++], &p, nullptr, tmpl);
  }
}

X864Inst* AEs_X864_putEntries(X864Ctx* ctx, X864Inst* out, const X864Entry* entries, int n, int64_t a0,
                              int64_t a1, int64_t a2, int64_t a3) {
  Operand* ops = xOperands(ctx);
  int64_t slots[16];
  slots[0] = a0, slots[1] = a1, slots[2] = a2, slots[3] = a3;
  for (int k = 4; k < 16; k += 2) slots[k] = slots[k + 1] = 0;  // plain stores: a string store costs more here
  for (int k = 0; k < n; k++, out++) {
    instantiate(ops, out, &entries[k], slots);
    if (AEs_X864_countsAsUse(out, ctx->putCountCodes)) ctx->useCount[out->operandCode]++;  // while the record is at hand
  }
  return out;
}

X864Inst* AEs_putX864P4(Operand* ops, X864Inst* out, const char* tmpl, int64_t a0, int64_t a1,
                        int64_t a2, int64_t a3) {
  int64_t slots[16] = {a0, a1, a2, a3};
  const char* p = tmpl;
  for (;;) {
    p = skipSeparators(p);
    if (*p == 0) return out;
    X864Entry e;
    parseEntry(&e, &p, slots, tmpl);
    instantiate(ops, out++, &e, slots);
  }
}
