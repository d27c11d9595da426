// Labels and jumps: jump threading, label use counts, dead labels,
// unreachable code and jumps to the next record.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/base.h"
#include "ic/optimize.h"

IcLabel* lblTable;
int64_t lblTableCount;
ByteBuf ctlList;
int64_t lblDropsNamed;

// ---- the control records ----

// Only the records of ctlList matter to the passes over labels and jumps, so
// they walk that list instead of the whole IC.
static int32_t* ctlEntries() { return reinterpret_cast<int32_t*>(ctlList.data); }
static int64_t ctlCount() { return ctlList.len / static_cast<int64_t>(sizeof(int32_t)); }
static IcRecord* ctlRecord(int64_t i) { return icFirst() + ctlEntries()[i]; }

// ---- labels and jumps ----

// Needs ctlList or nothing; run after the fold pass so that the table covers every code.
void lblTableBuild() {
  lblTableCount = opCount();
  int64_t bytes = lblTableCount * static_cast<int64_t>(sizeof(IcLabel));
  lblTable = static_cast<IcLabel*>(aMalloc(bytes));
  memset(lblTable, 0, static_cast<size_t>(bytes));
  IcRecord* first = icFirst();
  if (!ctlList.data) {
    ByteBuf_init(&ctlList, kListCapacity);
    for (IcRecord* p = first, *end = icEnd(); p < end; p = icStep(p)) {
      if (isCtlListed(p)) icListAppend(&ctlList, static_cast<int32_t>(p - first));
    }
  }
  for (int64_t i = 0, n = ctlCount(); i < n; i++) {
    IcRecord* p = ctlRecord(i);
    if (isControl(p, icsDefLb) && p->opnd3 >= 0 && p->opnd3 < lblTableCount) {
      lblTable[p->opnd3] = IcLabel{p, 0, 0, static_cast<int32_t>(i), false};
    }
  }
}

// The table belongs to one cycle.
void lblTableFree() {
  aFree(lblTable, lblTableCount * static_cast<int64_t>(sizeof(IcLabel)));
  lblTable = nullptr;
  lblTableCount = 0;
  ByteBuf_release(&ctlList);
  ByteBuf_release(&icCovered);
}

// The table entry of a label that has a DefLb, else null: every pass passes
// over jumps to labels without one.
static IcLabel* labelOf(int64_t code) {
  if (code < 0 || code >= lblTableCount || !lblTable[code].def) return nullptr;
  return &lblTable[code];
}

// Needs lblTable. Rewrites the labels of jumps; a chain that comes back to a
// label it passed is an endless loop and keeps the last label reached.
int64_t icThreadJumps() {
  int64_t count = 0;
  int64_t chain = 0;
  IcRecord* end = icEnd();
  for (int64_t i = 0, n = ctlCount(); i < n; i++) {
    IcRecord* p = ctlRecord(i);
    if (!isJump(p) || !labelOf(p->opnd3)) continue;
    int64_t from = p->opnd3;
    chain++;
    IcRecord* q = labelOf(p->opnd3)->def;
    while (q < end) {
      if (q->op == icVoid) {
        q++;
      } else if (q->op != icNopFamily) {
        break;
      } else if (q->opnd2 == icsJmp) {
        IcLabel* next = labelOf(q->opnd3);
        if (!next) break;
        q = next->def;
      } else if (q->opnd2 == icsDefLb) {
        IcLabel* l = labelOf(q->opnd3);
        if (!l || l->chain == chain) break;  // the chain has closed on itself
        l->chain = chain;
        p->opnd3 = q->opnd3;
        q++;
      } else if (q->opnd2 == icsNop) {
        q = icStep(q);
      } else {
        break;
      }
    }
    if (p->opnd3 != from) count++;
  }
  return count;
}

// One walk of icCountLabelUses: where it starts in ctlList, and its first record.
struct UseWalk {
  int32_t at;
  int32_t start;
};

