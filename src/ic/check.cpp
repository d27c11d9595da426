// The IC checker: the shape rules every pass relies on, verified between the
// stages of the pipeline in checking builds, so that a pass that breaks the IC
// is named at once instead of showing up later as wrong code.
#include <cstring>
#include <initializer_list>

#include "base/base.h"
#include "ic/ic.h"

#ifdef SNAPC_IC_CHECK

[[noreturn]] static void broken(const char* stage, const IcRecord* r, const char* what, int64_t value) {
  aInternalError("icCheck: internal error #0 : after the %s, record %lld: %s (%lld)", stage,
                 static_cast<long long>(r - icFirst()), what, static_cast<long long>(value));
}

static bool isCodeOf(int64_t code) { return code >= 0 && code < opCount(); }

// Per code, 1 when a DefLb of the walk defines it: made once per check, so
// that checking a long text stays linear.
static uint8_t* definedMarks(int64_t codes) {
  uint8_t* marks = static_cast<uint8_t*>(aMalloc(codes > 0 ? codes : 1));
  memset(marks, 0, static_cast<size_t>(codes));
  for (IcRecord* r = icFirst(); r < icEnd(); r = icStep(r))
    if (r->op == icNopFamily && r->opnd2 == icsDefLb && r->opnd3 >= 0 && r->opnd3 < codes) marks[r->opnd3] = 1;
  return marks;
}

static void checkCall(const char* stage, IcRecord* r) {
  int64_t n = icCallArgCount(r);
  if (n < 0 || n > kIcMaxCallArgs) broken(stage, r, "call argument count", n);
  if (r->opnd1 != icCallExtensions(n)) broken(stage, r, "call group length", r->opnd1);
  bool routine = isCodeOf(r->opnd4) && opEntry(r->opnd4)->kind == kindImm && opEntry(r->opnd4)->aux == immRoutine;
  if (!routine) broken(stage, r, "call of no built-in", r->opnd4);
  if (!isCodeOf(r->opnd3)) broken(stage, r, "call result code", r->opnd3);
  for (int64_t i = 0; i < n; i++)
    if (!isCodeOf(icCallArgs(r)[i])) broken(stage, r, "call argument code", icCallArgs(r)[i]);
}

void icCheck(const char* stage) {
  IcRecord* end = icEnd();
  int64_t codes = opCount();
  uint8_t* defined = definedMarks(codes);
  for (IcRecord* r = icFirst(); r < end && !interruptRequested; r = icStep(r)) {  // a Ctrl-C abandons the text
    if (r->op != icNopFamily) {
      if (r->op < icVoid || r->op > icM64Shr || r->op == 15) broken(stage, r, "op", r->op);
      for (int64_t w : {r->opnd1, r->opnd2, r->opnd3, r->opnd4})
        if (!isCodeOf(w)) broken(stage, r, "operand code", w);
      continue;
    }
    if (r->opnd1 < 0 || r->opnd1 > end - r - 1) broken(stage, r, "Nop skip count", r->opnd1);
    switch (r->opnd2) {
      case icsNop: break;  // a cut-out record: its other words are history
      case icsEnt: case icsRet: break;
      case icsDefLb:
        if (!isCodeOf(r->opnd3)) broken(stage, r, "label code", r->opnd3);
        break;
      case icsJmp: case icsJcc:
        if (!isCodeOf(r->opnd3) || !defined[r->opnd3]) broken(stage, r, "jump to an undefined label", r->opnd3);
        break;
      case icsSysFn: case icsSysFnP: checkCall(stage, r); break;
      default: broken(stage, r, "sub-op", r->opnd2);
    }
  }
  aFree(defined, codes > 0 ? codes : 1);
}

#else

void icCheck(const char*) {}

#endif
