// Register variables of the fast level: the memory variables that no regVar
// placed get the registers regVar could have used, the most used first, where
// a use inside a loop weighs as many uses as the loop's depth calls for, so
// that the variables of the innermost loops win. The prologue saves every such
// register already, and zeroes register variables as it zeroes frame slots.
//
// Needs: the optimized icBuf and its opTable, regVarReg for the codemode.
// Changes: the kind and aux of the chosen variables' opTable entries.
#include <algorithm>
#include <vector>

#include "base/base.h"
#include "x864/x864.h"

// One variable that may get a register, with its weighted uses.
struct RegCandidate {
  int64_t code;    // TokenCode
  int64_t weight;  // sum over its uses of kLoopWeight ^ loop depth
};

constexpr int kLoopWeightBits = 4;  // a use one loop deeper counts 16 times
constexpr int kMaxWeightedDepth = 7;


// Loop depth of every IC record (by position), from its backward jumps: the
// records from a label to a later jump back to it form one loop.
static std::vector<int> loopDepths(std::vector<IcRecord*>* records) {
  int64_t n = opCount();
  std::vector<int64_t> labelAt(static_cast<size_t>(n), -1);
  for (IcRecord* r = icFirst(); r < icEnd(); r = icStep(r)) {
    if (r->op == icNopFamily && r->opnd2 == icsDefLb && r->opnd3 > 0 && r->opnd3 < n)
      labelAt[static_cast<size_t>(r->opnd3)] = static_cast<int64_t>(records->size());
    records->push_back(r);
  }
  std::vector<int> diff(records->size() + 1, 0);
  for (size_t j = 0; j < records->size(); j++) {
    IcRecord* r = (*records)[j];
    if (r->op != icNopFamily || (r->opnd2 != icsJmp && r->opnd2 != icsJcc)) continue;
    if (r->opnd3 <= 0 || r->opnd3 >= n) continue;
    int64_t at = labelAt[static_cast<size_t>(r->opnd3)];
    if (at < 0 || at > static_cast<int64_t>(j)) continue;
    diff[static_cast<size_t>(at)]++;
    diff[j + 1]--;
  }
  std::vector<int> depth(records->size(), 0);
  int d = 0;
  for (size_t j = 0; j < records->size(); j++) depth[j] = d += diff[j];
  return depth;
}

void AEs_X864_allocRegisters() {
  int free[8];
  int nFree = 0;
  for (int i = 0; i < regVarCount; i++)
    if (regVarSlot[i] == 0 || regVarSlot[i] >= tokCount) free[nFree++] = regVarReg[i];
  if (nFree == 0) return;

  std::vector<IcRecord*> records;
  std::vector<int> depth = loopDepths(&records);
  int64_t codes = std::min<int64_t>(tokCount, opCount());
  std::vector<int64_t> weight(static_cast<size_t>(codes), 0);
  auto use = [&](int64_t code, int d) {
    if (code < 4 || code >= codes || opEntry(code)->kind != kindMem) return;
    weight[static_cast<size_t>(code)] += int64_t{1} << (kLoopWeightBits * std::min(d, kMaxWeightedDepth));
  };
  for (size_t j = 0; j < records.size(); j++) {
    IcRecord* r = records[j];
    if (r->op == icVoid) continue;  // a marker, no use
    if (r->op != icNopFamily) {
      use(r->opnd1, depth[j]), use(r->opnd2, depth[j]), use(r->opnd3, depth[j]), use(r->opnd4, depth[j]);
    } else if (r->opnd2 == icsSysFn || r->opnd2 == icsSysFnP) {
      use(r->opnd3, depth[j]);
      for (int64_t k = 0; k < icCallArgCount(r); k++) use(icCallArgs(r)[k], depth[j]);
    }
  }

  std::vector<RegCandidate> cands;
  for (int64_t code = 4; code < codes; code++)
    if (weight[static_cast<size_t>(code)] > 0) cands.push_back({code, weight[static_cast<size_t>(code)]});
  std::stable_sort(cands.begin(), cands.end(),
                   [](const RegCandidate& a, const RegCandidate& b) { return a.weight > b.weight; });
  for (size_t k = 0; k < cands.size() && static_cast<int>(k) < nFree; k++) {
    Operand* o = opEntry(cands[k].code);
    o->kind = kindReg;
    o->aux = static_cast<uint8_t>(free[k]);
  }
}
