// The IC optimizer written as plainly as it can be: one function per pass,
// each a walk over all records, in the order of one cycle. Where a pass could
// fault or never end (a division by zero folded, a chain of jumps that closes
// on itself), it does what the compiler's passes do; otherwise it is the
// obvious code, so that the comparison tests catch any pass of the compiler
// that takes a short cut and so leaves other records or another count.
#include "optimizer_reference.h"

#include <cstring>
#include <map>
#include <unordered_map>
#include <utility>

#include "base/base.h"
#include "front/front.h"
#include "runtime/runtime.h"

namespace {

// A bound on the loop in optimize, which otherwise ends at the first cycle that changes nothing.
constexpr int kMaxCycles = 10000;
constexpr int64_t kFirstCode = 4;  // opTableBuild fills the entries from here on
constexpr int kMaxFoldedArgs = 4;

// The outcome of the last comparison as foldPass knows it; condOpen means it has to be decided at
// run time.
enum : int { condOpen = 0, condFalse = 2, condTrue = 3 };

// One entry per operand code, so a label is found by indexing with its code. The table is rebuilt
// in each cycle, which sets uses and chain back to zero.
struct RefLabel {
  int64_t def = -1;  // the index of its DefLb, -1 when none
  int64_t uses = 0;
  // The number of the last jump whose threading passed this label. Jumps are numbered from 1, so 0
  // matches none and the marks need no reset between jumps.
  int64_t chain = 0;
};

// The records lie in one flat array and are named by index. A record of icNopFamily is followed by
// opnd1 further records of payload, so a walk has to advance with step; a plain i + 1 would take
// the arguments of a call for records.
struct Ref {
  std::vector<IcRecord> ic;
  std::vector<Operand> ops;
  bool kept = false;
  // The immediates in code order: constList, searched by code and by value.
  std::vector<std::pair<int64_t, int64_t>> constList;
  std::unordered_map<int64_t, int64_t> constOfCode;   // code -> value
  // Holds the lowest code when several immediates share a value, so equal constants end up under
  // one code and a replacement that changes nothing is not counted.
  std::unordered_map<int64_t, int64_t> firstOfValue;  // value -> the first code that has it
  std::map<int64_t, int64_t> knownList;
  int condState = condOpen;
  std::vector<RefLabel> lbl;

  int64_t n() const { return static_cast<int64_t>(ic.size()); }
  int64_t* words(int64_t i) { return &ic[static_cast<size_t>(i)].op; }
  IcRecord& r(int64_t i) { return ic[static_cast<size_t>(i)]; }
  int64_t step(int64_t i) { return r(i).op == icNopFamily ? i + 1 + r(i).opnd1 : i + 1; }
  bool ctl(int64_t i, int64_t sub) { return r(i).op == icNopFamily && r(i).opnd2 == sub; }
  bool jump(int64_t i) { return ctl(i, icsJmp) || ctl(i, icsJcc); }
  bool call(int64_t i) { return ctl(i, icsSysFn) || ctl(i, icsSysFnP); }
  bool inactive(int64_t i) { return r(i).op == icVoid || ctl(i, icsNop); }
  static bool compare(int64_t op) { return op >= icCmpEq && op <= icCmpRnz; }
  // A record is five words, so word 5 is the first payload word, in the record after the call. It
  // holds the argument count, and the argument codes follow from word 6.
  int64_t argCount(int64_t i) { return words(i)[5]; }
  int64_t* args(int64_t i) { return words(i) + 6; }

  bool isImm(int64_t code) {
    return code >= 0 && code < static_cast<int64_t>(ops.size()) && ops[static_cast<size_t>(code)].kind == kindImm;
  }
  bool opIsConst(int64_t code, int64_t v) { return isImm(code) && ops[static_cast<size_t>(code)].value == v; }

  // Leaves an inactive record of length one; opnd3 and opnd4 keep their old words. Use it only on
  // records without payload, because opnd1 = 0 would make step walk into the payload.
  void clear(int64_t i) {
    r(i).op = 0;
    r(i).opnd1 = 0;
    r(i).opnd2 = 0;
  }

  int64_t nextActive(int64_t i) {
    while (i < n() && inactive(i)) i = step(i);
    // A covering record can step past the end, so callers compare with n() alone to learn that
    // nothing active is left.
    return i < n() ? i : n();
  }

