// Peephole pass. Templates load and store every operand, so neighbouring IC
// records leave pairs such as a store of RAX to a temporary and its reload;
// two passes delete those until nothing changes.
//
// Needs: the selected records. Changes: records in place (a deleted record gets
// op 0 and keeps its place, so record indexes stay valid) and the use counts of
// the codes below ctx->keptCodes.
#include <cstring>
#include <utility>

#include "base/base.h"
#include "x864/passes.h"

constexpr uint32_t kStopSet = 0x3200A;  // RET, CALL/JMP, Jcc, label, TEST

static bool inStopSet(uint8_t op) { return op < 18 && (kStopSet >> op & 1); }

static void deleteInst(X864Ctx* ctx, X864Inst* r) {
  if (AEs_X864_countsAsUse(r, ctx->keptCodes)) ctx->useCount[r->operandCode]--;
  r->op = xEmpty;
  r->operandCode = 0;
}

bool AEs_X864_sameOperand(const X864Inst* x, const X864Inst* y) {
  return x->mode == y->mode && x->base == y->base && x->index == y->index && x->scale == y->scale &&
         x->dispKind == y->dispKind && x->disp == y->disp;
}

// True when the r/m operand is addressed through (or, as rmReg, is) register g.
static bool operandUsesReg(const X864Inst* x, uint8_t g) {
  if ((x->mode & rmBase) && x->base == g) return true;
  return x->mode <= rmMemMax && (x->mode & rmIndex) && x->index == g;
}

// True when the record may read or write register g, implicit uses included.
static bool mentionsReg(const X864Inst* s, uint8_t g) {
  if (s->op == xEmpty || s->maxLen == 0) return false;
  if (s->reg == g || operandUsesReg(s, g)) return true;
  switch (s->op) {
    case xMulDiv: return g == 0 || g == 2 || (g == 1 && s->mode == rmImm);
    case xCqo: return g == 0 || g == 2;
    case xSetcc: return g == 0;
    case xShiftCl:
    case xOp0FA0: return g == 1;
    default: return false;
  }
}

// True when s may read or change a register that q's operand is addressed through.
static bool touchesOperandRegs(const X864Inst* s, const X864Inst* q) {
  if ((q->mode & rmBase) && mentionsReg(s, q->base)) return true;
  return q->mode <= rmMemMax && (q->mode & rmIndex) && mentionsReg(s, q->index);
}

// True for a pick or write-back that decoding emptied: it does nothing.
static bool emptiedPick(const X864Inst* r) { return (r->op == xPick || r->op == xWriteBack) && r->maxLen == 0; }

// The first record after q that is neither deleted nor a use marker; the
// fast level also steps over emptied picks and write-backs, which do nothing.
static X864Inst* nextLive(X864Inst* q, X864Inst* end, bool fast) {
  for (X864Inst* r = q + 1; r < end; r++)
    if (r->op != xEmpty && r->op != xUse && !(fast && emptiedPick(r))) return r;
  return nullptr;
}

// The load r reads what register g still holds: it becomes a register copy.
static void copyFrom(X864Ctx* ctx, X864Inst* r, uint8_t g) {
  if (AEs_X864_countsAsUse(r, ctx->keptCodes)) ctx->useCount[r->operandCode]--, ctx->useCount[0]++;
  r->mode = rmReg;
  r->base = g;
  r->index = kRegNone;
  r->scale = 0;
  r->dispKind = 0;
  r->disp = 0;
  r->operandCode = 0;
}

// How far pass 1 looks for what overwrites the first record of a pair. A
// variable written once in a long straight line would otherwise be looked
// for to the end of the text, for every such variable; beyond this many
// records the record is kept, which is only a missed deletion.
constexpr int64_t kPairScanLimit = 128;

// What the passes of the next iteration must look at, one bit per record.
// Pass 1 at a record looks only at the records up to its next live one and
// finds a pair or nothing; so after every change the live records whose look
// reaches the changed one are asked again at once, and only those that now
// find a pair are marked: elsewhere the next pass 1 would find nothing. Pass 2
// looks at the stretches between records that clear its table that hold a
// change.
struct ChangeMarks {
  X864Ctx* ctx;
  X864Inst* first;
  X864Inst* end;
  bool fast;
  uint64_t* pass1;      // records this pass 1 evaluates
  uint64_t* pass2;      // records changed since this iteration's pass 2 last looked
  uint64_t* nextPass1;  // filled by both passes for the next iteration
  uint64_t* nextPass2;
  int64_t gapLo;        // no live record lies strictly between gapLo and gapHi,
  int64_t gapHi;        // so a look back crosses that run of dead records at once
};

