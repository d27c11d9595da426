// The IC optimizer on programs and operand tables built by hand. Results are
// checked as the list of records that remain active (Voids and Nops left out).
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "ic/ic.h"
#include "ic/optimize.h"
#include "runtime/runtime.h"

namespace {

using Ic = std::vector<IcRecord>;

// A pure built-in for compile-time calls: records its arguments, returns a * a + b + c + d.
int64_t sqArgs[6];
int sqCalls;
int64_t SNAPC_MSABI sqBuiltin(int64_t a, int64_t b, int64_t c, int64_t d, int64_t e, int64_t f) {
  const int64_t got[] = {a, b, c, d, e, f};
  memcpy(sqArgs, got, sizeof got);
  sqCalls++;
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(a) + static_cast<uint64_t>(b) +
                              static_cast<uint64_t>(c) + static_cast<uint64_t>(d));
}

// The names of the ordinary ops, by op code.
#define OP_NAME(name, number, ...) {number, #name},
constexpr auto kOpNames = icOpFacts<const char*>({SNAPC_IC_OPS(OP_NAME)}, "");
#undef OP_NAME

struct OptimizeTest : ::testing::Test {
  static void SetUpTestSuite() { AMallocFast0_setup(); }

  std::vector<std::string> names;  // by code; constants are "#value"
  // The addresses serve as distinct operand values for variables and labels. The index is
  // names.size() at the time of adding, so that size has to stay below 256.
  int64_t cells[256] = {};
  int64_t x, y, a, b, t0, t1, print, input, sq, end;

  Unit unit{};

  void SetUp() override {
    unit = Unit{};
    ByteBuf_init(&unit.operands, 640);
    unit.operands.len = kFirstOperandCode * static_cast<int64_t>(sizeof(Operand));
    memset(unit.operands.data, 0, static_cast<size_t>(unit.operands.len));
    names.assign(kFirstOperandCode, "");
    x = var("x"), y = var("y"), a = var("a"), b = var("b"), t0 = var("t0"), t1 = var("t1");
    print = routine("print"), input = routine("input"), sq = routine("sq");
    end = label("end");
    sqCalls = 0;
    codedump = 0;
  }
  void TearDown() override { unitRelease(&unit); }
  int64_t optimize(const IcTuning& tuning = kIcTuning) { return icOptimize(&unit, tuning); }

  int64_t add(const std::string& name, uint8_t kind, uint8_t aux, int64_t value) {
    Operand o;
    memset(&o, 0, sizeof o);
    o.kind = kind;
    o.aux = aux;
    o.value = value;
    o.name = "";
    int64_t code = opCount(&unit);
    ByteBuf_append(&unit.operands, &o, sizeof o);
    names.resize(static_cast<size_t>(code));  // past the immediates an earlier run added
    names.push_back(name);
    return code;
  }
  int64_t var(const std::string& name) {
    return add(name, kindMem, kAuxAbsolute, reinterpret_cast<int64_t>(&cells[names.size()]));
  }
  int64_t num(int64_t v) { return add("#" + std::to_string(v), kindImm, immNumber, v); }
  int64_t label(const std::string& name) {
    return add(name, kindImm, immLabel, reinterpret_cast<int64_t>(&cells[names.size()]));
  }
  int64_t routine(const std::string& name) {
    // Only sq is ever called; the others get distinct addresses that no value can collide with.
    int64_t entry = name == "sq" ? reinterpret_cast<int64_t>(&sqBuiltin) : reinterpret_cast<int64_t>(&cells[names.size()]);
    return add(name, kindImm, immRoutine, entry);
  }

