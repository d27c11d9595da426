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

// The interpreter road: the IC dump, or translation to threaded code and a
// run. False when a Ctrl-C abandoned the text before its run.
static bool interpreterRoad(Unit* unit) {
  if (codedump == 1) {
    if (listingSource) frontTokenOffset(unit, 1);  // the source lines beside the records
    icDump(unit);
  } else if (codedump == 0) {
    AEs_threaded_compile(unit);  // the IC, operands -> unit->threaded
    if (interruptRequested) return false;
    aRunThreaded(unit);
  }
  return true;
}

// The x86 road: build the code, then run it (codemodes 2 and 3), dump it or
// list it. False when a Ctrl-C abandoned the text before its run, or when its
// code did not fit.
static bool x864Road(Unit* unit) {
  X864Ctx ctx{};
  int64_t len = AEs_X864_build(unit, &ctx);  // the IC, operands -> machine code at the start of execBuf
  bool built = !interruptRequested && len >= 0;  // code too large is a refused text
  if (built && unit->ic.len > 3 * static_cast<int64_t>(sizeof(IcRecord))) {
    if (codedump == 0 && (codemode == 2 || codemode == 3)) aRunNative(&ctx, len, codemode);
    else if (codedump == 1) AEs_X864_hexDump(&ctx, len);
    else if (codedump == 2) {
      if (listingSource) frontTokenOffset(unit, 1);  // the source lines above their code
      AEs_X864_listing(&ctx);
    }
  }
  AEs_X864_release(&ctx);
  return built;
}

// How many tokens a refused text leaves in the table: those it entered go,
// but for a name that its regVar directive placed in a register, which stays
// in force as every directive before an error does.
static int tokensKept(const TokMark& mark) {
  int keep = mark.count;
  for (TokenCode code : regVarSlot)
    if (code >= keep) keep = code + 1;
  return keep;
}

// The front end, operand table and optimizer; 0, or -1 after an error or a Ctrl-C.
static int compileStages(const char* text, Unit* unit) {
  if (stmtCompile(text, unit) != 0) return -1;  // the text -> token table, codes, IC, labels, regVar slots
  opTableBuild(unit);                           // token table, regVar slots -> operand table, one Operand per code
  if (interruptRequested) return -1;
  icCheck(unit, "front end");
  if (interruptRequested) return -1;
  icOptimize(unit);                             // IC, operands -> IC rewritten in place; constants added to the operands
  if (interruptRequested) return -1;
  icCheck(unit, "optimizer");
  return 0;
}

int AEs_compileToIc(const char* text, Unit* unit) {
  TokMark mark = tokMark();
  int result = compileStages(text, unit);
  // The messages of the text, but for the form that shows a value, whose
  // text has told its own already.
  bool told = result == 0 && unit->placeText;
  if (!interruptRequested && !told && aDiagPrintAll(unit)) result = -1;  // -Werror refuses the text
  if (result == 0) return 0;
  frontRewind(mark, tokensKept(mark));            // a refused or abandoned text leaves the table as it found it
  return -1;
}

int AEs_run_compile(const char* text, Unit* unit) {
  Unit own{};
  Unit* u = unit ? unit : &own;
  interruptRequested = 0;  // a Ctrl-C at the prompt was for the line being typed
  programInterrupted = false;
  lastRunFailed = false;
  bool built = AEs_compileToIc(text, u) == 0;
  if (built && codemode == 0) built = interpreterRoad(u);
  else if (built && codemode >= 1 && codemode <= 3) built = x864Road(u);
  if (!built && interruptRequested) aTellInterrupted();
  if (!unit) unitRelease(&own);
  return built ? 0 : 1;
}
