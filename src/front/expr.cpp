// Expression compiler: precedence climbing over srcCodes, emitting IC into the
// ten temporaries "_t0".."_t9".
#include <cstdio>
#include <cstring>

#include "base/base.h"
#include "front/emit.h"
#include "front/explain.h"
#include "front/phrases.h"

int exprPos;
int exprEnd;
int8_t tmpInUse[10];
TokenCode endLabel;
int exprTooDeepAt = -1;
int exprDepth;

// IC op of the operators "==" (code 20) to ">>" (code 32).  // ORDER BOOTSTRAP
static constexpr int64_t kOperatorOp[13] = {
    icCmpEq, icCmpNe, icCmpLt, icCmpGe, icCmpLe, icCmpGt,  // == != < >= <= >
    icAdd, icSub, icMul, icDiv, icMod, icAnd,              // + - * / % &
    icShr,                                                 // >>
};

// Precedence level of the same operators; a lower level binds tighter.  // ORDER BOOTSTRAP
static constexpr int kOperatorLevel[13] = {
    7, 7, 6, 6, 6, 6,  // == != < >= <= >
    4, 4, 3, 3, 3, 8,  // + - * / % &
    5,                 // >>
};

constexpr int kLevelAssign = 15;

// Bit (code & 63) set for the first token of every primary phrase, once all of
// them are tokenized: a token whose bit is clear begins none of them, so the
// primary skips their tries (which would tokenize nothing and bind nothing).
static uint64_t primaryHeadBits;
static bool primaryHeadsReady;

static bool addHeadBit(uint64_t* bits, int id) {
  if (phraseHead[id] <= 0 || phraseHeadAt[id] != 0) return false;
  *bits |= uint64_t{1} << ((phraseHead[id] - 1) & 63);
  return true;
}

static bool primaryHeadsBuild() {
  uint64_t bits = 0;
  if (!addHeadBit(&bits, phMul64Shr)) return false;
  for (int b : kExprCalls) {
    if (!addHeadBit(&bits, kPhraseBuiltins + b)) return false;
  }
  primaryHeadBits = bits;
  primaryHeadsReady = true;
  return true;
}

void exprHeadsForget() { primaryHeadsReady = false; }

// False when no primary phrase can match at pos.
[[gnu::always_inline]] static inline bool primaryPhraseMayStart(int pos) {
  if (!primaryHeadsReady && !primaryHeadsBuild()) return true;
  return (primaryHeadBits >> (srcCodes[pos] & 63) & 1) != 0;
}

static bool isTemp(int code) { return code >= kTokTemp0 && code <= kTokTemp9; }

int tmpAlloc() {
  if (exprTooDeepAt >= 0) return -1;  // the text has failed already, and said why
  for (int i = 0; i < 10; i++) {
    if (!tmpInUse[i]) {
      tmpInUse[i] = 1;
      return kTokTemp0 + i;
    }
  }
  puts("tmpAlloc: error");
  exprFailure.tooManyTemps = true;
  return -1;
}

void tmpRelease(int code) {
  if (!isTemp(code) || !tmpInUse[code - kTokTemp0]) return;
  frontEmit(icVoid, code, 0);
  tmpInUse[code - kTokTemp0] = 0;
}

// The bindings of the last match. A phrase matched inside an expression
// overwrites them, and the caller of exprWildcard may read its own after the
// expression (the next argument's range, the position after its phrase), so
// each such match keeps and puts back the ones it found: exprCompile leaves
// them as they were.
struct WcBindings {
  int begin[9];
  int end[9];
  int matchEnd;
};

static void wcKeep(WcBindings* b) {
  memcpy(b->begin, wcBegin, sizeof wcBegin);
  memcpy(b->end, wcEnd, sizeof wcEnd);
  b->matchEnd = matchEnd;
}

static void wcPutBack(const WcBindings* b) {
  memcpy(wcBegin, b->begin, sizeof wcBegin);
  memcpy(wcEnd, b->end, sizeof wcEnd);
  matchEnd = b->matchEnd;
}

// The first place the compiler stops at in a statement, for its error.
static void exprStopped(int at, ExprWhy why) {
  if (exprFailure.at >= 0) return;
  exprFailure.at = at;
  exprFailure.end = exprEnd;
  exprFailure.why = why;
}

// Compiles the tokens from begin to end as a whole expression; exprPos and
// exprEnd are left as they were.
static int exprRange(int begin, int end) {
  int savedPos = exprPos, savedEnd = exprEnd;
  exprPos = begin;
  exprEnd = end;
  int v = exprCompile(99);
  if (exprPos < exprEnd) {  // tokens left over
    v = -1;
    exprStopped(exprPos, exprLeftOver);
  }
  exprPos = savedPos;
  exprEnd = savedEnd;
  return v;
}

