// Labels and jumps: jump threading, label use counts, dead labels,
// unreachable code and jumps to the next record.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/base.h"
#include "ic/optimize.h"

// ---- the control records ----

static CtlEntry* ctlEntries(const IcOpt* o) { return reinterpret_cast<CtlEntry*>(o->ctlList.data); }
static int64_t ctlCount(const IcOpt* o) { return o->ctlList.len / static_cast<int64_t>(sizeof(CtlEntry)); }

void ctlListStart(IcOpt* o) {
  ByteBuf_release(&o->ctlList);
  // A list sized for one entry in four records seldom has to grow.
  int64_t guess = icCount(o->unit) / 4 * static_cast<int64_t>(sizeof(CtlEntry));
  ByteBuf_init(&o->ctlList, guess > kListCapacity ? guess : kListCapacity);
  o->ctlGapActive = false;
}

void ctlListFinish(IcOpt* o) {
  icListAppend(&o->ctlList, CtlEntry{static_cast<int32_t>(icCount(o->unit)), 0, ctlEnd, !o->ctlGapActive});
}

static bool isJumpEntry(const CtlEntry& e) { return e.kind == icsJmp || e.kind == icsJcc; }

// ---- labels and jumps ----

// Needs ctlList or nothing; run after the fold pass so that the table covers every code.
void lblTableBuild(IcOpt* o) {
  o->lblTableCount = opCount(o->unit);
  int64_t bytes = o->lblTableCount * static_cast<int64_t>(sizeof(IcLabel));
  o->lblTable = static_cast<IcLabel*>(aMalloc(bytes));
  memset(o->lblTable, 0, static_cast<size_t>(bytes));
  if (!o->ctlList.data) {
    ctlListStart(o);
    for (IcRecord* p = icFirst(o->unit), *end = icEnd(o->unit); p < end; p = icStep(p)) ctlListNote(o, p);
    ctlListFinish(o);
  }
  CtlEntry* entries = ctlEntries(o);
  for (int64_t i = 0, n = ctlCount(o); i < n; i++) {
    int32_t code = entries[i].code;
    if (entries[i].kind == icsDefLb && code >= 0 && code < o->lblTableCount) {
      o->lblTable[code] = IcLabel{static_cast<int32_t>(i + 1), 0, 0, false};
    }
  }
}

// The table belongs to one cycle.
void lblTableFree(IcOpt* o) {
  aFree(o->lblTable, o->lblTableCount * static_cast<int64_t>(sizeof(IcLabel)));
  o->lblTable = nullptr;
  o->lblTableCount = 0;
  ByteBuf_release(&o->ctlList);
  ByteBuf_release(&o->covered);
}

// The table entry of a label that has a DefLb, else null: every pass passes
// over jumps to labels without one.
static IcLabel* labelOf(const IcOpt* o, int64_t code) {
  if (code < 0 || code >= o->lblTableCount || !o->lblTable[code].def) return nullptr;
  return &o->lblTable[code];
}

