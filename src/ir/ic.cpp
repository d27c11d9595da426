// IC records, the labels a text defines, the operand table with register
// variables, and the IC dump.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/base.h"
#include "ir/ir.h"
#include "platform/platform.h"
#include "runtime/runtime.h"

TokenCode regVarSlot[8];
// The table every unit's lblDefined points to, reserved once at the token
// table's limit; each text clears only the codes the last one could mark.
static uint8_t* lblDefinedTable;
static int64_t lblDefinedEnd;  // codes at or past it are not marked

// Register-variable candidates per codemode, in slot order; 0 ends a list.
static constexpr int kRegVarLists[4][8] = {
    {0, 0, 0, 0, 0, 0, 0, 0},       // codemode 0: none
    {3, 6, 7, 5, 0, 0, 0, 0},       // codemode 1: EBX ESI EDI EBP
    {3, 6, 7, 5, 12, 13, 14, 15},   // codemode 2: RBX RSI RDI RBP R12-R15
    {3, 5, 12, 13, 14, 15, 0, 0},   // codemode 3: RBX RBP R12-R15
};
constexpr int kRegFramePointer = 5;

// Names of the ops and of the Nop family's sub-ops, as the dump shows them;
// an op number no op has has an empty name.
#define SNAPC_IC_OP_NAME(name, number, ...) {number, #name},
static constexpr auto kOpNames = icOpFacts<const char*>({SNAPC_IC_OPS(SNAPC_IC_OP_NAME)}, "");
#undef SNAPC_IC_OP_NAME
#define SNAPC_IC_SUBOP_NAME(name, number, meaning) #name,
static constexpr const char* kSubOpNames[kIcSubOpLimit] = {SNAPC_IC_SUBOPS(SNAPC_IC_SUBOP_NAME)};
#undef SNAPC_IC_SUBOP_NAME

void icChecksForget(IcChecksPassed* c, const IcRecord* r) {
  if (r->op == icNopFamily) {
    if (r->opnd2 == icsDefLb || r->opnd2 == icsSysFn || r->opnd2 == icsSysFnP || r->opnd2 == icsEnt) c->passed.clear();
    return;
  }
  if (r->opnd1 == 0) return;
  std::erase_if(c->passed, [&](const std::array<int64_t, 2>& p) { return p[0] == r->opnd1 || p[1] == r->opnd1; });
}

bool icCheckRepeats(IcChecksPassed* c, const IcRecord* r) {
  for (const std::array<int64_t, 2>& p : c->passed)
    if (p[0] == r->opnd2 && p[1] == r->opnd3) return true;
  c->passed.push_back({r->opnd2, r->opnd3});
  return false;
}

void unitRelease(Unit* unit) {
  ByteBuf_release(&unit->ic);
  ByteBuf_release(&unit->operands);
  unit->threaded = ByteBuf{};
  unit->diags.clear();
  unit->places.clear();
  unit->tokenOffsets.clear();
  unit->codePlaces.clear();
}

int64_t unitIcAt(const Unit* unit, int64_t at) {
  const std::vector<CodePlace>& p = unit->codePlaces;
  size_t lo = 0, hi = p.size();  // the last entry at or before `at`
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (p[mid].at <= at) lo = mid + 1;
    else hi = mid;
  }
  return lo == 0 ? -1 : p[lo - 1].icIndex;
}

int unitPlaceOf(const Unit* unit, int64_t icIndex) {
  const std::vector<StmtPlace>& p = unit->places;
  size_t lo = 0, hi = p.size();  // the last entry at or before icIndex
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (p[mid].icIndex <= icIndex) lo = mid + 1;
    else hi = mid;
  }
  return lo == 0 ? 0 : p[lo - 1].pos;
}

IcRecord* icAppend(Unit* unit, int n) {
  ByteBuf* ic = &unit->ic;
  int64_t bytes = n * static_cast<int64_t>(sizeof(IcRecord));
  ByteBuf_reserve(ic, ic->len + bytes);
  if (!ic->data || ic->cap < ic->len + bytes) aInternalError("icAppend: internal error #0 : no IC buffer");
  IcRecord* r = reinterpret_cast<IcRecord*>(ic->data + ic->len);
  memset(r, 0, static_cast<size_t>(bytes));
  ic->len += bytes;
  return r;
}

void icEmit2(Unit* unit, int64_t op, int64_t x, int64_t y) { icEmit3(unit, op, x, y, 0); }

void icEmit3(Unit* unit, int64_t op, int64_t x, int64_t y, int64_t z) {
  IcRecord* r = icAppend(unit, 1);
  r->op = op;
  r->opnd1 = x;
  r->opnd2 = y;
  r->opnd3 = z;
}