  static Ic rec(int64_t op, int64_t d, int64_t s1 = 0, int64_t s2 = 0, int64_t s3 = 0) { return {{op, d, s1, s2, s3}}; }
  static Ic ctl(int64_t sub, int64_t label = 0) { return {{0, 0, sub, label, 0}}; }
  static Ic ent() { return ctl(icsEnt); }
  static Ic ret() { return ctl(icsRet); }
  static Ic def(int64_t l) { return ctl(icsDefLb, l); }
  static Ic jmp(int64_t l) { return ctl(icsJmp, l); }
  static Ic jcc(int64_t l) { return ctl(icsJcc, l); }
  // A call group: head, then n and the arguments in the words that follow.
  static Ic call(int64_t sub, int64_t fn, int64_t result, const std::vector<int64_t>& args) {
    // The argument count and the arguments share records of five words, so this is (n + 1) / 5
    // rounded up: no argument up to four take one extension record, five take two.
    int64_t k = (static_cast<int64_t>(args.size()) + 5) / 5;
    Ic group(static_cast<size_t>(1 + k), IcRecord{0, 0, 0, 0, 0});
    group[0] = IcRecord{0, k, sub, result, fn};
    // The pointer walks on from op through the other fields and into the next record, which relies
    // on a record being five consecutive 64-bit words. The count comes first, then the arguments.
    int64_t* words = &group[1].op;
    words[0] = static_cast<int64_t>(args.size());
    for (size_t i = 0; i < args.size(); i++) words[1 + i] = args[i];
    return group;
  }
  Ic printOf(int64_t v) { return call(icsSysFn, print, 0, {v}); }
  // The usual close of a text: the end label and Ret.
  Ic close() { return {{0, 0, icsDefLb, end, 0}, {0, 0, icsRet, 0, 0}}; }

  void load(std::initializer_list<Ic> parts) { load(std::vector<Ic>(parts)); }
  void load(const std::vector<Ic>& parts) {
    ByteBuf_release(&unit.ic);
    ByteBuf_init(&unit.ic, 2048);
    for (const Ic& part : parts) ByteBuf_append(&unit.ic, part.data(), static_cast<int64_t>(part.size() * sizeof(IcRecord)));
  }

  std::string nameOf(int64_t code) {
    if (code < static_cast<int64_t>(names.size())) return names[static_cast<size_t>(code)];
    return "#" + std::to_string(opEntry(&unit, code)->value);  // added by the optimizer
  }
  // The active records, "; " between them.
  std::string active() {
    std::string out;
    for (IcRecord* p = icFirst(&unit); p < icEnd(&unit); p = icStep(p)) {
      std::string line;
      if (p->op != icNopFamily) {
        if (p->op == icVoid) continue;
        line = kOpNames[p->op];
        for (int64_t w : {p->opnd1, p->opnd2, p->opnd3, p->opnd4}) {
          if (w != 0) line += " " + nameOf(w);
        }
      } else {
        static const char* const kSubNames[] = {"", "DefLb", "Jmp", "Jcc", "Ent", "Ret", "SysFn", "SysFnP"};
        if (p->opnd2 == icsNop) continue;
        line = kSubNames[p->opnd2];
        if (p->opnd2 == icsDefLb || p->opnd2 == icsJmp || p->opnd2 == icsJcc) line += " " + nameOf(p->opnd3);
        if (p->opnd2 >= icsSysFn) {
          line += " " + nameOf(p->opnd4) + "(";
          int64_t* words = icWords(p);
          for (int64_t i = 0; i < words[5]; i++) line += (i ? "," : "") + nameOf(words[6 + i]);
          line += ")";
          if (p->opnd3) line += "->" + nameOf(p->opnd3);
        }
      }
      out += (out.empty() ? "" : "; ") + line;
    }
    return out;
  }
  IcRecord& at(int i) { return icFirst(&unit)[i]; }
  // The fusion pass on its own, on the IC loaded last.
  int64_t fuse() {
    icOptBegin(&opt, &unit, kIcTuning);
    int64_t count = icFuseCompares(&opt);
    icOptEnd(&opt);
    return count;
  }
  // The record of an optimization with its index, for calling one pass on its own on the IC loaded last.
  void passesBegin() {
    icOptBegin(&opt, &unit, kIcTuning);
    icOptIndexMake(&opt);
    opt.cycle = 1;
  }
  void passesEnd() { icOptEnd(&opt); }
  IcOpt opt;
};

TEST_F(OptimizeTest, EmptyTextDropsEndLabelAndPrintsCount) {
  load({ent(), close()});
  codedump = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(optimize(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "optimize=1\n");
  const IcRecord want[] = {{0, 0, icsEnt, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, icsRet, 0, 0}};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(memcmp(&at(i), &want[i], sizeof(IcRecord)), 0) << i;
  }
}