// Needs lblTable. Rewrites the labels of jumps; a chain that comes back to a
// label it passed is an endless loop and keeps the last label reached. A
// chain goes on from a DefLb or a Nop to the next record only past Voids and
// Nops, and follows a Jmp to its label.
int64_t icThreadJumps(IcOpt* o) {
  int64_t count = 0;
  int32_t chain = 0;
  CtlEntry* entries = ctlEntries(o);
  for (int64_t i = 0, n = ctlCount(o); i < n; i++) {
    CtlEntry& e = entries[i];
    if (!isJumpEntry(e) || !labelOf(o, e.code)) continue;
    int32_t target = e.code;
    chain++;
    for (int64_t j = labelOf(o, e.code)->def - 1;;) {
      const CtlEntry& q = entries[j];
      if (q.kind == icsJmp) {
        IcLabel* next = labelOf(o, q.code);
        if (!next) break;
        j = next->def - 1;
        continue;
      }
      if (q.kind == icsDefLb) {
        IcLabel* l = labelOf(o, q.code);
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
    icNamesMove(o, e.code, target);
    icFirst(o->unit)[e.at].opnd3 = target;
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
void icCountLabelUses(IcOpt* o) {
  ByteBuf stack;
  ByteBuf_init(&stack, kStackCapacity);
  CtlEntry* entries = ctlEntries(o);
  UseWalk entry{0, entries[0].at == 0 ? 0 : -1};
  ByteBuf_append(&stack, &entry, sizeof entry);
  while (stack.len > 0) {
    stack.len -= sizeof(UseWalk);
    UseWalk w;
    memcpy(&w, stack.data + stack.len, sizeof w);
    for (int64_t i = w.at; entries[i].kind != ctlEnd; i++) {
      const CtlEntry& e = entries[i];
      if (isJumpEntry(e)) {
        IcLabel* l = labelOf(o, e.code);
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
        IcLabel* l = labelOf(o, e.code);
        if (!l || l->def - 1 != i) continue;  // a second DefLb of a label is passed over
        if (l->walked) break;
        l->walked = true;
      }
    }
  }
  ByteBuf_release(&stack);
}

// Needs the use counts of this cycle.
int64_t icDropDeadLabels(IcOpt* o) {
  int64_t count = 0;
  o->lblDropsNamed = 0;
  const int32_t* names = reinterpret_cast<const int32_t*>(o->names.data);
  int64_t named = names ? o->names.len / static_cast<int64_t>(sizeof(int32_t)) : 0;
  CtlEntry* entries = ctlEntries(o);
  for (int64_t i = 0, n = ctlCount(o); i < n; i++) {
    CtlEntry& e = entries[i];
    if (e.kind != icsDefLb) continue;
    IcLabel* l = labelOf(o, e.code);
    if (!l || l->uses != 0) continue;
    if (e.code >= named || names[e.code] != 0) o->lblDropsNamed++;
    IcRecord* p = icFirst(o->unit) + e.at;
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
int64_t icSkipUnreachable(IcOpt* o) {
  int64_t count = 0;
  CtlEntry* entries = ctlEntries(o);
  int64_t n = ctlCount(o);
  int64_t kept = 0;
  for (int64_t i = 0; i < n;) {
    entries[kept++] = entries[i];
    const CtlEntry& e = entries[kept - 1];
    int64_t j = i + 1;
    if (e.kind != icsJmp || !labelOf(o, e.code)) {
      i = j;
      continue;
    }
    while (entries[j].kind != icsDefLb && entries[j].kind != ctlEnd) j++;
    i = j;
    IcRecord* p = icFirst(o->unit) + e.at;
    IcRecord* q = icFirst(o->unit) + entries[j].at;
    if (q - p < 2) continue;
    int64_t covered = (q - p) - 2;
    IcRecord* r = p + 1;
    bool already = r->op == icNopFamily && r->opnd2 == icsNop && r->opnd1 == covered;
    if (!already) {
      for (IcRecord* c = r; c < q; c = icStep(c)) icNamesAdd(o, c, -1);
    }
    r->op = icNopFamily;
    r->opnd1 = covered;
    r->opnd2 = icsNop;
    entries[j].gapInactive = true;
    if (already) continue;
    count++;
    if (!o->covered.data) ByteBuf_init(&o->covered, kListCapacity);
    icListAppend(&o->covered, static_cast<int32_t>(r + 1 - icFirst(o->unit)));
    icListAppend(&o->covered, entries[j].at);
  }
  o->ctlList.len = kept * static_cast<int64_t>(sizeof(CtlEntry));
  return count;
}

// A conditional jump takes its comparison with it.
int64_t icDropJumpToNext(IcOpt* o) {
  int64_t count = 0;
  int64_t last = -1;
  CtlEntry* entries = ctlEntries(o);
  for (int64_t i = 0, n = ctlCount(o); i < n; i++) {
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
      icNamesAdd(o, icFirst(o->unit) + entries[last].at, -1);
      icClear(icFirst(o->unit) + entries[last].at);
      entries[last].kind = ctlCut;
    }
    icNamesAdd(o, icFirst(o->unit) + e.at, -1);
    icClear(icFirst(o->unit) + e.at);
    e.kind = ctlCut;
    e.code = 0;
    count++;
  }
  return count;
}