static void markChange(uint64_t* bits, int64_t i) { bits[i >> 6] |= uint64_t{1} << (i & 63); }

// The first marked index at or after i, or n.
static int64_t nextMark(const uint64_t* bits, int64_t i, int64_t n) {
  if (i >= n) return n;
  int64_t w = i >> 6;
  uint64_t word = bits[w] & (~uint64_t{0} << (i & 63));
  int64_t words = (n + 63) >> 6;
  while (word == 0) {
    if (++w >= words) return n;
    word = bits[w];
  }
  int64_t found = (w << 6) + __builtin_ctzll(word);
  return found < n ? found : n;
}

static bool isLive(const X864Inst* r, bool fast) { return r->op != xEmpty && r->op != xUse && !(fast && emptiedPick(r)); }

// The record pass 1 pairs with q: a reload right after a store, or a store
// right after a load, of the same register and operand; null when none.
static inline X864Inst* pairOf(X864Inst* q, X864Inst* end, bool fast) {
  if (q->op != xStore && q->op != xLoad) return nullptr;
  X864Inst* r = nextLive(q, end, fast);
  if (!r || !AEs_X864_sameOperand(r, q)) return nullptr;
  if (q->op == xStore) return r->op == xLoad && (fast || r->reg == q->reg) ? r : nullptr;
  return r->op == xStore && r->reg == q->reg ? r : nullptr;
}

// Record i changed: the live records whose look reaches it (the one before
// it and itself) are marked for the next pass 1 when they now find a pair.
static void askAgain(ChangeMarks* marks, int64_t i) {
  X864Inst* first = marks->first;
  if (pairOf(first + i, marks->end, marks->fast)) markChange(marks->nextPass1, i);
  int64_t k = i - 1;
  while (k >= 0 && !isLive(first + k, marks->fast)) k = k > marks->gapLo && k < marks->gapHi ? marks->gapLo : k - 1;
  marks->gapLo = k;  // records only ever die, so the run stays dead
  marks->gapHi = i;
  if (k >= 0 && pairOf(first + k, marks->end, marks->fast)) markChange(marks->nextPass1, k);
}

// One change of pass 1 at index i, seen by the next passes.
static void pass1Changed(ChangeMarks* marks, int64_t i) {
  markChange(marks->pass2, i);
  askAgain(marks, i);
}

// Pass 1 at q: the pair of q does nothing (at the fast level a reload into
// another register becomes a copy of the stored one); the first record of
// the pair goes too when its value is overwritten or dies before anything
// reads it. A loaded RAX is dead once its operand is loaded again or dies,
// since no template reads RAX before writing it; a register variable's
// register stays live until it is reloaded. *reach grows to the later record
// it changes. r is the pair pairOf found for q.
static int64_t pass1Pair(X864Inst* first, X864Inst* q, X864Inst* r, X864Inst* end, ChangeMarks* marks,
                         int64_t* reach) {
  int64_t j = 1;
  auto scanEnd = [end](X864Inst* x) { return end - x > kPairScanLimit ? x + kPairScanLimit : end; };
  if (q->op == xStore) {
    if (r->reg == q->reg) deleteInst(marks->ctx, r);
    else copyFrom(marks->ctx, r, q->reg);
    pass1Changed(marks, r - first);
    if (r - first > *reach) *reach = r - first;
    X864Inst* s = r->op == xEmpty || !touchesOperandRegs(r, q) ? r + 1 : end;
    for (X864Inst* limit = scanEnd(r); s < limit; s++) {
      bool same = AEs_X864_sameOperand(s, q);
      if (same && (s->op == xStore || s->op == xUse)) {
        deleteInst(marks->ctx, q);
        j++;
        pass1Changed(marks, q - first);
        break;
      }
      if (same || inStopSet(s->op) || touchesOperandRegs(s, q)) break;
    }
    return j;
  }
  deleteInst(marks->ctx, r);
  pass1Changed(marks, r - first);
  if (r - first > *reach) *reach = r - first;
  for (X864Inst* s = r + 1, *limit = scanEnd(r); s < limit; s++) {
    bool reloaded = s->op == xLoad && s->reg == q->reg;
    if ((s->op == xUse || s->op == xLoad) && AEs_X864_sameOperand(s, q) && (q->reg == 0 || reloaded)) {
      deleteInst(marks->ctx, q);
      j++;
      pass1Changed(marks, q - first);
      break;
    }
    if (s->reg == q->reg || inStopSet(s->op) || mentionsReg(s, q->reg)) break;
  }
  return j;
}

