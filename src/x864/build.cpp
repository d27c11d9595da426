// The back end's passes in order, each given the context of one text: what it
// needs -> what it changes. Also the places a running program stops at.
#include "base/base.h"
#include "platform/platform.h"
#include "x864/passes.h"

// execBuf's first 2 MiB is left to small pages, which a small text's code
// faults in cheaply. Code past about 512 KiB (at three bytes a record at the
// least) is cheaper in one large page: asked for before sizing lays it out.
static void codePagesFor(X864Ctx* ctx) {
  constexpr int64_t kFirstPart = int64_t{2} << 20;
  constexpr int64_t kLargeCodeRecords = (int64_t{512} << 10) / 3;
  if (xCount(ctx) >= kLargeCodeRecords && execBufSize >= kFirstPart) platPreferLargePages(execBuf, kFirstPart);
}

// The byte offset in execBuf where each IC record's code begins, from the
// records' lengths, which are final once the code is emitted.
static void codePlaces(X864Ctx* ctx) {
  std::vector<CodePlace>& out = ctx->unit->codePlaces;
  out.clear();
  out.reserve(ctx->icRecords.size());
  const X864Inst* x = xFirst(ctx);
  int64_t count = xCount(ctx);
  int64_t index = 0, offset = 0;
  for (const CodePlace& p : ctx->icRecords) {
    for (; index < p.at && index < count; index++) offset += x[index].maxLen;
    if (!out.empty() && out.back().at == offset) out.back().icIndex = p.icIndex;
    else out.push_back(CodePlace{offset, p.icIndex});
  }
}

// A Ctrl-C stops the build between two steps.
int64_t AEs_X864_build(Unit* unit, X864Ctx* ctx) {
  ctx->unit = unit;
  if (optmode & 2) AEs_X864_optimizeLoops(ctx);   // fast level: IC -> invariants moved before loops, products of steps kept as sums
  if (optmode & 2) AEs_X864_allocRegisters(ctx);  // fast level: memory variables -> the free regVar registers
  if (interruptRequested) return -1;
  bool selected = AEs_X864_compile(ctx);  // optimized IC, operands -> ctx->insts from the templates, counted in useCount; labels' operand values
  if (!selected || interruptRequested) return -1;
  AEs_X864_peephole(ctx);     // ctx->insts -> redundant loads and stores deleted, useCount kept
  if (interruptRequested) return -1;
  AEs_X864_assignFrame(ctx);  // useCount -> frame slots in the operands, prologue and epilogue filled in
  if (interruptRequested) return -1;
  codePagesFor(ctx);
  AEs_X864_sizeLoop(ctx);     // ctx->insts -> slot operands filled in; every record's length bounds narrowed to a fixed point; when it fits, the code but the branches laid out in execBuf
  if (interruptRequested) return -1;
  int64_t len = AEs_X864_emit(ctx);     // sized records, the layout -> bytes in execBuf, ctx->fixups; -1 when they do not fit
  if (len >= 0) AEs_X864_putBin1(ctx);  // ctx->fixups -> branch displacements patched in execBuf
  if (len >= 0) codePlaces(ctx);        // the records' final lengths -> the unit's codePlaces
  return len;
}

void AEs_X864_release(X864Ctx* ctx) {
  ByteBuf_release(&ctx->insts);
  if (ctx->loopExtras.data) ByteBuf_release(&ctx->loopExtras);
  ByteBuf_release(&ctx->useCounts);
  ctx->useCount = nullptr;
}

// Address of record index in the emitted code of len bytes (lengths are final
// after emission). The body starts near the first record and the way out lies
// near the last, so each is counted from its own end of the code.
static uintptr_t placeOf(X864Ctx* ctx, int64_t index, int64_t len) {
  const X864Inst* x = xFirst(ctx);
  int64_t count = xCount(ctx);
  if (index > count / 2) {
    uintptr_t at = reinterpret_cast<uintptr_t>(execBuf) + static_cast<uintptr_t>(len);
    for (int64_t i = index; i < count; i++) at -= x[i].maxLen;
    return at;
  }
  uintptr_t at = reinterpret_cast<uintptr_t>(execBuf);
  for (int64_t i = 0; i < index && i < count; i++) at += x[i].maxLen;
  return at;
}

bool AEs_X864_places(X864Ctx* ctx, int64_t len, X864Places* places) {
  if (ctx->target == 0 || ctx->prologueIndex < 0 || ctx->bodyIndex < 0) return false;  // only aMain's own frame is known
  places->start = reinterpret_cast<uintptr_t>(execBuf);
  places->end = places->start + static_cast<uintptr_t>(len);
  places->body = placeOf(ctx, ctx->bodyIndex, len);
  places->exit = ctx->exitIndex >= 0 ? placeOf(ctx, ctx->exitIndex, len) : places->end;
  places->frame = xFirst(ctx)[ctx->prologueIndex].disp;
  return true;
}
