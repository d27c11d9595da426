// Instruction selection on IC built by hand. Records are shown as short
// assembly text ("mov rax,[y]; add rax,[z]; mov [x],rax"); records that emit
// nothing (emptied picks and write-backs, labels aside) and deleted records
// are left out, so each case reads as the code that will run. The helpers in
// namespace x864test serve the peephole and frame tests too.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/driver.h"
#include "front/front.h"
#include "ic/ic.h"
#include "test_process.h"
#include "x864/passes.h"
#include "x864_test_support.h"

namespace x864test {

// One unit is shared by the cases: buildOperands resets its tables and IC, wideConst, emit and
// emitCall then append to it, and a context from newCtx points at it. A case therefore calls
// buildOperands first and finishes with its code before the next case starts.
Unit testUnit;

std::string prefixed(const char* prefix, int64_t v) {
  std::string s = prefix;
  s += std::to_string(v);
  return s;
}

TokenCode tok(const char* text) { return tokIntern(text, static_cast<int>(strlen(text))); }

void setUpProcess() {
  // A static starts out false, so start-up runs on the first call and later calls, from this suite
  // or another, return at once.
  static bool done;
  if (done) return;
  done = true;
  testStartProcess();
  // Every name the cases use, entered before any operand table is built.
  for (const char* name : {"x", "y", "z", "a", "b", "c", "d", "e", "i", "v", "L", "M", "300000000"}) tok(name);
  for (int k = 0; k < 40; k++) tok(prefixed("w", k).c_str());
}

void buildOperands(int mode, int opt, std::initializer_list<const char*> regVars,
                   std::initializer_list<const char*> labels) {
  codemode = mode;
  optmode = opt;
  codedump = 0;
  // Clearing first keeps a variable of the previous case from holding on to its register. The
  // expected texts show how slots map in 64-bit code: with {"x", "y", "z"}, x is in rbx, y in rsi
  // and z in rdi.
  memset(regVarSlot, 0, sizeof regVarSlot);
  int slot = 0;
  for (const char* name : regVars) regVarSlot[slot++] = *name ? tok(name) : 0;
  lblResetDefined(&testUnit);
  for (const char* name : labels) testUnit.lblDefined[tok(name)] = 1;
  if (!testUnit.operands.data) ByteBuf_init(&testUnit.operands, 256);
  // The slots and label flags have to be set by now, since the table describes the names by them:
  // the cases expect a name with a slot as a register and one without as memory.
  opTableBuild(&testUnit);
  // The buffer is made on the first call and reused afterwards; only its length goes back to 0,
  // which drops the records of the case before.
  if (!testUnit.ic.data) ByteBuf_init(&testUnit.ic, 256);
  testUnit.ic.len = 0;
}

// The code is the index of the entry just appended, so it belongs to the present table only. After
// another buildOperands the constant has to be appended again, as the R11 case does for its 32-bit
// half.
TokenCode wideConst(int64_t value) {
  Operand o{kindImm, immNumber, 0, value, nullptr};
  ByteBuf_append(&testUnit.operands, &o, sizeof o);
  return static_cast<TokenCode>(opCount(&testUnit) - 1);
}

// In a record of icNopFamily the fields shift their roles: d holds the number of extension records
// that follow, a the kind (icsJcc, icsDefLb and so on) and b the label. Records without arguments
// therefore pass 0 for d.
void emit(int64_t op, int64_t d, int64_t a, int64_t b, int64_t c) {
  IcRecord* r = icAppend(&testUnit, 1);
  *r = IcRecord{op, d, a, b, c};
}

void emitCall(TokenCode fn, TokenCode result, std::initializer_list<int64_t> args) {
  int64_t n = static_cast<int64_t>(args.size());
  // The count and the n arguments take n + 1 words, and a record has five, so this is (n + 1) / 5
  // rounded up. Four arguments fill one extension record exactly (9 / 5 = 1), five need two (10 /
  // 5 = 2), and a call without arguments still gets one for its count.
  int64_t k = (n + 5) / 5;
  IcRecord* r = icAppend(&testUnit, static_cast<int>(1 + k));
  *r = IcRecord{icNopFamily, k, icsSysFn, result, fn};
  // Words 0 to 4 are the head record, so the first extension record starts at word 5 with the
  // count and the arguments run on from word 6 across record borders. This relies on icAppend
  // having made room for all 1 + k records in one piece.
  int64_t* w = icWords(r);
  w[5] = n;
  int64_t j = 6;
  for (int64_t a : args) w[j++] = a;
}

// The index is the register number of the x86 encoding, so 3 is rbx and 6 is rsi. Target 0 selects
// the 32-bit names and any other target the 64-bit ones; a number outside 0 to 15 gives "?"
// instead of reading past the table.
static const char* regName(int target, int r) {
  static const char* const k64[16] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                                      "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};
  static const char* const k32[16] = {"eax", "ecx", "edx",  "ebx",  "esp",  "ebp",  "esi",  "edi",
                                      "r8d", "r9d", "r10d", "r11d", "r12d", "r13d", "r14d", "r15d"};
  if (r < 0 || r > 15) return "?";
  return target ? k64[r] : k32[r];
}

// Code 0 and codes from tokCount on have no token text to read, so they show as "#" and the
// number.
static std::string codeName(int64_t code) {
  if (code > 0 && code < tokCount) return tokText[code];
  return prefixed("#", code);
}

static std::string operand(int target, const X864Inst& x) {
  // A negative number brings its own sign, so only the others get a "+": -120 gives "[rbp-120]"
  // and 24 gives "[rbx+24]".
  auto signedDisp = [&](int64_t d) { return d < 0 ? std::to_string(d) : prefixed("+", d); };
  // Modes 1 to 7 are sums of bits: 4 for a base, 2 for an index, 1 for a displacement. Mode 5 is
  // thus base plus displacement and 7 has all three. Mode 9 is an immediate and 12 a register; a
  // mode not handled here shows its number, which makes a mismatch readable in the test output.
  switch (x.mode) {
    case 1: return std::string("[").append(x.operandCode ? codeName(x.operandCode) : std::to_string(x.disp)) + "]";
    case 4: return std::string("[") + regName(target, x.base) + "]";
    case 5: return std::string("[") + regName(target, x.base) + signedDisp(x.disp) + "]";
    case 6:
    case 7:
      return std::string("[") + regName(target, x.base) + "+" + regName(target, x.index) + "*" +
             std::to_string(x.scale) + (x.mode == 7 ? signedDisp(x.disp) : "") + "]";
    case 9: return x.dispKind ? codeName(x.operandCode) : std::to_string(x.disp);
    case 12: return regName(target, x.base);
    default: return "(mode " + std::to_string(x.mode) + ")";
  }
}

// These are the condition numbers of the x86 Jcc and SETcc encodings. Only equality and the signed
// comparisons are named; an unsigned one shows as "?".
static const char* condName(int c) {
  switch (c) {
    case 4: return "e";
    case 5: return "ne";
    case 12: return "l";
    case 13: return "ge";
    case 14: return "le";
    case 15: return "g";
    default: return "?";
  }
}

std::string show(int target, const X864Inst& x) {
  // The position is the ALU operation number in sub: 0 is add, 5 is sub, 7 is cmp. The mask at the
  // lookup keeps any sub inside the eight entries.
  static const char* const kAlu[8] = {"add", "or", "?", "?", "and", "sub", "xor", "cmp"};
  std::string r = regName(target, x.reg);
  std::string m = operand(target, x);
  switch (x.op) {
    case xRet: return "ret";
    case xPushPop: return (x.sub ? "pop " : "push ") + r;
    case xCallJmp: return (x.sub ? "jmp " : "call ") + codeName(x.imm);
    case xLoad: return "mov " + r + "," + m;
    case xStore: return "mov " + m + "," + r;
    case xAlu: return std::string(kAlu[x.sub & 7]) + " " + r + "," + m;
    case xImul: return "imul " + r + "," + m;
    // This is the one-operand form, whose other operands are implied: the product goes to EDX:EAX,
    // and a division leaves its quotient in RAX and its remainder in RDX.
    case xMulDiv: return (x.sub == 7 ? "idiv " : "imul ") + m;
    case xCqo: return "cqo";
    // The register is written at the target's full width, "setge rbx", although SETcc itself sets
    // only the low byte.
    case xSetcc: return std::string("set") + condName(x.sub) + " " + r;
    case xJcc: return std::string("j") + condName(x.sub) + " " + codeName(x.imm);
    // The shift texts do not look at sub, so they tell the count apart (CL or an immediate) but
    // not one kind of shift from another.
    case xShiftCl: return "sar " + r + ",cl";
    case xShiftImm: return "sar " + r + "," + std::to_string(x.imm);
    case xLabel: return codeName(x.imm) + ":";
    case xTest: return "test " + r + "," + r;
    case xGroupF7: return "neg " + r;
    // The r/m operand comes first because it is the one shifted; the register supplies the bits
    // that move in from above. "shrd eax,edx,3" thus takes the 64-bit product in EDX:EAX down by 3
    // and leaves the low half in EAX.
    case xOp0FA0: return "shrd " + m + "," + r + ",cl";
    case xOp0FA0Imm: return "shrd " + m + "," + r + "," + std::to_string(x.imm);
    case xUse: return "use " + m;
    case xLea: return "lea " + r + "," + m;
    case xAlign: return "align";
    default: return "(op " + std::to_string(x.op) + ")";
  }
}

std::string render(X864Ctx* ctx, int64_t from, int64_t to) {
  std::string s;
  // A negative end, which is the default, or one past the last record means up to the end, so
  // render(&ctx) covers the whole list.
  if (to < 0 || to > xCount(ctx)) to = xCount(ctx);
  for (int64_t i = from; i < to; i++) {
    const X864Inst& x = xFirst(ctx)[i];
    // A maximum length of 0 marks a record that emits nothing. Labels and use markers are let
    // through all the same, because cases check where they stand among the instructions.
    if (x.op == xEmpty || (x.maxLen == 0 && x.op != xLabel && x.op != xUse)) continue;
    if (!s.empty()) s += "; ";
    // The register width comes from ctx->target, which compiling sets from codemode; a context
    // straight from newCtx still has target 0 and would show 32-bit names.
    s += show(ctx->target, x);
  }
  return s;
}

}  // namespace x864test