TEST_F(OptimizeTest, FusesFlagTestIntoComparison) {
  int64_t zero = num(0), one = num(1), l = label("L");
  struct { int64_t cmp, test, fused; } cases[] = {
      {icCmpLt, icCmpNe, icCmpLt},  // if (a < b) goto L
      {icCmpEq, icCmpEq, icCmpNe}, {icCmpNe, icCmpEq, icCmpEq}, {icCmpLt, icCmpEq, icCmpGe},
      {icCmpGe, icCmpEq, icCmpLt}, {icCmpLe, icCmpEq, icCmpGt}, {icCmpGt, icCmpEq, icCmpLe},
  };
  for (auto c : cases) {
    load({ent(), rec(c.cmp, 0, a, b), rec(icSetCc, t0), rec(c.test, 0, t0, zero), rec(icVoid, t0), jcc(l),
          def(l), close()});
    EXPECT_EQ(fuse(), 1) << c.cmp;
    EXPECT_EQ(at(1).op, c.fused) << c.cmp;
    // The flag and its test are Nops that keep their last two words.
    const IcRecord test = {0, 0, 0, zero, 0};
    EXPECT_EQ(memcmp(&at(3), &test, sizeof test), 0) << c.cmp;
    EXPECT_EQ(at(2).op, 0);
  }
  // A flag read again later, or tested against another constant, stays.
  load({ent(), rec(icCmpLt, 0, a, b), rec(icSetCc, t0), rec(icCmpNe, 0, t0, zero), jcc(l), def(l),
        printOf(t0), close()});
  EXPECT_EQ(fuse(), 0);
  load({ent(), rec(icCmpLt, 0, a, b), rec(icSetCc, t0), rec(icCmpNe, 0, t0, one), rec(icVoid, t0), jcc(l),
        def(l), close()});
  EXPECT_EQ(fuse(), 0);
}

TEST_F(OptimizeTest, FoldsArithmeticAsTheProgramComputes) {
  struct { int64_t op, a, b, r; bool folds; } cases[] = {
      {icAdd, INT64_MAX, 1, INT64_MIN, true},
      {icSub, INT64_MIN, 1, INT64_MAX, true},
      {icMul, int64_t{1} << 62, 4, 0, true},
      {icMul, -3, 5, -15, true},
      {icDiv, -7, 2, -3, true},
      {icMod, -7, 2, -1, true},
      {icMod, 7, -2, 1, true},
      {icAnd, 12, 10, 8, true},
      {icShr, -16, 2, -4, true},
      {icShr, 5, 64, 5, true},
      {icShr, 5, 65, 2, true},
      {icShr, int64_t{1} << 62, -2, 1, true},
      {icNeg, INT64_MIN, 0, INT64_MIN, true},
      {icDiv, 5, 0, 0, false},
      {icMod, 5, 0, 0, false},
      {icDiv, INT64_MIN, -1, 0, false},
      {icMod, INT64_MIN, -1, 0, false},
  };
  for (auto c : cases) {
    SetUp();
    int64_t ca = num(c.a), cb = c.op == icNeg ? 0 : num(c.b);
    load({ent(), rec(c.op, t0, ca, cb), printOf(t0), rec(icVoid, t0), close()});
    optimize();
    std::string want = c.folds ? "Ent; SysFn print(#" + std::to_string(c.r) + "); Ret"
                               : "Ent; " + std::string(kOpNames[c.op]) + " t0 " + nameOf(ca) + " " + nameOf(cb) +
                                     "; SysFn print(t0); Ret";
    EXPECT_EQ(active(), want) << kOpNames[c.op] << " " << c.a << " " << c.b;
  }
}

TEST_F(OptimizeTest, KnownComparisonsDecideFlagsAndJumps) {
  struct { int64_t op, a, b, holds; } cases[] = {
      {icCmpEq, 3, 3, 1}, {icCmpNe, 3, 3, 0}, {icCmpLt, -1, 1, 1}, {icCmpGe, -1, 1, 0},
      {icCmpLe, 3, 3, 1}, {icCmpGt, 2, 3, 0},
  };
  for (auto c : cases) {
    SetUp();
    int64_t ca = num(c.a), cb = num(c.b), l = label("L");
    load({ent(), rec(c.op, 0, ca, cb), rec(icSetCc, t0), printOf(t0), rec(icVoid, t0), close()});
    optimize();
    EXPECT_EQ(active(), "Ent; SysFn print(#" + std::to_string(c.holds) + "); Ret") << kOpNames[c.op];
    // if (a op b) goto L; print 7; L: print 8;
    int64_t seven = num(7), eight = num(8);
    load({ent(), rec(c.op, 0, ca, cb), jcc(l), printOf(seven), def(l), printOf(eight), close()});
    optimize();
    EXPECT_EQ(active(), c.holds ? "Ent; SysFn print(#8); Ret" : "Ent; SysFn print(#7); SysFn print(#8); Ret")
        << kOpNames[c.op];
  }
}