// Needs lblTable. Walks the code reachable from the entry, each record once:
// a walk that falls through onto a label whose code is walked already, or
// queued, stops there. Jumps from unreachable code do not count.
void icCountLabelUses() {
  ByteBuf stack;
  ByteBuf_init(&stack, kStackCapacity);
  UseWalk entry{0, 0};
  ByteBuf_append(&stack, &entry, sizeof entry);
  IcRecord* first = icFirst();
  int64_t n = ctlCount();
  while (stack.len > 0) {
    stack.len -= sizeof(UseWalk);
    UseWalk w;
    memcpy(&w, stack.data + stack.len, sizeof w);
    IcRecord* start = first + w.start;
    for (int64_t i = w.at; i < n; i++) {
      IcRecord* p = ctlRecord(i);
      if (isJump(p)) {
        IcLabel* l = labelOf(p->opnd3);
        if (!l) continue;
        if (!l->walked) {
          UseWalk next{l->at, static_cast<int32_t>(l->def - first)};
          ByteBuf_append(&stack, &next, sizeof next);
        }
        l->walked = true;
        l->uses++;
        if (p->opnd2 == icsJmp) break;
      } else if (isControl(p, icsRet)) {
        break;
      } else if (p != start && isControl(p, icsDefLb)) {
        IcLabel* l = labelOf(p->opnd3);
        if (!l || l->def != p) continue;  // a second DefLb of a label is passed over
        if (l->walked) break;
        l->walked = true;
      }
    }
  }
  ByteBuf_release(&stack);
}

// Needs the use counts of this cycle.
int64_t icDropDeadLabels() {
  int64_t count = 0;
  lblDropsNamed = 0;
  const int32_t* names = reinterpret_cast<const int32_t*>(foldNames.data);
  int64_t named = names ? foldNames.len / static_cast<int64_t>(sizeof(int32_t)) : 0;
  for (int64_t i = 0, n = ctlCount(); i < n; i++) {
    IcRecord* p = ctlRecord(i);
    if (!isControl(p, icsDefLb)) continue;
    IcLabel* l = labelOf(p->opnd3);
    if (!l || l->uses != 0) continue;
    if (p->opnd3 >= named || names[p->opnd3] != 0) lblDropsNamed++;
    p->opnd2 = 0;
    p->opnd3 = 0;
    count++;
  }
  return count;
}

// Nothing after a Jmp runs until the next label; the record after the jump
// becomes a Nop that covers the rest. The covered records leave ctlList.
int64_t icSkipUnreachable() {
  int64_t count = 0;
  int32_t* entries = ctlEntries();
  int64_t n = ctlCount();
  int64_t kept = 0;
  for (int64_t i = 0; i < n;) {
    IcRecord* p = ctlRecord(i);
    entries[kept++] = entries[i];
    int64_t j = i + 1;
    if (!isControl(p, icsJmp) || !labelOf(p->opnd3)) {
      i = j;
      continue;
    }
    while (j < n && !isControl(ctlRecord(j), icsDefLb)) j++;
    IcRecord* q = j < n ? ctlRecord(j) : icEnd();
    i = j;
    if (q - p < 2) continue;
    int64_t covered = (q - p) - 2;
    IcRecord* r = p + 1;
    bool already = r->op == icNopFamily && r->opnd2 == icsNop && r->opnd1 == covered;
    r->op = icNopFamily;
    r->opnd1 = covered;
    r->opnd2 = icsNop;
    if (already) continue;
    count++;
    if (!icCovered.data) ByteBuf_init(&icCovered, kListCapacity);
    icListAppend(&icCovered, static_cast<int32_t>(r + 1 - icFirst()));
    icListAppend(&icCovered, static_cast<int32_t>(q - icFirst()));
  }
  ctlList.len = kept * static_cast<int64_t>(sizeof(int32_t));
  return count;
}

// A conditional jump takes its comparison with it.
int64_t icDropJumpToNext() {
  int64_t count = 0;
  IcRecord* last = nullptr;
  IcRecord* end = icEnd();
  for (int64_t i = 0, n = ctlCount(); i < n; i++) {
    IcRecord* p = ctlRecord(i);
    if (isCompare(p->op)) {
      last = p;
      continue;
    }
    if (!isJump(p)) continue;
    IcRecord* next = icNextActive(p + 1);
    if (next == end || !isControl(next, icsDefLb) || next->opnd3 != p->opnd3) continue;
    bool conditional = p->opnd2 == icsJcc;
    icClear(p);
    if (conditional && last) icClear(last);
    count++;
  }
  return count;
}
