// Statement compiler: tokenizes one text, matches statement phrases in order,
// keeps the block stack and closes the program.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/base.h"
#include "front/emit.h"
#include "front/explain.h"
#include "front/phrases.h"
#include "runtime/runtime.h"

constexpr int kBlkStackSize = 1000;
constexpr int kBlkLevel = 10;  // ints per level; level k starts at 10*k, level 0 unused
constexpr int kBlkLevels = kBlkStackSize / kBlkLevel;
static_assert(kBlkLevel >= 9, "a for level holds nine slots");
constexpr int kIcReserve = 1024;  // free bytes of the IC made sure of before each statement
constexpr int64_t kIcRecordsGuessMax = int64_t{1} << 22;  // records the IC starts with at most
// Bounds on unrolling, so that a short text cannot make the compiler's work
// explode: the copies one loop may ask for, and the tokens all copies of a
// text may compile again in total.
constexpr int kUnrollMax = 4096;
constexpr int kUnrollTokenBudget = 100000;
// Codes after the text: ";", four ".", and two ";" guards that end every
// wildcard scan even where an array's table constant is put (after the dots).
constexpr int kSrcGuards = 7;
// Codes a text may have. A token takes at least one character, so a text
// shorter than this is never refused and srcCodes is sized by its length.
constexpr int64_t kSrcMaxCodes = int64_t{1} << 26;

enum : int { blkIf = 1, blkFor = 2, blkMain = 3 };

// Slots of a level on the block stack. An if level holds its two labels; a for
// level its three labels, the enclosing for level and the condition and step
// wildcard ranges, which later phrases overwrite before the loop closes.
enum BlkSlot : int {
  blkKindSlot = 0,
  blkElseLabel = 1,      // if: where a failed condition goes
  blkEndLabel = 2,       // if: after the last branch, once there is an else
  blkBodyLabel = 1,      // for: the top of the body
  blkContinueLabel = 2,  // for: the step
  blkBreakLabel = 3,     // for: after the loop
  blkOuterLoop = 4,      // for: start of the enclosing for level, 0 when none
  blkSavedRanges = 5,    // for: begin and end of wildcards 1 and 2, four slots
  blkOpener = 9,         // position of the "{" that opened the block (or its last else's)
};

static int blkStack[kBlkStackSize];
static int blkTop;       // start of the innermost open level; 0 when none
static int loopTop;      // start of the innermost open for level; 0 when none
static int unrollCount;  // copies asked for by unroll, for the for that directly follows
static int textEnd;      // statements are compiled while the position is below it
static int stmtResult;   // value of the statement's expression; -1: the statement failed
// Targets of the program's own jumps (goto, if ... goto) in the order they are
// emitted, with the position of each in srcCodes: the only ones that can be
// left undefined, since the compiler defines each label it makes before the
// text ends.
struct UserJump {
  TokenCode label;
  int pos;
};
static ByteBuf userJumps;
static int64_t unrolledTokens;  // tokens compiled again for unrolled copies in this text
static int afterIfClose;        // position just after the "}" that last closed an if
static int labelTwice;          // position of a label defined a second time; 0: none

Unit* srcUnit;

// Unrolling state of each for level, by level number: extra body copies still
// to be made and the position of the body's first token.
struct LoopUnroll {
  int count;      // copies still to be compiled before the loop proper
  int bodyStart;  // first token after the "{" of the header
};
static LoopUnroll loopUnroll[kBlkLevels];

// The statement rows worth trying at a token, in table order: those whose
// phrase begins with that token and those whose first token is not fixed.
// Made once every row's phrase is tokenized; until then every row is tried,
// so that each phrase word gets its code when it always did.
constexpr int kStmtRows = static_cast<int>(std::size(kStmtPhrases));
constexpr int kHeadSlots = 128;  // a power of two, more than twice the rows
struct StmtHeadRows {
  TokenCode head;  // first token; -1: an empty slot
  uint16_t first;  // start of its rows in stmtRowList
  uint16_t count;
};
static StmtHeadRows stmtHeads[kHeadSlots];
static StmtHeadRows stmtOtherRows;  // the rows for a token no phrase begins with
static uint8_t stmtRowList[kStmtRows * kStmtRows];
static bool stmtRowsReady;

// A row whose phrase always begins with the same token: that token, else -1.
static TokenCode rowHead(int row) {
  int id = kStmtPhrases[row].id;
  return phraseHead[id] > 0 && phraseHeadAt[id] == 0 ? phraseHead[id] - 1 : -1;
}

