// x86 encoder: instruction records to 32- or 64-bit machine code, the sizing
// loop that settles short and long branch forms, the final emission into
// execBuf and the fix-up pass that patches branch displacements.
#include <cstdio>
#include <cstring>

#include "base/base.h"
#include "x864/x864.h"

constexpr int kRexW = 8;  // 64-bit operand size
constexpr int kRexR = 4;  // extends ModRM reg
constexpr int kRexX = 2;  // extends SIB index
constexpr int kRexB = 1;  // extends ModRM r/m, SIB base or the opcode register

static uint8_t* putLE(uint8_t* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
  return p + bytes;
}

// The Operand of a token code, or null when the code lies outside opTable.
static const Operand* operandOf(X864Ctx* ctx, int64_t code) {
  int64_t count = ctx->operands->len / static_cast<int64_t>(sizeof(Operand));
  if (code < 0 || code >= count) return nullptr;
  return reinterpret_cast<const Operand*>(ctx->operands->data) + code;
}

// The label Operand a branch of kind 1 names, when it marks a record of ctx.
static const Operand* labelOf(X864Ctx* ctx, int64_t code, int kind) {
  const Operand* o = kind == 1 ? operandOf(ctx, code) : nullptr;
  if (!o || o->kind != kindImm || o->aux != immLabel) return nullptr;
  return o->value >= 0 && o->value < xCount(ctx) ? o : nullptr;
}

static const Operand* routineOf(X864Ctx* ctx, int64_t code, int kind) {
  const Operand* o = kind == 1 ? operandOf(ctx, code) : nullptr;
  return o && o->kind == kindImm && o->aux == immRoutine ? o : nullptr;
}

static void addFixup(ByteBuf* fixups, int64_t kind, uint8_t* place, int64_t from, int64_t to) {
  X864Fixup f{kind, reinterpret_cast<int64_t>(place), from, to};
  ByteBuf_append(fixups, &f, sizeof f);
}

int AEs_X864_indBit0(int64_t value, int kind) {
  if (kind != 0) aInternalError("AEs_X864_indBit0: internal error #0");
  if (value == 0) return 0;
  if (value >= -128 && value <= 127) return 1;
  if (value >= INT32_MIN && value <= INT32_MAX) return 2;
  return 3;
}

uint8_t* AEs_X864_put8aft(uint8_t* p, int64_t value, int kind) {
  if (kind != 0) aInternalError("AEs_X864_put8aft: internal error #0");
  return putLE(p, static_cast<uint64_t>(value), 1);
}

uint8_t* AEs_X864_put32aft(uint8_t* p, int64_t value, int kind) {
  if (kind != 0) aInternalError("AEs_X864_put32aft: internal error #0");
  return putLE(p, static_cast<uint64_t>(value), 4);
}

uint8_t* AEs_X864_put64aft(uint8_t* p, int64_t value, int kind, X864Ctx* ctx) {
  if (kind == 1) {
    const Operand* routine = routineOf(ctx, value, kind);
    if (!routine) aInternalError("AEs_X864_put64aft: internal error #0");
    value = routine->value;
  } else if (kind != 0 && kind != 2) {
    aInternalError("AEs_X864_put64aft: internal error #0");
  }
  return putLE(p, static_cast<uint64_t>(value), 8);
}

uint8_t* AEs_X864_put32aft1(uint8_t* p, int64_t value, int kind, X864Ctx* ctx, ByteBuf* fixups,
                            int64_t from) {
  if (const Operand* label = labelOf(ctx, value, kind)) {
    addFixup(fixups, 1, p, from, label->value);
    return putLE(p, 0, 4);
  }
  const Operand* routine = routineOf(ctx, value, kind);
  if (!routine) aInternalError("AEs_X864_put32aft1: internal error #0");
  uint64_t after = reinterpret_cast<uint64_t>(p + 4);
  return putLE(p, static_cast<uint64_t>(routine->value) - after, 4);
}

uint8_t* AEs_X864_put8aft1(uint8_t* p, int64_t value, int kind, X864Ctx* ctx, ByteBuf* fixups,
                           int64_t from) {
  const Operand* label = labelOf(ctx, value, kind);
  if (!label) aInternalError("AEs_X864_put8aft1: internal error #0");
  addFixup(fixups, 0, p, from, label->value);
  return putLE(p, 0, 1);
}

uint8_t* AEs_X864_indBit1(uint8_t* out, int64_t value, int kind, int r, int is64, X864Ctx* ctx) {
  uint8_t* p = out;
  int cls = AEs_X864_indBit0(value, kind);
  if (ctx->pushPop && cls == 1) {
    *p++ = 0x6A;  // PUSH imm8, sign-extended to the word size
    p = AEs_X864_put8aft(p, value, kind);
    if (r > 7) *p++ = 0x41;
    *p++ = static_cast<uint8_t>(0x58 + (r & 7));
  } else if (cls == 0) {
    if (r > 7) *p++ = 0x45;
    *p++ = 0x31;  // XOR r32, r32 clears the whole register
    *p++ = static_cast<uint8_t>(0xC0 + (r & 7) * 9);
  } else if (is64 && (value < 0 || value > 0xFFFFFFFFLL)) {
    *p++ = r > 7 ? 0x49 : 0x48;
    if (cls == 3) {
      *p++ = static_cast<uint8_t>(0xB8 + (r & 7));
      p = putLE(p, static_cast<uint64_t>(value), 8);
    } else {
      *p++ = 0xC7;  // MOV r/m64, sign-extended imm32
      *p++ = static_cast<uint8_t>(0xC0 + (r & 7));
      p = AEs_X864_put32aft(p, value, kind);
    }
  } else {
    if (is64 && r > 7) *p++ = 0x41;
    *p++ = static_cast<uint8_t>(0xB8 + (r & 7));  // MOV r32, imm32 (zero-extends in 64-bit code)
    p = AEs_X864_put32aft(p, value, kind);
  }
  return p;
}

