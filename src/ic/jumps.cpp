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

bool ctlGapActive;

static CtlEntry* ctlEntries() { return reinterpret_cast<CtlEntry*>(ctlList.data); }
static int64_t ctlCount() { return ctlList.len / static_cast<int64_t>(sizeof(CtlEntry)); }

void ctlListStart() {
  ByteBuf_release(&ctlList);
  // A list sized for one entry in four records seldom has to grow.
  int64_t guess = (icEnd() - icFirst()) / 4 * static_cast<int64_t>(sizeof(CtlEntry));
  ByteBuf_init(&ctlList, guess > kListCapacity ? guess : kListCapacity);
  ctlGapActive = false;
}

void ctlListFinish() {
  icListAppend(&ctlList, CtlEntry{static_cast<int32_t>(icEnd() - icFirst()), 0, ctlEnd, !ctlGapActive});
}

static bool isJumpEntry(const CtlEntry& e) { return e.kind == icsJmp || e.kind == icsJcc; }

// ---- labels and jumps ----

// Needs ctlList or nothing; run after the fold pass so that the table covers every code.
void lblTableBuild() {
  lblTableCount = opCount();
  int64_t bytes = lblTableCount * static_cast<int64_t>(sizeof(IcLabel));
  lblTable = static_cast<IcLabel*>(aMalloc(bytes));
  memset(lblTable, 0, static_cast<size_t>(bytes));
  if (!ctlList.data) {
    ctlListStart();
    for (IcRecord* p = icFirst(), *end = icEnd(); p < end; p = icStep(p)) ctlListNote(p);
    ctlListFinish();
  }
  CtlEntry* entries = ctlEntries();
  for (int64_t i = 0, n = ctlCount(); i < n; i++) {
    int32_t code = entries[i].code;
    if (entries[i].kind == icsDefLb && code >= 0 && code < lblTableCount) {
      lblTable[code] = IcLabel{static_cast<int32_t>(i + 1), 0, 0, false};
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
// label it passed is an endless loop and keeps the last label reached. A
// chain goes on from a DefLb or a Nop to the next record only past Voids and
// Nops, and follows a Jmp to its label.
int64_t icThreadJumps() {
  int64_t count = 0;
  int32_t chain = 0;
  CtlEntry* entries = ctlEntries();
  for (int64_t i = 0, n = ctlCount(); i < n; i++) {
    CtlEntry& e = entries[i];
    if (!isJumpEntry(e) || !labelOf(e.code)) continue;
    int32_t target = e.code;
    chain++;
    for (int64_t j = labelOf(e.code)->def - 1;;) {
      const CtlEntry& q = entries[j];
      if (q.kind == icsJmp) {
        IcLabel* next = labelOf(q.code);
        if (!next) break;
        j = next->def - 1;
        continue;
      }
      if (q.kind == icsDefLb) {
        IcLabel* l = labelOf(q.code);
        if (!l || l->chain == chain) break;  // the chain has closed on itself
        l->chain = chain;
        target = q.code;
      } else if (q.kind != ctlCut) {
        break;
      }
      if (!entries[j + 1].gapInactive || entries[j + 1].kind == ctlEnd) break;
      j++;
    }
    if (target == e.code) continue;
    icNamesMove(e.code, target);
    icFirst()[e.at].opnd3 = target;
    e.code = target;
    count++;
  }
  return count;
}

// One walk of icCountLabelUses: where it starts in ctlList, and the entry of its first record, or -1.
struct UseWalk {
  int64_t at;
  int64_t start;
};

// Needs lblTable. Walks the code reachable from the entry, each record once:
// a walk that falls through onto a label whose code is walked already, or
// queued, stops there. Jumps from unreachable code do not count.
void icCountLabelUses() {
  ByteBuf stack;
  ByteBuf_init(&stack, kStackCapacity);
  CtlEntry* entries = ctlEntries();
  UseWalk entry{0, entries[0].at == 0 ? 0 : -1};
  ByteBuf_append(&stack, &entry, sizeof entry);
  while (stack.len > 0) {
    stack.len -= sizeof(UseWalk);
    UseWalk w;
    memcpy(&w, stack.data + stack.len, sizeof w);
    for (int64_t i = w.at; entries[i].kind != ctlEnd; i++) {
      const CtlEntry& e = entries[i];
      if (isJumpEntry(e)) {
        IcLabel* l = labelOf(e.code);
        if (!l) continue;
        if (!l->walked) {
          UseWalk next{l->def - 1, l->def - 1};
          ByteBuf_append(&stack, &next, sizeof next);
        }
        l->walked = true;
        l->uses++;
        if (e.kind == icsJmp) break;
      } else if (e.kind == icsRet) {
        break;
      } else if (i != w.start && e.kind == icsDefLb) {
        IcLabel* l = labelOf(e.code);
        if (!l || l->def - 1 != i) continue;  // a second DefLb of a label is passed over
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
  const int32_t* names = reinterpret_cast<const int32_t*>(icNames.data);
  int64_t named = names ? icNames.len / static_cast<int64_t>(sizeof(int32_t)) : 0;
  CtlEntry* entries = ctlEntries();
  for (int64_t i = 0, n = ctlCount(); i < n; i++) {
    CtlEntry& e = entries[i];
    if (e.kind != icsDefLb) continue;
    IcLabel* l = labelOf(e.code);
    if (!l || l->uses != 0) continue;
    if (e.code >= named || names[e.code] != 0) lblDropsNamed++;
    IcRecord* p = icFirst() + e.at;
    p->opnd2 = 0;
    p->opnd3 = 0;
    e.kind = ctlCut;
    e.code = 0;
    count++;
  }
  return count;
}

// Nothing after a Jmp runs until the next label; the record after the jump
// becomes a Nop that covers the rest. The covered records leave ctlList.
int64_t icSkipUnreachable() {
  int64_t count = 0;
  CtlEntry* entries = ctlEntries();
  int64_t n = ctlCount();
  int64_t kept = 0;
  for (int64_t i = 0; i < n;) {
    entries[kept++] = entries[i];
    const CtlEntry& e = entries[kept - 1];
    int64_t j = i + 1;
    if (e.kind != icsJmp || !labelOf(e.code)) {
      i = j;
      continue;
    }
    while (entries[j].kind != icsDefLb && entries[j].kind != ctlEnd) j++;
    i = j;
    IcRecord* p = icFirst() + e.at;
    IcRecord* q = icFirst() + entries[j].at;
    if (q - p < 2) continue;
    int64_t covered = (q - p) - 2;
    IcRecord* r = p + 1;
    bool already = r->op == icNopFamily && r->opnd2 == icsNop && r->opnd1 == covered;
    if (!already) {
      for (IcRecord* c = r; c < q; c = icStep(c)) icNamesAdd(c, -1);
    }
    r->op = icNopFamily;
    r->opnd1 = covered;
    r->opnd2 = icsNop;
    entries[j].gapInactive = true;
    if (already) continue;
    count++;
    if (!icCovered.data) ByteBuf_init(&icCovered, kListCapacity);
    icListAppend(&icCovered, static_cast<int32_t>(r + 1 - icFirst()));
    icListAppend(&icCovered, entries[j].at);
  }
  ctlList.len = kept * static_cast<int64_t>(sizeof(CtlEntry));
  return count;
}

// A conditional jump takes its comparison with it.
int64_t icDropJumpToNext() {
  int64_t count = 0;
  int64_t last = -1;
  CtlEntry* entries = ctlEntries();
  for (int64_t i = 0, n = ctlCount(); i < n; i++) {
    CtlEntry& e = entries[i];
    if (e.kind == ctlCompare) {
      last = i;
      continue;
    }
    if (!isJumpEntry(e)) continue;
    // The next active record: the first entry after e past Voids and Nops.
    int64_t j = i + 1;
    while (entries[j].gapInactive && entries[j].kind == ctlCut) j++;
    const CtlEntry& next = entries[j];
    if (!next.gapInactive || next.kind != icsDefLb || next.code != e.code) continue;
    if (e.kind == icsJcc && last >= 0) {
      icNamesAdd(icFirst() + entries[last].at, -1);
      icClear(icFirst() + entries[last].at);
      entries[last].kind = ctlCut;
    }
    icNamesAdd(icFirst() + e.at, -1);
    icClear(icFirst() + e.at);
    e.kind = ctlCut;
    e.code = 0;
    count++;
  }
  return count;
}
