// Sizing and emission: the sizing loop settles every record's length and the
// short and long forms of the conditional jumps, laying out the code in
// execBuf as it goes; emission writes the final code there, and the fix-up
// pass patches the branch displacements.
#include <cstdio>
#include <cstring>

#include "base/base.h"
#include "x864/passes.h"

// Measures one record that is no conditional jump: its one length.
static void measure(X864Ctx* ctx, X864Inst* x, uint8_t* scratch, ByteBuf* fixups) {
  fixups->len = 0;
  x->minLen = x->maxLen = static_cast<uint8_t>(AEs_X864_putOne(ctx, x, scratch, ctx->target != 0, 1, fixups, xFirst(ctx)) - scratch);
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
    return AEs_X864_branchBounds(ctx, x, x->imm, x->immKind, first, forward, lo, hi);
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
  if (j->op == xAlign) return;  // its padding is known only where emission puts it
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
    j->minLen = known ? kJccLength[AEs_X864_classOfBounds(0, forward, lo, hi)]
                      : static_cast<uint8_t>(AEs_X864_putJcc(ctx, x, scratch, 2, fixups, from) - scratch);
    x->minLen = j->minLen;  // stored, never read here: the record is seldom in the cache
    // A backward sum counts the jump itself, whose lower bound just changed.
    if (known && !forward && j->minLen != oldMin) openBounds(ctx, lists, k, first, &forward, &lo, &hi);
    fixups->len = 0;
    j->maxLen = known ? kJccLength[AEs_X864_classOfBounds(1, forward, lo, hi)]
                      : static_cast<uint8_t>(AEs_X864_putJcc(ctx, x, scratch, 2, fixups, from) - scratch);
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
// longest form, else the one length it was measured to (an alignment not
// settled yet: its most padding).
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
      AEs_X864_fillFrameOperand(ctx, x, frameCodes);
    if (maxLen != 0 && op != xJcc && op != xAlign) {
      if (staging) {
        fixups.len = 0;
        uint8_t* at = execBuf + stagePos;
        minLen = maxLen = static_cast<uint8_t>(AEs_X864_putOne(ctx, x, at, is64, 1, &fixups, first) - at);
        x->minLen = x->maxLen = minLen;
      } else {
        measure(ctx, x, scratch, &fixups);
        minLen = maxLen = x->maxLen;
      }
    }
    if (staging) {
      if (op == xLabel || op == xJcc || op == xCallJmp || (op == xAlign && minLen < maxLen)) {
        StagedMark mark{x - first, stagePos, op};
        ByteBuf_append(&ctx->staged, &mark, sizeof mark);
      }
      if (op != xJcc && op != xAlign && minLen < maxLen) staging = false;  // a length still open: no room known for it
      stagePos += stagedLength(op, maxLen);
    }
    if (op == xLabel) {
      LabelMark mark{x - first, before};
      ByteBuf_append(&labelBuf, &mark, sizeof mark);
    }
    if (minLen < maxLen) {
      // A jump's label is looked up here, while the record is at hand; -1: none of ctx.
      const Operand* label = op == xJcc ? AEs_X864_labelOf(ctx, x->imm, x->immKind) : nullptr;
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
    int64_t n = x->maxLen == 0 ? 0 : AEs_X864_putOne(ctx, x, execBuf + pos, is64, kPassEmit, &ctx->fixups, first) - (execBuf + pos);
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
    } else if (x->op == xAlign) {
      n = AEs_X864_loopPad(ctx, x, pos - execBuf);
      if (!tooLarge && n <= limit - pos) AEs_X864_putNops(pos, n);
      else tooLarge = true;
    } else if (!tooLarge && limit - pos >= kX864LongestEncoding) {
      n = AEs_X864_putOne(ctx, x, pos, is64, kPassEmit, &ctx->fixups, first) - pos;
    } else {
      if (!spare.data) ByteBuf_init(&spare, 256);
      spare.len = 0;
      n = AEs_X864_putOne(ctx, x, scratch, is64, kPassEmit, &spare, first) - scratch;
      if (!tooLarge && n <= limit - pos) {
        AEs_X864_putOne(ctx, x, pos, is64, kPassEmit, &ctx->fixups, first);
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
    uint8_t* field = reinterpret_cast<uint8_t*>(f.place);
    if (f.kind == 0) AEs_X864_put8aft(field, d, 0);
    else AEs_X864_put32aft(field, d, 0);
  }
  ByteBuf_release(&ctx->anchors);
  ctx->anchors.len = 0;
  ByteBuf_release(&ctx->fixups);
}