static StmtHeadRows* headSlot(TokenCode head) {
  uint32_t slot = static_cast<uint32_t>(head) & (kHeadSlots - 1);
  while (stmtHeads[slot].head != head && stmtHeads[slot].head >= 0) slot = (slot + 1) & (kHeadSlots - 1);
  return &stmtHeads[slot];
}

static bool stmtRowsBuild() {
  for (const PhraseRow& row : kStmtPhrases) {
    if (phraseHead[row.id] == 0) return false;
  }
  for (StmtHeadRows& h : stmtHeads) h.head = -1;
  int used = 0;
  auto addList = [&used](StmtHeadRows* h, TokenCode head) {
    h->first = static_cast<uint16_t>(used);
    for (int row = 0; row < kStmtRows; row++) {
      TokenCode t = rowHead(row);
      if (t < 0 || t == head) stmtRowList[used++] = static_cast<uint8_t>(row);
    }
    h->count = static_cast<uint16_t>(used - h->first);
  };
  addList(&stmtOtherRows, -1);
  for (int row = 0; row < kStmtRows; row++) {
    TokenCode t = rowHead(row);
    if (t < 0) continue;
    StmtHeadRows* h = headSlot(t);
    if (h->head >= 0) continue;
    h->head = t;
    addList(h, t);
  }
  stmtRowsReady = true;
  return true;
}

void stmtRowsForget() { stmtRowsReady = false; }

// The rows to try at pos: a list in stmtRowList, or null for all rows in order.
static const StmtHeadRows* stmtRowsAt(int pos) {
  if (!stmtRowsReady && !stmtRowsBuild()) return nullptr;
  const StmtHeadRows* h = headSlot(srcCodes[pos]);
  return h->head >= 0 ? h : &stmtOtherRows;
}

// How a statement ended when it is not simply compiled.
enum StmtOutcome : int { stmtDone, stmtNoMatch, stmtTooDeep, stmtRefused };

static int* level() { return blkStack + blkTop; }
static int levelKind() { return blkTop > 0 ? blkStack[blkTop] : 0; }
static TokenCode wcToken(int n) { return srcCodes[wcBegin[n]]; }

static void failIf(int v) {
  if (v < 0) stmtResult = -1;
}

// Opens a level of the kind, whose "{" ends the phrase just matched; false
// when the block stack is full.
static bool blkPush(int kind) {
  if (blkTop + kBlkLevel > kBlkStackSize - kBlkLevel) return false;
  blkTop += kBlkLevel;
  memset(level(), 0, kBlkLevel * sizeof(int));
  level()[blkKindSlot] = kind;
  level()[blkOpener] = matchEnd - 1;
  return true;
}

// Where the IC of the tokens from pos on begins: the place a run-time error
// in them is told at.
static void placeHere(int pos) {
  std::vector<StmtPlace>& places = srcUnit->places;
  int32_t index = static_cast<int32_t>(icCount(srcUnit));
  if (!places.empty() && places.back().icIndex == index) places.back().pos = pos;
  else places.push_back(StmtPlace{index, pos});
}

static void userJump(int pos) {
  if (!userJumps.data) ByteBuf_init(&userJumps, 64 * sizeof(UserJump));
  UserJump j{srcCodes[pos], pos};
  ByteBuf_append(&userJumps, &j, sizeof j);
}

// A built-in call whose arguments are the wildcards 0, 1, ... of the last match.
static void stmtCall(int count, TokenCode builtin) { callBuiltin(nullptr, count, builtin, &stmtResult); }

// The call statement of a row that calls a built-in: a built-in that gives 0
// to end the program ends it here.
static void callStatement(const PhraseRow& row) {
  stmtCall(row.args, kTokSubFirst + row.builtin);
  if (kBuiltins[row.builtin].kind == builtinEnds) {
    frontEmit(icCmpRnz, 0, 0);
    frontEmit(icNopFamily, 0, icsJcc, endLabel);
  }
}

// Position of the first token equal to code from pos on before textEnd, or -1.
static int findToken(int pos, TokenCode code) {
  for (int p = pos; p < textEnd; p++) {
    if (srcCodes[p] == code) return p;
  }
  return -1;
}