// The body of AEs_X864_putModRM, inlined where loads and stores, most of
// the records, are encoded.
static inline uint8_t* putModRM(uint8_t* out, int* rex, const X864Inst* x, int g, int is64) {
  uint8_t* p = out;
  bool hasBase = x->base <= 15;
  bool hasIndex = (x->mode & rmIndex) && x->index <= 15;
  if (g > 7) *rex |= kRexR;
  if (hasBase && x->base > 7) *rex |= kRexB;
  if (hasIndex && x->index > 7) *rex |= kRexX;
  int m = x->base & 7;
  int reg = (g & 7) << 3;
  if (x->mode == rmReg) {
    *p++ = static_cast<uint8_t>(0xC0 + reg + m);
    return p;
  }
  int d = AEs_X864_indBit0(x->disp, 0);
  if (d == 3) d = 2;                        // only the low 32 bits are written
  if (hasBase && m == 5 && d == 0) d = 1;   // [EBP]/[R13] exist only with a displacement
  int modrm = hasBase ? (d << 6) + reg + m : reg + 5;
  if (!hasBase) d = 2;
  if ((hasBase && m == 4) || hasIndex || (is64 && !hasBase)) {
    // Without a base, 64-bit code needs the SIB form: plain ModRM 05 would be RIP-relative.
    static constexpr uint8_t kScaleBits[9] = {0, 0, 0x40, 0, 0x80, 0, 0, 0, 0xC0};
    int sib = hasBase ? m : 5;
    sib += hasIndex ? ((x->index & 7) << 3) + (x->scale <= 8 ? kScaleBits[x->scale] : 0) : 0x20;
    *p++ = static_cast<uint8_t>((modrm & ~7) | 4);
    *p++ = static_cast<uint8_t>(sib);
  } else {
    *p++ = static_cast<uint8_t>(modrm);
  }
  if (d == 1) p = AEs_X864_put8aft(p, x->disp, 0);
  if (d == 2) p = AEs_X864_put32aft(p, x->disp, 0);
  return p;
}

uint8_t* AEs_X864_putModRM(uint8_t* out, int* rex, const X864Inst* x, int g, int is64) {
  return putModRM(out, rex, x, g, is64);
}

// The byte distance bounds from the end of branch x to its label: false when
// x names no label of ctx. The sums stop once the nearer bound is out of rel8
// reach: the class is 2 from there on, and a far branch costs no more than a
// near one.
static bool branchBounds(X864Ctx* ctx, const X864Inst* x, int64_t value, int kind, const X864Inst* base,
                         bool* forward, int64_t* lo, int64_t* hi) {
  const Operand* label = labelOf(ctx, value, kind);
  if (!label) return false;
  int64_t from = x - base + 1;
  int64_t to = label->value;
  *forward = from < to;
  int64_t low = 0;  // sums in locals: through the pointers every step would be stored
  int64_t high = 0;
  if (from < to) {
    for (int64_t i = from; i < to && low <= 127; i++) {
      low += base[i].minLen;
      high += base[i].maxLen;
    }
  } else {
    for (int64_t i = from - 1; i >= to && high >= -128; i--) {  // includes the branch itself
      low -= base[i].maxLen;
      high -= base[i].minLen;
    }
  }
  *lo = low;
  *hi = high;
  return true;
}

// The class of a conditional jump from its bounds: pass 0 sizes optimistically
// by the nearer bound, pass 1 by both.
static int classOfBounds(int pass, bool forward, int64_t lo, int64_t hi) {
  if (pass == 0) {
    int64_t nearer = forward ? lo : hi;
    if (nearer == 0) return 0;
    return nearer >= -128 && nearer <= 127 ? 1 : 2;
  }
  if (lo == 0 && hi == 0) return 0;
  return lo >= -128 && hi <= 127 ? 1 : 2;
}

int AEs_X864_branchClass(X864Ctx* ctx, const X864Inst* x, int64_t value, int kind, int pass,
                         int callForm, const X864Inst* base) {
  if (callForm) return ctx->target ? 3 : 2;
  bool forward = false;
  int64_t lo = 0;
  int64_t hi = 0;
  if (!branchBounds(ctx, x, value, kind, base, &forward, &lo, &hi)) return 2;
  return classOfBounds(pass, forward, lo, hi);
}

