// The IC checker: the shape rules every pass relies on, verified between the
// stages of the pipeline in checking builds, so that a pass that breaks the IC
// is named at once instead of showing up later as wrong code.
#include <cstring>
#include <initializer_list>

#include "base/base.h"
#include "ir/ir.h"

#ifdef SNAPC_IC_CHECK

// What a check reports a fault with.
struct Checked {
  Unit* unit;
  const char* stage;
};

[[noreturn]] static void broken(const Checked* c, const IcRecord* r, const char* what, int64_t value) {
  aInternalError("icCheck: internal error #0 : after the %s, record %lld: %s (%lld)", c->stage,
                 static_cast<long long>(r - icFirst(c->unit)), what, static_cast<long long>(value));
}

static bool isCodeOf(const Checked* c, int64_t code) { return code >= 0 && code < opCount(c->unit); }

// Per code, 1 when a DefLb of the walk defines it: made once per check, so
// that checking a long text stays linear.
static uint8_t* definedMarks(Unit* unit, int64_t codes) {
  uint8_t* marks = static_cast<uint8_t*>(aMalloc(codes > 0 ? codes : 1));
  memset(marks, 0, static_cast<size_t>(codes));
  for (IcRecord* r = icFirst(unit); r < icEnd(unit); r = icStep(r))
    if (r->op == icNopFamily && r->opnd2 == icsDefLb && r->opnd3 >= 0 && r->opnd3 < codes) marks[r->opnd3] = 1;
  return marks;
}

static void checkCall(const Checked* c, IcRecord* r) {
  int64_t n = icCallArgCount(r);
  if (n < 0 || n > kIcMaxCallArgs) broken(c, r, "call argument count", n);
  if (r->opnd1 != icCallExtensions(n)) broken(c, r, "call group length", r->opnd1);
  bool routine = isCodeOf(c, r->opnd4) && opEntry(c->unit, r->opnd4)->kind == kindImm && opEntry(c->unit, r->opnd4)->aux == immRoutine;
  if (!routine) broken(c, r, "call of no built-in", r->opnd4);
  if (!isCodeOf(c, r->opnd3)) broken(c, r, "call result code", r->opnd3);
  for (int64_t i = 0; i < n; i++)
    if (!isCodeOf(c, icCallArgs(r)[i])) broken(c, r, "call argument code", icCallArgs(r)[i]);
}

void icCheck(Unit* unit, const char* stage) {
  Checked check{unit, stage};
  const Checked* c = &check;
  IcRecord* end = icEnd(unit);
  int64_t codes = opCount(unit);
  uint8_t* defined = definedMarks(unit, codes);
  for (IcRecord* r = icFirst(unit); r < end && !interruptRequested; r = icStep(r)) {  // a Ctrl-C abandons the text
    if (r->op != icNopFamily) {
      if (!icIsOp(r->op)) broken(c, r, "op", r->op);
      for (int64_t w : {r->opnd1, r->opnd2, r->opnd3, r->opnd4})
        if (!isCodeOf(c, w)) broken(c, r, "operand code", w);
      continue;
    }
    if (r->opnd1 < 0 || r->opnd1 > end - r - 1) broken(c, r, "Nop skip count", r->opnd1);
    switch (r->opnd2) {
      case icsNop: break;  // a cut-out record: its other words are history
      case icsEnt: case icsRet: break;
      case icsDefLb:
        if (!isCodeOf(c, r->opnd3)) broken(c, r, "label code", r->opnd3);
        break;
      case icsJmp: case icsJcc:
        if (!isCodeOf(c, r->opnd3) || !defined[r->opnd3]) broken(c, r, "jump to an undefined label", r->opnd3);
        break;
      case icsSysFn: case icsSysFnP: checkCall(c, r); break;
      default: broken(c, r, "sub-op", r->opnd2);
    }
  }
  aFree(defined, codes > 0 ? codes : 1);
}

#else

void icCheck(Unit*, const char*) {}

#endif