// A token the label rows take as a label: any but those whose code stands for
// something that is no label, which the back ends would then find no target
// or two for: a number or a string (a constant), a temporary, a built-in
// entry, or the "_l" labels the compiler makes itself. A label that is
// defined must also be a token that stands for nothing of the phrase
// matcher's: ";", "." and the wildcard markers (the codes below 5, the first
// four without an operand entry) are not; a jump to one is left for the
// undefined label it always is.
bool frontIsLabelToken(TokenCode t, bool defined) {
  if (tokIsConst(t) || (t >= kTokTemp0 && t < kTokSubEnd)) return false;
  if (defined && t < kTokNum0) return false;
  const char* s = tokText[t];
  if (s[0] != '_' || s[1] != 'l' || s[2] == '\0') return true;
  for (int i = 2; s[i]; i++) {
    if (s[i] < '0' || s[i] > '9') return true;
  }
  return false;
}

// True unless an enclosing for level is still compiling one of its unrolled copies.
static bool inLastCopy() {
  for (int l = loopTop; l > 0; l = blkStack[l + blkOuterLoop]) {
    if (loopUnroll[l / kBlkLevel].count > 0) return false;
  }
  return true;
}

// A new false label and the jump to it when the condition fails.
static void ifCondition() {
  level()[blkElseLabel] = lblAlloc(srcUnit);
  failIf(condJump(0, 1, level()[blkElseLabel]));
}

// An else needs an if whose last condition has no else yet: a second one
// would define the else label again, and a jump to it would have two targets.
static bool elseMayFollow() { return levelKind() == blkIf && !srcUnit->lblDefined[level()[blkElseLabel]]; }

static void ifElse() {
  int* l = level();
  if (l[blkEndLabel] == 0) l[blkEndLabel] = lblAlloc(srcUnit);
  frontEmit(icNopFamily, 0, icsJmp, l[blkEndLabel]);
  icDefLabel(srcUnit, l[blkElseLabel]);
}

static void ifClose() {
  int* l = level();
  if (l[blkEndLabel] == 0) {
    icDefLabel(srcUnit, l[blkElseLabel]);
  } else {
    if (!srcUnit->lblDefined[l[blkElseLabel]]) icDefLabel(srcUnit, l[blkElseLabel]);
    icDefLabel(srcUnit, l[blkEndLabel]);
  }
  blkTop -= kBlkLevel;
}

// Saves (or puts back) the condition and step wildcard ranges of a for header.
static void saveLoopRanges(int* saved, bool save) {
  int* fields[4] = {&wcBegin[1], &wcEnd[1], &wcBegin[2], &wcEnd[2]};
  for (int i = 0; i < 4; i++) {
    if (save) {
      saved[i] = *fields[i];
    } else {
      *fields[i] = saved[i];
    }
  }
}

static void forOpen(int n) {
  int* l = level();
  l[blkBodyLabel] = lblAlloc(srcUnit);
  l[blkContinueLabel] = lblAlloc(srcUnit);
  l[blkBreakLabel] = lblAlloc(srcUnit);
  l[blkOuterLoop] = loopTop;
  if (wcBegin[1] == wcEnd[1]) {
    wcBegin[1] = 0;  // the constant "1" stands before the text
    wcEnd[1] = 1;
  }
  loopTop = blkTop;
  saveLoopRanges(l + blkSavedRanges, true);
  int init = exprWildcard(0);
  failIf(init);
  tmpRelease(init);
  if (wcBegin[1] > 0) placeHere(wcBegin[1]);
  failIf(condJump(1, 1, l[blkBreakLabel]));
  LoopUnroll& u = loopUnroll[blkTop / kBlkLevel];
  u.count = n;
  if (u.count == 0) icDefLabel(srcUnit, l[blkBodyLabel]);
  u.bodyStart = matchEnd;
}

static void forClose() {
  int* l = level();
  LoopUnroll& u = loopUnroll[blkTop / kBlkLevel];
  if (u.count == 0) icDefLabel(srcUnit, l[blkContinueLabel]);
  saveLoopRanges(l + blkSavedRanges, false);
  if (wcBegin[2] < wcEnd[2]) placeHere(wcBegin[2]);
  int step = exprWildcard(2);
  failIf(step);
  tmpRelease(step);
  if (wcBegin[1] > 0) placeHere(wcBegin[1]);
  if (u.count < 1) {
    failIf(condJump(1, 0, l[blkBodyLabel]));
    icDefLabel(srcUnit, l[blkBreakLabel]);
    loopTop = l[blkOuterLoop];
    blkTop -= kBlkLevel;
  } else {
    u.count--;
    matchEnd = u.bodyStart;
    failIf(condJump(1, 1, l[blkBreakLabel]));
    if (u.count == 0) icDefLabel(srcUnit, l[blkBodyLabel]);
  }
}

// ---- warnings: the text compiles and runs as the design has it ----