int exprWildcard(int n) {
  if (wcBegin[n] == wcEnd[n]) return 0;
  return exprRange(wcBegin[n], wcEnd[n]);
}

void callBuiltin(int* resultSlot, int count, TokenCode builtin, int* errorFlag) {
  int n = count < 0 ? -count - 1 : count;
  int args[9];
  for (int i = 0; i < n; i++) args[i] = exprWildcard(i);
  int64_t k = icCallExtensions(n);
  // The IC may move while Voids are appended: keep the head by its index.
  int64_t head = icCount(srcUnit);
  IcRecord* r = icAppend(srcUnit, 1 + k);
  r->opnd1 = k;
  r->opnd2 = icsSysFn;
  r->opnd4 = builtin;
  icCallArgCount(r) = n;
  for (int i = 0; i < n; i++) icCallArgs(r)[i] = args[i];
  for (int i = 0; i < n; i++) {
    if (args[i] < 0) *errorFlag = -1;
    tmpRelease(args[i]);
  }
  r = icFirst(srcUnit) + head;
  if (count < 0) r->opnd2 = icsSysFnP;
  if (resultSlot) {
    if (*resultSlot <= 0) *resultSlot = tmpAlloc();
    if (*resultSlot < 0) *errorFlag = -1;  // no temporary left for the result: the text fails
    r = icFirst(srcUnit) + head;
    r->opnd3 = *resultSlot;
  }
}

int condJump(int n, int sense, TokenCode label) {
  int v = exprWildcard(n);
  if (v < 0) return -1;
  frontEmit(icCmpNe - sense, 0, v, kTokNum0);
  tmpRelease(v);
  frontEmit(icNopFamily, 0, icsJcc, label);
  return 0;
}

// True when exprCompile's loop at the precedence limit stops before the token
// next: it begins no postfix form, subscript, looser assignment or operator.
static bool operandEndsAt(TokenCode next, int limit) {
  if (next > kTokAssign) return true;  // ORDER BOOTSTRAP: the operators come before "," and the names
  if (next == kTokInc || next == kTokLBracket) return false;
  if (next >= kTokEq && next <= kTokShr) return limit <= kOperatorLevel[next - kTokEq];
  return next != kTokAssign || limit <= 14;
}

int exprInfix(int left, int level, TokenCode op) {
  int p = ++exprPos;
  int right;
  // Most right operands are one name or number that nothing after binds to:
  // such an operand is its own value, with nothing to emit or release.
  if (p < exprEnd && srcCodes[p] > kTokComma && !primaryPhraseMayStart(p) &&
      (p + 1 >= exprEnd || operandEndsAt(srcCodes[p + 1], level))) {
    exprPos = p + 1;
    right = srcCodes[p];
  } else {
    right = exprCompile(level);
  }
  int t = tmpAlloc();
  int64_t icOp = kOperatorOp[op - kTokEq];
  if (op > kTokGt) {
    frontEmit(icOp, t, left, right);
  } else {
    frontEmit(icOp, 0, left, right);
    frontEmit(icSetCc, t, 0);
  }
  tmpRelease(left);
  tmpRelease(right);
  return left < 0 || right < 0 ? -1 : t;
}

// What exprParen and exprCall give when their form does not stand at exprPos:
// no code, and not the failure -1.
constexpr int kNoForm = -2;

// "( e )" at exprPos with e bound as an expression wildcard would be: its
// value, or kNoForm when the tokens there are no such parenthesis. The wildcard
// bounds are left alone, since every reader of them takes them from a match.
static int exprParen() {
  int depth;
  int begin = exprPos + 1;
  int end = phraseExprEnd(begin, &depth);
  if (depth > 0 || end == begin || srcCodes[end] != kTokRParen) return kNoForm;
  int v = exprRange(begin, end);
  exprPos = end + 1;
  return v;
}

// A built-in call at exprPos (mul64shr or one of kExprCalls): its value, or
// kNoForm when none matches. A built-in that ends the program when it gives
// 0 has the value 0. The wildcard bindings are left as the matches made them.
static int exprCall(int* pendA, int* pendB) {
  if (phraseMatchId(phMul64Shr, exprPos)) {
    int end = matchEnd;
    int a = exprWildcard(0), b = exprWildcard(1), s = exprWildcard(2);
    int t = tmpAlloc();
    frontEmit(icM64Shr, t, a, b, s);
    tmpRelease(s);
    *pendA = s < 0 ? -1 : a;
    *pendB = b;
    exprPos = end;
    return t;
  }
  for (int b : kExprCalls) {
    int result = -1;
    if (!phraseMatchId(kPhraseBuiltins + b, exprPos)) continue;
    const BuiltinRow& row = kBuiltins[b];
    bool ends = row.kind == builtinEnds;
    callBuiltin(ends ? nullptr : &result, row.kind == builtinPure ? -row.args - 1 : row.args, kTokSubFirst + b, pendA);
    if (ends) {
      frontEmit(icCmpRnz, 0, 0);
      frontEmit(icNopFamily, 0, icsJcc, endLabel);
      result = kTokNum0;
    }
    exprPos = matchEnd;
    return result;
  }
  return kNoForm;
}

