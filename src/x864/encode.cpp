// x86 encoder: one instruction record to 32- or 64-bit machine code, with the
// forms of its constants and branches; sizing and emission (emit.cpp) call it.
#include <cstring>

#include "base/base.h"
#include "x864/passes.h"

constexpr int kRexW = 8;  // 64-bit operand size
constexpr int kRexR = 4;  // extends ModRM reg
constexpr int kRexX = 2;  // extends SIB index
constexpr int kRexB = 1;  // extends ModRM r/m, SIB base or the opcode register

static uint8_t* putLE(uint8_t* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
  return p + bytes;
}

// The Operand of a token code, or null when the code lies outside the operand table.
static const Operand* operandOf(X864Ctx* ctx, int64_t code) {
  if (code < 0 || code >= xOperandCount(ctx)) return nullptr;
  return xOperand(ctx, code);
}

const Operand* AEs_X864_labelOf(X864Ctx* ctx, int64_t code, int kind) {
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
  if (const Operand* label = AEs_X864_labelOf(ctx, value, kind)) {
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
  const Operand* label = AEs_X864_labelOf(ctx, value, kind);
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

// The sums stop once the nearer bound is out of rel8 reach: the class is 2
// from there on, and a far branch costs no more than a near one.
bool AEs_X864_branchBounds(X864Ctx* ctx, const X864Inst* x, int64_t value, int kind, const X864Inst* base,
                         bool* forward, int64_t* lo, int64_t* hi) {
  const Operand* label = AEs_X864_labelOf(ctx, value, kind);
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

int AEs_X864_classOfBounds(int pass, bool forward, int64_t lo, int64_t hi) {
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
  if (!AEs_X864_branchBounds(ctx, x, value, kind, base, &forward, &lo, &hi)) return 2;
  return AEs_X864_classOfBounds(pass, forward, lo, hi);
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

uint8_t* AEs_X864_putJcc(X864Ctx* ctx, const X864Inst* x, uint8_t* p, int cls, ByteBuf* fixups, int64_t from) {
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
    if (pass == kPassEmit && x->minLen == x->maxLen && AEs_X864_labelOf(ctx, x->imm, x->immKind))
      cls = x->maxLen == kJccLength[0] ? 0 : x->maxLen == kJccLength[1] ? 1 : x->maxLen == kJccLength[2] ? 2 : -1;
    if (cls < 0) cls = AEs_X864_branchClass(ctx, x, x->imm, x->immKind, pass, 0, base);
    return AEs_X864_putJcc(ctx, x, p, cls, fixups, from);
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

// The recommended multi-byte NOPs, by length.
static constexpr uint8_t kNops[9][9] = {
    {0x90},
    {0x66, 0x90},
    {0x0F, 0x1F, 0x00},
    {0x0F, 0x1F, 0x40, 0x00},
    {0x0F, 0x1F, 0x44, 0x00, 0x00},
    {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00},
    {0x0F, 0x1F, 0x80, 0x00, 0x00, 0x00, 0x00},
    {0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x66, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
};

int AEs_X864_nopLength(int64_t n) { return static_cast<int>(n < 9 ? n : 9); }

int64_t AEs_X864_loopPad(X864Ctx* ctx, const X864Inst* x, int64_t offset) {
  int64_t pad = AEs_X864_alignPad(offset, x->imm);
  const X864Inst* first = xFirst(ctx);
  if (x->disp <= x - first) return pad;  // no jump back seen: its length is not known
  int64_t length = 0;
  for (const X864Inst* y = x + 1; y <= first + x->disp && length <= kLoopWideAlign; y++) length += y->maxLen;
  // A multiple of 64 ends the loop's search, where any loop that fits fits.
  while (length <= kLoopWideAlign && ((offset + pad) & (kLoopWideAlign - 1)) + length > kLoopWideAlign) pad += x->imm;
  return pad;
}

uint8_t* AEs_X864_putNops(uint8_t* p, int64_t n) {
  while (n > 0) {
    int k = AEs_X864_nopLength(n);
    memcpy(p, kNops[k - 1], static_cast<size_t>(k));
    p += k;
    n -= k;
  }
  return p;
}

// An immediate's class (dispKind) is for the listing's names: a label or a
// built-in used as a value is encoded as the number its operand holds.
uint8_t* AEs_X864_putOne(X864Ctx* ctx, const X864Inst* x, uint8_t* p, bool is64, int pass, ByteBuf* fixups,
                         const X864Inst* base) {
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
    case xAlign:
      p = AEs_X864_putNops(p, AEs_X864_loopPad(ctx, x, p - execBuf));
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
    if (x->maxLen != 0) p = AEs_X864_putOne(ctx, x, p, target != 0, pass, fixups, base);
  }
  return p - out;
}