  bool callReads(int64_t i, int64_t code) {
    for (int64_t k = 0; k < argCount(i); k++)
      if (args(i)[k] == code) return true;
    return false;
  }

  // Tells whether a value can still be wanted once the code has returned. That needs kept, and a
  // code that is neither a temporary from kTokTemp0 to kTokTemp9 nor an immediate.
  bool readAfterRet(int64_t code) {
    if (!kept || code < kFirstCode || code >= static_cast<int64_t>(ops.size())) return false;
    if (code >= kTokTemp0 && code <= kTokTemp9) return false;
    return ops[static_cast<size_t>(code)].kind != kindImm;
  }

  // True only when a straight walk from start proves that the present value of code is not read.
  // Labels are walked through, since control falls past them, but a jump or the end of the records
  // gives false because the walk does not follow other paths.
  bool deadAfter(int64_t start, int64_t code) {
    for (int64_t p = start; p < n(); p = step(p)) {
      const IcRecord& q = r(p);
      if (q.op != icNopFamily) {
        // Reads are tested before the write: in x = x + 1 the old x is used, so x is not dead
        // there.
        if (q.opnd2 == code || q.opnd3 == code || q.opnd4 == code) return false;
        if (q.opnd1 == code) return true;
        continue;
      }
      switch (q.opnd2) {
        case icsJmp:
        case icsJcc: return false;
        case icsRet: return !readAfterRet(code);
        case icsSysFn:
        case icsSysFnP:
          if (callReads(p, code)) return false;
          if (q.opnd3 == code) return true;
          break;
        default: break;
      }
    }
    return false;
  }

  // ---- constants and known values ----

  void constListBuild() {
    for (int64_t code = kFirstCode; code < static_cast<int64_t>(ops.size()); code++) {
      const Operand& o = ops[static_cast<size_t>(code)];
      if (o.kind != kindImm) continue;
      constList.push_back({code, o.value});
      constOfCode[code] = o.value;
      // emplace leaves an existing entry alone, so the first code of a repeated value stays.
      firstOfValue.emplace(o.value, code);
    }
  }

  // Looks at the values learned in this pass, then at the immediates, so clearing or erasing from
  // knownList loses nothing about an immediate.
  bool knownValue(int64_t code, int64_t* v) {
    auto k = knownList.find(code);
    if (k != knownList.end()) {
      *v = k->second;
      return true;
    }
    auto c = constOfCode.find(code);
    if (c == constOfCode.end()) return false;
    knownList[code] = c->second;
    *v = c->second;
    return true;
  }

  // Returns the code for a value, appending an immediate operand when there is none. The append
  // can move ops, so no reference into it may be held across this call.
  int64_t internConst(int64_t v) {
    auto f = firstOfValue.find(v);
    if (f != firstOfValue.end()) return f->second;
    int64_t code = static_cast<int64_t>(ops.size());
    constList.push_back({code, v});
    constOfCode[code] = v;
    firstOfValue[v] = code;
    Operand o;
    memset(&o, 0, sizeof o);
    o.kind = kindImm;
    o.aux = immNumber;
    o.value = v;
    o.name = nullptr;
    ops.push_back(o);
    return code;
  }

  // Turns the record into a copy of a constant into its present opnd1. A caller whose result lies
  // elsewhere, as foldCall, must set opnd1 first.
  void makeConstCopy(int64_t p, int64_t v) {
    knownList[r(p).opnd1] = v;
    r(p).op = icCpy;
    r(p).opnd2 = internConst(v);
    r(p).opnd3 = 0;
    r(p).opnd4 = 0;
  }

  // ---- fusion of flag tests ----

  int64_t fuseCompares() {
    int64_t count = 0;
    int64_t last = -1;
    for (int64_t p = 0; p < n(); p = step(p)) {
      if (compare(r(p).op)) {
        last = p;
      } else if (r(p).op == icSetCc && last >= 0) {
        int64_t flag = r(p).opnd1;
        int64_t q = nextActive(p + 1);
        if (q == n() || (r(q).op != icCmpEq && r(q).op != icCmpNe) || r(q).opnd2 != flag || !opIsConst(r(q).opnd3, 0) ||
            !deadAfter(q + 1, flag))
          continue;
        if (r(q).op == icCmpEq && r(last).op == icCmpRnz) continue;  // it has no inverse
        // Inverse comparisons are neighbours counted from icCmpEq, so flipping the lowest bit
        // swaps them: offset 2 becomes 3, and 3 becomes 2.
        if (r(q).op == icCmpEq) r(last).op = ((r(last).op - icCmpEq) ^ 1) + icCmpEq;
        clear(p);
        clear(q);
        count++;
      }
    }
    return count;
  }