TEST_F(OptimizeTest, AppliesIdentitiesWithOneUnknownOperand) {
  int64_t c0 = num(0), c1 = num(1), cm1 = num(-1);
  const std::string copy = "Ent; Cpy y x; SysFn print(y); Ret";
  const std::string neg = "Ent; Neg y x; SysFn print(y); Ret";
  const std::string zero = "Ent; SysFn print(#0); Ret";
  struct { int64_t op, l, r; std::string want; } cases[] = {
      {icAdd, x, c0, copy},  {icAdd, c0, x, copy},
      {icSub, x, x, zero},   {icSub, x, c0, copy},  {icSub, c0, x, neg},
      {icMul, x, c1, copy},  {icMul, x, c0, zero},  {icMul, x, cm1, neg},
      {icMul, c1, x, copy},  {icMul, c0, x, zero},  {icMul, cm1, x, neg},
      {icDiv, x, c1, copy},  {icDiv, x, cm1, neg},
      {icAnd, x, c0, zero},  {icAnd, x, cm1, copy}, {icAnd, c0, x, zero}, {icAnd, cm1, x, copy},
      {icDiv, x, c0, "Ent; Div y x #0; SysFn print(y); Ret"},
      {icDiv, c1, x, "Ent; Div y #1 x; SysFn print(y); Ret"},
      {icMod, x, c1, "Ent; Mod y x #1; SysFn print(y); Ret"},
      {icShr, x, c0, "Ent; Shr y x #0; SysFn print(y); Ret"},
  };
  for (const auto& c : cases) {
    load({ent(), rec(c.op, y, c.l, c.r), printOf(y), close()});
    optimize();
    EXPECT_EQ(active(), c.want) << kOpNames[c.op] << " " << nameOf(c.l) << " " << nameOf(c.r);
  }
}

TEST_F(OptimizeTest, ResultIsComputedIntoTheCopyDestination) {
  int64_t c1 = num(1);
  // y = x * 1; print y;
  load({ent(), rec(icMul, t0, x, c1), rec(icCpy, y, t0), rec(icVoid, t0), printOf(y), close()});
  optimize();
  EXPECT_EQ(active(), "Ent; Cpy y x; SysFn print(y); Ret");
  // x = input(); print x;
  load({ent(), call(icsSysFn, input, t0, {}), rec(icCpy, x, t0), rec(icVoid, t0), printOf(x), close()});
  optimize();
  EXPECT_EQ(active(), "Ent; SysFn input()->x; SysFn print(x); Ret");
  // A copy whose source is read again keeps the temporary.
  load({ent(), rec(icAdd, t0, x, a), rec(icCpy, y, t0), printOf(t0), printOf(y), close()});
  optimize();
  EXPECT_EQ(active(), "Ent; Add t0 x a; Cpy y t0; SysFn print(t0); SysFn print(y); Ret");
}

TEST_F(OptimizeTest, StoresDieAtRetUnlessAJumpOrReadComesFirst) {
  int64_t c5 = num(5), c2 = num(2), c3 = num(3), l = label("L");
  // x = 5;
  load({ent(), rec(icCpy, x, c5), close()});
  optimize();
  EXPECT_EQ(active(), "Ent; Ret");
  // x = 2 + 3; print x;
  load({ent(), rec(icAdd, t0, c2, c3), rec(icCpy, x, t0), rec(icVoid, t0), printOf(x), close()});
  optimize();
  EXPECT_EQ(active(), "Ent; SysFn print(#5); Ret");
  // x = y; if (a < b) goto L; x = 2; print a; L:   (the first store meets a jump)
  load({ent(), rec(icCpy, x, y), rec(icCmpLt, 0, a, b), jcc(l), rec(icCpy, x, c2), printOf(a), def(l), close()});
  optimize();
  EXPECT_EQ(active(), "Ent; Cpy x y; CmpLt a b; Jcc end; SysFn print(a); DefLb end; Ret");
}