// A number above 2147483647 in the text, which its value cell holds clamped.
static void warnClamped(int n) {
  if (tokClamped.empty()) return;
  std::vector<uint8_t> clamped(static_cast<size_t>(tokCount), 0);
  bool any = false;
  for (TokenCode c : tokClamped) {
    if (c < tokCount && tokValue[c] == INT32_MAX && tokText[c][0] >= '0' && tokText[c][0] <= '9') {
      clamped[static_cast<size_t>(c)] = 1;
      any = true;
    }
  }
  for (int p = 1; any && p <= n; p++) {
    TokenCode c = srcCodes[p];
    if (c >= 0 && c < tokCount && clamped[static_cast<size_t>(c)])
      frontWarning(p, std::string("the number ") + tokText[c] +
                          " is above 2147483647, the largest a number may be written as: it is taken as 2147483647; "
                          "compute a larger value, as in 100000 * 1000000");
  }
}

// "int x = 5;", "int main() {": what the skipped declaration loses.
static void warnSkippedDeclaration(int pos, int end) {
  if (tokIsName(srcCodes[pos + 1]) && srcCodes[pos + 2] == kTokLParen) {
    frontWarning(pos, std::string("this language has no functions: statements run from the top, and '") +
                          tokText[srcCodes[pos]] + " " + tokText[srcCodes[pos + 1]] +
                          "(' is skipped with everything up to the next ';'");
    return;
  }
  int depth = 0;
  for (int p = pos + 1; p < end; p++) {
    TokenCode c = srcCodes[p];
    if (c == kTokLParen || c == kTokLBracket) depth++;
    if (c == kTokRParen || c == kTokRBracket) depth--;
    if (c == kTokAssign && depth == 0 && tokIsName(srcCodes[p - 1])) {
      std::string name = tokText[srcCodes[p - 1]];
      frontWarning(p, "the value is not assigned: a declaration is skipped up to its ';', '=' and all; write 'int " +
                          name + "; " + name + " = ...;'");
      return;
    }
  }
}

// A string where a number is meant: print "hi" prints its address.
static void warnStringPrinted(int pos) {
  if (wcEnd[0] - wcBegin[0] != 1 || tokText[wcToken(0)][0] != '"') return;
  frontWarning(wcBegin[0], "a string is no number: 'print' shows its address; write 'prints " +
                               std::string(tokText[wcToken(0)]) + ";'");
  (void)pos;
}

// True when the IC from record `from` on does something: writes a variable
// or an element, or calls a built-in.
static bool hasEffect(int64_t from) {
  for (IcRecord* r = icFirst(srcUnit) + from; r < icEnd(srcUnit); r = icStep(r)) {
    if (r->op == icNopFamily) {
      if (r->opnd2 == icsSysFn || r->opnd2 == icsSysFnP || r->opnd2 == icsJmp || r->opnd2 == icsJcc) return true;
    } else if (r->op == icArySet || (r->op != icVoid && r->opnd1 > 0 && !tokIsTemp(r->opnd1))) {
      return true;
    }
  }
  return false;
}

// An expression statement whose value goes nowhere: "x == 7;", "print;".
static void warnNoEffect(int pos) {
  if (wcBegin[0] == wcEnd[0]) return;
  int top = -1;
  int depth = 0;
  for (int p = wcBegin[0]; p < wcEnd[0]; p++) {
    TokenCode c = srcCodes[p];
    if (c == kTokLParen || c == kTokLBracket) depth++;
    if (c == kTokRParen || c == kTokRBracket) depth--;
    if (depth == 0 && c == kTokEq && top < 0) top = p;
  }
  std::string word = tokText[srcCodes[pos]];
  std::string message = "this statement has no effect: its value is computed and dropped";
  if (top >= 0) message += "; to assign, write '=' for '=='";
  else if (wcEnd[0] - wcBegin[0] == 1 && (word == "continue" || word == "break")) message = "'" + word + "' outside a loop has no effect";
  else if (wcEnd[0] - wcBegin[0] == 1 && word == "}") message = "'}' closes no '{': it is passed over";
  else if (wcEnd[0] - wcBegin[0] == 1 && phraseHasWord(word.c_str(), static_cast<int>(word.size())))
    message = "'" + word + "' alone has no effect: it is taken as a variable";
  frontWarning(top >= 0 ? top : pos, message);
}