// ADD/OR/AND/SUB/XOR/CMP of a register with the constant in disp.
static uint8_t* putAluImm(X864Ctx* ctx, const X864Inst* x, uint8_t* p, bool is64, int* rex) {
  int r = x->reg;
  int s = x->sub;
  if (ctx->incDec && !is64 && x->dispKind == 0 && x->disp == 1 && (s == 0 || s == 5)) {
    *p++ = static_cast<uint8_t>((s == 0 ? 0x40 : 0x48) + r);  // INC/DEC r32
    return p;
  }
  int cls = AEs_X864_indBit0(x->disp, 0);
  if (cls == 0 && s == 7) {  // CMP r, 0 as TEST r, r
    if (r > 7) *rex |= kRexR | kRexB;
    *p++ = 0x85;
    *p++ = static_cast<uint8_t>(0xC0 + (r & 7) * 9);
    return p;
  }
  if (cls == 3 && is64) aInternalError("AEs_X864_putBin: internal error #1 : op=0x%x", x->op);
  if (r > 7) *rex |= kRexB;
  if (cls <= 1) {
    *p++ = 0x83;
    *p++ = static_cast<uint8_t>(0xC0 + (s << 3) + (r & 7));
    return AEs_X864_put8aft(p, x->disp, 0);
  }
  if (r == 0) {
    *p++ = static_cast<uint8_t>((s << 3) + 5);  // the short EAX/RAX forms
  } else {
    *p++ = 0x81;
    *p++ = static_cast<uint8_t>(0xC0 + (s << 3) + (r & 7));
  }
  return AEs_X864_put32aft(p, x->disp, 0);  // a class-3 value in 32-bit code: its low 32 bits
}

// IMUL r, r/m, or IMUL r, r, imm for a constant.
static uint8_t* putImul(const X864Inst* x, uint8_t* p, bool is64, int* rex) {
  int r = x->reg;
  if (x->mode != rmImm) {
    *p++ = 0x0F;
    *p++ = 0xAF;
    return AEs_X864_putModRM(p, rex, x, r, is64);
  }
  int cls = AEs_X864_indBit0(x->disp, 0);
  if (cls == 3 && is64) aInternalError("AEs_X864_putBin: internal error #1 : op=0x%x", x->op);
  if (r > 7) *rex |= kRexR | kRexB;
  *p++ = cls <= 1 ? 0x6B : 0x69;
  *p++ = static_cast<uint8_t>(0xC0 + (r & 7) * 9);
  return cls <= 1 ? AEs_X864_put8aft(p, x->disp, 0) : AEs_X864_put32aft(p, x->disp, 0);
}

// The bytes of a conditional jump of class cls to a label: none, rel8, rel32.
constexpr uint8_t kJccLength[3] = {0, 2, 6};
// The pass of the final emission: as pass 1, but with the lengths sizing settled.
constexpr int kPassEmit = 2;

// The conditional jump (op 13) in the form of class cls: none, rel8, rel32.
static uint8_t* putJcc(X864Ctx* ctx, const X864Inst* x, uint8_t* p, int cls, ByteBuf* fixups, int64_t from) {
  if (cls == 1) {
    *p++ = static_cast<uint8_t>(0x70 + x->sub);
    p = AEs_X864_put8aft1(p, x->imm, x->immKind, ctx, fixups, from);
  } else if (cls == 2) {
    *p++ = 0x0F;
    *p++ = static_cast<uint8_t>(0x80 + x->sub);
    p = AEs_X864_put32aft1(p, x->imm, x->immKind, ctx, fixups, from);
  }
  return p;
}

// CALL or JMP (op 3) and the conditional jump (op 13); they take no REX prefix.
static uint8_t* putBranch(X864Ctx* ctx, const X864Inst* x, uint8_t* p, int pass, ByteBuf* fixups,
                          const X864Inst* base) {
  int64_t from = x - base + 1;
  if (x->op == xJcc) {
    // Once sizing gave a jump one length, every bound it can see later lies
    // inside the ones that settled it: emission keeps the class of that length.
    int cls = -1;
    if (pass == kPassEmit && x->minLen == x->maxLen && labelOf(ctx, x->imm, x->immKind))
      cls = x->maxLen == kJccLength[0] ? 0 : x->maxLen == kJccLength[1] ? 1 : x->maxLen == kJccLength[2] ? 2 : -1;
    if (cls < 0) cls = AEs_X864_branchClass(ctx, x, x->imm, x->immKind, pass, 0, base);
    return putJcc(ctx, x, p, cls, fixups, from);
  }
  if (x->sub == 1) {
    *p++ = 0xE9;
    return AEs_X864_put32aft1(p, x->imm, x->immKind, ctx, fixups, from);
  }
  if (AEs_X864_branchClass(ctx, x, x->imm, x->immKind, pass, 1, base) == 2) {
    *p++ = 0xE8;
    return AEs_X864_put32aft1(p, x->imm, x->immKind, ctx, fixups, from);
  }
  *p++ = 0x48;  // MOV RAX, imm64; CALL RAX: a routine may lie beyond rel32 reach
  *p++ = 0xB8;
  p = AEs_X864_put64aft(p, x->imm, x->immKind, ctx);
  *p++ = 0xFF;
  *p++ = 0xD0;
  return p;
}