void lblResetDefined(Unit* unit) {
  if (!lblDefinedTable) lblDefinedTable = platTableAlloc(kTokMax);
  if (!lblDefinedTable) aFatalError("lblResetDefined: cannot reserve the %d-entry label table", kTokMax);
  int64_t end = tokCount > lblDefinedEnd ? tokCount : lblDefinedEnd;
  memset(lblDefinedTable, 0, static_cast<size_t>(end));
  lblDefinedEnd = 0;
  unit->lblDefined = lblDefinedTable;
}

void icDefLabel(Unit* unit, TokenCode label) {
  if (!unit->lblDefined) lblResetDefined(unit);
  icEmit3(unit, icNopFamily, 0, icsDefLb, label);
  unit->lblDefined[label] = 1;
  if (label >= lblDefinedEnd) lblDefinedEnd = label + 1;
}

void opTableBuild(Unit* unit) {
  if (!unit->lblDefined) lblResetDefined(unit);
  const uint8_t* lblDefined = unit->lblDefined;
  ByteBuf* table = &unit->operands;
  int64_t bytes = tokCount * static_cast<int64_t>(sizeof(Operand));
  ByteBuf_reserve(table, bytes);
  table->len = bytes;
  memset(table->data, 0, static_cast<size_t>(bytes));
  // Code 0 stands for an empty optional argument: it passes the constant 0. The
  // other words before the identifiers (".", the wildcards) can only stand in a
  // faulty text; they are the constant 0 too, never a variable without a cell.
  for (TokenCode code = 0; code < 4; code++) *opEntry(unit, code) = Operand{kindImm, immNumber, 0, 0, nullptr};
  void* const* entries = aSubEntries(codemode);
  for (TokenCode code = 4; code < tokCount; code++) {
    Operand* o = opEntry(unit, code);
    o->name = tokText[code];
    o->nameLen = tokLen[code];
    if (code >= kTokSubFirst && code < kTokSubEnd) {
      o->kind = kindImm;
      o->aux = immRoutine;
      o->value = reinterpret_cast<int64_t>(entries[code - kTokSubFirst]);
    } else if (tokIsConst(code)) {
      o->kind = kindImm;
      o->aux = immNumber;
      o->value = tokValue[code];
    } else if (lblDefined[code]) {
      o->kind = kindImm;
      o->aux = immLabel;
      o->value = reinterpret_cast<int64_t>(&tokValue[code]);
    } else {
      o->kind = kindMem;
      o->aux = kAuxAbsolute;
      o->value = reinterpret_cast<int64_t>(&tokValue[code]);
    }
  }
  if (codemode > 0) regVarSetup(unit, codemode, optmode & 1);
  // Only a variable in memory moves to a register: a constant, a label or a
  // built-in named by regVar stays what it is.
  for (int i = 0; i < unit->regVarCount; i++) {
    TokenCode code = regVarSlot[i];
    if (code == 0 || code >= tokCount || opEntry(unit, code)->kind != kindMem) continue;
    opEntry(unit, code)->kind = kindReg;
    opEntry(unit, code)->aux = static_cast<uint8_t>(unit->regVarReg[i]);
  }
}

int regVarSetup(Unit* unit, int mode, int noFramePointer) {
  unit->regVarCount = 0;
  if (mode < 0 || mode > 3) return 0;
  for (int reg : kRegVarLists[mode]) {
    if (reg == 0) break;
    if (noFramePointer && reg == kRegFramePointer) continue;
    unit->regVarReg[unit->regVarCount++] = reg;
  }
  return unit->regVarCount;
}

int unitSourceLine(const Unit* unit, int64_t icIndex, const char** start, int* len) {
  int pos = unitPlaceOf(unit, icIndex);
  const std::vector<int32_t>& offsets = unit->tokenOffsets;
  if (pos < 1 || offsets.empty() || !unit->text) return 0;
  int offset = pos <= static_cast<int>(offsets.size()) ? offsets[static_cast<size_t>(pos - 1)] : offsets.back();
  TextLine line = textLineAt(unit->text, unit->firstLine > 0 ? unit->firstLine : 1, offset);
  *start = unit->text + line.start;
  *len = line.end - line.start;
  return line.number;
}

TextLine textLineAt(const char* text, int firstLine, int offset) {
  TextLine line{firstLine, 0, 0};
  for (int i = 0; i < offset && text[i]; i++) {
    if (text[i] == '\n') {
      line.number++;
      line.start = i + 1;
    }
  }
  line.end = line.start;
  while (text[line.end] && text[line.end] != '\n') line.end++;
  if (line.end > line.start && text[line.end - 1] == '\r') line.end--;
  return line;
}

std::string unitOperandName(const Unit* unit, int64_t code) {
  if (code > 0 && code < tokCount) {
    const char* t = tokText[code];
    return tokIsTemp(code) ? std::string(t + 1) : std::string(t);
  }
  if (code > 0 && code < opCount(unit)) return std::to_string(opEntry(unit, code)->value);
  return std::to_string(code);
}

