// What the plain passes share: lists of the records each pass looks at, made
// by the first fold pass, and marks of the stretches the fold and dead-result
// passes must look at again.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/base.h"
#include "ic/optimize.h"

static void listInit(ByteBuf* list, int64_t bytes) {
  ByteBuf_release(list);
  ByteBuf_init(list, bytes > kListCapacity ? bytes : kListCapacity);
}

// Each list has room for every record: the pages a list never reaches cost nothing.
void plainListsStart(IcOpt* opt) {
  PlainLists& plain = opt->plain;
  int64_t n = icEnd(opt) - icFirst(opt);
  plain.records = n;
  for (ByteBuf* list : {&plain.barriers, &plain.writers, &plain.stops}) listInit(list, (n + 1) * 4);
  listInit(&plain.ctl, (n + 1) * static_cast<int64_t>(sizeof(PlainCtl)));
  listInit(&plain.segCond, n + 1);
  listInit(&plain.emptyEnd, n + 1);
  listInit(&plain.segMarks, n + 1);
  listInit(&plain.onWalk, n + 1);
  plain.onWalk.len = n + 1;
  memset(plain.onWalk.data, 1, static_cast<size_t>(n + 1));
  plain.built = false;
}

void plainListsFinish(IcOpt* opt) {
  PlainLists& plain = opt->plain;
  int64_t stops = plainCount(plain.stops);
  listInit(&plain.stretchMarks, stops + 2);
  plain.stretchMarks.len = stops + 2;
  memset(plain.stretchMarks.data, 1, static_cast<size_t>(stops + 2));
  plain.deadMarks = stops + 2;
  plain.foldMarks = 0;
  for (int64_t i = 0; i < plain.segMarks.len; i++) plain.foldMarks += plain.segMarks.data[i];
  plain.jumpsChanged = plain.coverChanged = plain.chainsChanged = plain.nextChanged = true;
  plain.built = true;
}

void plainListsRelease(IcOpt* opt) {
  PlainLists& plain = opt->plain;
  for (ByteBuf* list : {&plain.barriers, &plain.ctl, &plain.writers, &plain.stops, &plain.onWalk, &plain.segMarks,
                        &plain.stretchMarks, &plain.segCond, &plain.emptyEnd})
    ByteBuf_release(list);
  plain = PlainLists{};
}

int64_t plainLastAtOrBefore(const ByteBuf* list, int64_t y) {
  const int32_t* at = plainAt(*list);
  int64_t n = plainCount(*list);
  return (std::upper_bound(at, at + n, y) - at) - 1;
}

int64_t plainFirstAtOrAfter(const ByteBuf* list, int64_t y) {
  const int32_t* at = plainAt(*list);
  int64_t n = plainCount(*list);
  return std::lower_bound(at, at + n, y) - at;
}

void plainNoteFold(PlainLists* plain, int64_t r) {
  if (!plain->built) return;
  int64_t s = plainLastAtOrBefore(&plain->barriers, r);
  if (s >= 0) plainMarkFold(plain, s);
}

void plainNoteDead(PlainLists* plain, int64_t r) {
  if (plain->built) plainMarkDead(plain, plainFirstAtOrAfter(&plain->stops, r));
}

void plainBarrierGone(PlainLists* plain, int64_t b) {
  if (b <= 0 || !plain->emptyEnd.data[b - 1]) plainMarkFold(plain, b);
}

