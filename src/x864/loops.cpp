// Loops at the fast level: in an innermost loop that is entered only at its
// head, a temporary computed from values the loop never changes is computed
// once before the head (loop-invariant code motion), and a temporary that is
// an induction variable times a value the loop never changes is kept up to
// date by an addition after each step of the variable instead of a multiply
// (strength reduction). Either value lives in a temporary that the text never
// names, which its readers in the loop read instead.
//
// Needs: the optimized IC and its operand table, before register assignment.
// Changes: the IC in place (a moved record becomes a Nop, its readers read the
// new temporary) and ctx->loopExtras, the records selection puts before a
// loop's head and after a step; may append constants to the operand table.
#include <algorithm>
#include <cstring>

#include "base/base.h"
#include "x864/passes.h"

namespace {

constexpr int kTemps = kTokTemp9 - kTokTemp0 + 1;

// Work arrays of one pass, from the size-class allocator.
struct LoopWork {
  X864Ctx* ctx;
  int64_t records;    // active IC records
  int64_t codes;      // operand codes
  IcRecord** at;      // the active records in order
  int64_t* labelAt;   // by label code: the index of its DefLb, -1 none
  int64_t* firstJump; // by label code: the first and last index of a jump to it
  int64_t* lastJump;
  int64_t* stamp;     // by code: the loop whose writes counted it, and
  int32_t* writes;    // how often that loop writes it
  int64_t* writer;    // the index of its last write there
  bool tempFree[kTemps];
};

template <typename T>
T* workArray(int64_t n) {
  return static_cast<T*>(aMalloc((n > 0 ? n : 1) * static_cast<int64_t>(sizeof(T))));
}

template <typename T>
void dropArray(T* p, int64_t n) {
  aFree(p, (n > 0 ? n : 1) * static_cast<int64_t>(sizeof(T)));
}

bool isJump(const IcRecord* r) { return r->op == icNopFamily && (r->opnd2 == icsJmp || r->opnd2 == icsJcc); }
bool isCall(const IcRecord* r) { return r->op == icNopFamily && (r->opnd2 == icsSysFn || r->opnd2 == icsSysFnP); }

bool isNumber(LoopWork* w, int64_t code) {
  if (code <= 0 || code >= xOperandCount(w->ctx)) return false;
  const Operand* o = xOperand(w->ctx, code);
  return o->kind == kindImm && o->aux == immNumber;
}

// The code of a number operand of value v: an existing one when the text
// has it, else a new one appended to the operand table.
int64_t numberOperand(LoopWork* w, int64_t v) {
  for (int64_t code = 4; code < xOperandCount(w->ctx); code++) {
    const Operand* o = xOperand(w->ctx, code);
    if (o->kind == kindImm && o->aux == immNumber && o->value == v) return code;
  }
  Operand o{kindImm, immNumber, 0, v, nullptr};
  ByteBuf_append(&w->ctx->unit->operands, &o, sizeof o);
  return xOperandCount(w->ctx) - 1;
}

// A record that selection puts at a place of the loop: before the head's
// label, or after a step.
void addExtra(LoopWork* w, int64_t index, bool after, IcRecord rec) {
  X864LoopExtra e{w->at[index] - icFirst(w->ctx->unit), after, rec};
  ByteBuf_append(&w->ctx->loopExtras, &e, sizeof e);
}

struct Loop {
  int64_t head;  // index of the head's DefLb
  int64_t end;   // index of the last jump back to it
  int64_t id;    // for the stamps
};

// The loop's writes of code, counted when the loop's stamp is on it.
int32_t writesOf(LoopWork* w, const Loop& loop, int64_t code) {
  return code > 0 && code < w->codes && w->stamp[code] == loop.id ? w->writes[code] : 0;
}

void countWrite(LoopWork* w, const Loop& loop, int64_t code, int64_t index) {
  if (code <= 0 || code >= w->codes) return;
  if (w->stamp[code] != loop.id) {
    w->stamp[code] = loop.id;
    w->writes[code] = 0;
  }
  w->writes[code]++;
  w->writer[code] = index;
}

// True when the loop is innermost and entered only at its head: every jump
// to a label it defines, the head's included, comes from inside it.
bool isSimpleLoop(LoopWork* w, const Loop& loop) {
  for (int64_t k = loop.head; k <= loop.end; k++) {
    IcRecord* r = w->at[k];
    if (r->op != icNopFamily) continue;
    if (r->opnd2 == icsRet || r->opnd2 == icsEnt) return false;
    int64_t label = r->opnd3;
    if (label <= 0 || label >= w->codes) continue;
    if (r->opnd2 == icsDefLb && (w->firstJump[label] < loop.head || w->lastJump[label] > loop.end) &&
        w->firstJump[label] >= 0)
      return false;
    if (isJump(r) && k < loop.end && w->labelAt[label] >= loop.head && w->labelAt[label] <= k) return false;  // an inner loop
  }
  return true;
}

// The step of code when the loop's one write of it is code = code + k or
// code = code - k with k a number; 0 when it is none.
int64_t stepOf(LoopWork* w, const Loop& loop, int64_t code) {
  if (tokIsTemp(code) || writesOf(w, loop, code) != 1) return 0;
  const IcRecord* r = w->at[w->writer[code]];
  if (r->op == icAdd && r->opnd2 == code && isNumber(w, r->opnd3)) return xOperand(w->ctx, r->opnd3)->value;
  if (r->op == icAdd && r->opnd3 == code && isNumber(w, r->opnd2)) return xOperand(w->ctx, r->opnd2)->value;
  if (r->op == icSub && r->opnd2 == code && isNumber(w, r->opnd3)) return -xOperand(w->ctx, r->opnd3)->value;
  return 0;
}

// True when the loop never changes code's value: a number, or a variable it
// never writes (a temporary this pass computes before the head counts as one).
bool isInvariant(LoopWork* w, const Loop& loop, int64_t code, const bool* hoisted) {
  if (code <= 0 || code >= w->codes) return false;
  if (tokIsTemp(code)) return hoisted[code - kTokTemp0];
  const Operand* o = xOperand(w->ctx, code);
  if (o->kind == kindImm) return o->aux == immNumber;
  return writesOf(w, loop, code) == 0;
}

// The records from k + 1 that read temporary t, up to its Void; true when
// they lie in straight code without a call, so that they can read another
// code instead. *last is the Void's index.
bool readersEndAtVoid(LoopWork* w, const Loop& loop, int64_t k, int64_t t, int64_t* last) {
  for (int64_t q = k + 1; q <= loop.end; q++) {
    IcRecord* r = w->at[q];
    if (r->op == icVoid && r->opnd1 == t) {
      *last = q;
      return true;
    }
    if ((r->op == icNopFamily && r->opnd2 != icsNop) || r->opnd1 == t) return false;
  }
  return false;
}

void readInstead(LoopWork* w, int64_t from, int64_t to, int64_t t, int64_t v) {
  for (int64_t q = from; q < to; q++) {
    IcRecord* r = w->at[q];
    if (r->op == icNopFamily) continue;
    if (r->opnd2 == t) r->opnd2 = v;
    if (r->opnd3 == t) r->opnd3 = v;
    if (r->opnd4 == t) r->opnd4 = v;
  }
}

int64_t takeFreeTemp(LoopWork* w) {
  for (int t = 0; t < kTemps; t++) {
    if (w->tempFree[t]) {
      w->tempFree[t] = false;
      return kTokTemp0 + t;
    }
  }
  return 0;
}

void optimizeLoop(LoopWork* w, const Loop& loop) {
  for (int64_t k = loop.head; k <= loop.end; k++) {
    IcRecord* r = w->at[k];
    if (r->op != icNopFamily) {
      countWrite(w, loop, r->opnd1, k);
    } else if (isCall(r)) {
      countWrite(w, loop, r->opnd3, k);
    }
  }
  bool madeHere[kTemps] = {};  // the temporaries this pass gave the loop
  bool hoisted[kTemps] = {};   // those of them the loop never changes
  for (int64_t k = loop.head; k <= loop.end; k++) {
    IcRecord* r = w->at[k];
    bool arithmetic = r->op == icAdd || r->op == icSub || r->op == icMul || r->op == icAnd || r->op == icShr;
    int64_t t = r->opnd1;
    if (!arithmetic || !tokIsTemp(t) || madeHere[t - kTokTemp0]) continue;
    bool invariant = isInvariant(w, loop, r->opnd2, hoisted) && isInvariant(w, loop, r->opnd3, hoisted);
    int64_t i = 0, c = 0, step = 0;
    if (!invariant && r->op == icMul) {
      for (int side = 0; side < 2 && step == 0; side++) {
        i = side == 0 ? r->opnd2 : r->opnd3;
        c = side == 0 ? r->opnd3 : r->opnd2;
        step = isInvariant(w, loop, c, hoisted) ? stepOf(w, loop, i) : 0;
        if (step != 0 && !isNumber(w, c) && step != 1 && step != -1) step = 0;  // c * step would need a multiply
      }
    }
    int64_t last = 0;
    if ((!invariant && step == 0) || !readersEndAtVoid(w, loop, k, t, &last)) continue;
    int64_t v = takeFreeTemp(w);
    if (v == 0) return;
    madeHere[v - kTokTemp0] = true;
    hoisted[v - kTokTemp0] = invariant;
    addExtra(w, loop.head, false, IcRecord{r->op, v, r->opnd2, r->opnd3, 0});
    if (step != 0) {
      IcRecord update{icAdd, v, v, c, 0};
      if (isNumber(w, c)) {
        update.opnd3 = numberOperand(w, static_cast<int64_t>(static_cast<uint64_t>(xOperand(w->ctx, c)->value) *
                                                             static_cast<uint64_t>(step)));
      } else if (step < 0) {
        update.op = icSub;
      }
      addExtra(w, w->writer[i], true, update);
    }
    readInstead(w, k + 1, last, t, v);
    r->op = icNopFamily;  // a Nop that skips nothing
    r->opnd1 = 0;
    r->opnd2 = icsNop;
  }
}

void markTemp(LoopWork* w, int64_t code) {
  if (tokIsTemp(code)) w->tempFree[code - kTokTemp0] = false;
}

}  // namespace