// The primary at exprPos: a parenthesis, a prefix form, a built-in call or a
// single token. *pendA receives a code to release once the primary is used.
static int exprPrimary(int* pendA, int* pendB) {
  // A missing operand (an operator at the end of the expression) fails.
  if (exprPos >= exprEnd) {
    exprStopped(exprPos, exprMissingOperand);
    return -1;
  }
  TokenCode tok = srcCodes[exprPos];
  if (tok == kTokLParen) {
    int v = exprParen();
    if (v != kNoForm) return v;
  }
  if (tok == kTokInc) {
    exprPos++;
    int v = exprCompile(2);
    frontEmit(icAdd, v, v, kTokNum1);
    return v;
  }
  if (tok == kTokSub) {
    exprPos++;
    *pendA = exprCompile(2);
    int t = tmpAlloc();
    frontEmit(icNeg, t, *pendA);
    return t;
  }
  // An operator or bracket as an operand is the design's, but a text that
  // fails later is told of it first.
  if (exprFailure.oddPrimary < 0 && ((tok <= kTokComma && tok >= kTokLParen) || (tok > kTokComma && !tokIsName(tok) && !tokIsConst(tok))))
    exprFailure.oddPrimary = exprPos;
  if (!primaryPhraseMayStart(exprPos)) return srcCodes[exprPos++];
  WcBindings outer;
  wcKeep(&outer);
  int v = exprCall(pendA, pendB);
  wcPutBack(&outer);
  return v != kNoForm ? v : srcCodes[exprPos++];
}

// exprCompile below the nesting check.
static int exprClimb(int limit) {
  int pendA = 0, pendB = 0;
  int result = exprPrimary(&pendA, &pendB);
  for (;;) {
    if ((pendA | pendB) != 0) {
      tmpRelease(pendA);
      tmpRelease(pendB);
    }
    if ((result | pendA | pendB) < 0) return -1;
    if (exprPos >= exprEnd) return result;
    pendA = 0;
    TokenCode tok = srcCodes[exprPos];
    if (tok == kTokInc) {
      pendA = result;
      exprPos++;
      int t = tmpAlloc();
      frontEmit(icCpy, t, pendA);
      frontEmit(icAdd, pendA, pendA, kTokNum1);
      result = t;
      pendB = 0;
    } else if (tok == kTokLBracket) {
      WcBindings outer;
      wcKeep(&outer);
      if (limit > 14 && phraseMatchId(phArrayStore, exprPos)) {
        pendB = result;
        pendA = exprWildcard(0);
        exprPos = matchEnd;
        wcPutBack(&outer);
        int v = exprCompile(kLevelAssign);
        if (checkArrays) frontEmit(icAryChk, 0, pendB, pendA);
        frontEmit(icArySet, 0, pendB, pendA, v);
        result = v;
      } else if (phraseMatchId(phArrayLoad, exprPos)) {
        pendB = result;
        int t = tmpAlloc();
        pendA = exprWildcard(0);
        if (checkArrays) frontEmit(icAryChk, 0, pendB, pendA);
        frontEmit(icAryGet, t, pendB, pendA);
        exprPos = matchEnd;
        wcPutBack(&outer);
        result = t;
      } else {
        wcPutBack(&outer);
        return result;
      }
    } else if (tok >= kTokEq && tok <= kTokShr && limit > kOperatorLevel[tok - kTokEq]) {
      result = exprInfix(result, kOperatorLevel[tok - kTokEq], tok);
      pendB = 0;
    } else if (tok == kTokAssign && limit > 14) {
      exprPos++;
      int v = exprCompile(kLevelAssign);
      frontEmit(icCpy, result, v);
      pendA = v;
      pendB = 0;
    } else {
      return result;
    }
  }
}

// Every nested form (a parenthesis, a unary operator, a subscript, a call's
// argument, the right side of an assignment) comes through here, so the depth
// bounds the compiler's own recursion, whatever the shape of the text.
int exprCompile(int limit) {
  if (exprTooDeepAt >= 0) return -1;
  if (exprDepth > kExprMaxDepth) {  // the outermost expression and kExprMaxDepth forms nested in it
    exprTooDeepAt = exprPos;
    return -1;
  }
  exprDepth++;
  int v = exprClimb(limit);
  exprDepth--;
  return v;
}