// Moves the n bytes at p one place up when W <= n < 2 W: two overlapping moves
// of W bytes, the head and the tail.
template <typename W>
static inline void shiftOneUpBy(uint8_t* p, size_t n) {
  W head, tail;
  memcpy(&head, p, sizeof(W));
  memcpy(&tail, p + n - sizeof(W), sizeof(W));
  memcpy(p + 1, &head, sizeof(W));
  memcpy(p + n + 1 - sizeof(W), &tail, sizeof(W));
}

// Moves the n <= 16 bytes at p one place up, for the REX prefix: two
// overlapping fixed-size moves, where a loop or a call of memmove costs more
// than the instruction's own encoding. Nothing past p + n + 1 is written.
static void shiftOneUp(uint8_t* p, size_t n) {
  if (n >= 8) shiftOneUpBy<uint64_t>(p, n);
  else if (n >= 4) shiftOneUpBy<uint32_t>(p, n);
  else if (n >= 2) shiftOneUpBy<uint16_t>(p, n);
  else if (n == 1) p[1] = p[0];
}

// In 64-bit code the ops that take REX.W keep its byte before writing
// anything else; returns where their bytes go.
static uint8_t* reserveRex(uint8_t* start, int w, bool* reserved) {
  *reserved = w != 0;
  return w ? start + 1 : start;
}

// Encodes one record at p; returns the position after its bytes.
// An immediate's class (dispKind) is for the listing's names: a label or a
// built-in used as a value is encoded as the number its operand holds.
static uint8_t* putOne(X864Ctx* ctx, const X864Inst* x, uint8_t* p, bool is64, int pass,
                       ByteBuf* fixups, const X864Inst* base) {
  uint8_t* start = p;  // where the REX prefix goes
  int rex = 0;
  int w = is64 ? kRexW : 0;
  bool reserved = false;  // the REX byte's place is kept at start
  int r = x->reg;
  int s = x->sub;
  switch (x->op) {
    case xEmpty:
      break;
    case xRet:
      *p++ = 0xC3;
      break;
    case xPushPop:
      if (r > 7) rex |= kRexB;
      *p++ = static_cast<uint8_t>(0x50 + (s << 3) + (r & 7));
      break;
    case xCallJmp:
    case xJcc:
      p = putBranch(ctx, x, p, pass, fixups, base);
      break;
    case xLoad:
    case xLea:
      if (x->mode == rmImm) {
        p = AEs_X864_indBit1(p, x->disp, 0, r, is64, ctx);  // sets its own prefixes
      } else if (x->mode == rmReg) {
        rex = w;
        p = reserveRex(start, w, &reserved);
        if (x->base > 7) rex |= kRexR;
        if (r > 7) rex |= kRexB;
        *p++ = 0x89;
        *p++ = static_cast<uint8_t>(0xC0 + ((x->base & 7) << 3) + (r & 7));
      } else {
        rex = w;
        p = reserveRex(start, w, &reserved);
        *p++ = x->op == xLoad ? 0x8B : 0x8D;
        p = putModRM(p, &rex, x, r, is64);
      }
      break;
    case xStore:
      rex = w;
      p = reserveRex(start, w, &reserved);
      *p++ = 0x89;
      p = putModRM(p, &rex, x, r, is64);
      break;
    case xAlu:
      rex = w;
      p = reserveRex(start, w, &reserved);
      if (x->mode == rmImm) {
        p = putAluImm(ctx, x, p, is64, &rex);
      } else {
        *p++ = static_cast<uint8_t>((s << 3) + 3);
        p = AEs_X864_putModRM(p, &rex, x, r, is64);
      }
      break;
    case xImul:
      rex = w;
      p = reserveRex(start, w, &reserved);
      p = putImul(x, p, is64, &rex);
      break;
    case xMulDiv:
      if (x->mode == rmImm) {  // the constant goes through ECX/RCX
        p = AEs_X864_indBit1(p, x->disp, 0, 1, is64, ctx);
        start = p;
        rex = w;
        p = reserveRex(start, w, &reserved);
        *p++ = 0xF7;
        *p++ = static_cast<uint8_t>(0xC0 + (s << 3) + 1);
      } else {
        rex = w;
        p = reserveRex(start, w, &reserved);
        *p++ = 0xF7;
        p = AEs_X864_putModRM(p, &rex, x, s, is64);
      }
      break;
    case xCqo:
      rex = w;
      p = reserveRex(start, w, &reserved);
      *p++ = 0x99;
      break;
    case xSetcc:
      *p++ = 0x0F;
      *p++ = static_cast<uint8_t>(0x90 + s);
      *p++ = 0xC0;
      if (r > 7) *p++ = 0x44;
      *p++ = 0x0F;
      *p++ = 0xB6;
      *p++ = static_cast<uint8_t>(0xC0 + ((r & 7) << 3));
      break;
    case xShiftCl:
    case xShiftImm:
    case xGroupF7:
      rex = w | (r > 7 ? kRexB : 0);
      p = reserveRex(start, w, &reserved);
      if (x->op == xShiftCl) {
        *p++ = 0xD3;
      } else if (x->op == xGroupF7) {
        *p++ = 0xF7;
      } else {
        *p++ = x->immKind == 0 && x->imm == 1 ? 0xD1 : 0xC1;
      }
      *p++ = static_cast<uint8_t>(0xC0 + (s << 3) + (r & 7));
      if (x->op == xShiftImm && !(x->immKind == 0 && x->imm == 1)) p = AEs_X864_put8aft(p, x->imm, x->immKind);
      break;
    case xTest:
      rex = w | (r > 7 ? kRexR | kRexB : 0);
      p = reserveRex(start, w, &reserved);
      *p++ = 0x85;
      *p++ = static_cast<uint8_t>(0xC0 + (r & 7) * 9);
      break;
    case xOp0FA0:
    case xOp0FA0Imm:
      rex = w;
      p = reserveRex(start, w, &reserved);
      *p++ = 0x0F;
      *p++ = static_cast<uint8_t>(0xA0 + s);
      p = AEs_X864_putModRM(p, &rex, x, r, is64);
      if (x->op == xOp0FA0Imm) p = AEs_X864_put8aft(p, x->imm, x->immKind);
      break;
    default:
      aInternalError("AEs_X864_putBin: internal error #0 : op=0x%x", x->op);
  }
  if (reserved) {
    *start = static_cast<uint8_t>(0x40 | rex);
  } else if (rex) {
    shiftOneUp(start, static_cast<size_t>(p - start));
    *start = static_cast<uint8_t>(0x40 | rex);
    p++;
  }
  return p;
}