// Pass 1 at q; the search for a pair, which most records fail, costs no call.
static inline int64_t pass1At(X864Inst* first, X864Inst* q, X864Inst* end, bool fast, ChangeMarks* marks,
                              int64_t* reach) {
  X864Inst* r = pairOf(q, end, fast);
  return r ? pass1Pair(first, q, r, end, marks, reach) : 0;
}

// Pass 1 again: at the marked records, and on up to the records this pass
// changes, which it looks at as a whole pass would.
static int64_t pass1(X864Inst* first, X864Inst* end, bool fast, ChangeMarks* marks, const uint64_t* pending) {
  int64_t j = 0;
  int64_t reach = -1;
  int64_t n = end - first;
  int64_t pos = 0;  // records before pos had their turn
  for (int64_t m = nextMark(pending, 0, n); m < n; m = nextMark(pending, m + 1, n)) {
    if (m < pos) continue;
    int64_t q = m;
    for (; q < n && (q == m || q <= reach); q++) j += pass1At(first, first + q, end, fast, marks, &reach);
    pos = q;
  }
  return j;
}

// Register-content table of pass 2: the operand of the load (or, at the fast
// level, store) whose value each register holds. A record in the table does
// not change while it is there, so its operand is kept by value. Only the
// entries of regHeld hold anything: clearing the table, which pass 2 does at
// most records, is then one store.
struct RegContent {
  uint8_t mode, base, index, scale, dispKind;
  int64_t disp;
};
static constexpr RegContent kNoContent = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};  // an operand no record has
static RegContent regContent[16];
static uint16_t regHeld;  // the entries that hold an operand

static void AEs_X864_clearRegTable() { regHeld = 0; }

static bool sameContent(const RegContent& e, const X864Inst* x) {
  return e.mode == x->mode && e.base == x->base && e.index == x->index && e.scale == x->scale &&
         e.dispKind == x->dispKind && e.disp == x->disp;
}

static bool contentUsesReg(const RegContent& e, uint8_t g) {
  if ((e.mode & rmBase) && e.base == g) return true;
  return e.mode <= rmMemMax && (e.mode & rmIndex) && e.index == g;
}

static void forget(int g) {
  regHeld = static_cast<uint16_t>(regHeld & ~(1u << g));
}

static void remember(int g, const RegContent& e) {
  regContent[g] = e;
  regHeld = static_cast<uint16_t>(regHeld | 1u << g);
}

static RegContent contentOf(const X864Inst* x) { return RegContent{x->mode, x->base, x->index, x->scale, x->dispKind, x->disp}; }

// Register g gets a new value: forget what it held and every entry that reads it.
static void regWritten(uint8_t g) {
  if (g > 15) {
    AEs_X864_clearRegTable();
    return;
  }
  forget(g);
  for (unsigned held = regHeld; held; held &= held - 1) {
    int e = __builtin_ctz(held);
    if (contentUsesReg(regContent[e], g)) forget(e);
  }
}

// Memory at x's operand changes: forget every entry that may hold it.
static void memoryWritten(const X864Inst* x) {
  bool indirect = x->mode >= rmBase && x->mode <= rmMemMax;
  for (unsigned held = regHeld; held; held &= held - 1) {
    int e = __builtin_ctz(held);
    bool eIndirect = regContent[e].mode >= rmBase && regContent[e].mode <= rmMemMax;
    if (sameContent(regContent[e], x) || (indirect && eIndirect)) forget(e);
  }
}

// Another register known to hold what the memory load x reads, or -1.
static int registerHolding(const X864Inst* x) {
  if (x->mode == 0 || x->mode > rmMemMax) return -1;
  for (unsigned held = regHeld; held; held &= held - 1) {
    int g = __builtin_ctz(held);
    if (g != x->reg && sameContent(regContent[g], x)) return g;
  }
  return -1;
}

// True when pass 2 forgets everything at x whatever it knew: the state after
// x does not depend on the records before it. Emptied picks and write-backs,
// deleted records and use markers forget everything, except at the fast
// level, where they change nothing.
static bool clearsRegTable(const X864Inst* x, bool fast) {
  switch (x->op) {
    case xLoad: return x->reg > 15;
    case xStore:
    case xAlu:
    case xJcc:
    case xTest: return false;
    case xPick:
    case xWriteBack:
    case xEmpty:
    case xUse: return !fast;
    default: return true;
  }
}