// codemode, codedump and optmode values that leave texts doing nothing.
static void warnDirective(int id, int pos) {
  int64_t v = tokValue[wcToken(0)];
  std::string value = tokText[wcToken(0)];
  if (id == phCodemode && (v < 0 || v > 3)) {
    frontWarning(pos, "codemode " + value + " only compiles: no later text runs, dumps or lists anything until 'codemode 2;'");
  } else if (id == phCodedump && (v < 0 || v > 2)) {
    frontWarning(pos, "codedump " + value + " neither runs nor prints: later texts do nothing until 'codedump 0;'");
  } else if (id == phOptmode && (v < 0 || v > 3)) {
    frontWarning(pos, "optmode " + value + ": only its two lowest bits are read, so it compiles as optmode " +
                          std::to_string(v & 3) + "; the levels are 0 to 3");
  }
}

// A regVar slot outside 0 to 7, whose names go to no register.
static void warnRegVarSlots(bool opt, int close) {
  TokenCode w = wcToken(0);
  if (opt) return;
  int k = w - kTokNum0;
  for (int p = matchEnd; p < close; p++) {
    if (srcCodes[p] == kTokComma) continue;
    if (k < 0 || k > 7) {
      // Only "0" to "8" name a slot; any other first value puts every name past the slots.
      std::string name = tokText[srcCodes[p]];
      bool slotWord = w >= kTokNum0 && w <= kTokNum0 + 8;
      frontWarning(p, "regVar has the slots 0 to 7: '" + name + "' " +
                          (slotWord ? "would go to slot " + std::to_string(k) : std::string("follows the slot ") + tokText[w]) +
                          " and gets no register");
      return;
    }
    k++;
  }
}

// A number size smaller than the initializer list grows to the list's length,
// so that every initial value has an element to go to.
static void growSizeToList(int count) {
  if (wcEnd[0] - wcBegin[0] != 1) return;
  TokenCode size = wcToken(0);
  const char* text = tokText[size];
  if (text[0] < '0' || text[0] > '9' || tokValue[size] >= count) return;
  char digits[16];
  int len = snprintf(digits, sizeof digits, "%d", count);
  srcCodes[wcBegin[0]] = tokIntern(digits, len);
}

// "int name[size] = { v, v, ... };": the array, then its initial values from a table.
static StmtOutcome arrayWithValues(int n) {
  int close = findToken(matchEnd, kTokRBrace);
  int count = 0;
  for (int p = matchEnd; p < close; p++) count += srcCodes[p] != kTokComma;
  if (close >= 0) growSizeToList(count);
  int slot = wcToken(2);
  callBuiltin(&slot, 1, kTokSubAryNew, &stmtResult);
  if (close < 0) {
    stmtResult = -1;
    return stmtDone;
  }
  int64_t* table = static_cast<int64_t*>(aProgConstAlloc(16 + 8 * static_cast<int64_t>(count)));
  int64_t* values = countedInit(table + 1, count);  // the first word keeps element 0 16-byte aligned
  for (int p = matchEnd, i = 0; p < close; p++) {
    if (srcCodes[p] != kTokComma) values[i++] = tokValue[srcCodes[p]];
  }
  TokenCode d = tokTableConst(reinterpret_cast<int64_t>(values), 0);
  srcCodes[n + 6] = d;
  wcBegin[1] = n + 6;
  wcEnd[1] = n + 7;
  wcBegin[0] = wcBegin[2];
  wcEnd[0] = wcBegin[2] + 1;
  stmtCall(2, kTokSubAryInit);
  matchEnd = close + 2;
  return stmtDone;
}

// "regVar(k, names...);" and "regVarOpt(m, names...);" up to the ")".
static StmtOutcome regVarList(bool opt) {
  int close = findToken(matchEnd, kTokRParen);
  if (close < 0) {
    stmtResult = -1;
    return stmtDone;
  }
  warnRegVarSlots(opt, close);
  TokenCode w = wcToken(0);
  int k = w - kTokNum0;
  bool apply = true;
  if (opt) {
    apply = w >= kTokNum0 && w <= kTokNum0 + 8 && k == optmode;
    if (apply) memset(regVarSlot, 0, sizeof regVarSlot);
    k = 0;
  }
  for (int p = matchEnd; apply && p < close; p++) {
    TokenCode t = srcCodes[p];
    if (t == kTokComma) continue;
    if (k >= 0 && k <= 7) regVarSlot[k] = t == kTokNum0 ? 0 : t;
    k++;
  }
  matchEnd = close + 2;
  return stmtDone;
}