int64_t AEs_X864_putBin(X864Ctx* ctx, X864Inst* first, X864Inst* end, uint8_t* out, int target,
                        int pass, ByteBuf* fixups, X864Inst* base) {
  uint8_t* p = out;
  for (X864Inst* x = first; x < end; x++) {
    if (x->maxLen != 0) p = putOne(ctx, x, p, target != 0, pass, fixups, base);
  }
  return p - out;
}

// Measures one record that is no conditional jump: its one length.
static void measure(X864Ctx* ctx, X864Inst* x, uint8_t* scratch, ByteBuf* fixups) {
  fixups->len = 0;
  x->minLen = x->maxLen = static_cast<uint8_t>(putOne(ctx, x, scratch, ctx->target != 0, 1, fixups, xFirst(ctx)) - scratch);
}

// A record whose length may still change after the first sizing walk, with
// the bytes of the settled records before it. A jump keeps what its distance
// needs: the settled bytes up to its label and the open records in between
// are summed from these entries alone, without a walk over the records.
struct OpenRecord {
  int64_t index;
  int64_t before;    // bytes of the settled records before this one
  int64_t to;        // the jump's label record
  int64_t toBefore;  // bytes of the settled records before the label; until then, the labels before the jump
  int64_t toOpen;    // the first open record at or after the label
  int8_t known;      // -1 label not looked up yet, 0 summed record by record, 1 from the entries
  uint8_t op;        // the record's op and bounds, kept with the entry: the walks over
  uint8_t minLen;    // the open records then seldom reach the records themselves
  uint8_t maxLen;
};

// A label record with the bytes of the settled records before it.
struct LabelMark {
  int64_t index;
  int64_t before;
};