// With keepVars a variable's last store goes on to the next text; a
// temporary's still dies.
TEST_F(OptimizeTest, KeptVariablesOutliveRetButTemporariesDoNot) {
  int64_t c5 = num(5), c2 = num(2), c3 = num(3), c1 = num(1);
  while (opCount(&unit) < kTokTemp0) var("pad");
  int64_t tmp = var("_t0");
  keepVars = 1;
  load({ent(), rec(icCpy, x, c5), close()});
  optimize();
  EXPECT_EQ(active(), "Ent; Cpy x #5; Ret");
  load({ent(), rec(icAdd, tmp, c2, c3), rec(icCpy, x, tmp), rec(icVoid, tmp), close()});
  optimize();
  EXPECT_EQ(active(), "Ent; Cpy x #5; Ret");
  load({ent(), rec(icMul, tmp, x, c1), rec(icCpy, y, tmp), rec(icVoid, tmp), rec(icAdd, tmp, y, c1), close()});
  optimize();
  EXPECT_EQ(active(), "Ent; Cpy y x; Ret");
  keepVars = 0;
  load({ent(), rec(icCpy, x, c5), close()});
  optimize();
  EXPECT_EQ(active(), "Ent; Ret");
}

TEST_F(OptimizeTest, PureCallsRunAtCompileTimeWithOnlyTheirArguments) {
  int64_t c3 = num(3), c1 = num(1);
  // x = sq(3); print x;
  load({ent(), call(icsSysFnP, sq, t0, {c3}), rec(icVoid, t0), rec(icCpy, x, t0), rec(icVoid, t0), printOf(x),
        close()});
  optimize();
  EXPECT_EQ(active(), "Ent; SysFn print(#9); Ret");
  EXPECT_EQ(sqCalls, 1);
  const int64_t oneArg[6] = {3, 0, 0, 0, 0, 0};
  EXPECT_EQ(memcmp(sqArgs, oneArg, sizeof oneArg), 0);
  // Four known arguments, one from a known variable.
  load({ent(), rec(icCpy, y, c1), call(icsSysFnP, sq, x, {c3, y, c1, c1}), printOf(x), close()});
  optimize();
  EXPECT_EQ(active(), "Ent; SysFn print(#12); Ret");
  const int64_t fourArgs[6] = {3, 1, 1, 1, 0, 0};
  EXPECT_EQ(memcmp(sqArgs, fourArgs, sizeof fourArgs), 0);

  sqCalls = 0;
  // Not called: five arguments, an unknown argument, or a call that is not pure.
  load({ent(), rec(icCpy, y, c1), call(icsSysFnP, sq, x, {c3, y, c1, c1, c1}), printOf(x), close()});
  optimize();
  EXPECT_EQ(active(), "Ent; SysFnP sq(#3,#1,#1,#1,#1)->x; SysFn print(x); Ret");
  load({ent(), call(icsSysFnP, sq, x, {a}), printOf(x), close()});
  optimize();
  EXPECT_EQ(active(), "Ent; SysFnP sq(a)->x; SysFn print(x); Ret");
  load({ent(), call(icsSysFn, sq, x, {c3}), printOf(x), close()});
  optimize();
  EXPECT_EQ(active(), "Ent; SysFn sq(#3)->x; SysFn print(x); Ret");
  EXPECT_EQ(sqCalls, 0);

  // A pure call whose result nobody reads is removed; one that is not pure stays.
  load({ent(), call(icsSysFnP, sq, t0, {a}), rec(icVoid, t0), call(icsSysFn, input, t1, {}), rec(icVoid, t1),
        close()});
  optimize();
  EXPECT_EQ(active(), "Ent; SysFn input()->t1; Ret");
}

TEST_F(OptimizeTest, FoldedValuesReuseOrAddImmediates) {
  int64_t c2 = num(2), c3 = num(3), c5 = num(5), other5 = num(5);
  load({ent(), rec(icAdd, t0, c2, c3), printOf(t0), rec(icVoid, t0), rec(icCpy, x, other5), printOf(x),
        close()});
  optimize();
  EXPECT_EQ(icWords(&at(2))[6], c5);  // the first immediate of value 5
  EXPECT_EQ(icWords(&at(6))[6], c5);

  int64_t before = opCount(&unit);
  int64_t big = num(1000000);
  load({ent(), rec(icMul, t0, big, big), printOf(t0), rec(icVoid, t0), rec(icMul, t1, big, big), printOf(t1),
        rec(icVoid, t1), close()});
  optimize();
  ASSERT_EQ(opCount(&unit), before + 2);  // the one new value is added once
  const Operand* added = opEntry(&unit, before + 1);
  EXPECT_EQ(added->kind, kindImm);
  EXPECT_EQ(added->aux, immNumber);
  EXPECT_EQ(added->value, 1000000000000);
  EXPECT_EQ(added->name, nullptr);
  EXPECT_EQ(active(), "Ent; SysFn print(#1000000000000); SysFn print(#1000000000000); Ret");
}