// Compiles the row, whose phrase has matched at pos. stmtNoMatch when the
// row's condition does not hold, so that the later rows are tried.
static StmtOutcome stmtAction(const PhraseRow& row, int pos, int n) {
  if (row.builtin >= 0) {
    if (row.builtin == builtinPrint) warnStringPrinted(pos);
    callStatement(row);
    return stmtDone;
  }
  switch (row.id) {
    case phLabel:
      if (!frontIsLabelToken(wcToken(0), true)) return stmtNoMatch;
      if (!inLastCopy()) break;
      if (srcUnit->lblDefined[wcToken(0)]) {  // defined twice: a jump to it would have two targets
        stmtResult = -1;
        labelTwice = pos;
      } else {
        icDefLabel(srcUnit, wcToken(0));
      }
      break;
    case phGoto:
      if (!frontIsLabelToken(wcToken(0), false)) return stmtNoMatch;
      frontEmit(icNopFamily, 0, icsJmp, wcToken(0));
      userJump(wcBegin[0]);
      break;
    case phIfGoto:
      if (!frontIsLabelToken(wcToken(1), false)) return stmtNoMatch;
      failIf(condJump(0, 0, wcToken(1)));
      userJump(wcBegin[1]);
      break;
    case phIfOpen:
      if (!blkPush(blkIf)) return stmtTooDeep;
      ifCondition();
      break;
    case phElse:
      if (!elseMayFollow()) return stmtNoMatch;
      ifElse();
      level()[blkOpener] = matchEnd - 1;
      break;
    case phElseIf:
      if (!elseMayFollow()) return stmtNoMatch;
      ifElse();
      ifCondition();
      level()[blkOpener] = matchEnd - 1;
      break;
    case phIfClose:
      if (levelKind() != blkIf) return stmtNoMatch;
      ifClose();
      afterIfClose = matchEnd;
      break;
    case phUnroll:
      unrollCount = static_cast<int>(tokValue[wcToken(0)]);
      if (unrollCount > kUnrollMax) {
        printf("unroll count too large : %d (at most %d)\n", unrollCount, kUnrollMax);
        frontError(wcBegin[0], "unroll asks for " + std::to_string(unrollCount) + " copies; at most " +
                                   std::to_string(kUnrollMax) + " are made");
        return stmtRefused;
      }
      break;
    case phForOpen: {
      int copies = unrollCount > 0 ? unrollCount : 0;
      unrollCount = 0;
      if (!blkPush(blkFor)) return stmtTooDeep;
      forOpen(copies);
      break;
    }
    case phForClose: {
      if (levelKind() != blkFor) return stmtNoMatch;
      const LoopUnroll& u = loopUnroll[blkTop / kBlkLevel];
      if (u.count > 0) unrolledTokens += pos - u.bodyStart;
      if (unrolledTokens > kUnrollTokenBudget) {
        printf("unrolled code too large (at most %d tokens compiled again)\n", kUnrollTokenBudget);
        frontError(pos, "the unrolled copies of this text's loops compile more than " +
                            std::to_string(kUnrollTokenBudget) + " tokens again");
        return stmtRefused;
      }
      forClose();
      break;
    }
    case phContinue:
      if (loopTop == 0) return stmtNoMatch;
      frontEmit(icNopFamily, 0, icsJmp, blkStack[loopTop + blkContinueLabel]);
      break;
    case phBreak:
      if (loopTop == 0) return stmtNoMatch;
      frontEmit(icNopFamily, 0, icsJmp, blkStack[loopTop + blkBreakLabel]);
      break;
    case phIfContinue:
      if (loopTop == 0) return stmtNoMatch;
      failIf(condJump(0, 0, blkStack[loopTop + blkContinueLabel]));
      break;
    case phIfBreak:
      if (loopTop == 0) return stmtNoMatch;
      failIf(condJump(0, 0, blkStack[loopTop + blkBreakLabel]));
      break;
    case phIntArray: {
      int slot = wcToken(2);
      callBuiltin(&slot, 1, kTokSubAryNew, &stmtResult);
      break;
    }
    case phIntArrayInit: return arrayWithValues(n);
    case phMainOpen:
      if (!blkPush(blkMain)) return stmtTooDeep;
      break;
    case phMainClose:
      if (levelKind() != blkMain) return stmtNoMatch;
      blkTop -= kBlkLevel;
      break;
    case phHash: break;
    case phInt:
    case phAWindow:
      matchEnd = findToken(pos, kTokSemi);  // the ";" after the text bounds it
      warnSkippedDeclaration(pos, matchEnd);
      break;
    case phCodedump: codedump = low32(tokValue[wcToken(0)]); warnDirective(row.id, pos); break;
    case phCodemode: codemode = low32(tokValue[wcToken(0)]); warnDirective(row.id, pos); break;
    case phOptmode: optmode = low32(tokValue[wcToken(0)]); warnDirective(row.id, pos); break;
    case phRegVar: return regVarList(false);
    case phRegVarOpt: return regVarList(true);
    case phMul64ShrStmt: {
      frontEmit(icM64Shr, wcToken(3), wcToken(0), wcToken(1), wcToken(2));
      break;
    }
    case phAlign0:
    case phAlign1: break;
    case phExprStmt: {
      int64_t from = icCount(srcUnit);
      stmtResult = exprWildcard(0);
      if (stmtResult >= 0 && !srcUnit->valueShown && !hasEffect(from)) warnNoEffect(pos);
      break;
    }
    default: aInternalError("stmtCompile: internal error #0 : phrase %d", row.id);
  }
  return stmtDone;
}