// Found from the control list: the last entry before r whose record is on the
// walk and active, then the records from it to r.
const IcRecord* plainActiveBefore(IcOpt* opt, int64_t r, int64_t entry, bool* far) {
  constexpr int kEntries = 64, kSteps = 32;
  *far = false;
  const PlainLists* plain = &opt->plain;
  PlainCtl* ctl = plainCtl(plain);
  int64_t i = entry >= 0 ? entry
                         : std::lower_bound(ctl, ctl + plainCtlCount(plain), r,
                                            [](const PlainCtl& e, int64_t y) { return e.at < y; }) - ctl;
  IcRecord* first = icFirst(opt);
  for (int tries = 0; --i >= 0; tries++) {
    if (tries == kEntries) break;
    // The record of a gone entry is inactive; one off the walk is passed over, as the walk does.
    if (ctl[i].kind == ctlGone || !plainOnWalk(plain, ctl[i].at)) continue;
    IcRecord* p = first + ctl[i].at;
    IcRecord* last = p;
    IcRecord* q = icStep(p);
    for (int steps = 0; q < first + r && steps < kSteps; q = icStep(q), steps++) {
      if (!isInactive(q)) last = q;
    }
    if (q != first + r) break;
    return last;
  }
  if (i < 0) return nullptr;  // no DefLb or jump before r
  *far = true;
  return nullptr;
}

// The last live entry before r holds an active record (kinds follow the
// records), so the last active record before r is that entry's or one that
// no entry holds: only a DefLb or a jump there asks for a look at the records
// between.
void plainNoteInactive(IcOpt* opt, int64_t r, int64_t entry) {
  PlainLists& plain = opt->plain;
  if (plain.chainsChanged && plain.nextChanged) return;
  constexpr int kEntries = 64, kSteps = 32;
  PlainCtl* ctl = plainCtl(&plain);
  int64_t i = entry >= 0 ? entry
                         : std::lower_bound(ctl, ctl + plainCtlCount(&plain), r,
                                            [](const PlainCtl& e, int64_t y) { return e.at < y; }) - ctl;
  int tries = 0;
  while (--i >= 0 && (ctl[i].kind == ctlGone || !plainOnWalk(&plain, ctl[i].at))) {
    if (++tries == kEntries) {
      plain.chainsChanged = plain.nextChanged = true;
      return;
    }
  }
  if (i < 0) return;
  bool defLb = ctl[i].kind == icsDefLb, jump = ctl[i].kind == icsJmp || ctl[i].kind == icsJcc;
  if ((!defLb || plain.chainsChanged) && (!jump || plain.nextChanged)) return;
  IcRecord* first = icFirst(opt);
  IcRecord* q = icStep(first + ctl[i].at);
  for (int steps = 0; q < first + r; q = icStep(q), steps++) {
    if (steps == kSteps) break;
    if (!isInactive(q)) return;  // an active record stands between
  }
  if (q != first + r) defLb = jump = true;  // too far to tell
  plain.chainsChanged |= defLb;
  plain.nextChanged |= jump;
}

GapsAnswer plainActiveByGaps(const IcOpt* opt, int64_t e, const IcRecord** record) {
  constexpr int kEntries = 64;
  const PlainLists* plain = &opt->plain;
  PlainCtl* ctl = plainCtl(plain);
  for (int tries = 0; tries < kEntries; tries++) {
    if (ctl[e].gap != gapQuiet) return ctl[e].gap == gapBusy ? gapsBusy : gapsUnknown;
    do {
      e--;
    } while (e >= 0 && !plainOnWalk(plain, ctl[e].at));
    if (e < 0) return gapsNone;
    if (ctl[e].kind != ctlGone) {
      *record = icFirst(opt) + ctl[e].at;
      return gapsRecord;
    }
  }
  return gapsUnknown;
}

int64_t plainCtlNext(IcOpt* opt, int64_t i) {
  const PlainLists* plain = &opt->plain;
  PlainCtl* ctl = plainCtl(plain);
  int64_t n = plainCtlCount(plain);
  int64_t j = i + 1;
  while (j < n && !plainOnWalk(plain, ctl[j].at)) j++;
  if (j < n && ctl[j].gap != gapUnknown) return ctl[j].gap == gapQuiet ? j : -1;
  IcRecord* first = icFirst(opt);
  IcRecord* to = j < n ? first + ctl[j].at : icEnd(opt);
  bool quiet = true;
  for (IcRecord* q = icStep(first + ctl[i].at); q < to && quiet; q = icStep(q)) quiet = isInactive(q);
  if (j < n) ctl[j].gap = quiet ? gapQuiet : gapBusy;
  return quiet ? j : -1;
}
