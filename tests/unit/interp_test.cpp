// Threaded-code translation and the interpreter, on IC and operand tables
// built by hand.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "front/front.h"
#include "ic/ic.h"
#include "interp/interp.h"
#include "runtime/runtime.h"
#include "test_process.h"

namespace {

// Variables, labels and the first constant code of the hand-built programs.
constexpr TokenCode kI = 70, kJ = 71, kK = 72, kX = 73, kY = 74, kA = 75;
// Codes from kL0 up to 99 become label operands in SetUp, so a variable code must stay below 90. A
// test that jumps to kLMissing leaves out its defining record on purpose.
constexpr TokenCode kL0 = 90, kL1 = 91, kLMissing = 92;
constexpr TokenCode kFn = 46;  // any built-in code; its entry is set per test
// Size of the hand-built operand table. Constants take codes from 100 up, so one program has room
// for 100 calls of num() before it runs past the table.
constexpr int kCodes = 200;

// A built-in that records its arguments and returns fakeResult.
int64_t fakeArgs[6];
// What fakeBuiltin returns. SetUp puts it back to 0, so a test sets it after reset() and before
// run().
int64_t fakeResult;
int fakeCalls;
// All six parameters are declared whatever the IC call names, so a test can see what the
// interpreter passes in the positions a call leaves out.
int64_t SNAPC_MSABI fakeBuiltin(int64_t a, int64_t b, int64_t c, int64_t d, int64_t e, int64_t f) {
  const int64_t got[] = {a, b, c, d, e, f};
  memcpy(fakeArgs, got, sizeof got);
  fakeCalls++;
  return fakeResult;
}

struct InterpTest : ::testing::Test {
  static void SetUpTestSuite() { testStartProcess(); }

  std::vector<IcRecord> ic;
  int nextConst = 100;
  Unit unit{};

  void SetUp() override {
    unit = Unit{};
    ByteBuf_init(&unit.operands, kCodes * sizeof(Operand));
    memset(unit.operands.data, 0, kCodes * sizeof(Operand));
    unit.operands.len = kCodes * sizeof(Operand);
    for (int c = kTokTemp0; c < 100; c++) {
      if (c > kTokTemp9 && c < 67) continue;
      tokValue[c] = 0;
      Operand* e = opEntry(&unit, c);
      bool label = c >= kL0;
      e->kind = label ? uint8_t{kindImm} : uint8_t{kindMem};
      e->aux = label ? uint8_t{immLabel} : kAuxAbsolute;
      e->value = reinterpret_cast<int64_t>(&tokValue[c]);
    }
    Operand* fn = opEntry(&unit, kFn);
    fn->kind = kindImm;
    fn->aux = immRoutine;
    fn->value = reinterpret_cast<int64_t>(&fakeBuiltin);
    fakeResult = 0;
    fakeCalls = 0;
    memset(fakeArgs, 0xAA, sizeof fakeArgs);
  }
  void TearDown() override { unitRelease(&unit); }
  // A fresh program for the next case of a table.
  void reset() {
    TearDown();
    SetUp();
    ic.clear();
    nextConst = 100;
  }

  TokenCode num(int64_t v) {
    Operand* e = opEntry(&unit, nextConst);
    e->kind = kindImm;
    e->aux = immNumber;
    e->value = v;
    return nextConst++;
  }
  void rec(int64_t op, int64_t o1, int64_t o2, int64_t o3 = 0, int64_t o4 = 0) { ic.push_back({op, o1, o2, o3, o4}); }
  void label(TokenCode l) { rec(icNopFamily, 0, icsDefLb, l); }
  void jcc(TokenCode l) { rec(icNopFamily, 0, icsJcc, l); }
  void ret() { rec(icNopFamily, 0, icsRet); }
  // A call group in the IC layout: head, then n and the argument codes.
  void call(TokenCode result, std::vector<int64_t> args, int64_t subOp = icsSysFn) {
    int64_t k = (static_cast<int64_t>(args.size()) + 5) / 5;
    rec(icNopFamily, k, subOp, result, kFn);
    std::vector<int64_t> words(5 * k, 0);
    words[0] = static_cast<int64_t>(args.size());
    for (size_t i = 0; i < args.size(); i++) words[1 + i] = args[i];
    for (int64_t r = 0; r < k; r++) rec(words[5 * r], words[5 * r + 1], words[5 * r + 2], words[5 * r + 3], words[5 * r + 4]);
  }