  // ---- folding ----

  // The identities of one op in their order; true when one applied.
  bool identity(int64_t p) {
    IcRecord& q = r(p);
    struct Row {
      int64_t op;
      int test;  // 0 same code, 1 a const k, 2 b const k
      int64_t k;
      int action;  // 0 zero, 1 copy a, 2 copy b, 3 negate a, 4 negate b
    };
    // The first row that holds wins. The tests look at immediates, not at known variables: with z
    // = 0 and x unknown, x * z matches nothing at first, foldPass then puts the constant in place
    // of z, and the next cycle finds the row that gives 0.
    static const Row rows[] = {
        {icAdd, 2, 0, 1},  {icAdd, 1, 0, 2},  {icSub, 0, 0, 0},  {icSub, 2, 0, 1},  {icSub, 1, 0, 4},
        {icMul, 2, 1, 1},  {icMul, 2, 0, 0},  {icMul, 2, -1, 3}, {icMul, 1, 1, 2},  {icMul, 1, 0, 0},
        {icMul, 1, -1, 4}, {icDiv, 2, 1, 1},  {icDiv, 2, -1, 3}, {icAnd, 2, 0, 0},  {icAnd, 2, -1, 1},
        {icAnd, 1, 0, 0},  {icAnd, 1, -1, 2},
    };
    for (const Row& row : rows) {
      if (row.op != q.op) continue;
      bool holds = row.test == 0   ? q.opnd2 == q.opnd3
                   : row.test == 1 ? opIsConst(q.opnd2, row.k)
                                   : opIsConst(q.opnd3, row.k);
      if (!holds) continue;
      if (row.action == 0) {
        makeConstCopy(p, 0);
        return true;
      }
      int64_t src = row.action == 1 || row.action == 3 ? q.opnd2 : q.opnd3;
      q.op = row.action <= 2 ? icCpy : icNeg;
      q.opnd2 = src;
      q.opnd3 = 0;
      q.opnd4 = 0;
      return true;
    }
    return false;
  }

  static bool arith(int64_t op, int64_t a, int64_t b, int64_t* out) {
    // Unsigned arithmetic wraps on overflow, where the signed form would be undefined.
    uint64_t ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
    switch (op) {
      case icAdd: *out = static_cast<int64_t>(ua + ub); return true;
      case icSub: *out = static_cast<int64_t>(ua - ub); return true;
      case icMul: *out = static_cast<int64_t>(ua * ub); return true;
      case icAnd: *out = a & b; return true;
      // The count is taken modulo 64, so a shift by 65 shifts by 1.
      case icShr: *out = a >> (b & 63); return true;
      default: break;
    }
    if (b == 0 || (a == INT64_MIN && b == -1)) return false;  // left to fault at run time
    *out = op == icDiv ? a / b : a % b;
    return true;
  }

  static bool holds(int64_t op, int64_t a, int64_t b) {
    switch (op) {
      case icCmpEq: return a == b;
      case icCmpNe: return a != b;
      case icCmpLt: return a < b;
      case icCmpGe: return a >= b;
      case icCmpLe: return a <= b;
      default: return a > b;
    }
  }

  int64_t replaceKnown(int64_t* opnd) {
    int64_t v;
    if (*opnd <= 0 || !knownValue(*opnd, &v)) return 0;
    // The code may already be the first one for its value. Returning 0 then matters, as a count
    // for no change would keep optimize cycling.
    int64_t c = internConst(v);
    if (c == *opnd) return 0;
    *opnd = c;
    return 1;
  }