// Pass 2 at x: a load of what its register is known to hold already is
// deleted.
static int64_t pass2At(X864Ctx* ctx, X864Inst* x, bool fast) {
  switch (x->op) {
    case xLoad:
      if (x->reg > 15) {
        AEs_X864_clearRegTable();
      } else if ((regHeld >> x->reg & 1) && sameContent(regContent[x->reg], x)) {
        deleteInst(ctx, x);
        return 1;
      } else {
        int held = fast ? registerHolding(x) : -1;
        RegContent entry = held >= 0 ? regContent[held] : kNoContent;
        regWritten(x->reg);
        if (held >= 0) {
          copyFrom(ctx, x, static_cast<uint8_t>(held));
          if (!contentUsesReg(entry, x->reg)) remember(x->reg, entry);
          return 1;
        }
        if (!operandUsesReg(x, x->reg)) remember(x->reg, contentOf(x));
      }
      return 0;
    case xStore:
      if (x->mode == rmReg) {
        regWritten(x->base);
      } else {
        memoryWritten(x);
        // Fast level: the stored register still holds the value.
        if (fast && x->reg <= 15 && !operandUsesReg(x, x->reg)) remember(x->reg, contentOf(x));
      }
      return 0;
    case xAlu:
      if (x->sub != 7) regWritten(x->reg);
      return 0;
    default:  // the rest change no record: they keep the table or clear it
      if (clearsRegTable(x, fast)) AEs_X864_clearRegTable();
      return 0;
  }
}

// Pass 2 at index i, its change marked for the next iteration.
static int64_t pass2Step(X864Inst* first, int64_t i, bool fast, ChangeMarks* marks) {
  X864Inst* x = first + i;
  if (x->op != xLoad && x->op != xStore && x->op != xAlu) {  // the rest change no record: no call for them
    if (clearsRegTable(x, fast)) AEs_X864_clearRegTable();
    return 0;
  }
  if (!pass2At(marks->ctx, x, fast)) return 0;
  markChange(marks->nextPass2, i);
  askAgain(marks, i);
  return 1;
}

// The first iteration in one sweep: pass 1 at a record changes only it and
// later records, and reads none before it, so pass 2 can follow right behind
// and see each record as it would after the whole of pass 1.
static int64_t firstSweep(X864Inst* first, X864Inst* end, bool fast, ChangeMarks* marks) {
  int64_t j = 0;
  int64_t reach = -1;
  AEs_X864_clearRegTable();
  for (int64_t i = 0; i < end - first; i++) {
    uint8_t op = first[i].op;
    if (op == xStore || op == xLoad) j += pass1At(first, first + i, end, fast, marks, &reach);  // no call for the rest
    j += pass2Step(first, i, fast, marks);
  }
  return j;
}

// Pass 2 again, over each stretch between two records that clear the table
// which holds a change: elsewhere the records are those the last pass 2 saw
// and left as they were.
static int64_t pass2(X864Inst* first, X864Inst* end, bool fast, ChangeMarks* marks, const uint64_t* pending) {
  int64_t j = 0;
  int64_t n = end - first;
  int64_t pos = 0;  // records before pos had their turn; the table is clear at pos
  for (int64_t d = nextMark(pending, 0, n); d < n; d = nextMark(pending, d + 1, n)) {
    if (d < pos) continue;
    int64_t i = d - 1;
    while (i >= pos && !clearsRegTable(first + i, fast)) i--;
    i = i < pos ? pos : i + 1;
    AEs_X864_clearRegTable();
    for (; i < n && (i <= d || !clearsRegTable(first + i, fast)); i++) j += pass2Step(first, i, fast, marks);
    pos = i;
  }
  return j;
}

// The index of the label record a branch of x names, or -1 when it names none.
static int64_t labelIndex(X864Ctx* ctx, const X864Inst* x) {
  if (x->immKind != 1 || x->imm <= 0 || x->imm >= xOperandCount(ctx)) return -1;
  const Operand* o = xOperand(ctx, x->imm);
  if (o->kind != kindImm || o->aux != immLabel || o->value < 0 || o->value >= xCount(ctx)) return -1;
  return xFirst(ctx)[o->value].op == xLabel ? o->value : -1;
}