TEST_F(OptimizeTest, KnownValuesAreForgottenAtLabelsAndMul64Shr) {
  int64_t c1 = num(1), c2 = num(2), c16 = num(16), l = label("L");
  // x = 1; if (a < b) goto L; x = 2; L: print x;
  load({ent(), rec(icCpy, x, c1), rec(icCmpLt, 0, a, b), jcc(l), rec(icCpy, x, c2), def(l), printOf(x), close()});
  optimize();
  EXPECT_EQ(active(), "Ent; Cpy x #1; CmpLt a b; Jcc L; Cpy x #2; DefLb L; SysFn print(x); Ret");
  // x = 1; y = mul64shr(a, b, 16); print x; print y;
  load({ent(), rec(icCpy, x, c1), rec(icM64Shr, y, a, b, c16), printOf(x), printOf(y), close()});
  optimize();
  EXPECT_EQ(active(), "Ent; Cpy x #1; M64Shr y a b #16; SysFn print(x); SysFn print(y); Ret");
}

TEST_F(OptimizeTest, ThreadsJumpsToTheirFinalLabel) {
  int64_t la = label("A"), lb = label("B"), lc = label("C"), c1 = num(1);
  // goto A; if (a < b) goto A; print 1; A: B: goto C; print 1; C: print a;
  load({ent(), jmp(la), rec(icCmpLt, 0, a, b), jcc(la), printOf(c1), def(la), rec(icVoid, t0), def(lb), jmp(lc),
        printOf(c1), def(lc), printOf(a), close()});
  passesBegin();
  EXPECT_EQ(icThreadJumps(&opt, passAll), 2);
  EXPECT_EQ(at(1).opnd3, lc);
  EXPECT_EQ(at(3).opnd3, lc);
  EXPECT_EQ(icThreadJumps(&opt, passAll), 0);
  passesEnd();
  // A jump lands on the last of the labels that stand together.
  load({ent(), jmp(la), printOf(c1), def(la), def(lb), printOf(a), close()});
  passesBegin();
  EXPECT_EQ(icThreadJumps(&opt, passAll), 1);
  EXPECT_EQ(at(1).opnd3, lb);
  passesEnd();
}

TEST_F(OptimizeTest, LoopsThatCloseOnThemselvesStayLoops) {
  int64_t la = label("A"), lb = label("B"), top = label("top"), cont = label("cont"), brk = label("brk");
  int64_t c0 = num(0), c1 = num(1);
  // L: goto L;
  load({ent(), def(la), jmp(la), close()});
  optimize();
  EXPECT_EQ(active(), "Ent; DefLb A; Jmp A");
  // A: goto B; B: goto A;
  load({ent(), def(la), jmp(lb), def(lb), jmp(la), close()});
  optimize();
  EXPECT_EQ(active(), "Ent; DefLb A; Jmp A");
  // for (;;) {}
  load({ent(), rec(icCmpEq, 0, c1, c0), jcc(brk), def(top), def(cont), rec(icCmpNe, 0, c1, c0), jcc(top),
        def(brk), close()});
  optimize();
  EXPECT_EQ(active(), "Ent; DefLb cont; Jmp cont");
}