  // Replaces known arguments by constants, and when all are known and the other conditions hold,
  // runs the routine now and keeps its result as a constant.
  int64_t foldCall(int64_t p) {
    int64_t count = 0;
    // Unused places stay 0, as the routine is given four values whatever the argument count.
    int64_t values[kMaxFoldedArgs] = {};
    bool allKnown = true;
    for (int64_t k = 0; k < argCount(p); k++) {
      int64_t v;
      int64_t* a = &args(p)[k];
      if (*a <= 0 || !knownValue(*a, &v)) {
        allKnown = false;
        continue;
      }
      if (k < kMaxFoldedArgs) values[k] = v;
      int64_t c = internConst(v);
      if (c != *a) count++;
      *a = c;
    }
    IcRecord& q = r(p);
    bool callable = isImm(q.opnd4) && ops[static_cast<size_t>(q.opnd4)].aux == immRoutine;
    if (!allKnown || argCount(p) > kMaxFoldedArgs || q.opnd2 != icsSysFnP || q.opnd3 <= 0 || !callable) {
      knownList.erase(q.opnd3);
      return count;
    }
    count++;
    BuiltinFn fn = reinterpret_cast<BuiltinFn>(aSubMsEntry(reinterpret_cast<void*>(ops[static_cast<size_t>(q.opnd4)].value)));
    int64_t result = fn(values[0], values[1], values[2], values[3], 0, 0);
    // The call becomes a one-record copy, so its payload needs a new header. With opnd1 = 3, the
    // record at p + 1 gets 2 and steps to p + 4, where the call itself would have stepped. This
    // must come before opnd1 is overwritten with the result code.
    r(p + 1) = IcRecord{0, q.opnd1 - 1, 0, 0, 0};
    r(p).opnd1 = r(p).opnd3;
    makeConstCopy(p, result);
    return count;
  }

  int64_t foldPass() {
    knownList.clear();
    condState = condOpen;
    int64_t count = 0;
    for (int64_t p = 0; p < n();) {
      int64_t op0 = r(p).op;
      int64_t a, b;
      switch (op0) {
        case icNopFamily:
          switch (r(p).opnd2) {
            case icsDefLb:
            case icsEnt:
            // Control can arrive here from elsewhere, so values learned on the way down no longer
            // hold.
            case icsRet: knownList.clear(); break;
            case icsJcc:
              if (condState == condFalse) r(p) = IcRecord{0, 0, 0, 0, 0};
              if (condState == condTrue) r(p) = IcRecord{0, 0, icsJmp, r(p).opnd3, 0};
              break;
            case icsSysFn:
            case icsSysFnP: count += foldCall(p); break;
            default: break;
          }
          break;
        case icVoid:
        case icArySet:
        case icAryGet: break;
        case icSetCc:
          if (condState == condFalse) makeConstCopy(p, 0);
          if (condState == condTrue) makeConstCopy(p, 1);
          break;
        case icCpy:
          if (knownValue(r(p).opnd2, &a)) {
            knownList[r(p).opnd1] = a;
            int64_t c = internConst(a);
            if (c != r(p).opnd2) count++;
            r(p).opnd2 = c;
          }
          break;
        case icNeg:
          if (knownValue(r(p).opnd2, &a)) makeConstCopy(p, static_cast<int64_t>(0 - static_cast<uint64_t>(a)));
          break;
        case icCmpEq:
        case icCmpNe:
        case icCmpLt:
        case icCmpGe:
        case icCmpLe:
        case icCmpGt:
          condState = condOpen;
          if (knownValue(r(p).opnd2, &a) && knownValue(r(p).opnd3, &b)) {
            condState = holds(op0, a, b) ? condTrue : condFalse;
            // The compare is gone after this, so the icSetCc and icsJcc records that depend on it
            // must be settled through condState in this same pass.
            r(p) = IcRecord{0, 0, 0, 0, 0};
          }
          break;
        case icCmpRnz: condState = condOpen; break;
        case icAdd:
        case icSub:
        case icMul:
        case icDiv:
        case icMod:
        case icAnd:
        case icShr: {
          bool known = knownValue(r(p).opnd2, &a) && knownValue(r(p).opnd3, &b);
          int64_t value;
          if (known) {
            // When arith refuses, the operation stays and only its operands become constants.
            if (arith(op0, a, b, &value)) makeConstCopy(p, value);
          } else {
            identity(p);
          }
          break;
        }
        default: knownList.clear(); break;
      }
      if (r(p).op != op0) count++;
      if (r(p).op == icCpy && r(p).opnd1 == r(p).opnd2) {
        r(p) = IcRecord{0, 0, 0, 0, 0};
        count++;
      }
      if (r(p).op == icNopFamily) {
        p = step(p);
        continue;
      }
      count += replaceKnown(&r(p).opnd2);
      count += replaceKnown(&r(p).opnd3);
      count += replaceKnown(&r(p).opnd4);
      // The result is forgotten only after the operands were replaced. For i = i + n with i known
      // as 5 and n unknown, the record becomes i = 5 + n, and then i is unknown.
      if (r(p).opnd1 != 0 && !(r(p).op == icCpy && isImm(r(p).opnd2))) knownList.erase(r(p).opnd1);
      p++;
    }
    return count;
  }