// Fast level: a conditional jump over an unconditional one, to the labels
// right after it, becomes the inverted jump to the unconditional one's target.
static void invertJumpsOverJumps(X864Ctx* ctx) {
  X864Inst* first = xFirst(ctx);
  X864Inst* end = xEnd(ctx);
  for (X864Inst* x = first; x < end; x++) {
    if (x->op != xJcc) continue;
    X864Inst* jmp = nextLive(x, end, true);
    if (!jmp || jmp->op != xCallJmp || jmp->sub != 1 || labelIndex(ctx, jmp) < 0) continue;
    int64_t target = labelIndex(ctx, x);
    if (target <= jmp - first) continue;
    X864Inst* y = jmp + 1;
    while (y < first + target && (y->op == xEmpty || y->op == xUse || y->op == xLabel || y->op == xAlign || emptiedPick(y)))
      y++;
    if (y != first + target) continue;
    x->sub ^= 1;  // E/NE, L/GE, LE/G differ in their lowest bit
    x->imm = jmp->imm;
    deleteInst(ctx, jmp);
  }
}

// The live record before x, or null when a label or the start comes first.
static X864Inst* previousLive(X864Inst* first, X864Inst* x) {
  for (X864Inst* r = x - 1; r >= first; r--) {
    if (r->op == xLabel) return nullptr;
    if (r->op != xEmpty && r->op != xUse && !emptiedPick(r)) return r;
  }
  return nullptr;
}

// True when x compares its register with 0 (CMP r, 0 or TEST r, r).
static bool comparesWithZero(const X864Inst* x) {
  if (x->op == xTest) return true;
  return x->op == xAlu && x->sub == 7 && x->mode == 9 && x->dispKind == 0 && x->disp == 0;
}

// Fast level: a comparison with 0 right after an ALU op on the same register
// goes when the flags of the op already say what the readers ask: AND, OR and
// XOR leave the flags of the comparison, ADD, SUB and NEG its zero flag only.
static void reuseAluFlags(X864Ctx* ctx) {
  X864Inst* first = xFirst(ctx);
  X864Inst* end = xEnd(ctx);
  for (X864Inst* x = first; x < end; x++) {
    if (!comparesWithZero(x) || x->reg > 15) continue;
    X864Inst* p = previousLive(first, x);
    if (!p || p->reg != x->reg) continue;
    bool logic = p->op == xAlu && (p->sub == 1 || p->sub == 4 || p->sub == 6);
    bool arith = (p->op == xAlu && (p->sub == 0 || p->sub == 5)) || (p->op == xGroupF7 && p->sub == 3);
    if (!logic && !arith) continue;
    bool fits = false;
    for (X864Inst* c = nextLive(x, end, true); c && (c->op == xJcc || c->op == xSetcc); c = nextLive(c, end, true)) {
      fits = logic || c->sub == 4 || c->sub == 5;
      if (!fits) break;
    }
    if (fits) deleteInst(ctx, x);
  }
}

// The passes run until an iteration changes nothing; after the first, each
// looks only near what changed since it last looked.
void AEs_X864_peephole(X864Ctx* ctx) {
  X864Inst* first = xFirst(ctx);
  X864Inst* end = xEnd(ctx);
  ChangeMarks marks{};
  marks.ctx = ctx;
  marks.first = first;
  marks.end = end;
  marks.fast = ctx->fast;
  marks.gapLo = marks.gapHi = -1;
  int64_t words = ((end - first) >> 6) + 1;  // per bitmap
  int64_t bytes = 4 * words * static_cast<int64_t>(sizeof(uint64_t));
  uint64_t* bits = static_cast<uint64_t*>(aMalloc(bytes));
  memset(bits, 0, static_cast<size_t>(bytes));
  marks.pass1 = bits;
  marks.pass2 = bits + words;
  marks.nextPass1 = bits + 2 * words;
  marks.nextPass2 = bits + 3 * words;
  size_t wordBytes = static_cast<size_t>(words) * sizeof(uint64_t);
  ctx->keptCodes = ctx->usesCounted ? ctx->useCodes : 0;
  for (int64_t j = firstSweep(first, end, ctx->fast, &marks); j != 0;) {
    std::swap(marks.pass1, marks.nextPass1);
    std::swap(marks.pass2, marks.nextPass2);
    memset(marks.nextPass1, 0, wordBytes);
    memset(marks.nextPass2, 0, wordBytes);
    j = pass1(first, end, ctx->fast, &marks, marks.pass1);
    j += pass2(first, end, ctx->fast, &marks, marks.pass2);
  }
  aFree(bits, bytes);
  if (ctx->fast) {
    invertJumpsOverJumps(ctx);
    reuseAluFlags(ctx);
  }
  ctx->keptCodes = 0;
}