TEST_F(OptimizeTest, CutsUnreachableCodeAndJumpsToTheNextRecord) {
  int64_t l = label("L"), c1 = num(1), c2 = num(2);
  load({ent(), jmp(l), printOf(x), rec(icArySet, 0, a, c1, c1), def(l), close()});
  passesBegin();
  EXPECT_EQ(icSkipUnreachable(&opt, passAll), 1);
  const IcRecord cover = {0, 2, 0, 0, print};  // the call's head covers its extension and the store
  EXPECT_EQ(memcmp(&at(2), &cover, sizeof cover), 0);
  EXPECT_EQ(icSkipUnreachable(&opt, passAll), 0);
  passesEnd();

  struct { const char* text; std::initializer_list<Ic> ic; const char* want; } cases[] = {
      {"goto L; a[0] = 1; L: print 2;", {ent(), jmp(l), rec(icArySet, 0, a, c1, c1), def(l), printOf(c2), close()},
       "Ent; SysFn print(#2); Ret"},
      {"goto L; x = 1; print x; L: print x;", {ent(), jmp(l), rec(icCpy, x, c1), printOf(x), def(l), printOf(x), close()},
       "Ent; SysFn print(x); Ret"},
      {"if (a < b) goto L; L: print a;", {ent(), rec(icCmpLt, 0, a, b), jcc(l), rec(icVoid, t0), def(l), printOf(a), close()},
       "Ent; SysFn print(a); Ret"},
  };
  for (const auto& c : cases) {
    load(c.ic);
    optimize();
    EXPECT_EQ(active(), c.want) << c.text;
  }
}

TEST_F(OptimizeTest, JumpsToUndefinedLabelsAreLeftAlone) {
  int64_t missing = var("M"), c1 = num(1);
  load({ent(), rec(icCmpLt, 0, a, b), jcc(missing), jmp(missing), printOf(c1), close()});
  optimize();
  EXPECT_EQ(active(), "Ent; CmpLt a b; Jcc M; Jmp M; SysFn print(#1); Ret");
}

TEST_F(OptimizeTest, UnrolledLoopFoldsToStraightPrints) {
  // unroll(3) for (i = 0; i < 3; i++) { print i; }, as the statement compiler emits it.
  int64_t i = var("i"), c0 = num(0), c1 = num(1), c3 = num(3);
  int64_t top = label("top"), cont = label("cont"), brk = label("brk");
  Ic exitTest = {{icCmpLt, 0, i, c3, 0}, {icSetCc, t0, 0, 0, 0}, {icCmpEq, 0, t0, c0, 0}, {icVoid, t0, 0, 0, 0},
                 {0, 0, icsJcc, brk, 0}};
  Ic step = {{icCpy, t0, i, 0, 0}, {icAdd, i, i, c1, 0}, {icVoid, t0, 0, 0, 0}};
  Ic loopTest = {{icCmpLt, 0, i, c3, 0}, {icSetCc, t0, 0, 0, 0}, {icCmpNe, 0, t0, c0, 0}, {icVoid, t0, 0, 0, 0},
                 {0, 0, icsJcc, top, 0}};
  load({ent(), rec(icCpy, i, c0), exitTest, printOf(i), step, exitTest, printOf(i), step, exitTest, printOf(i),
        step, exitTest, def(top), printOf(i), def(cont), step, loopTest, def(brk), close()});
  EXPECT_GT(optimize(), 0);
  EXPECT_EQ(active(), "Ent; SysFn print(#0); SysFn print(#1); SysFn print(#2); Ret");
  EXPECT_EQ(optimize(), 0);  // a fixed point
}

#ifdef SNAPC_IC_CHECK
using IcCheckDeathTest = OptimizeTest;

// The checker names the stage and the record where the IC first breaks a rule.
TEST_F(IcCheckDeathTest, BrokenShapesAreNamed) {
  Ic longCall = call(icsSysFn, print, 0, {x});
  longCall[0].opnd1 = 2;  // one argument needs one extension record
  longCall.push_back(IcRecord{0, 0, 0, 0, 0});
  struct Case {
    const char* message;
    std::vector<Ic> ic;
  } cases[] = {
      {"after the optimizer, record 1: jump to an undefined label", {ent(), jmp(x), close()}},
      {"after the optimizer, record 1: operand code \\(9999\\)", {ent(), rec(icCpy, x, 9999), close()}},
      {"after the optimizer, record 1: Nop skip count \\(5\\)", {ent(), {{0, 5, icsNop, 0, 0}}, close()}},
      {"after the optimizer, record 1: call group length \\(2\\)", {ent(), longCall, close()}},
  };
  for (const Case& c : cases) {
    load(c.ic);
    EXPECT_EXIT(icCheck(&unit, "optimizer"), ::testing::ExitedWithCode(1), c.message) << c.message;
  }
  load({ent(), printOf(x), close()});
  icCheck(&unit, "optimizer");  // a well-formed text passes
}
#endif

}  // namespace