void AEs_X864_optimizeLoops(X864Ctx* ctx) {
  Unit* unit = ctx->unit;
  LoopWork w{};
  w.ctx = ctx;
  w.codes = xOperandCount(ctx);
  for (bool& f : w.tempFree) f = true;
  for (IcRecord* r = icFirst(unit); r < icEnd(unit); r = icStep(r)) {
    w.records++;
    if (r->op != icNopFamily) {
      markTemp(&w, r->opnd1), markTemp(&w, r->opnd2), markTemp(&w, r->opnd3), markTemp(&w, r->opnd4);
    } else if (isCall(r)) {
      markTemp(&w, r->opnd3);
      for (int64_t k = 0; k < icCallArgCount(r); k++) markTemp(&w, icCallArgs(r)[k]);
    }
  }
  if (std::none_of(std::begin(w.tempFree), std::end(w.tempFree), [](bool f) { return f; })) return;
  if (!ctx->loopExtras.data) ByteBuf_init(&ctx->loopExtras, 256);
  ctx->loopExtras.len = 0;
  w.at = workArray<IcRecord*>(w.records);
  w.labelAt = workArray<int64_t>(w.codes);
  w.firstJump = workArray<int64_t>(w.codes);
  w.lastJump = workArray<int64_t>(w.codes);
  w.stamp = workArray<int64_t>(w.codes);
  w.writes = workArray<int32_t>(w.codes);
  w.writer = workArray<int64_t>(w.codes);
  for (int64_t c = 0; c < w.codes; c++) w.labelAt[c] = w.firstJump[c] = w.lastJump[c] = w.stamp[c] = -1;
  int64_t j = 0;
  for (IcRecord* r = icFirst(unit); r < icEnd(unit); r = icStep(r)) {
    w.at[j] = r;
    int64_t label = r->opnd3;
    if (r->op == icNopFamily && label > 0 && label < w.codes) {
      if (r->opnd2 == icsDefLb) w.labelAt[label] = j;
      if (isJump(r)) {
        if (w.firstJump[label] < 0) w.firstJump[label] = j;
        w.lastJump[label] = j;
      }
    }
    j++;
  }
  int64_t loops = 0;
  for (int64_t h = 0; h < w.records && !interruptRequested; h++) {
    IcRecord* r = w.at[h];
    if (r->op != icNopFamily || r->opnd2 != icsDefLb || r->opnd3 <= 0 || r->opnd3 >= w.codes) continue;
    Loop loop{h, w.lastJump[r->opnd3], loops};
    if (loop.end <= h || !isJump(w.at[loop.end]) || !isSimpleLoop(&w, loop)) continue;
    loops++;
    optimizeLoop(&w, loop);
  }
  std::stable_sort(reinterpret_cast<X864LoopExtra*>(ctx->loopExtras.data),
                   reinterpret_cast<X864LoopExtra*>(ctx->loopExtras.data + ctx->loopExtras.len),
                   [](const X864LoopExtra& a, const X864LoopExtra& b) {
                     return a.record * 2 + a.after < b.record * 2 + b.after;
                   });
  dropArray(w.at, w.records);
  dropArray(w.labelAt, w.codes);
  dropArray(w.firstJump, w.codes);
  dropArray(w.lastJump, w.codes);
  dropArray(w.stamp, w.codes);
  dropArray(w.writes, w.codes);
  dropArray(w.writer, w.codes);
}