  // ---- labels and jumps ----

  RefLabel* labelOf(int64_t code) {
    if (code < 0 || code >= static_cast<int64_t>(lbl.size()) || lbl[static_cast<size_t>(code)].def < 0) return nullptr;
    return &lbl[static_cast<size_t>(code)];
  }

  void lblTableBuild() {
    // Sized by ops, so this must run after foldPass, which may have added operands.
    lbl.assign(ops.size(), RefLabel{});
    for (int64_t p = 0; p < n(); p = step(p)) {
      if (ctl(p, icsDefLb) && r(p).opnd3 >= 0 && r(p).opnd3 < static_cast<int64_t>(lbl.size()))
        lbl[static_cast<size_t>(r(p).opnd3)] = RefLabel{p, 0, 0};
    }
  }

  int64_t threadJumps() {
    int64_t count = 0;
    int64_t chain = 0;
    for (int64_t p = 0; p < n(); p = step(p)) {
      if (!jump(p) || !labelOf(r(p).opnd3)) continue;
      int64_t from = r(p).opnd3;
      chain++;
      // Follows the target through inactive records, labels and unconditional jumps; each label
      // passed becomes the new target. For goto A with A: goto B, the jump ends up naming B.
      int64_t q = labelOf(r(p).opnd3)->def;
      while (q < n()) {
        if (r(q).op == icVoid) {
          q++;
        } else if (r(q).op != icNopFamily) {
          break;
        } else if (r(q).opnd2 == icsJmp) {
          RefLabel* next = labelOf(r(q).opnd3);
          if (!next) break;
          q = next->def;
        } else if (r(q).opnd2 == icsDefLb) {
          RefLabel* l = labelOf(r(q).opnd3);
          if (!l || l->chain == chain) break;  // the chain has closed on itself
          l->chain = chain;
          r(p).opnd3 = r(q).opnd3;
          q++;
        } else if (r(q).opnd2 == icsNop) {
          q = step(q);
        } else {
          break;
        }
      }
      if (r(p).opnd3 != from) count++;
    }
    return count;
  }

  // Walks the code reachable from record 0, queueing a label's definition at its first use, so the
  // work ends even with loops. Code reached both by falling in and by a jump is walked twice, so
  // uses tells zero from nonzero but is no exact count.
  void countLabelUses() {
    std::vector<int64_t> stack{0};
    while (!stack.empty()) {
      int64_t p = stack.back();
      stack.pop_back();
      for (; p < n(); p = step(p)) {
        if (jump(p)) {
          RefLabel* l = labelOf(r(p).opnd3);
          if (!l) continue;
          if (l->uses == 0) stack.push_back(l->def);
          l->uses++;
          if (r(p).opnd2 == icsJmp) break;
        } else if (ctl(p, icsRet)) {
          break;
        }
      }
    }
  }

  // Needs the counts of countLabelUses. A label reached only by falling into it goes too, which
  // lets skipUnreachable and dropDeadResults see longer stretches.
  int64_t dropDeadLabels() {
    int64_t count = 0;
    for (int64_t p = 0; p < n(); p = step(p)) {
      if (!ctl(p, icsDefLb)) continue;
      RefLabel* l = labelOf(r(p).opnd3);
      if (!l || l->uses != 0) continue;
      r(p).opnd2 = 0;
      r(p).opnd3 = 0;
      count++;
    }
    return count;
  }