// What an ordinary op does, for the dump's comment: d, a, b and c stand for
// the names of opnd1 to opnd4.  // ORDER IC_OP
static constexpr IcOpFact<const char*> kOpForms[] = {
    {icVoid, "d dies"}, {icSetCc, "d = flag"}, {icCpy, "d = a"}, {icNeg, "d = -a"},
    {icArySet, "a[b] = c"}, {icAryGet, "d = a[b]"}, {icCmpEq, "a == b"}, {icCmpNe, "a != b"},
    {icCmpLt, "a < b"}, {icCmpGe, "a >= b"}, {icCmpLe, "a <= b"}, {icCmpGt, "a > b"},
    {icCmpRnz, "the last result != 0"}, {icAdd, "d = a + b"}, {icSub, "d = a - b"}, {icMul, "d = a * b"},
    {icDiv, "d = a / b"}, {icMod, "d = a % b"}, {icAnd, "d = a & b"}, {icShr, "d = a >> b"},
    {icM64Shr, "d = (a * b) >> c"}, {icAryChk, "b is an index of a"},
};
static constexpr auto kOpForm = icOpFacts<const char*>(kOpForms, "");

// The comment of a record: its form with the operands' names.
static std::string recordComment(const Unit* unit, IcRecord* r) {
  if (r->op == icNopFamily) {
    switch (r->opnd2) {
      case icsDefLb: return unitOperandName(unit, r->opnd3) + ":";
      case icsJmp: return "goto " + unitOperandName(unit, r->opnd3);
      case icsJcc: return "if flag goto " + unitOperandName(unit, r->opnd3);
      case icsSysFn:
      case icsSysFnP: {
        std::string call;
        if (r->opnd3 > 0) call = unitOperandName(unit, r->opnd3) + " = ";
        const BuiltinRow* b = tokBuiltin(r->opnd4);
        call += b && b->name[0] ? b->name : b ? b->entry : "?";
        call += "(";
        int64_t n = r->opnd1 > 0 ? icCallArgCount(r) : 0;
        for (int64_t i = 0; i < n && i < kIcMaxCallArgs; i++) call += (i ? ", " : "") + unitOperandName(unit, icCallArgs(r)[i]);
        return call + ")";
      }
      default: return "";
    }
  }
  const char* form = r->op > 0 && r->op < kIcOpLimit ? kOpForm[static_cast<size_t>(r->op)] : "";
  std::string out;
  for (const char* p = form; *p; p++) {
    bool alone = (p == form || p[-1] == ' ' || p[-1] == '(' || p[-1] == '-' || p[-1] == '[') &&
                 (p[1] == 0 || p[1] == ' ' || p[1] == ')' || p[1] == '[' || p[1] == ']');
    int slot = alone ? (*p == 'd' ? 1 : *p == 'a' ? 2 : *p == 'b' ? 3 : *p == 'c' ? 4 : 0) : 0;
    if (slot) out += unitOperandName(unit, icWords(r)[slot]);
    else out += *p;
  }
  return out;
}

// Every word is shown as its low 32 bits, a signed number (low32).
void icDump(Unit* unit) {
  IcRecord* end = icEnd(unit);
  bool source = listingSource && !unit->tokenOffsets.empty();
  int lastLine = 0;
  for (IcRecord* r = icFirst(unit); r < end;) {
    IcRecord* at = r;
    if (source) {
      const char* lineText;
      int len;
      int line = unitSourceLine(unit, r - icFirst(unit), &lineText, &len);
      if (line > 0 && line != lastLine) printf("; %d: %.*s\n", line, len, lineText);
      if (line > 0) lastLine = line;
    }
    if (r->op <= 0) {
      int64_t sub = r->opnd2;
      printf("00 %d %02d:%-7s ", low32(r->opnd1), low32(sub), sub >= 0 && sub < kIcSubOpLimit ? kSubOpNames[sub] : "");
      IcRecord* next = r + 1 + (r->opnd1 > 0 ? r->opnd1 : 0);
      if (next > end) next = end;
      for (int64_t* w = &r->opnd3; w < reinterpret_cast<int64_t*>(next); w++) printf("%d ", low32(*w));
      r = next;
    } else {
      printf("%02d:%-7s ", low32(r->op), r->op < kIcOpLimit ? kOpNames[static_cast<size_t>(r->op)] : "");
      printf("%d %d %d %d ", low32(r->opnd1), low32(r->opnd2), low32(r->opnd3), low32(r->opnd4));
      r++;
    }
    if (source) {
      std::string comment = recordComment(unit, at);
      if (!comment.empty()) printf("; %s", comment.c_str());
    }
    printf("\n");
  }
}