  ThreadedOp* compile() {
    ByteBuf_init(&unit.ic, static_cast<int64_t>(ic.size() * sizeof(IcRecord)) + 8);
    memcpy(unit.ic.data, ic.data(), ic.size() * sizeof(IcRecord));
    unit.ic.len = static_cast<int64_t>(ic.size() * sizeof(IcRecord));
    return AEs_threaded_compile(&unit);
  }
  // The op numbers of the translated code (whose records hold handler
  // addresses); the second half of a call keeps its number.
  std::vector<int64_t> ops() {
    std::vector<int64_t> out;
    const ThreadedOp* t = reinterpret_cast<const ThreadedOp*>(unit.threaded.data);
    for (int64_t i = 0; i < unit.threaded.len / static_cast<int64_t>(sizeof(ThreadedOp)); i++) {
      bool secondHalf = i > 0 && out.back() == TCall6;
      out.push_back(secondHalf ? t[i].op : AEs_threaded_opNumber(t[i].op));
    }
    return out;
  }
  // The op numbers of the last run's code.
  std::vector<int64_t> ranOps;
  void run() {
    ThreadedOp* first = compile();
    ranOps = ops();
    AEs_threaded_run(first);
  }
};

TEST_F(InterpTest, TranslationShapes) {
  struct Shape {
    const char* name;
    std::function<void(InterpTest*)> build;
    std::vector<int64_t> expected;
  };
  const std::vector<Shape> shapes = {
      {"empty text", [](InterpTest* t) { t->rec(icNopFamily, 0, icsEnt); t->rec(icNopFamily, 0, icsNop); t->ret(); },
       {TRet}},
      {"step 1 to a literal bound fuses",
       [](InterpTest* t) {
         t->label(kL0);
         t->rec(icAdd, kI, kI, t->num(1));
         t->rec(icVoid, kTokTemp0, 0);
         t->rec(icNopFamily, 1, icsNop);  // a cut-out record it covers
         t->rec(icCpy, kJ, kI);
         t->rec(icCmpLt, 0, kI, t->num(10));
         t->jcc(kL0);
         t->ret();
       },
       {TIncJLt, TRet}},
      {"step 2 fuses with its compare",
       [](InterpTest* t) { t->label(kL0); t->rec(icAdd, kI, kI, t->num(2)); t->rec(icCmpLt, 0, kI, t->num(10)); t->jcc(kL0); t->ret(); },
       {TStepJLt, TRet}},
      {"bound in a variable fuses with its compare",
       [](InterpTest* t) { t->label(kL0); t->rec(icAdd, kI, kI, t->num(1)); t->rec(icCmpLt, 0, kI, kJ); t->jcc(kL0); t->ret(); },
       {TStepJLt, TRet}},
      {"step down with the variable on the right mirrors the compare",
       [](InterpTest* t) { t->label(kL0); t->rec(icSub, kI, kI, t->num(1)); t->rec(icCmpLe, 0, kJ, kI); t->jcc(kL0); t->ret(); },
       {TStepJGe, TRet}},
      {"constant first in the step",
       [](InterpTest* t) { t->label(kL0); t->rec(icAdd, kI, t->num(3), kI); t->rec(icCmpNe, 0, kI, kJ); t->jcc(kL0); t->ret(); },
       {TStepJNe, TRet}},
      {"a step by a variable fuses; taking a variable away does not",
       [](InterpTest* t) {
         t->label(kL0); t->rec(icAdd, kI, kJ, kI); t->rec(icCmpLe, 0, kI, kK); t->jcc(kL0);
         t->rec(icSub, kI, kI, kJ); t->rec(icCmpLe, 0, kI, kK); t->jcc(kL0); t->ret();
       },
       {TAddJLe, TOpA + 2, TJEqA + 4, TRet}},
      {"other destination takes the constant only",
       [](InterpTest* t) { t->label(kL0); t->rec(icAdd, kJ, kI, t->num(1)); t->rec(icCmpLt, 0, kJ, t->num(9)); t->jcc(kL0); t->ret(); },
       {TAddK, TJEqKA + 2, TRet}},
      {"label between compare and jump does not fuse the step",
       [](InterpTest* t) { t->label(kL0); t->rec(icAdd, kI, kI, t->num(1)); t->rec(icCmpLt, 0, kI, t->num(9)); t->label(kL1); t->jcc(kL0); t->ret(); },
       {TAddK, TJEqKA + 2, TRet}},
      {"a constant on the left of a compare moves right",
       [](InterpTest* t) { t->label(kL0); t->rec(icCmpLt, 0, t->num(5), kI); t->jcc(kL0); t->rec(icCmpGe, 0, t->num(5), kI); t->rec(icSetCc, kK, 0); t->ret(); },
       {TJGtK, TSetLe, TRet}},
      {"constants go into the record (a divisor as its multiplier); a divisor of 0 or -1 stays checked",
       [](InterpTest* t) {
         t->rec(icMul, kI, t->num(3), kJ);
         t->rec(icSub, kI, t->num(3), kJ);
         t->rec(icDiv, kI, kJ, t->num(7));
         t->rec(icMod, kI, kJ, t->num(0));
         t->rec(icDiv, kI, kJ, t->num(-1));
         t->rec(icShr, kI, kJ, t->num(65));
         t->rec(icAnd, kI, t->num(1), t->num(3));
         t->rec(icM64Shr, kI, kJ, kJ, t->num(16));
         t->rec(icM64Shr, kI, kJ, kJ, kK);
         t->ret();
       },
       {TMulK, TSub, TDivM, TMod, TDiv, TShrK, TAndK, TM64ShrK, TM64Shr, TRet}},
      {"an index add that only the array operation reads goes into it",
       [](InterpTest* t) {
         t->rec(icAdd, kTokTemp0, kJ, t->num(1));
         t->rec(icAryGet, kTokTemp0 + 1, kA, kTokTemp0);
         t->rec(icVoid, kTokTemp0, 0);
         t->rec(icSub, kTokTemp0, kJ, t->num(2));
         t->rec(icArySet, 0, kA, kTokTemp0, kTokTemp0 + 1);
         t->rec(icNopFamily, 0, icsNop);
         t->rec(icVoid, kTokTemp0 + 1, 0);
         t->rec(icVoid, kTokTemp0, 0);
         t->rec(icAdd, kTokTemp0, t->num(4), kJ);
         t->rec(icAryGet, kTokTemp0, kA, kTokTemp0);
         t->ret();
       },
       {TAryGetK, TArySetKA, TAryGetK, TRet}},
      {"an index still read afterwards, or the value itself, stays an add",
       [](InterpTest* t) {
         t->rec(icAdd, kTokTemp0, kJ, t->num(1));
         t->rec(icAryGet, kK, kA, kTokTemp0);
         t->rec(icCpy, kI, kTokTemp0);
         t->rec(icAdd, kTokTemp0, kJ, t->num(1));
         t->rec(icArySet, 0, kA, kTokTemp0, kTokTemp0);
         t->rec(icVoid, kTokTemp0, 0);
         t->ret();
       },
       {TAddK, TAryGetA, TCpy, TAddK, TArySetA, TRet}},
      {"an element that only a compare and its jump read goes into the jump",
       [](InterpTest* t) {
         t->label(kL0);
         t->rec(icAryGet, kTokTemp0, kA, kI);
         t->rec(icCmpLe, 0, kTokTemp0, kJ);
         t->rec(icVoid, kTokTemp0, 0);
         t->jcc(kL0);
         t->rec(icAryGet, kTokTemp0, kA, kI);  // the temporary lives on
         t->rec(icCmpEq, 0, t->num(0), kTokTemp0);
         t->jcc(kL0);
         t->rec(icAryGet, kTokTemp0, kA, kI);  // a later set reads the compare
         t->rec(icCmpEq, 0, kTokTemp0, kJ);
         t->rec(icVoid, kTokTemp0, 0);
         t->jcc(kL0);
         t->rec(icCpy, kK, kJ);
         t->rec(icSetCc, kK, 0);
         t->ret();
       },
       {TAryJLe, TAryGet, TJEqKA, TAryGet, TJEqA, TCpy, TSetEq, TRet}},
      {"copies in a row pair up; a label keeps them apart",
       [](InterpTest* t) {
         t->rec(icCpy, kI, kJ); t->rec(icVoid, kTokTemp0, 0); t->rec(icCpy, kJ, kK); t->rec(icCpy, kK, kI);
         t->label(kL0); t->rec(icCpy, kI, kJ); t->ret();
       },
       {TCpy2, TCpy, TCpy, TRet}},
      {"compare folds into set and jump",
       [](InterpTest* t) { t->label(kL0); t->rec(icCmpGe, 0, kI, kJ); t->rec(icSetCc, kK, 0); t->rec(icVoid, kTokTemp0, 0); t->jcc(kL0); t->ret(); },
       {TSetGe, TJGe, TRet}},
      {"calls by argument count",
       [](InterpTest* t) { t->call(0, {}); t->call(kI, {kJ, kK}); t->call(0, {kJ, kK, kI}); t->call(kI, {1, 2, 3, 4, 5, 6}); t->ret(); },
       {TCall2, TCall2, TCall6, TCallArgs, TCall6, TCallArgs, TRet}},
  };
  for (const Shape& s : shapes) {
    reset();
    s.build(this);
    compile();
    EXPECT_EQ(ops(), s.expected) << s.name;
  }
}

TEST_F(InterpTest, FusedStepIncrementsBeforeComparing) {
  // L0: k = k + 3; i = i + 1; if (i < 10) goto L0;
  struct { int64_t start, endI, endK; } cases[] = {{0, 10, 30}, {9, 10, 3}, {10, 11, 3}, {-2, 10, 36}};
  // The step runs before the test, so the body runs at least once: from 9, i becomes 10, the jump
  // fails and k is 3. From -2 it takes 12 rounds to reach 10, so k is 36.
  for (auto c : cases) {
    reset();
    label(kL0);
    rec(icAdd, kK, kK, num(3));
    rec(icAdd, kI, kI, num(1));
    rec(icCmpLt, 0, kI, num(10));
    jcc(kL0);
    ret();
    tokValue[kI] = c.start;
    run();
    EXPECT_EQ(tokValue[kI], c.endI) << c.start;
    EXPECT_EQ(tokValue[kK], c.endK) << c.start;
  }
  // One check is enough, on the code of the last case, since the cases differ only in the start
  // value and not in the program.
  EXPECT_EQ(ranOps, (std::vector<int64_t>{TAddK, TIncJLt, TRet}));
}

// endK counts the rounds. In the first case i goes from 3 through 2, 1 and 0 to -1, where i >= 0
// fails, so k is 4. Comparing the value from before the step would give one round more.
TEST_F(InterpTest, FusedStepsCompareTheNewValue) {
  // L0: k = k + 1; i = i STEP; if (i CMP y) goto L0; with y a variable or a number
  struct Case {
    int64_t op, step, cmp, start, limit;
    bool swapped;  // the compare names i second
    int64_t endI, endK;
  } cases[] = {
      {icSub, 1, icCmpGe, 3, 0, false, -1, 4},
      {icSub, 1, icCmpGe, -5, 0, false, -6, 1},
      {icAdd, 3, icCmpLe, 0, 10, false, 12, 4},
      {icAdd, 2, icCmpNe, 0, 8, false, 8, 4},
      {icAdd, 1, icCmpGt, 0, 5, true, 5, 5},  // 5 > i
      {icAdd, 1, icCmpEq, 0, 1, false, 2, 2},
      {icAdd, 1, icCmpLt, INT64_MAX - 1, INT64_MAX, false, INT64_MAX, 1},
      {icSub, INT64_MIN, icCmpLt, 0, 0, false, 0, 2},  // 0 - MIN wraps to MIN, then back to 0
  };
  for (const Case& c : cases) {
    // Bit 0 of form puts the limit into the record as a number, bit 1 puts the step into a
    // variable. All four combinations must end with the same i and k.
    for (int form = 0; form < 4; form++) {
      bool numberLimit = form & 1, stepInVariable = form & 2;
      reset();
      // Must come after reset(), which starts the constant codes again and clears their operands.
      TokenCode limit = numberLimit ? num(c.limit) : kY;
      label(kL0);
      rec(icAdd, kK, kK, num(1));
      rec(c.op, kI, kI, stepInVariable ? kX : num(c.step));
      if (c.swapped) rec(c.cmp, 0, limit, kI); else rec(c.cmp, 0, kI, limit);
      jcc(kL0);
      ret();
      tokValue[kI] = c.start;
      tokValue[kY] = c.limit;
      tokValue[kX] = c.step;
      run();
      EXPECT_EQ(tokValue[kI], c.endI) << "case " << (&c - cases) << " form " << form;
      EXPECT_EQ(tokValue[kK], c.endK) << "case " << (&c - cases) << " form " << form;
      // Op 0 is the add to k, so the step under test is op 1.
      int64_t op = ranOps[1];
      // Subtracting a variable has no fused op, so that pair is let through. The range tests rely
      // on the six ops of a family being numbered in a row, from Eq to Gt.
      bool fused = stepInVariable ? (op >= TAddJEq && op <= TAddJGt) || c.op == icSub
                                  : (op >= TStepJEq && op <= TStepJGt) || op == TIncJLt;
      EXPECT_TRUE(fused) << "case " << (&c - cases) << " form " << form << " op " << op;
    }
  }
}

TEST_F(InterpTest, ConstantOperandsAgreeWithVariableOnes) {
  // Each operation once with y in a variable (plain op) and once as a number in
  // the record (fused op), and once with x as the number where it commutes.
  struct { int64_t op, x, y; } cases[] = {
      {icAdd, INT64_MAX, 1}, {icSub, INT64_MIN, 1}, {icMul, INT64_MAX, 3}, {icMul, -7, -9},
      {icDiv, -7, 2}, {icDiv, INT64_MIN, 3}, {icDiv, 9, -4}, {icMod, -7, 2}, {icMod, INT64_MIN, 7},
      {icMod, 7, -3}, {icAnd, -1, 0xff}, {icShr, -1024, 65}, {icShr, 1024, 64}, {icShr, -8, -1},
      {icDiv, 5, -1}, {icMod, 5, -1},
  };
  for (auto c : cases) {
    int64_t got[3];
    // Form 0 has both operands in variables and serves as the reference. Forms 1 and 2 make y or x
    // a number, and must agree with it whether or not the translator has a constant op for them.
    for (int form = 0; form < 3; form++) {
      reset();
      tokValue[kX] = c.x;
      tokValue[kY] = c.y;
      if (form == 0) rec(c.op, kK, kX, kY);
      if (form == 1) rec(c.op, kK, kX, num(c.y));
      if (form == 2) rec(c.op, kK, num(c.x), kY);
      ret();
      run();
      got[form] = tokValue[kK];
    }
    EXPECT_EQ(got[1], got[0]) << "op " << c.op << " of " << c.x << ", " << c.y;
    EXPECT_EQ(got[2], got[0]) << "op " << c.op << " of " << c.x << ", " << c.y;
  }
  // Compare and branch against a number, from either side.
  for (int64_t kind = 0; kind < 6; kind++) {
    for (int64_t x : {int64_t{-3}, int64_t{4}, int64_t{5}, INT64_MIN}) {
      int64_t jumped[2];
      // Side 1 writes the same condition with the number first, so the kind is mirrored: 2 (less)
      // becomes 5 (greater), as x < 4 equals 4 > x, 3 and 4 trade places, and equal and not equal
      // stay.
      for (int side = 0; side < 2; side++) {
        reset();
        tokValue[kX] = x;
        if (side == 0) rec(icCmpEq + kind, 0, kX, num(4));
        else rec(icCmpEq + (int64_t[]){0, 1, 5, 4, 3, 2}[kind], 0, num(4), kX);
        jcc(kL0);
        rec(icCpy, kK, num(1));
        label(kL0);
        ret();
        run();
        // The copy of 1 into k is jumped over when the branch is taken, so k keeps the 0 that
        // reset() gave it.
        jumped[side] = tokValue[kK] == 0;
      }
      // Indexed by kind, so the order has to match the numbering of the compare operations from
      // icCmpEq up.
      bool holds[] = {x == 4, x != 4, x < 4, x >= 4, x <= 4, x > 4};
      EXPECT_EQ(jumped[0], holds[kind]) << "kind " << kind << " x " << x;
      EXPECT_EQ(jumped[1], holds[kind]) << "mirrored kind " << kind << " x " << x;
    }
  }
}

TEST_F(InterpTest, FusedIndexAddReadsAndWritesTheRightElement) {
  // t = i + 1; a[t] = a[i]; t = i - 1; k = a[t]; t = 2 + i; t = a[t]; j = t
  int64_t cells[6] = {10, 11, 12, 13, 14, 15};
  tokValue[kA] = reinterpret_cast<int64_t>(cells);
  tokValue[kI] = 2;
  rec(icAryGet, kTokTemp0 + 1, kA, kI);
  rec(icAdd, kTokTemp0, kI, num(1));
  rec(icArySet, 0, kA, kTokTemp0, kTokTemp0 + 1);
  rec(icVoid, kTokTemp0, 0);
  rec(icSub, kTokTemp0, kI, num(1));
  rec(icAryGet, kK, kA, kTokTemp0);
  rec(icVoid, kTokTemp0, 0);
  rec(icAdd, kTokTemp0, num(2), kI);
  rec(icAryGet, kTokTemp0, kA, kTokTemp0);
  rec(icCpy, kJ, kTokTemp0);
  ret();
  run();
  EXPECT_EQ((std::vector<int64_t>(cells, cells + 6)), (std::vector<int64_t>{10, 11, 12, 12, 14, 15}));
  EXPECT_EQ(tokValue[kK], 11);
  EXPECT_EQ(tokValue[kJ], 14);
  EXPECT_EQ(ranOps, (std::vector<int64_t>{TAryGet, TArySetKA, TAryGetK, TAryGetK, TCpyA, TRet}));
}

TEST_F(InterpTest, FusedElementJumpComparesTheElement) {
  // if (a[i] CMP y) goto L0; k = 1; L0: with the element on either side
  int64_t cells[3] = {-5, 7, INT64_MIN};
  for (int64_t kind = 0; kind < 6; kind++) {
    // Index 2 holds INT64_MIN. A comparison made from the sign of the difference would fail there,
    // because INT64_MIN - 7 wraps to a positive number.
    for (int64_t index : {0, 1, 2}) {
      for (int side = 0; side < 2; side++) {
        reset();
        tokValue[kA] = reinterpret_cast<int64_t>(cells);
        tokValue[kI] = index;
        tokValue[kY] = 7;
        rec(icAryGet, kTokTemp0, kA, kI);
        if (side == 0) rec(icCmpEq + kind, 0, kTokTemp0, kY);
        else rec(icCmpEq + (int64_t[]){0, 1, 5, 4, 3, 2}[kind], 0, kY, kTokTemp0);
        rec(icVoid, kTokTemp0, 0);
        jcc(kL0);
        rec(icCpy, kK, num(1));
        label(kL0);
        ret();
        run();
        int64_t x = cells[index];
        bool holds[] = {x == 7, x != 7, x < 7, x >= 7, x <= 7, x > 7};
        EXPECT_EQ(tokValue[kK] == 0, holds[kind]) << "kind " << kind << " index " << index << " side " << side;
        // Both sides must give the same op: with the element on the right the translator has to
        // mirror the kind back. The sum relies on the TAryJ ops following the order of the IC
        // compares.
        EXPECT_EQ(ranOps[0], TAryJEq + kind);
      }
    }
  }
}

TEST_F(InterpTest, ArithmeticWrapsTruncatesAndMasksShifts) {
  struct { int64_t op, x, y, expected; } cases[] = {
      {icAdd, INT64_MAX, 1, INT64_MIN},
      {icSub, INT64_MIN, 1, INT64_MAX},
      {icMul, int64_t{1} << 32, int64_t{1} << 32, 0},
      {icMul, INT64_MAX, 2, -2},
      {icDiv, -7, 2, -3},
      {icDiv, 7, -2, -3},
      {icDiv, 5, -1, -5},
      {icDiv, INT64_MIN, 1, INT64_MIN},
      {icMod, -7, 2, -1},
      {icMod, 7, -2, 1},
      {icMod, 5, -1, 0},
      {icAnd, -1, 0xff, 255},
      {icShr, 1024, 64, 1024},
      {icShr, 1024, 65, 512},
      {icShr, -8, 1, -4},
      {icShr, 256, -1, 0},  // count 63
      {icShr, -1, -1, -1},
      {icShr, INT64_MIN, 63, -1},
  };
  for (auto c : cases) {
    reset();
    // Both operands are variables, so the plain ops run here.
    // ConstantOperandsAgreeWithVariableOnes then ties the constant forms to the plain ones.
    rec(c.op, kK, kX, kY);
    ret();
    tokValue[kX] = c.x;
    tokValue[kY] = c.y;
    run();
    EXPECT_EQ(tokValue[kK], c.expected) << "op " << c.op << " of " << c.x << ", " << c.y;
  }
}

TEST_F(InterpTest, PairedCopiesRunInOrder) {
  // i = j; j = k; k = i: the second copy reads what the first wrote
  tokValue[kI] = 1;
  tokValue[kJ] = 2;
  tokValue[kK] = 3;
  rec(icCpy, kI, kJ);
  // j is the source of the first copy and the target of this one. If the pair ran in the other
  // order, i would become 3 instead of 2, and so would k through the last copy.
  rec(icCpy, kJ, kK);
  rec(icCpy, kK, kI);
  ret();
  run();
  EXPECT_EQ(ranOps, (std::vector<int64_t>{TCpy2, TCpy, TRet}));
  EXPECT_EQ((std::vector<int64_t>{tokValue[kI], tokValue[kJ], tokValue[kK]}), (std::vector<int64_t>{2, 3, 2}));
}

TEST_F(InterpTest, MulShiftNegAndCopy) {
  // k = (x * y) >> s; j = -x; i = y
  struct { int64_t x, y, s, mulShr; } cases[] = {
      {0x10000, 0x30000, 16, 0x30000},
      {-65536, 3, 16, -3},
      {0x10000, 0x30000, 80, 0x30000},          // count 80 & 63 = 16
      {INT64_MIN, 2, 0, 0},                     // low 64 bits of the product
      {int64_t{1} << 62, 4, 1, 0},
      {INT64_MIN, 1, 70, -(int64_t{1} << 57)},  // arithmetic, count 6
  };
  for (auto c : cases) {
    reset();
    // The product is cut to 64 bits before the shift: 2^62 * 4 is 2^64, whose low 64 bits are 0,
    // so a shift by 1 gives 0 and not 2^63. kA serves as the shift count here.
    rec(icM64Shr, kK, kX, kY, kA);
    rec(icNeg, kJ, kX);
    rec(icCpy, kI, kY);
    ret();
    tokValue[kX] = c.x;
    tokValue[kY] = c.y;
    tokValue[kA] = c.s;
    run();
    EXPECT_EQ(tokValue[kK], c.mulShr) << c.x << " * " << c.y << " >> " << c.s;
    // Negated as unsigned, because -INT64_MIN overflows in signed arithmetic; here it wraps back
    // to INT64_MIN, which is what the op must give.
    EXPECT_EQ(tokValue[kJ], static_cast<int64_t>(0 - static_cast<uint64_t>(c.x))) << c.x;
    EXPECT_EQ(tokValue[kI], c.y);
  }
}

TEST_F(InterpTest, ComparisonsSetAndJump) {
  // k = (x OP y); j = 0; if (x OP y) goto L0; j = 1; L0:
  const int64_t pairs[][2] = {{1, 2}, {2, 2}, {3, 2}, {-1, 0}, {INT64_MIN, INT64_MAX}};
  for (int64_t kind = 0; kind < 6; kind++) {
    for (auto& p : pairs) {
      reset();
      rec(icCmpEq + kind, 0, kX, kY);
      rec(icSetCc, kK, 0);
      // Stands between the compare and the jump on purpose: neither the set nor this copy may
      // disturb the condition that jcc uses.
      rec(icCpy, kJ, num(0));
      jcc(kL0);
      rec(icCpy, kJ, num(1));
      label(kL0);
      ret();
      tokValue[kX] = p[0];
      tokValue[kY] = p[1];
      run();
      int64_t x = p[0], y = p[1];
      bool holds[] = {x == y, x != y, x < y, x >= y, x <= y, x > y};
      EXPECT_EQ(tokValue[kK], holds[kind] ? 1 : 0) << "kind " << kind << ": " << x << ", " << y;
      EXPECT_EQ(tokValue[kJ], holds[kind] ? 0 : 1) << "kind " << kind << ": " << x << ", " << y;
    }
  }
}

TEST_F(InterpTest, CallsPassSixArgumentsAndZeroForMissingOnes) {
  // Relies on kI to kA being six consecutive codes. The values 11 to 66 all differ, so swapped
  // arguments would show.
  for (int c = 0; c < 6; c++) tokValue[kI + c] = 11 * (c + 1);
  fakeResult = -5;
  call(kK, {kI, kJ, kK, kX, kY, kA});
  ret();
  run();
  EXPECT_EQ((std::vector<int64_t>(fakeArgs, fakeArgs + 6)), (std::vector<int64_t>{11, 22, 33, 44, 55, 66}));
  EXPECT_EQ(tokValue[kK], -5);

  // One argument, an empty argument (code 0) and no result: the rest pass 0,
  // whatever the dummy slot holds, and the result lands in the dummy slot.
  reset();
  tokValue[kI] = 7;
  threadedDummy = 123;
  fakeResult = 77;
  call(0, {kI, 0, kI});
  ret();
  run();
  EXPECT_EQ((std::vector<int64_t>(fakeArgs, fakeArgs + 6)), (std::vector<int64_t>{7, 0, 7, 0, 0, 0}));
  EXPECT_EQ(threadedDummy, 77);
}

TEST_F(InterpTest, BranchAfterCallTakenOnNonzeroResult) {
  // call; if (result != 0) goto L0; k = 1; L0:
  for (int64_t result : {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{1} << 40}) {
    reset();
    fakeResult = result;
    call(0, {kI});
    // Names no operands: it tests the result of the call just made, even though that call stores
    // it in no variable.
    rec(icCmpRnz, 0, 0);
    jcc(kL0);
    rec(icCpy, kK, num(1));
    label(kL0);
    ret();
    run();
    EXPECT_EQ(tokValue[kK], result == 0 ? 1 : 0) << result;
    // The branch must use the result already returned and not make the call a second time.
    EXPECT_EQ(fakeCalls, 1);
  }
}

TEST_F(InterpTest, ArrayElementsAreWordsFromTheArrayValue) {
  // The last check expects cells 0 and 1 to be 0 though the program never writes them, so the test
  // relies on _sub_aryNew handing out zeroed elements.
  int64_t* cells = reinterpret_cast<int64_t*>(_sub_aryNew(4));
  tokValue[kA] = reinterpret_cast<int64_t>(cells);
  rec(icArySet, 0, kA, num(2), num(-9));
  rec(icArySet, 0, kA, kI, num(5));
  rec(icAryGet, kK, kA, num(2));
  ret();
  tokValue[kI] = 3;
  run();
  EXPECT_EQ(cells[2], -9);
  EXPECT_EQ(cells[3], 5);
  EXPECT_EQ(cells[0] | cells[1], 0);
  EXPECT_EQ(tokValue[kK], -9);
}

TEST_F(InterpTest, BackwardJumpLoopAndForwardGoto) {
  // i = 0; L0: if (i >= 5) goto L1; i = i + 2; goto L0; L1:
  rec(icCpy, kI, num(0));
  label(kL0);
  rec(icCmpGe, 0, kI, num(5));
  // L1 is defined further down, so its target is not yet known when the records are read in order
  // up to this jump.
  jcc(kL1);
  rec(icAdd, kI, kI, num(2));
  rec(icNopFamily, 0, icsJmp, kL0);
  label(kL1);
  ret();
  run();
  // i is 0, 2 and 4 at the tests that go on, and 6 at the first test that leaves the loop.
  EXPECT_EQ(tokValue[kI], 6);
}

// The value of IC operation op on x and y, as the language defines it.
int64_t reference(int64_t op, int64_t x, int64_t y) {
  auto u = [](int64_t v) { return static_cast<uint64_t>(v); };
  switch (op) {
    case icAdd: return static_cast<int64_t>(u(x) + u(y));
    case icSub: return static_cast<int64_t>(u(x) - u(y));
    case icMul: return static_cast<int64_t>(u(x) * u(y));
    case icDiv: return x / y;
    case icMod: return x % y;
    case icAnd: return x & y;
    default: return x >> (y & 63);
  }
}

TEST_F(InterpTest, ChainsComputeBothOperationsInOrder) {
  // t = x OP1 y; k = t OP2 w (or w OP2 t); t dies: one record (but for a
  // division by a variable, which checks its divisor), whatever the
  // operands' forms, agrees with the two operations one after the other;
  // with x just copied (from i) the chain reads it from the accumulator.
  const int64_t firsts[] = {icAdd, icSub, icMul, icAnd, icShr};
  const int64_t seconds[] = {icAdd, icSub, icMul, icAnd, icShr, icDiv, icMod};
  const int64_t xs[] = {-1000003, INT64_MAX};
  const int64_t y = 67, w = -7;
  for (int64_t op1 : firsts) {
    for (int64_t op2 : seconds) {
      for (int form = 0; form < 16; form++) {
        bool yNumber = form & 1, wNumber = form & 2, tRight = form & 4, copied = form & 8;
        bool divides = op2 == icDiv || op2 == icMod;
        if (divides && tRight) continue;  // the divisor t may be 0
        for (int64_t x : xs) {
          reset();
          tokValue[copied ? kI : kX] = x;
          tokValue[kY] = y;
          tokValue[kA] = w;
          TokenCode wCode = wNumber ? num(w) : kA;
          if (copied) rec(icCpy, kX, kI);
          rec(op1, kTokTemp0, kX, yNumber ? num(y) : kY);
          if (tRight) rec(op2, kK, wCode, kTokTemp0); else rec(op2, kK, kTokTemp0, wCode);
          rec(icVoid, kTokTemp0, 0);
          ret();
          run();
          int64_t t = reference(op1, x, y);
          int64_t expected = tRight ? reference(op2, w, t) : reference(op2, t, w);
          std::string what = "ops " + std::to_string(op1) + ", " + std::to_string(op2) + " form " + std::to_string(form);
          EXPECT_EQ(tokValue[kK], expected) << what << " x " << x;
          bool fused = !(tRight && op2 == icShr) && (!divides || wNumber);
          EXPECT_EQ(ranOps.size(), (fused ? 2u : 3u) + (copied ? 1 : 0)) << what;
          if (fused) {
            EXPECT_EQ(ranOps[copied ? 1 : 0] >= TChainA, copied) << what;
          }
        }
      }
    }
  }
}

TEST_F(InterpTest, DivisionByANumberAgreesWithTheDivideInstruction) {
  // k = x / K and j = x % K: by a multiply for K from 2 to 2^31 - 1, also on
  // the accumulator (x just copied), else by the divide instruction.
  const int64_t divisors[] = {2, 3, 7, 10, 16, 641, 1000, 65536, 1000000007, INT32_MAX, int64_t{1} << 31, -10};
  const int64_t dividends[] = {0, 1, -1, 9, -9, 10, -10, 123456789, -987654321012, INT64_MAX, INT64_MIN, INT64_MIN + 1};
  for (int64_t k : divisors) {
    for (int64_t x : dividends) {
      for (bool fromAcc : {false, true}) {
        reset();
        tokValue[kY] = x;
        rec(icCpy, kX, kY);
        if (!fromAcc) rec(icCpy, kA, num(0));
        rec(icDiv, kK, kX, num(k));
        if (!fromAcc) rec(icCpy, kA, num(0));
        rec(icMod, kJ, kX, num(k));
        ret();
        run();
        EXPECT_EQ(tokValue[kK], x / k) << x << " / " << k;
        EXPECT_EQ(tokValue[kJ], x % k) << x << " % " << k;
        bool magic = k >= 2 && k <= INT32_MAX;
        int64_t div = ranOps[1];
        EXPECT_EQ(div >= (fromAcc ? TDivMA : TDivM) && div < (fromAcc ? kThreadedOps : TDivMA), magic) << k;
      }
    }
  }
}

TEST_F(InterpTest, OperationsFusedWithTheirJumpCompareTheResult) {
  // L0 is taken when (x OP y) CMP 4: the result in a temporary that dies, or
  // kept in x itself; then k = 1 marks the way not taken.
  const int64_t ops[] = {icAdd, icSub, icMul, icAnd, icShr};
  for (int64_t op : ops) {
    for (int64_t kind = 0; kind < 6; kind++) {
      for (int64_t x : {int64_t{-6}, int64_t{2}, int64_t{4}, int64_t{9}}) {
        for (int form = 0; form < 4; form++) {
          bool inPlace = form & 1, yNumber = form & 2;
          reset();
          tokValue[kX] = x;
          tokValue[kY] = 1;
          TokenCode d = inPlace ? kX : kTokTemp0;
          rec(op, d, kX, yNumber ? num(1) : kY);
          rec(icCmpEq + kind, 0, d, num(4));
          if (!inPlace) rec(icVoid, kTokTemp0, 0);
          jcc(kL0);
          rec(icCpy, kK, num(1));
          label(kL0);
          ret();
          run();
          int64_t v = reference(op, x, 1);
          bool holds[] = {v == 4, v != 4, v < 4, v >= 4, v <= 4, v > 4};
          std::string what = "op " + std::to_string(op) + " kind " + std::to_string(kind) + " x " + std::to_string(x) +
                             " form " + std::to_string(form);
          EXPECT_EQ(tokValue[kK] == 0, holds[kind]) << what;
          EXPECT_EQ(tokValue[kX], inPlace ? v : x) << what;
          EXPECT_EQ(ranOps.size(), 3u) << what;  // the fused jump, k = 1, the end
        }
      }
    }
  }
}

TEST_F(InterpTest, OperationOrCopyBeforeAGotoJumpsAfterStoring) {
  // i = j - 3; goto L0; k = 1; L0: x = i; goto L1; k = 2; L1:
  tokValue[kJ] = 10;
  rec(icSub, kI, kJ, num(3));
  rec(icNopFamily, 0, icsJmp, kL0);
  rec(icCpy, kK, num(1));
  label(kL0);
  rec(icCpy, kX, kI);
  rec(icNopFamily, 0, icsJmp, kL1);
  rec(icCpy, kK, num(2));
  label(kL1);
  ret();
  run();
  EXPECT_EQ(tokValue[kI], 7);
  EXPECT_EQ(tokValue[kX], 7);
  EXPECT_EQ(tokValue[kK], 0);
  EXPECT_EQ(ranOps, (std::vector<int64_t>{TOpJmp + 3, TCpy, TCpyJmp, TCpy, TRet}));
}

TEST_F(InterpTest, AccumulatorIsNotReadWhereAWayInLeavesAnotherVariableThere) {
  // x = 1; L0: y = x + 10; x = 5; k = 7; if (y < 12) goto L0;
  // Through the jump, the record after L0 must read x from its cell: the
  // accumulator then holds k.
  rec(icCpy, kX, num(1));
  label(kL0);
  rec(icAdd, kY, kX, num(10));
  rec(icCpy, kX, num(5));
  rec(icCpy, kK, num(7));
  rec(icCmpLt, 0, kY, num(12));
  jcc(kL0);
  // i = j + 1; i = k; j = i: the second copy reads what the first wrote.
  rec(icAdd, kI, kJ, num(1));
  rec(icCpy, kI, kK);
  rec(icCpy, kJ, kI);
  // a = j * 3 reads j, and the jump the product, from the accumulator.
  rec(icMul, kA, kJ, num(3));
  rec(icCmpEq, 0, kA, num(21));
  jcc(kL1);
  rec(icCpy, kK, num(0));
  label(kL1);
  ret();
  run();
  EXPECT_EQ(tokValue[kY], 15);
  EXPECT_EQ(tokValue[kJ], 7);
  EXPECT_EQ(tokValue[kA], 21);
  EXPECT_EQ(tokValue[kK], 7);
  EXPECT_EQ(ranOps, (std::vector<int64_t>{TCpy, TAddK, TCpy2, TJLtK, TAddK, TCpy2, TOpA + 5, TJEqKA, TCpy, TRet}));
}

TEST_F(InterpTest, LoopHeadReadsTheAccumulatorOnlyWhenEveryWayInLeavesItsVariable) {
  // i = 0; L0: a[i] = 5; i = i + STEP (or + y); if (i < 6 or i <= y) goto L0;
  // entry and step both leave i: the element store and the step read it from
  // the accumulator.
  struct { int64_t cmp, step; bool byVariable; int64_t closer; } closers[] = {
      {icCmpLt, 1, false, TIncJLtA}, {icCmpLe, 2, false, TStepJA + 4}, {icCmpLe, 2, true, TAddJA + 4}};
  for (auto c : closers) {
    reset();
    int64_t cells[8] = {};
    tokValue[kA] = reinterpret_cast<int64_t>(cells);
    tokValue[kY] = 2;
    rec(icCpy, kI, num(0));
    label(kL0);
    rec(icArySet, 0, kA, kI, num(5));
    rec(icAdd, kI, kI, c.byVariable ? kY : num(c.step));
    if (c.cmp == icCmpLt) rec(c.cmp, 0, kI, num(6)); else rec(c.cmp, 0, kI, num(5));
    jcc(kL0);
    ret();
    run();
    EXPECT_EQ((std::vector<int64_t>(cells, cells + 8)),
              c.step == 1 ? (std::vector<int64_t>{5, 5, 5, 5, 5, 5, 0, 0}) : (std::vector<int64_t>{5, 0, 5, 0, 5, 0, 0, 0}));
    EXPECT_EQ(ranOps, (std::vector<int64_t>{TCpy, TArySetIA, c.closer, TRet}));
  }
  // i = 0; k = 9; L0: j = i * 10; s = s + j; i = i + 1; if (i < 3) goto L0;
  // the way in leaves k and the step i: the head reads i from its cell.
  reset();
  rec(icCpy, kI, num(0));
  rec(icCpy, kK, num(9));
  label(kL0);
  rec(icMul, kJ, kI, num(10));
  rec(icAdd, kX, kX, kJ);
  rec(icAdd, kI, kI, num(1));
  rec(icCmpLt, 0, kI, num(3));
  jcc(kL0);
  ret();
  run();
  EXPECT_EQ(tokValue[kX], 30);
  EXPECT_EQ(ranOps[1], TMulK);
}

TEST_F(InterpTest, RightOperandFromTheAccumulatorOfOperationsThatDoNotCommute) {
  // y = j + 0 leaves y in the accumulator; k = x OP y reads it from there.
  const int64_t ops[] = {icSub, icDiv, icMod, icShr};
  const int64_t kinds[] = {TSubRA, TDivRA, TModRA, TShrRA};
  for (int i = 0; i < 4; i++) {
    for (int64_t y : {int64_t{-1}, int64_t{3}, int64_t{65}}) {
      reset();
      tokValue[kX] = -100;
      tokValue[kJ] = y;
      rec(icAdd, kY, kJ, num(0));
      rec(ops[i], kK, kX, kY);
      ret();
      run();
      EXPECT_EQ(tokValue[kK], reference(ops[i], -100, y)) << ops[i] << " by " << y;
      EXPECT_EQ(ranOps[1], kinds[i]);
    }
  }
}

TEST_F(InterpTest, CompareWithTheAccumulatorOnItsRightIsMirrored) {
  // y = j; if (x CMP y) goto L0; k = 1; L0: the jump reads y from the
  // accumulator, with the compare turned round.
  for (int64_t kind = 0; kind < 6; kind++) {
    for (int64_t x : {int64_t{1}, int64_t{2}, int64_t{3}}) {
      reset();
      tokValue[kX] = x;
      tokValue[kJ] = 2;
      rec(icCpy, kY, kJ);
      rec(icCmpEq + kind, 0, kX, kY);
      jcc(kL0);
      rec(icCpy, kK, num(1));
      label(kL0);
      ret();
      run();
      bool holds[] = {x == 2, x != 2, x < 2, x >= 2, x <= 2, x > 2};
      EXPECT_EQ(tokValue[kK] == 0, holds[kind]) << "kind " << kind << " x " << x;
      const int64_t mirrored[] = {0, 1, 5, 4, 3, 2};
      EXPECT_EQ(ranOps[1], TJEqA + mirrored[kind]);
    }
  }
}

TEST_F(InterpTest, LoopKeepsWhatItsBodyLeavesInTheAccumulatorForItsHead) {
  // i = 0; a = 0; b = 1; j = 3; [if (x == 0) goto L0;] L0: c = a + b; a = b;
  // b = c; i = i + 1; if (i < 10) goto L0; goto L1; k = 1; L1:
  // The head reads b, which the body's copy leaves in the accumulator: the
  // step leaves it there and a load puts it there on the way in, the records
  // after the load moving up with their labels. A way in that jumps could not
  // have the load, so then nothing changes.
  for (bool jumpIn : {false, true}) {
    reset();
    rec(icCpy, kI, num(0));
    rec(icCpy, kA, num(0));
    rec(icCpy, kY, num(1));
    rec(icCpy, kJ, num(3));
    rec(icCmpEq, 0, kX, num(0));
    if (jumpIn) jcc(kL0);
    label(kL0);
    rec(icAdd, kA + 1, kA, kY);
    rec(icCpy, kA, kY);
    rec(icCpy, kY, kA + 1);
    rec(icAdd, kI, kI, num(1));
    rec(icCmpLt, 0, kI, num(10));
    jcc(kL0);
    rec(icNopFamily, 0, icsJmp, kL1);
    rec(icCpy, kK, num(1));
    label(kL1);
    ret();
    run();
    EXPECT_EQ(tokValue[kA], 55) << jumpIn;
    EXPECT_EQ(tokValue[kY], 89) << jumpIn;
    EXPECT_EQ(tokValue[kK], 0) << jumpIn;
    if (jumpIn) {
      EXPECT_EQ(ranOps, (std::vector<int64_t>{TCpy2, TCpy2, TJEqK, TAdd, TCpy2A, TIncJLt, TJmp, TCpy, TRet}));
    } else {
      EXPECT_EQ(ranOps, (std::vector<int64_t>{TCpy2, TCpy2, TLoadA, TOpA, TCpy2A, TIncJLtP, TJmp, TCpy, TRet}));
    }
  }
}

TEST_F(InterpTest, ElementOperationsIndexedByTheAccumulator) {
  // i = 0; L0: if (a[i] == 7) goto L1; k = k + a[i + 1]; L1: i = i + 1;
  // if (i < 5) goto L0; i = 0; L2: a[i + 1] = 9; i = i + 2; if (i < 4) goto L2;
  int64_t cells[6] = {1, 7, 2, 7, 3, 4};
  tokValue[kA] = reinterpret_cast<int64_t>(cells);
  rec(icCpy, kI, num(0));
  label(kL0);
  rec(icAryGet, kTokTemp0, kA, kI);
  rec(icCmpEq, 0, kTokTemp0, num(7));
  rec(icVoid, kTokTemp0, 0);
  jcc(kL1);
  rec(icAdd, kTokTemp0, kI, num(1));
  rec(icAryGet, kTokTemp0, kA, kTokTemp0);
  rec(icAdd, kK, kK, kTokTemp0);
  rec(icVoid, kTokTemp0, 0);
  label(kL1);
  rec(icAdd, kI, kI, num(1));
  rec(icCmpLt, 0, kI, num(5));
  jcc(kL0);
  rec(icCpy, kI, num(0));
  label(kL0 + 5);
  rec(icAdd, kTokTemp0, kI, num(1));
  rec(icArySet, 0, kA, kTokTemp0, num(9));
  rec(icVoid, kTokTemp0, 0);
  rec(icAdd, kI, kI, num(2));
  rec(icCmpLt, 0, kI, num(4));
  jcc(kL0 + 5);
  ret();
  run();
  EXPECT_EQ(tokValue[kK], 18);
  EXPECT_EQ((std::vector<int64_t>(cells, cells + 6)), (std::vector<int64_t>{1, 9, 2, 9, 3, 4}));
  EXPECT_EQ(ranOps, (std::vector<int64_t>{TCpy, TAryJA, TAryGetKA, TOpA, TIncJLt, TCpy, TArySetKIA, TStepJA + 2, TRet}));
}

TEST_F(InterpTest, FaultIsPlacedAtTheElementOperationWhoseAddressItReports) {
  // k = a[i]; a[i] = k; a[i + 1] = 9: the first two name the same element
  int64_t cells[4] = {};
  tokValue[kA] = reinterpret_cast<int64_t>(cells);
  tokValue[kI] = 2;
  rec(icAryGet, kK, kA, kI);
  rec(icArySet, 0, kA, kI, kK);
  rec(icAdd, kTokTemp0, kI, num(1));
  rec(icArySet, 0, kA, kTokTemp0, num(9));
  rec(icVoid, kTokTemp0, 0);
  ret();
  const ThreadedOp* first = compile();
  ASSERT_EQ(ops(), (std::vector<int64_t>{TAryGet, TArySetA, TArySetK, TRet}));
  int64_t count = unit.threaded.len / static_cast<int64_t>(sizeof(ThreadedOp));
  uint64_t element = reinterpret_cast<uint64_t>(&cells[2]);
  auto at = [&](uint64_t address, int access, std::vector<uint64_t> words = {}) {
    return AEs_threaded_faultAt(first, count, address, access, words.data(), static_cast<int64_t>(words.size()));
  };
  EXPECT_EQ(at(element + 3, 0), first);      // any byte of the element, by a read
  EXPECT_EQ(at(element, 1), first + 1);      // a write
  EXPECT_EQ(at(element + 8, -1), first + 2);  // the index sum, made from i's cell
  EXPECT_EQ(at(element, -1), first);         // of two, the first in the code
  EXPECT_EQ(at(element, -1, {7, reinterpret_cast<uint64_t>(first + 1)}), first + 1);  // the one the context names
  EXPECT_EQ(at(element + 16, -1), nullptr);
  tokValue[kI] = int64_t{1} << 60;  // past the address space: the fault has no address
  EXPECT_EQ(at(0, -1), first);
  EXPECT_EQ(at(element, -1), nullptr);
  tokValue[kA] = 0;  // below 64 KiB every access is turned away before it is made
  tokValue[kI] = 1;
  EXPECT_EQ(at(0, -1), nullptr);
}

// A built-in that asks the run to stop, as a Ctrl-C does.
int64_t SNAPC_MSABI stoppingBuiltin(int64_t, int64_t, int64_t, int64_t, int64_t, int64_t) {
  fakeCalls++;
  AEs_threaded_stop();
  return 0;
}

TEST_F(InterpTest, StopEndsTheRunAfterTheCallOrAtTheNextJumpWithoutTouchingTheCode) {
  // L0: i = i + 1; call; i = i + 1; goto L0;
  opEntry(&unit, kFn)->value = reinterpret_cast<int64_t>(&stoppingBuiltin);
  label(kL0);
  rec(icAdd, kI, kI, num(1));
  call(0, {});
  rec(icAdd, kI, kI, num(1));
  rec(icNopFamily, 0, icsJmp, kL0);
  ret();
  ThreadedOp* first = compile();
  std::vector<uint8_t> code(unit.threaded.data, unit.threaded.data + unit.threaded.len);
  AEs_threaded_run(first);
  EXPECT_EQ(tokValue[kI], 1);
  EXPECT_EQ(fakeCalls, 1);
  EXPECT_EQ(std::vector<uint8_t>(unit.threaded.data, unit.threaded.data + unit.threaded.len), code);
  // A stop just before a run: it ends at the loop's jump.
  reset();
  rec(icCpy, kI, num(0));
  label(kL0);
  rec(icAdd, kI, kI, num(1));
  rec(icCmpLt, 0, kI, num(3));
  jcc(kL0);
  ret();
  first = compile();
  AEs_threaded_stop();
  AEs_threaded_run(first);
  EXPECT_EQ(tokValue[kI], 1);
  // The next translation forgets the stop.
  reset();
  rec(icCpy, kI, num(0));
  label(kL0);
  rec(icAdd, kI, kI, num(1));
  rec(icCmpLt, 0, kI, num(3));
  jcc(kL0);
  ret();
  run();
  EXPECT_EQ(tokValue[kI], 3);
}

using InterpDeathTest = InterpTest;

// Each program must be refused during translation, before anything runs. EXPECT_EXIT calls
// compile() in a child process, so the exit with code 1 does not end the test run.
TEST_F(InterpDeathTest, MalformedIcIsAnInternalError) {
  struct Bad {
    // Matched against what the child writes to stderr.
    const char* pattern;
    std::function<void(InterpTest*)> build;
  };
  const std::vector<Bad> bad = {
      {"internal error #0: 15", [](InterpTest* t) { t->rec(15, kI, kJ, kK); }},
      {"internal error #1: 9", [](InterpTest* t) { t->rec(icNopFamily, 0, 9); }},
      {"internal error #2: i1=7", [](InterpTest* t) { t->call(0, {kI, kI, kI, kI, kI, kI, kI}); }},
      {"label 92 has no target", [](InterpTest* t) { t->rec(icNopFamily, 0, icsJmp, kLMissing); }},
  };
  for (const Bad& b : bad) {
    reset();
    b.build(this);
    ret();
    EXPECT_EXIT(compile(), ::testing::ExitedWithCode(1), b.pattern);
  }
}

}  // namespace