// Offset in the text of the token at pos; past the last token, the end of it.
static int offsetAt(int pos) { return frontTokenOffset(srcUnit, pos); }

// The first place where the label is defined in [1, before): "name :".
static int labelDefinition(TokenCode label, int before) {
  for (int p = 1; p + 1 < before; p++) {
    if (srcCodes[p] == label && srcCodes[p + 1] == tokIntern(":", 1)) return p;
  }
  return -1;
}

static void syntaxError(int pos) {
  printf("syntax error : %s %s %s %s\n", tokText[srcCodes[pos]], tokText[srcCodes[pos + 1]],
         tokText[srcCodes[pos + 2]], tokText[srcCodes[pos + 3]]);
  if (labelTwice == pos) {
    frontError(pos, "label '" + std::string(tokText[srcCodes[pos]]) + "' is defined twice");
    int first = labelDefinition(srcCodes[pos], pos);
    if (first > 0) frontNote(first, "first defined here");
  } else {
    explainStatement(pos, levelKind(), afterIfClose);
  }
  if (srcUnit->errorOffset < 0) srcUnit->errorOffset = offsetAt(pos);
}

// The lexer's error, which it printed: a character that cannot begin a
// token, a full token table, or a text of more tokens than it may have.
static void lexicalError(const char* text, bool lexError, int capacity) {
  int at = tokLexStop;
  uint8_t c = static_cast<uint8_t>(text[at]);
  std::string message;
  if (!lexError) {
    message = "the text has more than " + std::to_string(capacity) + " tokens";
  } else if (c != 0 && (tokIsNameStart(static_cast<char>(c)) || (c >= '0' && c <= '9') ||
                        strchr("(){}[];,=+-*/!%&~|<>?:.#\"'", c))) {
    message = "the token table is full";
  } else if (c >= 128) {
    char hex[8];
    snprintf(hex, sizeof hex, "0x%02x", c);
    message = std::string("the byte ") + hex + " cannot begin a token: names, numbers and operators are ASCII";
  } else if (c < 32 || c == 127) {
    char hex[8];
    snprintf(hex, sizeof hex, "0x%02x", c);
    message = std::string("the control character ") + hex + " cannot begin a token";
  } else {
    message = std::string("the character '") + static_cast<char>(c) + "' cannot begin a token";
  }
  frontErrorAtOffset(at, 1, message);
}

// The first jump whose target the text never defines, or null.
static const UserJump* undefinedJumpTarget() {
  const UserJump* jumps = reinterpret_cast<const UserJump*>(userJumps.data);
  int64_t count = userJumps.len / static_cast<int64_t>(sizeof(UserJump));
  for (int64_t i = 0; i < count; i++) {
    if (!srcUnit->lblDefined[jumps[i].label]) return &jumps[i];
  }
  return nullptr;
}