// The first entry of a list sorted by index whose index is not below index,
// searched outward from the entry at hint in steps that double: the entry
// sought most often lies near the hint, and the search then stays in the cache.
template <typename T>
static int64_t firstAtOrAfter(const T* list, int64_t count, int64_t index, int64_t hint) {
  int64_t lo = 0;
  int64_t hi = count;  // the answer lies in [lo, hi]
  if (hint > count) hint = count;
  if (hint > 0 && list[hint - 1].index >= index) {
    hi = hint - 1;
    for (int64_t step = 1;; step *= 2) {
      int64_t probe = hi - step;
      if (probe < 0) break;
      if (list[probe].index < index) {
        lo = probe + 1;
        break;
      }
      hi = probe;
    }
  } else {
    lo = hint;
    for (int64_t step = 1;; step *= 2) {
      int64_t probe = lo + step - 1;
      if (probe >= count) break;
      if (list[probe].index >= index) {
        hi = probe;
        break;
      }
      lo = probe + 1;
    }
  }
  while (lo < hi) {
    int64_t mid = lo + (hi - lo) / 2;
    if (list[mid].index < index) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

struct SizingLists {
  OpenRecord* open;
  int64_t openCount;
  const LabelMark* labels;
  int64_t labelCount;
};

// The bounds branchBounds finds for open jump k. Settled records hold one
// length each, so only the open ones between jump and label are summed one by
// one; a sum stops where branchBounds stops, once the nearer bound is out of
// rel8 reach.
static bool openBounds(X864Ctx* ctx, SizingLists* lists, int64_t k, const X864Inst* first, bool* forward,
                       int64_t* lo, int64_t* hi) {
  OpenRecord* j = lists->open + k;
  if (j->known < 0) {
    int64_t at = firstAtOrAfter(lists->labels, lists->labelCount, j->to, j->toBefore);
    j->known = at < lists->labelCount && lists->labels[at].index == j->to;
    if (j->known) {
      j->toBefore = lists->labels[at].before;
      j->toOpen = firstAtOrAfter(lists->open, lists->openCount, j->to, k);
    }
  }
  if (j->known == 0) {
    const X864Inst* x = first + j->index;
    return branchBounds(ctx, x, x->imm, x->immKind, first, forward, lo, hi);
  }
  const OpenRecord* open = lists->open;
  int64_t low = 0;
  int64_t high = 0;
  *forward = j->index + 1 < j->to;
  if (*forward) {
    low = high = j->toBefore - j->before;
    for (int64_t i = k + 1; i < j->toOpen && low <= 127; i++) {
      low += open[i].minLen;
      high += open[i].maxLen;
    }
  } else {
    low = high = j->toBefore - j->before;  // the jump itself is open: it lies in the sum below
    for (int64_t i = k; i >= j->toOpen && high >= -128; i--) {
      low -= open[i].maxLen;
      high -= open[i].minLen;
    }
  }
  *lo = low;
  *hi = high;
  return true;
}

// Measures open record k under both branch assumptions. Only a conditional
// jump's length depends on them; its distance bounds are summed once for both.
static void measureOpen(X864Ctx* ctx, SizingLists* lists, int64_t k, uint8_t* scratch, ByteBuf* fixups) {
  X864Inst* first = xFirst(ctx);
  OpenRecord* j = lists->open + k;
  X864Inst* x = first + j->index;
  if (j->op != xJcc) {
    measure(ctx, x, scratch, fixups);
  } else {
    bool forward = false;
    int64_t lo = 0;
    int64_t hi = 0;
    bool known = openBounds(ctx, lists, k, first, &forward, &lo, &hi);
    int64_t from = j->index + 1;
    uint8_t oldMin = j->minLen;
    fixups->len = 0;
    j->minLen = known ? kJccLength[classOfBounds(0, forward, lo, hi)]
                      : static_cast<uint8_t>(putJcc(ctx, x, scratch, 2, fixups, from) - scratch);
    x->minLen = j->minLen;  // stored, never read here: the record is seldom in the cache
    // A backward sum counts the jump itself, whose lower bound just changed.
    if (known && !forward && j->minLen != oldMin) openBounds(ctx, lists, k, first, &forward, &lo, &hi);
    fixups->len = 0;
    j->maxLen = known ? kJccLength[classOfBounds(1, forward, lo, hi)]
                      : static_cast<uint8_t>(putJcc(ctx, x, scratch, 2, fixups, from) - scratch);
    x->maxLen = j->maxLen;
    return;
  }
  j->minLen = x->minLen;
  j->maxLen = x->maxLen;
}

// A label or branch in the code sizing lays out, with its offset there.
struct StagedMark {
  int64_t index;
  int64_t offset;
  uint8_t op;  // kept here: emission reaches the record of a branch only
};

// The room a record takes in the code sizing lays out: a conditional jump's
// longest form, else the one length it was measured to.
static int64_t stagedLength(uint8_t op, uint8_t maxLen) { return op == xJcc ? kJccLength[2] : maxLen; }

// Every record other than a conditional jump has one length in a target, but
// decoding gives some of them bounds that hold only in 32-bit code (ops 14
// and 17 take 3 bytes in 64-bit code). They are all measured first, so that
// the first branch measured already counts on true bounds; that walk also
// notes the records left open, the labels, and the settled bytes before each.
// Then only the records whose bounds still differ are measured again, in
// record order, until the sum of the differences settles.
void AEs_X864_sizeLoop(X864Ctx* ctx) {
  X864Inst* first = xFirst(ctx);
  X864Inst* end = xEnd(ctx);
  bool is64 = ctx->target != 0;
  uint8_t scratch[kX864LongestEncoding];
  ByteBuf fixups;
  ByteBuf_init(&fixups, 256);
  ByteBuf openBuf;
  ByteBuf_init(&openBuf, 256);
  ByteBuf labelBuf;
  ByteBuf_init(&labelBuf, 256);
  if (ctx->staged.data) ByteBuf_release(&ctx->staged);
  bool staging = execBuf != nullptr;  // the records are measured where emission would put them
  if (staging) ByteBuf_init(&ctx->staged, 256);
  int64_t stagePos = 0;
  int64_t before = 0;
  // The records that take frame slots are filled here, just before their
  // encoding reads them; not those of the rooms after the prologue and before
  // the epilogue, which assignFrame filled itself (from the value cells, some).
  int64_t frameCodes = ctx->frameCodes;
  ctx->frameCodes = 0;
  const X864Inst* entryRoom = ctx->prologueIndex >= 0 && ctx->bodyIndex >= 0 ? first + ctx->prologueIndex + 2 : end;
  const X864Inst* entryRoomEnd = entryRoom == end ? end : first + ctx->bodyIndex;
  const X864Inst* exitRoom = ctx->exitIndex >= 0 && ctx->epilogueIndex >= 0 ? first + ctx->exitIndex : end;
  const X864Inst* exitRoomEnd = exitRoom == end ? end : first + ctx->epilogueIndex;
  for (X864Inst* x = first; x < end; x++) {
    if (staging && execBufSize - stagePos < kX864LongestEncoding) staging = false;
    uint8_t op = x->op;  // the record's fields in locals: a call in between would make them loaded again
    uint8_t minLen = x->minLen;
    uint8_t maxLen = x->maxLen;
    // A deleted record, a marker or an emptied pick: no bytes, and nothing to note.
    if (op == xEmpty || (maxLen == 0 && op != xLabel && op != xJcc && op != xCallJmp)) {
      if (maxLen != 0) x->minLen = x->maxLen = 0;
      continue;
    }
    if (maxLen != 0 && x->operandCode >= 4 && x->operandCode < frameCodes && (x < entryRoom || x >= entryRoomEnd) &&
        (x < exitRoom || x >= exitRoomEnd))
      AEs_X864_fillFrameOperand(x, frameCodes);
    if (maxLen != 0 && op != xJcc) {
      if (staging) {
        fixups.len = 0;
        uint8_t* at = execBuf + stagePos;
        minLen = maxLen = static_cast<uint8_t>(putOne(ctx, x, at, is64, 1, &fixups, first) - at);
        x->minLen = x->maxLen = minLen;
      } else {
        measure(ctx, x, scratch, &fixups);
        minLen = maxLen = x->maxLen;
      }
    }
    if (staging) {
      if (op == xLabel || op == xJcc || op == xCallJmp) {
        StagedMark mark{x - first, stagePos, op};
        ByteBuf_append(&ctx->staged, &mark, sizeof mark);
      }
      if (op != xJcc && minLen < maxLen) staging = false;  // a length still open: no room known for it
      stagePos += stagedLength(op, maxLen);
    }
    if (op == xLabel) {
      LabelMark mark{x - first, before};
      ByteBuf_append(&labelBuf, &mark, sizeof mark);
    }
    if (minLen < maxLen) {
      // A jump's label is looked up here, while the record is at hand; -1: none of ctx.
      const Operand* label = op == xJcc ? labelOf(ctx, x->imm, x->immKind) : nullptr;
      int64_t labelsBefore = labelBuf.len / static_cast<int64_t>(sizeof(LabelMark));
      OpenRecord r{x - first, before, label ? label->value : -1, labelsBefore, 0, -1, op, minLen, maxLen};
      ByteBuf_append(&openBuf, &r, sizeof r);
    } else {
      before += maxLen;
    }
  }
  SizingLists lists{reinterpret_cast<OpenRecord*>(openBuf.data),
                    openBuf.len / static_cast<int64_t>(sizeof(OpenRecord)),
                    reinterpret_cast<const LabelMark*>(labelBuf.data),
                    labelBuf.len / static_cast<int64_t>(sizeof(LabelMark))};
  int64_t liveBytes = (lists.openCount > 0 ? lists.openCount : 1) * static_cast<int64_t>(sizeof(int64_t));
  int64_t* live = static_cast<int64_t*>(aMalloc(liveBytes));  // open entries whose bounds still differ
  int64_t count = lists.openCount;
  for (int64_t k = 0; k < count; k++) live[k] = k;
  int64_t settled = 0;  // the differences of the records never measured again
  int64_t previous = 0x7FFFFFFF;
  for (int budget = 10; budget > 0; budget--) {
    int64_t difference = settled;
    int64_t kept = 0;
    for (int64_t k = 0; k < count; k++) {
      measureOpen(ctx, &lists, live[k], scratch, &fixups);
      const OpenRecord& r = lists.open[live[k]];
      if (r.minLen < r.maxLen) live[kept++] = live[k];
      else settled += r.maxLen - r.minLen;
      difference += r.maxLen - r.minLen;
    }
    count = kept;
    if (difference == 0 || difference == previous) break;
    previous = difference;
  }
  aFree(live, liveBytes);
  if (staging) {
    ctx->stagedLen = stagePos;
  } else if (ctx->staged.data) {
    ByteBuf_release(&ctx->staged);
  }
  ByteBuf_release(&labelBuf);
  ByteBuf_release(&openBuf);
  ByteBuf_release(&fixups);
}

static void addAnchor(ByteBuf* anchors, int64_t index, int64_t offset) {
  X864Anchor a{index, offset};
  ByteBuf_append(anchors, &a, sizeof a);
}

// Emission of the code sizing laid out: the runs between branches move down
// over the room the jumps did not need, and only the branches are encoded,
// in place, where they never reach past their room.
static int64_t emitStaged(X864Ctx* ctx) {
  X864Inst* first = xFirst(ctx);
  bool is64 = ctx->target != 0;
  const StagedMark* marks = reinterpret_cast<const StagedMark*>(ctx->staged.data);
  int64_t count = ctx->staged.len / static_cast<int64_t>(sizeof(StagedMark));
  constexpr int64_t kAhead = 8;  // the records of branches lie far apart: each is fetched while others are encoded
  int64_t pos = 0;     // the next byte of the code
  int64_t staged = 0;  // the next byte laid out that is not moved yet
  for (int64_t k = 0; k <= count; k++) {
    int64_t upTo = k < count ? marks[k].offset : ctx->stagedLen;
    if (pos != staged) memmove(execBuf + pos, execBuf + staged, static_cast<size_t>(upTo - staged));
    pos += upTo - staged;
    staged = upTo;
    if (k == count) break;
    if (k + kAhead < count) __builtin_prefetch(first + marks[k + kAhead].index);
    int64_t index = marks[k].index;
    if (marks[k].op == xLabel) {
      addAnchor(&ctx->anchors, index, pos);
      continue;
    }
    X864Inst* x = first + index;
    staged += stagedLength(x->op, x->maxLen);
    int64_t fixupsBefore = ctx->fixups.len;
    int64_t n = x->maxLen == 0 ? 0 : putOne(ctx, x, execBuf + pos, is64, kPassEmit, &ctx->fixups, first) - (execBuf + pos);
    if (x->minLen != n || x->maxLen != n) x->minLen = x->maxLen = static_cast<uint8_t>(n);
    pos += n;
    if (ctx->fixups.len != fixupsBefore) addAnchor(&ctx->anchors, index + 1, pos);
  }
  ByteBuf_release(&ctx->staged);
  return pos;
}

// Near the end of execBuf a record is first encoded into a scratch area, so
// that nothing is ever written past the buffer; once one does not fit, the
// rest is only measured for the message. The byte offsets of the labels and
// of the records after branches are kept for the fix-ups.
int64_t AEs_X864_emit(X864Ctx* ctx) {
  ByteBuf_init(&ctx->fixups, 256);
  ByteBuf_init(&ctx->anchors, 256);
  if (ctx->staged.data) return emitStaged(ctx);
  X864Inst* first = xFirst(ctx);
  X864Inst* end = xEnd(ctx);
  bool is64 = ctx->target != 0;
  uint8_t* pos = execBuf;
  uint8_t* limit = execBuf + execBufSize;
  uint8_t scratch[kX864LongestEncoding];
  ByteBuf spare{};
  int64_t total = 0;
  bool tooLarge = false;
  for (X864Inst* x = first; x < end; x++) {
    int64_t n = 0;
    int64_t fixupsBefore = ctx->fixups.len;
    if (x->op == xLabel && !tooLarge) addAnchor(&ctx->anchors, x - first, pos - execBuf);
    if (x->maxLen == 0) {
      n = 0;
    } else if (!tooLarge && limit - pos >= kX864LongestEncoding) {
      n = putOne(ctx, x, pos, is64, kPassEmit, &ctx->fixups, first) - pos;
    } else {
      if (!spare.data) ByteBuf_init(&spare, 256);
      spare.len = 0;
      n = putOne(ctx, x, scratch, is64, kPassEmit, &spare, first) - scratch;
      if (!tooLarge && n <= limit - pos) {
        putOne(ctx, x, pos, is64, kPassEmit, &ctx->fixups, first);
      } else {
        tooLarge = true;
      }
    }
    if (x->minLen != n || x->maxLen != n) x->minLen = x->maxLen = static_cast<uint8_t>(n);  // mostly sized already: no write
    if (!tooLarge) {
      pos += n;
      if (ctx->fixups.len != fixupsBefore) addAnchor(&ctx->anchors, x - first + 1, pos - execBuf);
    }
    total += n;
  }
  ByteBuf_release(&spare);
  if (tooLarge) {
    printf("code too large : %lld bytes\n", static_cast<long long>(total));
    ByteBuf_release(&ctx->fixups);
    ByteBuf_release(&ctx->anchors);
    ctx->anchors.len = 0;
    return -1;
  }
  return total;
}

// The byte offset of record index from after, the first anchor past it: the
// offset of the anchor before (the start when there is none), plus the
// lengths of the records between.
static int64_t offsetOf(X864Ctx* ctx, const X864Anchor* anchors, int64_t after, int64_t index) {
  int64_t at = after > 0 ? anchors[after - 1].index : 0;
  int64_t offset = after > 0 ? anchors[after - 1].offset : 0;
  const X864Inst* insts = xFirst(ctx);
  for (; at < index; at++) offset += insts[at].maxLen;
  return offset;
}

// The lengths are final here; every fix-up finds its two ends among the
// anchors that emission left.
void AEs_X864_putBin1(X864Ctx* ctx) {
  const X864Fixup* fixups = reinterpret_cast<const X864Fixup*>(ctx->fixups.data);
  int64_t count = ctx->fixups.len / static_cast<int64_t>(sizeof(X864Fixup));
  const X864Anchor* anchors = reinterpret_cast<const X864Anchor*>(ctx->anchors.data);
  int64_t anchorCount = anchors ? ctx->anchors.len / static_cast<int64_t>(sizeof(X864Anchor)) : 0;
  int64_t hint = 0;
  for (int64_t i = 0; i < count; i++) {
    const X864Fixup& f = fixups[i];
    if (f.kind < 0 || f.kind > 1) aInternalError("AEs_X864_putBin1: internal error #0 : ap[i]=%d", static_cast<int>(f.kind));
    hint = firstAtOrAfter(anchors, anchorCount, f.from + 1, hint);  // the first anchor past f.from
    int64_t to = firstAtOrAfter(anchors, anchorCount, f.to + 1, hint);
    int64_t d = offsetOf(ctx, anchors, to, f.to) - offsetOf(ctx, anchors, hint, f.from);
    if (f.kind == 0 && (d < INT8_MIN || d > INT8_MAX))
      aInternalError("AEs_X864_putBin1: internal error #1 : 8-bit displacement %lld", static_cast<long long>(d));
    putLE(reinterpret_cast<uint8_t*>(f.place), static_cast<uint64_t>(d), f.kind == 0 ? 1 : 4);
  }
  ByteBuf_release(&ctx->anchors);
  ctx->anchors.len = 0;
  ByteBuf_release(&ctx->fixups);
}