  int64_t skipUnreachable() {
    int64_t count = 0;
    for (int64_t p = 0; p < n(); p = step(p)) {
      if (!ctl(p, icsJmp) || !labelOf(r(p).opnd3)) continue;
      int64_t q = p + 1;
      while (q < n() && !ctl(q, icsDefLb)) q = step(q);
      if (q > n()) q = n();
      if (q - p < 2) continue;
      // With the jump at 10 and the next label at 15, record 11 becomes the header and covers 3
      // records, 12 to 14, so step(11) gives 15.
      int64_t covered = (q - p) - 2;
      IcRecord& c = r(p + 1);
      // Without this test the same cover would count in every cycle and optimize would run to
      // kMaxCycles.
      bool already = c.op == icNopFamily && c.opnd2 == icsNop && c.opnd1 == covered;
      c.op = icNopFamily;
      c.opnd1 = covered;
      c.opnd2 = icsNop;
      if (!already) count++;
    }
    return count;
  }

  int64_t dropJumpToNext() {
    int64_t count = 0;
    int64_t last = -1;
    for (int64_t p = 0; p < n(); p = step(p)) {
      if (compare(r(p).op)) {
        last = p;
        continue;
      }
      if (!jump(p)) continue;
      int64_t next = nextActive(p + 1);
      if (next == n() || !ctl(next, icsDefLb) || r(next).opnd3 != r(p).opnd3) continue;
      bool conditional = r(p).opnd2 == icsJcc;
      clear(p);
      // A conditional jump takes the latest compare with it, and the two count as one change.
      if (conditional && last >= 0) clear(last);
      count++;
    }
    return count;
  }

  // ---- dead results ----

  bool voidBetween(int64_t from, int64_t to, int64_t code) {
    for (int64_t p = from; p < to; p = step(p))
      if (r(p).op == icVoid && r(p).opnd1 == code) return true;
    return false;
  }

  int64_t dropDeadResults() {
    std::vector<int64_t> writers;
    for (int64_t p = 0; p < n(); p = step(p)) {
      if ((r(p).op >= icSetCc && r(p).opnd1 > 0) || (call(p) && r(p).opnd3 > 0)) writers.push_back(p);
    }
    int64_t count = 0;
    // Writers are taken from the last to the first, so a removed reader frees the writers before
    // it in the same pass: with u unread in t = a + 1; u = t * 2, u goes first and then t.
    while (!writers.empty()) {
      int64_t p = writers.back();
      writers.pop_back();
      bool isCall = r(p).op == icNopFamily;
      int64_t* result = isCall ? &r(p).opnd3 : &r(p).opnd1;
      int64_t o = nextActive(step(p));
      // Merges a result with the copy that follows it: t = a * 3; x = t becomes x = a * 3 if t is
      // dead after the copy. The copy stands later, so it has already left writers when it is
      // cleared.
      if (o < n() && r(o).op == icCpy && r(o).opnd2 == *result && deadAfter(o + 1, *result) &&
          !voidBetween(step(p), o, r(o).opnd1)) {
        *result = r(o).opnd1;
        clear(o);
        count++;
      }
      if (!isCall && deadAfter(o, r(p).opnd1)) {
        clear(p);
        count++;
      } else if (ctl(p, icsSysFnP) && deadAfter(o, r(p).opnd3)) {
        // opnd1 stays, so step still passes over the arguments. A dead result of icsSysFn does not
        // remove its call.
        r(p).opnd2 = icsNop;
        count++;
      }
    }
    return count;
  }

  // Fusion runs once, then the passes repeat until a cycle adds nothing. That last idle cycle is
  // included in cycles.
  int64_t optimize(int* cycles) {
    constListBuild();
    int64_t total = fuseCompares();
    int cycle = 0;
    while (cycle < kMaxCycles) {
      cycle++;
      int64_t before = total;
      total += foldPass();
      lblTableBuild();
      total += threadJumps();
      countLabelUses();
      total += dropDeadLabels();
      total += skipUnreachable();
      total += dropJumpToNext();
      total += dropDeadResults();
      if (total == before) break;
    }
    *cycles = cycle;
    return total;
  }
};

}  // namespace

ReferenceResult referenceOptimize(const IcRecord* ic, int64_t records, const Operand* ops, int64_t opCount,
                                  bool kept) {
  Ref ref;
  // The optimizer works on copies, so the caller's records and operands stay as they were; the
  // operands returned may outnumber opCount by the constants added.
  ref.ic.assign(ic, ic + records);
  ref.ops.assign(ops, ops + opCount);
  ref.kept = kept;
  ReferenceResult out;
  out.count = ref.optimize(&out.cycles);
  out.ic = std::move(ref.ic);
  out.ops = std::move(ref.ops);
  return out;
}