namespace {

using namespace x864test;

struct X864SelectTest : ::testing::Test {
  static void SetUpTestSuite() { setUpProcess(); }
  // googletest builds a new fixture for each test, so a context does not outlive its test. A test
  // that compiles several times releases ctx.insts in between, because select() shows all records
  // and leftovers would stand in front of the next case's text.
  X864Ctx ctx = newCtx();
  void TearDown() override { AEs_X864_release(&ctx); }
  // Selects the hand-built IC and shows every record.
  std::string select() {
    AEs_X864_compile(&ctx);
    return render(&ctx);
  }
};

// One IC record, the register variables of the case, and the code expected.
struct SelectCase {
  const char* what;
  int mode;
  std::initializer_list<const char*> regVars;  // slot order; "" is an empty slot
  int64_t op;
  const char* d;
  const char* a;
  const char* b;
  const char* c;
  const char* expected;
  // The member comes last with a default, so the rows for the default level can leave it out.
  int opt = 0;  // optmode
};

// The result is worked out in the destination's own register when it has one, unless a later
// operand still reads it: in x = y - x, loading y into rbx would lose x before the subtraction, so
// RAX is used and copied back. At the fast level a factor of 3 or 5 becomes r + r*2 or r + r*4,
// which one LEA can express; 7 has no such form and multiplies.
TEST_F(X864SelectTest, OrdinaryRecords) {
  const SelectCase cases[] = {
      {"x = x + y in x's register", 2, {"x"}, icAdd, "x", "x", "y", "", "add rbx,[y]"},
      {"x = y - x computes in RAX", 2, {"x"}, icSub, "x", "y", "x", "", "mov rax,[y]; sub rax,rbx; mov rbx,rax"},
      {"x = y * z loads y into x's register", 2, {"x"}, icMul, "x", "y", "z", "", "mov rbx,[y]; imul rbx,[z]"},
      {"memory operands go through RAX", 2, {}, icAnd, "x", "y", "z", "", "mov rax,[y]; and rax,[z]; mov [x],rax"},
      {"a register source of a memory result", 2, {"y"}, icAdd, "x", "y", "3", "", "mov rax,rbx; add rax,3; mov [x],rax"},
      {"a commutative op keeps its order at the default level", 2, {}, icAdd, "x", "y", "_t0", "",
       "mov rax,[y]; add rax,[_t0]; mov [x],rax"},
      {"a commutative op starts from a temporary second source at the fast level", 2, {}, icAdd, "x", "y", "_t0",
       "", "mov rax,[_t0]; add rax,[y]; mov [x],rax", 2},
      {"a register times 3 is one LEA at the fast level", 2, {"x", "y"}, icMul, "x", "3", "y", "",
       "lea rbx,[rsi+rsi*2]", 2},
      {"times 5 into RAX for a memory result", 2, {"y"}, icMul, "x", "y", "5", "", "lea rax,[rbx+rbx*4]; mov [x],rax",
       2},
      {"times 7 multiplies", 2, {"x", "y"}, icMul, "x", "y", "7", "", "mov rbx,rsi; imul rbx,7", 2},
      {"a subtraction keeps its order", 2, {}, icSub, "x", "y", "_t0", "", "mov rax,[y]; sub rax,[_t0]; mov [x],rax", 2},
      {"an op in the destination's register keeps its order", 2, {"x"}, icMul, "x", "x", "_t0", "", "imul rbx,[_t0]", 2},
      {"division uses RAX and RDX whatever the registers", 2, {"x", "y", "z"}, icDiv, "x", "y", "z", "",
       "mov rax,rsi; cqo; idiv rdi; mov rbx,rax"},
      {"remainder is taken from RDX", 2, {"x", "y", "z"}, icMod, "x", "y", "z", "",
       "mov rax,rsi; cqo; idiv rdi; mov rbx,rdx"},
      {"32-bit code works in EAX", 1, {}, icSub, "x", "y", "z", "", "mov eax,[y]; sub eax,[z]; mov [x],eax"},
      {"negation", 2, {"x"}, icNeg, "x", "y", "", "", "mov rbx,[y]; neg rbx"},
      {"copy into a register variable", 2, {"x"}, icCpy, "x", "y", "", "", "mov rbx,[y]"},
      {"copy from a register variable", 2, {"y"}, icCpy, "x", "y", "", "", "mov [x],rbx"},
      {"copy between memory variables", 2, {}, icCpy, "x", "y", "", "", "mov rax,[y]; mov [x],rax"},
      {"constant shift count", 2, {}, icShr, "x", "y", "3", "", "mov rax,[y]; sar rax,3; mov [x],rax"},
      {"variable shift count goes to RCX", 2, {"x"}, icShr, "x", "y", "z", "", "mov rbx,[y]; mov rcx,[z]; sar rbx,cl"},
      {"shift by the destination itself", 2, {"x"}, icShr, "x", "y", "x", "",
       "mov rax,[y]; mov rcx,rbx; sar rax,cl; mov rbx,rax"},
      {"mul64shr by a constant", 2, {}, icM64Shr, "x", "y", "z", "3",
       "mov rax,[y]; imul rax,[z]; sar rax,3; mov [x],rax"},
      {"x = mul64shr(a, b, x) reads the count before x's register changes", 2, {"x"}, icM64Shr, "x", "y", "z", "x",
       "mov rcx,rbx; mov rbx,[y]; imul rbx,[z]; sar rbx,cl"},
      {"32-bit mul64shr by a constant", 1, {}, icM64Shr, "x", "y", "z", "3",
       "mov eax,[y]; imul [z]; shrd eax,edx,3; mov [x],eax"},
      {"32-bit mul64shr with a constant factor loads the count after the product", 1, {}, icM64Shr, "x", "y", "3",
       "z", "mov eax,[y]; imul 3; mov ecx,[z]; shrd eax,edx,cl; mov [x],eax"},
  };
  for (const SelectCase& c : cases) {
    buildOperands(c.mode, c.opt, c.regVars);
    // An empty string becomes code 0, the absent operand. The operand table exists by now, so a
    // name met here for the first time would have no entry in it; setUpProcess enters the variable
    // names beforehand for that reason.
    auto code = [](const char* s) -> int64_t { return *s ? tok(s) : 0; };
    emit(c.op, code(c.d), code(c.a), code(c.b), code(c.c));
    EXPECT_EQ(select(), c.expected) << c.what;
    ByteBuf_release(&ctx.insts);
  }
}

// The element size is the word size: index 3 is offset 24 in 64-bit code and 12 in 32-bit code. An
// array pointer in memory is loaded into RDX, a variable index into RCX and a value in memory into
// RAX, so the three never collide. Index 300000000 would need an offset of 2400000000, above the
// signed 32-bit limit of 2147483647, and so takes the route of a variable index.
TEST_F(X864SelectTest, ArrayAccessInItsFourForms) {
  const SelectCase cases[] = {
      {"get, constant index, array in a register", 2, {"a"}, icAryGet, "x", "a", "3", "", "mov rax,[rbx+24]; mov [x],rax"},
      {"get, constant index, array in memory", 2, {"x"}, icAryGet, "x", "a", "3", "", "mov rdx,[a]; mov rbx,[rdx+24]"},
      {"get, variable index, array in a register", 2, {"a"}, icAryGet, "x", "a", "i", "",
       "mov rcx,[i]; mov rax,[rbx+rcx*8]; mov [x],rax"},
      {"get, variable index, array in memory", 2, {}, icAryGet, "x", "a", "i", "",
       "mov rdx,[a]; mov rcx,[i]; mov rax,[rdx+rcx*8]; mov [x],rax"},
      {"a = a[3] with a in a register", 2, {"a"}, icAryGet, "a", "a", "3", "", "mov rbx,[rbx+24]"},
      {"set, constant index, array in a register", 2, {"a", "v"}, icArySet, "", "a", "3", "v", "mov [rbx+24],rsi"},
      {"set, constant index, array in memory", 2, {}, icArySet, "", "a", "3", "v",
       "mov rdx,[a]; mov rax,[v]; mov [rdx+24],rax"},
      {"set, variable index, array in a register", 2, {"a"}, icArySet, "", "a", "i", "v",
       "mov rcx,[i]; mov rax,[v]; mov [rbx+rcx*8],rax"},
      {"set, variable index, array in memory", 2, {"i", "v"}, icArySet, "", "a", "i", "v",
       "mov rdx,[a]; mov rcx,rbx; mov [rdx+rcx*8],rsi"},
      {"32-bit elements are 4 bytes", 1, {}, icAryGet, "x", "a", "3", "", "mov edx,[a]; mov eax,[edx+12]; mov [x],eax"},
      {"an offset beyond a displacement uses the index register", 2, {}, icAryGet, "x", "a", "300000000", "",
       "mov rdx,[a]; mov rcx,300000000; mov rax,[rdx+rcx*8]; mov [x],rax"},
  };
  for (const SelectCase& c : cases) {
    buildOperands(c.mode, c.opt, c.regVars);
    auto code = [](const char* s) -> int64_t { return *s ? tok(s) : 0; };
    emit(c.op, code(c.d), code(c.a), code(c.b), code(c.c));
    EXPECT_EQ(select(), c.expected) << c.what;
    ByteBuf_release(&ctx.insts);
  }
}

TEST_F(X864SelectTest, ConstantsWiderThan32BitsGoThroughR11In64BitCode) {
  buildOperands(2, 0, {"x"});
  // 65536 * 65536 is 4294967296, one more than 32 bits can hold. x86-64 instructions other than
  // MOV to a register take at most a sign-extended 32-bit immediate, so the constant has to be in
  // a register first.
  TokenCode wide = wideConst(int64_t{65536} * 65536);
  TokenCode neg = wideConst(INT32_MIN);  // still fits a sign-extended immediate
  emit(icAdd, tok("y"), tok("y"), wide, 0);
  emit(icMul, tok("x"), tok("x"), wide, 0);
  emit(icCmpLt, 0, tok("x"), wide, 0);
  emit(icSub, tok("y"), tok("y"), neg, 0);
  // No R11 here: the copy to memory goes through RAX anyway, and a MOV to a register can hold all
  // 64 bits.
  emit(icCpy, tok("y"), wide, 0, 0);
  EXPECT_EQ(select(),
            "mov rax,[y]; mov r11,4294967296; add rax,r11; mov [y],rax; "
            "mov r11,4294967296; imul rbx,r11; "
            "mov r11,4294967296; cmp rbx,r11; "
            "mov rax,[y]; sub rax,-2147483648; mov [y],rax; "
            "mov rax,4294967296; mov [y],rax");

  ByteBuf_release(&ctx.insts);
  buildOperands(1, 0, {});
  wide = wideConst(int64_t{65536} * 65536);
  emit(icAdd, tok("y"), tok("y"), wide, 0);
  EXPECT_EQ(select(), "mov eax,[y]; add eax,4294967296; mov [y],eax") << "32-bit code keeps the low 32 bits";
}

// A comparison only records its condition in the context, and the jump or set that follows picks
// it up. The icVoid in between emits just a use marker and must leave the condition alone, or the
// first jump would not come out as jl.
TEST_F(X864SelectTest, ComparisonsCarryTheirConditionAcrossVoid) {
  buildOperands(2, 0, {"x"}, {"L"});
  TokenCode t = kTokTemp0;
  emit(icCmpLt, 0, tok("y"), tok("x"), 0);
  emit(icVoid, t, 0, 0, 0);
  emit(icNopFamily, 0, icsJcc, tok("L"), 0);
  emit(icCmpGe, 0, tok("x"), tok("5"), 0);
  emit(icSetCc, tok("x"), 0, 0, 0);
  emit(icCmpNe, 0, tok("y"), tok("5"), 0);
  emit(icSetCc, tok("y"), 0, 0, 0);
  emit(icNopFamily, 0, icsDefLb, tok("L"), 0);
  emit(icNopFamily, 0, icsJmp, tok("L"), 0);
  // This comparison has no operands: it tests RAX against itself, here with whatever RAX holds,
  // and sets condition 5, "ne".
  emit(icCmpRnz, 0, 0, 0, 0);
  emit(icNopFamily, 0, icsJcc, tok("L"), 0);
  EXPECT_EQ(select(),
            "mov rax,[y]; cmp rax,rbx; use [_t0]; jl L; "
            "cmp rbx,5; setge rbx; "
            "mov rax,[y]; cmp rax,5; setne rax; mov [y],rax; "
            "L:; jmp L; test rax,rax; jne L");
  // Compiling stores the index of the label's record in the label's operand entry. The bounds are
  // ASSERTs because the next lines index the record list with it.
  int64_t labelIndex = opEntry(&testUnit, tok("L"))->value;
  ASSERT_GE(labelIndex, 0);
  ASSERT_LT(labelIndex, xCount(&ctx));
  EXPECT_EQ(xFirst(&ctx)[labelIndex].op, xLabel);
  EXPECT_EQ(xFirst(&ctx)[labelIndex].imm, tok("L"));
  EXPECT_EQ(ctx.curCond, 5);
}

// Mode 1 puts all arguments on the stack in 4-byte slots from [esp]. Mode 2 uses the Windows x64
// registers rcx, rdx, r8 and r9, and the fifth argument lands at [rsp+32], behind the 32 bytes
// that convention reserves for the callee. Mode 3 uses the System V order rdi, rsi, rdx, rcx, r8,
// so five arguments need no stack.
TEST_F(X864SelectTest, CallsFollowEachConvention) {
  struct {
    int mode;
    const char* expected;
  } cases[] = {
      {1, "mov eax,[a]; mov [esp],eax; mov [esp+4],ebx; mov eax,[c]; mov [esp+8],eax; mov eax,5; mov [esp+12],eax; "
          "mov eax,[e]; mov [esp+16],eax; call _sub_printf; mov [x],eax"},
      {2, "mov rcx,[a]; mov rdx,rbx; mov r8,[c]; mov r9,5; mov rax,[e]; mov [rsp+32],rax; call _sub_printf; "
          "mov [x],rax"},
      {3, "mov rdi,[a]; mov rsi,rbx; mov rdx,[c]; mov rcx,5; mov r8,[e]; call _sub_printf; mov [x],rax"},
  };
  for (auto& c : cases) {
    buildOperands(c.mode, 0, {"b"});
    emitCall(kTokSubPrintf, tok("x"), {tok("a"), tok("b"), tok("c"), tok("5"), tok("e")});
    EXPECT_EQ(select(), c.expected) << "codemode " << c.mode;
    EXPECT_EQ(opEntry(&testUnit, 0)->kind, kindImm) << "entry 0 is restored after the call";
    ByteBuf_release(&ctx.insts);
  }
}

TEST_F(X864SelectTest, CallArgumentsOnTheStackAndEmptyOnes) {
  buildOperands(2, 0, {"b"});
  // A 0 in the list is an empty argument and is passed as the constant 0; the 0 for the result
  // means nothing is stored after the call. The sixth argument sits at 5 * 8 = 40.
  emitCall(kTokSubGprDec, 0, {tok("a"), 0, tok("c"), tok("d"), tok("b"), 0});
  EXPECT_EQ(select(),
            "mov rcx,[a]; mov rdx,0; mov r8,[c]; mov r9,[d]; mov [rsp+32],rbx; mov rax,0; mov [rsp+40],rax; "
            "call _sub_gprDec")
      << "a register variable goes to its stack slot directly; a statement call stores no result";
}

TEST_F(X864SelectTest, PrologueAndEpilogueSaveTheRegisterSets) {
  buildOperands(2, 0, {});
  emit(icNopFamily, 0, icsEnt, 0, 0);
  emit(icNopFamily, 0, icsRet, 0, 0);
  AEs_X864_compile(&ctx);
  EXPECT_EQ(render(&ctx),
            "push r15; push r14; push r13; push r12; push r11; push r10; push r9; push r8; push rdi; push rsi; "
            "push rbp; push rbx; sub rsp,0; lea rbp,[rsp]; "
            "add rsp,0; pop rbx; pop rbp; pop rsi; pop rdi; pop r8; pop r9; pop r10; pop r11; pop r12; pop r13; "
            "pop r14; pop r15; ret");
  // Twelve pushes take indices 0 to 11, so the stack adjustment is record 12. The epilogue pops in
  // the reverse order, as a stack requires; RAX, RCX and RDX are in neither list.
  EXPECT_EQ(ctx.prologueIndex, 12);
  EXPECT_EQ(show(1, xFirst(&ctx)[ctx.prologueIndex]), "sub rsp,0");
  EXPECT_EQ(show(1, xFirst(&ctx)[ctx.epilogueIndex]), "add rsp,0");
  ByteBuf_release(&ctx.insts);

  buildOperands(1, 0, {});
  emit(icNopFamily, 0, icsEnt, 0, 0);
  emit(icNopFamily, 0, icsRet, 0, 0);
  EXPECT_EQ(select(),
            "push edi; push esi; push ebp; push ebx; sub esp,0; lea ebp,[esp]; "
            "add esp,0; pop ebx; pop ebp; pop esi; pop edi; ret");
  EXPECT_EQ(ctx.target, 0);
  EXPECT_EQ(ctx.noUnderscore, 0);
}

// target is codemode less one in the modes checked: 3 gives 2 here, and 1 gives 0 in the prologue
// case. The icsNop record gives the compiler something to read without adding an instruction, so
// the record count stays 0.
TEST_F(X864SelectTest, ContextFollowsTheSettings) {
  buildOperands(3, 1, {});
  emit(icNopFamily, 0, icsNop, 0, 0);
  AEs_X864_compile(&ctx);
  EXPECT_EQ(ctx.target, 2);
  EXPECT_EQ(ctx.incDec, 1);
  EXPECT_EQ(ctx.pushPop, 1);
  EXPECT_EQ(ctx.noUnderscore, 1);
  EXPECT_EQ(ctx.fast, 0);
  EXPECT_EQ(ctx.unit, &testUnit);
  EXPECT_EQ(xCount(&ctx), 0);
  ByteBuf_release(&ctx.insts);
  buildOperands(2, 3, {});  // the fast level keeps INC/DEC but loads constants with MOV
  emit(icNopFamily, 0, icsNop, 0, 0);
  AEs_X864_compile(&ctx);
  EXPECT_EQ(ctx.fast, 1);
  EXPECT_EQ(ctx.incDec, 1);
  EXPECT_EQ(ctx.pushPop, 0);
}

TEST_F(X864SelectTest, UnknownIcOpIsAnInternalError) {
  buildOperands(2, 0, {});
  // EXPECT_EXIT runs the statement in a child process, so the exit does not end the test run. The
  // number at the end of the message is the IC op, 15.
  emit(15, 0, 0, 0, 0);
  EXPECT_EXIT(AEs_X864_compile(&ctx), ::testing::ExitedWithCode(1), "AEs_X864_compile: internal error #0: 15");
}

}  // namespace