int stmtCompile(const char* text, Unit* unit) {
  srcUnit = unit;
  unit->text = text;
  unit->diags.clear();
  unit->places.clear();
  unit->tokenOffsets.clear();
  int64_t codes = static_cast<int64_t>(strlen(text)) + 1 + kSrcGuards;
  int64_t size = codes < kSrcMaxCodes ? codes : kSrcMaxCodes;
  srcReserve(size);
  srcCodes[0] = kTokNum1;
  unit->errorOffset = -1;
  unit->errorLexical = false;
  unit->codes = srcCodes + 1;
  unit->tokenCount = 0;
  int capacity = static_cast<int>(size - 1 - kSrcGuards);
  lexOpenQuote = -1;
  int n = tokLex(text, srcCodes + 1, capacity, nullptr, true);
  if (n == kLexInterrupted) return -1;
  if (n < 0) {
    unit->errorLexical = n == kLexError;
    if (n != kLexError) printf("too many tokens in text (at most %d)\n", capacity);
    lexicalError(text, n == kLexError, capacity);
    return -1;
  }
  unit->tokenCount = n;
  warnClamped(n);
  srcCodes[n + 1] = kTokSemi;
  for (int i = n + 2; i <= n + 5; i++) srcCodes[i] = kTokDot;
  srcCodes[n + 6] = kTokSemi;
  srcCodes[n + 7] = kTokSemi;
  srcGroupsMake(n + 8);
  textEnd = n + 2;

  ByteBuf_release(&unit->ic);
  // At most about one IC record per token, so the IC rarely has to grow; pages
  // of the block that are never written cost nothing.
  int64_t records = n < kIcRecordsGuessMax ? n + 64 : kIcRecordsGuessMax;
  ByteBuf_init(&unit->ic, records * static_cast<int64_t>(sizeof(IcRecord)));
  ByteBuf_release(&unit->operands);
  ByteBuf_init(&unit->operands, 640);
  ByteBuf_reserve(&unit->ic, unit->ic.len + kIcReserve);
  frontEmit(icNopFamily, 0, icsEnt);

  memset(tmpInUse, 0, sizeof tmpInUse);
  unit->lblCount = 0;
  lblResetDefined(unit);
  loopTop = 0;
  blkTop = 0;
  endLabel = lblAlloc(srcUnit);
  unrollCount = 0;
  unrolledTokens = 0;
  userJumps.len = 0;
  exprTooDeepAt = -1;
  exprDepth = 0;  // a text left by an exit hook may have left it raised
  afterIfClose = 0;
  labelTwice = 0;

  int pos = 1;
  while (pos < textEnd) {
    if (interruptRequested) return -1;  // a Ctrl-C abandons the text, with no message of its own
    stmtResult = 0;
    if (unit->ic.cap - unit->ic.len < kIcReserve) ByteBuf_reserve(&unit->ic, unit->ic.len + kIcReserve);
    explainReset();
    placeHere(pos);
    StmtOutcome outcome = stmtNoMatch;
    int id = -1;
    const StmtHeadRows* rows = stmtRowsAt(pos);
    int count = rows ? rows->count : kStmtRows;
    for (int k = 0; k < count; k++) {
      const PhraseRow& row = kStmtPhrases[rows ? stmtRowList[rows->first + k] : k];
      if (!phraseMatch(row.id, row.text, pos)) continue;
      outcome = stmtAction(row, pos, n);
      if (outcome != stmtNoMatch) {
        id = row.id;
        break;
      }
    }
    if (outcome == stmtTooDeep) {
      printf("block nesting too deep (at most %d levels)\n", kBlkLevels - 1);
      frontError(matchEnd - 1, "blocks nest more than " + std::to_string(kBlkLevels - 1) + " levels deep here");
      return -1;
    }
    if (exprTooDeepAt >= 0) {
      printf("expression nesting too deep (at most %d levels)\n", kExprMaxDepth);
      frontError(exprTooDeepAt, "expressions nest more than " + std::to_string(kExprMaxDepth) + " levels deep here");
      return -1;
    }
    if (outcome == stmtRefused) {
      if (srcUnit->errorOffset < 0) srcUnit->errorOffset = offsetAt(pos);
      return -1;
    }
    if (outcome == stmtNoMatch) {
      syntaxError(pos);
      return -1;
    }
    if (id != phUnroll) unrollCount = 0;
    tmpRelease(stmtResult);
    if (stmtResult < 0) {
      syntaxError(pos);
      return -1;
    }
    pos = matchEnd;
  }

  if (blkTop > 0) {
    printf("block nesting error (bd=%d, lbd=%d, pc=%d, pc1=%d\n", blkTop, loopTop, pos, textEnd);
    frontError(n + 1, "expected '}' at the end of the text");
    frontNote(level()[blkOpener], "opened here");
    return -1;
  }
  icDefLabel(srcUnit, endLabel);
  frontEmit(icNopFamily, 0, icsRet);
  if (const UserJump* missing = undefinedJumpTarget()) {
    printf("undefined label : %s\n", tokText[missing->label]);
    frontError(missing->pos, "undefined label '" + std::string(tokText[missing->label]) + "': no statement is labelled so");
    return -1;
  }
  if (lexOpenQuote >= 0) frontWarningAt(lexOpenQuote, "unterminated string: it ends at the end of its line");
  return 0;
}
