// The compile-and-run pipeline: one text, as one unit, through the front end,
// the optimizer and, by codemode and codedump, the interpreter or the x86
// back end; the run itself is the supervisor's (run_guard.cpp).
#include <cstdio>

#include "driver/driver.h"
#include "driver/run.h"
#include "front/front.h"
#include "ic/ic.h"
#include "interp/interp.h"
#include "x864/x864.h"

// The interpreter road: the IC dump, or translation to threaded code and a run.
static void interpreterRoad(Unit* unit) {
  if (codedump == 1) {
    icDump(unit);
  } else if (codedump == 0) {
    ThreadedOp* first = AEs_threaded_compile(unit);  // the IC, operands -> unit->threaded
    aRunThreaded(first);
  }
}

// The x86 road: build the code, then run it (codemodes 2 and 3), dump it or list it.
static void x864Road(Unit* unit) {
  X864Ctx ctx{};
  int64_t len = AEs_X864_build(unit, &ctx);  // the IC, operands -> machine code at the start of execBuf
  if (len >= 0 && unit->ic.len > 3 * static_cast<int64_t>(sizeof(IcRecord))) {
    if (codedump == 0 && (codemode == 2 || codemode == 3)) aRunNative(&ctx, len, codemode);
    else if (codedump == 1) AEs_X864_hexDump(&ctx, len);
    else if (codedump == 2) AEs_X864_listing(&ctx);
  }
  AEs_X864_release(&ctx);
}

int AEs_compileToIc(const char* text, Unit* unit) {
  if (stmtCompile(text, unit) < 0) return -1;  // the text -> token table, codes, IC, labels, regVar slots
  opTableBuild(unit);                          // token table, regVar slots -> operand table, one Operand per code
  icCheck(unit, "front end");
  icOptimize(unit);                            // IC, operands -> IC rewritten in place; constants added to the operands
  icCheck(unit, "optimizer");
  return 0;
}

int AEs_run_compile(const char* text, Unit* unit) {
  Unit own{};
  Unit* u = unit ? unit : &own;
  interruptRequested = 0;  // a Ctrl-C at the prompt was for the line being typed
  programInterrupted = false;
  lastRunFailed = false;
  int result = 1;
  if (AEs_compileToIc(text, u) == 0) {
    if (codemode == 0) interpreterRoad(u);
    else if (codemode >= 1 && codemode <= 3) x864Road(u);
    result = 0;
  }
  if (!unit) unitRelease(&own);
  return result;
}
