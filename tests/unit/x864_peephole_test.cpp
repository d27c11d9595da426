// The peephole passes and the frame slots, on records decoded from templates
// or selected from IC built by hand (helpers in x864_select_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/run.h"
#include "front/front.h"
#include "ic/ic.h"
#include "platform/platform.h"
#include "runtime/runtime.h"
#include "x864/passes.h"
#include "x864_test_support.h"


namespace {

using namespace x864test;

// Holds one X864Ctx per test and the two ways of filling it: decode writes records straight from a
// template, while selectAndClean selects them from IC the test has emitted and then runs the
// peephole passes. Results are compared as the text render gives. Variables appear there by name,
// as in [x], until AEs_X864_assignFrame and AEs_X864_sizeLoop have given the records their stack
// slots.
struct X864PeepholeTest : ::testing::Test {
  static void SetUpTestSuite() { setUpProcess(); }
  X864Ctx ctx = newCtx();
  // These are process-wide globals, so a changed level or dump flag would carry over into the next
  // test. keepVars and regVarSlot are not restored here; tests that set them have to clear them
  // themselves.
  void TearDown() override {
    AEs_X864_release(&ctx);
    codedump = 0;
    optmode = 0;
  }
  // Records of one template with %0 = x, %1 = y, %2 = label L, %3 = _sub_print.
  void decode(const char* tmpl) {
    // A test calls this once per row on the same ctx, so the records of the row before are freed
    // first.
    if (ctx.insts.data) ByteBuf_release(&ctx.insts);
    // The decoder writes through a plain record pointer and gets no size, so a template must not
    // decode to more than these 64 records.
    ByteBuf_init(&ctx.insts, 64 * sizeof(X864Inst));
    ctx.target = 1;
    X864Inst* end = AEs_putX864P4(opEntry(&testUnit, 0), xFirst(&ctx), tmpl, tok("x"), tok("y"), tok("L"), kTokSubPrint);
    // The length is in bytes, not records, and comes from the end pointer the decoder returned.
    // Until it is set, nothing that walks the records can tell where they stop.
    ctx.insts.len = reinterpret_cast<uint8_t*>(end) - ctx.insts.data;
  }
  // Expects buildOperands and the emit calls to have run already. No slots are assigned, so the
  // text keeps variable names. A caller that loops over cases releases ctx.insts after each one.
  std::string selectAndClean() {
    AEs_X864_compile(&ctx);
    AEs_X864_peephole(&ctx);
    return render(&ctx);
  }
};

// Each row decodes a template, runs the passes and compares the text. Reading templates against
// results: 4 is a load and 5 a store, the next digit is the register (0 rax, 1 rcx, 2 rdx, 3 rbx),
// and 8:0 and 8:7 are ADD and CMP. So "5_0_8:%0; 4_0_8:%0;" is mov [x],rax followed by mov
// rax,[x], and the second one is redundant.
TEST_F(X864PeepholeTest, RecordSequences) {
  struct {
    const char* what;
    const char* tmpl;
    const char* expected;
    // Rows that leave this out run at the default level.
    bool fast = false;  // the fast level (optmode bit 1)
  } cases[] = {
      {"a reload after a label stays", "5_0_8:%0; 10:0_%2; 4_0_8:%0;", "mov [x],rax; L:; mov rax,[x]"},
      {"a reload after a call stays", "5_0_8:%0; 3:0_1:%3; 4_0_8:%0;", "mov [x],rax; call _sub_print; mov rax,[x]"},
      {"a reload after a jump stays", "5_0_8:%0; 3:1_1:%2; 4_0_8:%0;", "mov [x],rax; jmp L; mov rax,[x]"},
      {"a reload right after the store goes", "5_0_8:%0; 4_0_8:%0; 8:0_0_9:0:1;", "mov [x],rax; add rax,1"},
      {"a store overwritten before any read goes", "5_0_8:%0; 4_0_8:%0; 8:0_0_9:0:1; 5_0_8:%0;",
       "add rax,1; mov [x],rax"},
      {"a reload into another register copies the stored one", "5_0_8:%0; 4_1_8:%0; 8:0_1_9:0:1;",
       "mov [x],rax; mov rcx,rax; add rcx,1", true},
      {"a store that dies after the copy goes", "5_0_8:%0; 4_1_8:%0; 15_8:%0;", "mov rcx,rax; use [x]", true},
      {"a copy into the base register changes the address", "5_0_5:2:0:8; 4_2_5:2:0:8; 5_1_5:2:0:8;",
       "mov [rdx+8],rax; mov rdx,rax; mov [rdx+8],rcx", true},
      {"an emptied pick between store and reload does nothing", "5_0_8:%0; 6:1_000; 4_0_8:%0;", "mov [x],rax", true},
      {"an emptied pick keeps what registers hold", "4_0_8:%0; 6:1_000; 4_0_8:%0;", "mov rax,[x]", true},
      {"a stored register still holds the value at the fast level", "5_1_8:%0; 8:7_0_9:0:5; d:c_1:%2; 4_1_8:%0;",
       "mov [x],rcx; cmp rax,5; jl L", true},
      {"a load of what another register holds copies it at the fast level", "4_1_8:%0; 8:7_1_9:0:5; 4_0_8:%0;",
       "mov rcx,[x]; cmp rcx,5; mov rax,rcx", true},
      {"not once that register changed", "4_1_8:%0; 8:0_1_9:0:1; 4_0_8:%0;", "mov rcx,[x]; add rcx,1; mov rax,[x]",
       true},
      {"a copy into the address's own base register", "4_1_5:2:0:8; 4_2_5:2:0:8; 4_0_5:2:0:8;",
       "mov rcx,[rdx+8]; mov rdx,rcx; mov rax,[rdx+8]", true},
      {"a reload into another register stays at the default level", "5_0_8:%0; 4_1_8:%0; 15_8:%0;",
       "mov [x],rax; mov rcx,[x]; use [x]"},
      {"an emptied pick ends the search for a reload at the default level", "5_0_8:%0; 6:1_000; 4_0_8:%0;",
       "mov [x],rax; mov rax,[x]"},
      {"an emptied pick forgets what registers hold at the default level", "4_0_8:%0; 6:1_000; 4_0_8:%0;",
       "mov rax,[x]; mov rax,[x]"},
      {"a store back of what was just loaded goes", "4_0_8:%0; 5_0_8:%0; 8:0_0_9:0:1;", "mov rax,[x]; add rax,1"},
      {"a load whose value nobody reads goes", "4_0_8:%0; 5_0_8:%0; 4_0_8:%0;", "mov rax,[x]"},
      {"a second load across CMP and Jcc goes", "4_0_8:%0; 8:7_0_9:0:5; d:c_1:%2; 4_0_8:%0;",
       "mov rax,[x]; cmp rax,5; jl L"},
      {"a second load after ADD stays", "4_0_8:%0; 8:0_0_9:0:1; 4_0_8:%0;", "mov rax,[x]; add rax,1; mov rax,[x]"},
      {"a store from another register changes the variable", "4_0_8:%0; 5_1_8:%0; 8:7_0_9:0:5; 4_0_8:%0;",
       "mov rax,[x]; mov [x],rcx; cmp rax,5; mov rax,[x]"},
      {"an ALU write changes the register a copy came from", "4_0_c:3; 8:0_3_9:0:1; 4_0_c:3;",
       "mov rax,rbx; add rbx,1; mov rax,rbx"},
      {"a store into a register variable changes it", "4_0_c:3; 5_1_c:3; 8:7_0_9:0:5; 4_0_c:3;",
       "mov rax,rbx; mov rbx,rcx; cmp rax,5; mov rax,rbx"},
      {"a new base register changes what it addresses", "4_3_8:%0; 4_0_5:3:0:8; 4_3_8:%1; 4_0_5:3:0:8;",
       "mov rbx,[x]; mov rax,[rbx+8]; mov rbx,[y]; mov rax,[rbx+8]"},
      {"a load through its own register", "4_3_5:3:0:8; 4_3_5:3:0:8;", "mov rbx,[rbx+8]; mov rbx,[rbx+8]"},
      {"an element store may change another element", "4_0_5:2:0:8; 5_1_6:2:1:8; 4_0_5:2:0:8;",
       "mov rax,[rdx+8]; mov [rdx+rcx*8],rcx; mov rax,[rdx+8]"},
      {"a register read through the base is still in use", "4_3_8:%0; 5_3_8:%0; 4_0_5:3:0:8; 4_3_8:%0;",
       "mov rbx,[x]; mov rax,[rbx+8]; mov rbx,[x]"},
      {"each iteration finds the reload the last one brought next to the store",
       "5_0_8:%0; 4_0_8:%0; 4_0_8:%0; 4_0_8:%0; 8:0_0_9:0:1; 5_0_8:%1; 4_0_8:%1; 10:0_%2; 4_0_8:%1; 4_0_8:%1;",
       "mov [x],rax; add rax,1; mov [y],rax; L:; mov rax,[y]"},
      {"and at the fast level", "5_0_8:%0; 4_1_8:%0; 4_0_8:%0; 4_2_8:%0; 8:0_1_9:0:1; 4_3_8:%0;",
       "mov [x],rax; mov rcx,rax; mov rdx,rax; add rcx,1; mov rbx,rax", true},
  };
  // No register variables are asked for, so x and y stay memory operands, and L is declared as the
  // label that %2 stands for in the templates.
  buildOperands(2, 0, {}, {"L"});
  for (auto& c : cases) {
    decode(c.tmpl);
    // The level is set on the context directly because these records skip AEs_X864_compile; the
    // tests that select from IC choose it through buildOperands instead.
    ctx.fast = c.fast;
    // Rows where a load stays guard correctness. After a label, a jump may arrive with something
    // else in rax. After mov rdx,rax the text [rdx+8] names another place, so the earlier store to
    // [rdx+8] is not overwritten by the later one and must remain.
    AEs_X864_peephole(&ctx);
    EXPECT_EQ(render(&ctx), c.expected) << c.what << "\n  " << c.tmpl;
  }
}

// Fast level: a comparison with 0 goes when the ALU op before it on the same
// register already set the flags its readers use.
TEST_F(X864PeepholeTest, FastLevelReusesTheFlagsOfAnAluOp) {
  struct {
    const char* what;
    const char* tmpl;
    const char* expected;
  } cases[] = {
      {"AND leaves the flags of TEST", "8:4_1_9:0:1; 11_1; d:4_1:%2;", "and rcx,1; je L"},
      {"AND leaves the sign for JL too", "8:4_1_8:%0; 8:7_1_9:0:0; d:c_1:%2;", "and rcx,[x]; jl L"},
      {"SUB leaves the zero flag", "8:5_1_9:0:1; 8:7_1_9:0:0; d:5_1:%2;", "sub rcx,1; jne L"},
      {"SUB may overflow: JL keeps its comparison", "8:5_1_9:0:1; 8:7_1_9:0:0; d:c_1:%2;",
       "sub rcx,1; cmp rcx,0; jl L"},
      {"every reader must fit", "8:0_1_9:0:1; 11_1; d:4_1:%2; c:f_3;", "add rcx,1; test rcx,rcx; je L; setg rbx"},
      {"an op on another register", "8:4_2_9:0:1; 11_1; d:4_1:%2;", "and rdx,1; test rcx,rcx; je L"},
      {"a label between", "8:4_1_9:0:1; 10:0_%2; 11_1; d:4_1:%2;", "and rcx,1; L:; test rcx,rcx; je L"},
      {"no reader", "8:4_1_9:0:1; 11_1; 4_0_8:%0;", "and rcx,1; test rcx,rcx; mov rax,[x]"},
  };
  buildOperands(2, 0, {}, {"L"});
  for (auto& c : cases) {
    decode(c.tmpl);
    ctx.fast = 1;
    AEs_X864_peephole(&ctx);
    EXPECT_EQ(render(&ctx), c.expected) << c.what << "\n  " << c.tmpl;
    // The fast run has rewritten the records in place, so the template is decoded again before the
    // default level sees it.
    decode(c.tmpl);
    ctx.fast = 0;
    AEs_X864_peephole(&ctx);
    std::string plain = render(&ctx);
    // Either spelling counts, because some rows compare with TEST rcx,rcx and others with CMP
    // rcx,0.
    EXPECT_TRUE(plain.find("test rcx") != std::string::npos || plain.find("cmp rcx,0") != std::string::npos)
        << "the default level keeps the comparison: " << c.what;
  }
}

// if (i != 3) { ... } as CmpNe, Jcc L, Jmp M, L: at the fast level: the
// jump over the jump becomes JE M; not when code stands between the JMP and L.
TEST_F(X864PeepholeTest, FastLevelInvertsAJumpOverAJump) {
  struct {
    const char* what;
    // Puts an ADD between the JMP and L. Inverting there would be wrong: with i = 7 the JNE skips
    // the ADD, but after a JE M the code would fall into it and make i 9.
    bool codeBeforeL;
    int opt;
    const char* expected;
  } cases[] = {
      {"inverted", false, 2, "cmp rbx,3; je M; L:; add rbx,1; M:"},
      {"kept at the default level", false, 0, "cmp rbx,3; jne L; jmp M; L:; add rbx,1; M:"},
      {"kept when the JMP is not right before L", true, 2, "cmp rbx,3; jne L; jmp M; add rbx,2; L:; add rbx,1; M:"},
  };
  for (auto& c : cases) {
    buildOperands(2, c.opt, {"i"}, {"L", "M"});
    // The comparison has no destination; it and the Jcc that follows are selected together as CMP
    // and JNE, with i in rbx.
    emit(icCmpNe, 0, tok("i"), tok("3"), 0);
    emit(icNopFamily, 0, icsJcc, tok("L"), 0);
    emit(icNopFamily, 0, icsJmp, tok("M"), 0);
    if (c.codeBeforeL) emit(icAdd, tok("i"), tok("i"), tok("2"), 0);
    emit(icNopFamily, 0, icsDefLb, tok("L"), 0);
    emit(icAdd, tok("i"), tok("i"), tok("1"), 0);
    emit(icNopFamily, 0, icsDefLb, tok("M"), 0);
    EXPECT_EQ(selectAndClean(), c.expected) << c.what;
    // The next case selects its records anew, so this case's buffer is given back here.
    ByteBuf_release(&ctx.insts);
  }
}

// a[i + 1] = a[i] (or a[i - 1]) at the fast level, i and a in registers: the
// index sum is not computed when the access is its only reader; it is when i
// changes first or the sum is read again.
TEST_F(X864PeepholeTest, FastLevelFoldsAnIndexSumIntoTheAddress) {
  struct {
    const char* what;
    int variant;  // 0 plain, 1 i changes before the access, 2 the sum is read after it
    int64_t op;
    const char* expected;
  } cases[] = {
      {"folded", 0, icAdd, "mov rax,[rsi+rbx*8]; mov [rsi+rbx*8+8],rax; use [_t1]; use [_t0]"},
      {"a difference folded", 0, icSub, "mov rax,[rsi+rbx*8]; mov [rsi+rbx*8-8],rax; use [_t1]; use [_t0]"},
      {"i changes first", 1, icAdd,
       "mov rax,rbx; add rax,1; mov [_t0],rax; add rbx,2; mov rax,[rsi+rbx*8]; mov [_t1],rax; mov rcx,[_t0]; "
       "mov [rsi+rcx*8],rax; use [_t1]; use [_t0]"},
      {"the sum is read again", 2, icAdd,
       "mov rax,rbx; add rax,1; mov [_t0],rax; mov rax,[rsi+rbx*8]; mov [_t1],rax; mov rcx,[_t0]; "
       "mov [rsi+rcx*8],rax; use [_t1]; mov rax,rcx; mov [d],rax"},
  };
  for (auto& c : cases) {
    buildOperands(2, 2, {"i", "a"});
    emit(c.op, kTokTemp0, tok("i"), tok("1"), 0);
    // With i = 4 the sum is 5, but after this step rbx holds 6, so a folded address would reach
    // element 7. The sum must therefore be computed before i changes.
    if (c.variant == 1) emit(icAdd, tok("i"), tok("i"), tok("2"), 0);
    emit(icAryGet, kTokTemp0 + 1, tok("a"), tok("i"), 0);
    emit(icArySet, 0, tok("a"), kTokTemp0, kTokTemp0 + 1);
    // icVoid renders as "use [_t1]" and ends the temporary's life: a store to it that nothing
    // reads before this point can be deleted.
    emit(icVoid, kTokTemp0 + 1, 0, 0, 0);
    // The copy reads _t0 after the array store, so the sum needs a real value and folding would
    // save nothing. The last read then takes it from rcx, where the address computation had loaded
    // it.
    if (c.variant == 2) emit(icCpy, tok("d"), kTokTemp0, 0, 0);
    else emit(icVoid, kTokTemp0, 0, 0, 0);
    EXPECT_EQ(selectAndClean(), c.expected) << c.what;
    ByteBuf_release(&ctx.insts);
  }
}

// The loop pass at the fast level, on the inner loop of a matrix product
// (i, n, k, s in registers): t0 = i * n is computed once before the head, and
// t2 = k * n becomes a temporary the loop adds n to after k's step. A loop
// entered in its middle keeps its products; so does a product of a value the
// loop steps by no number, or of two values it steps.
TEST_F(X864PeepholeTest, FastLevelMovesInvariantsAndSumsInductionProducts) {
  struct {
    const char* what;
    int variant;  // 0 plain, 1 a jump into the loop, 2 n written in it, 3 k steps by m
    const char* expected;
  } cases[] = {
      {"moved and summed", 0,
       "mov rax,rbx; imul rax,rsi; mov [_t3],rax; mov rax,rdi; imul rax,rsi; mov [_t4],rax; align; L:; "
       "mov rax,[_t3]; add rax,rdi; mov [_t1],rax; use [_t0]; add rbp,[_t4]; use [_t2]; add rdi,1; "
       "mov rax,[_t4]; add rax,rsi; mov [_t4],rax; cmp rdi,rsi; jl L"},
      {"entered in its middle", 1,
       "jmp M; align; L:; mov rax,rbx; imul rax,rsi; mov [_t0],rax; M:; mov rax,[_t0]; add rax,rdi; mov [_t1],rax; "
       "use [_t0]; mov rax,rdi; imul rax,rsi; mov [_t2],rax; add rbp,[_t2]; use [_t2]; add rdi,1; cmp rdi,rsi; jl L"},
      {"n steps too: i * n is summed after its step, k * n of two steps stays", 2,
       "mov rax,rbx; imul rax,rsi; mov [_t3],rax; align; L:; mov rax,[_t3]; add rax,rdi; mov [_t1],rax; "
       "use [_t0]; mov rax,rdi; imul rax,rsi; mov [_t2],rax; add rbp,[_t2]; use [_t2]; add rsi,1; "
       "mov rax,[_t3]; add rax,rbx; mov [_t3],rax; add rdi,1; cmp rdi,rsi; jl L"},
      {"k steps by m: k * n stays", 3,
       "mov rax,rbx; imul rax,rsi; mov [_t3],rax; align; L:; mov rax,[_t3]; add rax,rdi; mov [_t1],rax; "
       "use [_t0]; mov rax,rdi; imul rax,rsi; mov [_t2],rax; add rbp,[_t2]; use [_t2]; add rdi,[m]; "
       "cmp rdi,rsi; jl L"},
  };
  for (auto& c : cases) {
    // The name gets its token before the operand table is built. It is not in the register list,
    // so m is read from memory as [m].
    tok("m");
    buildOperands(2, 2, {"i", "n", "k", "s"}, {"L", "M"});
    // The jump stands right before the head, where moved products would be placed. It would skip
    // them, and the loop would then read temporaries that were never set.
    if (c.variant == 1) emit(icNopFamily, 0, icsJmp, tok("M"), 0);
    emit(icNopFamily, 0, icsDefLb, tok("L"), 0);
    emit(icMul, kTokTemp0, tok("i"), tok("n"), 0);
    if (c.variant == 1) emit(icNopFamily, 0, icsDefLb, tok("M"), 0);
    emit(icAdd, kTokTemp0 + 1, kTokTemp0, tok("k"), 0);
    emit(icVoid, kTokTemp0, 0, 0, 0);
    emit(icMul, kTokTemp0 + 2, tok("k"), tok("n"), 0);
    emit(icAdd, tok("s"), tok("s"), kTokTemp0 + 2, 0);
    emit(icVoid, kTokTemp0 + 2, 0, 0, 0);
    if (c.variant == 2) emit(icAdd, tok("n"), tok("n"), tok("1"), 0);
    // In variant 3 the step is a variable, so keeping k * n up to date would itself take a
    // product, m * n.
    emit(icAdd, tok("k"), tok("k"), c.variant == 3 ? tok("m") : tok("1"), 0);
    emit(icCmpLt, 0, tok("k"), tok("n"), 0);
    emit(icNopFamily, 0, icsJcc, tok("L"), 0);
    // The loop pass works on the IC and so has to run before selection. The temporaries it adds,
    // _t3 and _t4, are numbered after the three the IC already uses.
    AEs_X864_optimizeLoops(&ctx);
    EXPECT_EQ(selectAndClean(), c.expected) << c.what;
    ByteBuf_release(&ctx.insts);
    // Not every variant need leave this buffer allocated, so it is checked first.
    if (ctx.loopExtras.data) ByteBuf_release(&ctx.loopExtras);
  }
}

// At the fast level a sum of two registers into another place than its
// first source is one LEA; a register and a number, or a difference, copy
// first; in place it stays an ADD, and the default level copies first.
TEST_F(X864PeepholeTest, FastLevelSumsIntoAnotherPlaceAreOneLea) {
  struct {
    const char* what;
    int opt;
    int64_t op;
    const char* a;
    const char* b;
    const char* d;
    const char* expected;
  } cases[] = {
      {"two registers", 2, icAdd, "i", "j", "d", "lea rdi,[rbx+rsi*1]"},
      {"a register and a number", 2, icAdd, "i", "5", "d", "mov rdi,rbx; add rdi,5"},
      {"into memory", 2, icAdd, "i", "j", "m", "lea rax,[rbx+rsi*1]; mov [m],rax"},
      {"in place", 2, icAdd, "i", "j", "i", "add rbx,rsi"},
      {"a difference of registers", 2, icSub, "i", "j", "d", "mov rdi,rbx; sub rdi,rsi"},
      {"the default level", 0, icAdd, "i", "j", "m", "mov rax,[i]; add rax,[j]; mov [m],rax"},
  };
  tok("m");
  for (auto& c : cases) {
    // The default-level row has no register variables, so both sources are memory operands and the
    // sum has to go through rax.
    if (c.opt == 0) buildOperands(2, 0, {});
    else buildOperands(2, c.opt, {"i", "j", "d"});
    emit(c.op, tok(c.d), tok(c.a), tok(c.b), 0);
    EXPECT_EQ(selectAndClean(), c.expected) << c.what;
    ByteBuf_release(&ctx.insts);
  }
}

// The passes build on each other here. The load of _t0 right after its store goes first; then
// nothing reads _t0 before its use marker, and the store goes too.
TEST_F(X864PeepholeTest, TemporaryBetweenAddAndCopyDisappears) {
  buildOperands(2, 0, {});
  emit(icAdd, kTokTemp0, tok("b"), tok("c"), 0);
  emit(icCpy, tok("d"), kTokTemp0, 0, 0);
  emit(icVoid, kTokTemp0, 0, 0, 0);
  EXPECT_EQ(selectAndClean(), "mov rax,[b]; add rax,[c]; mov [d],rax; use [_t0]");
}

// x = b; b = x; d = b; y = x at the fast level: the store back of x goes,
// but x's load stays although b is read again, into RAX (from x's register,
// which holds it), before x is read.
TEST_F(X864PeepholeTest, LoadIntoRegisterVariableStaysUntilReloaded) {
  buildOperands(2, 2, {"x"});
  emit(icCpy, tok("x"), tok("b"), 0, 0);
  // rbx still equals what b holds at this point, so storing it back changes nothing.
  emit(icCpy, tok("b"), tok("x"), 0, 0);
  emit(icCpy, tok("d"), tok("b"), 0, 0);
  // This is the read that keeps the first load alive: it stores rbx itself, so rbx must have been
  // loaded from b.
  emit(icCpy, tok("y"), tok("x"), 0, 0);
  EXPECT_EQ(selectAndClean(), "mov rbx,[b]; mov rax,rbx; mov [d],rax; mov [y],rbx");
}

// x = a - x; z = x + 1; y = x; x = a / b: the reload of x for z goes, but the
// store into x's register is read by "y = x" before "x = a / b" stores again.
TEST_F(X864PeepholeTest, StoreIntoRegisterVariableReadByRegisterFieldStays) {
  buildOperands(2, 0, {"x"});
  emit(icSub, tok("x"), tok("a"), tok("x"), 0);
  emit(icAdd, tok("z"), tok("x"), tok("5"), 0);
  // The copy becomes the single record mov [y],rbx. x is read there as the source register and not
  // as the operand, so a search that looked at operands alone would miss it and drop the store
  // into rbx.
  emit(icCpy, tok("y"), tok("x"), 0, 0);
  emit(icDiv, tok("x"), tok("a"), tok("b"), 0);
  EXPECT_EQ(selectAndClean(),
            "mov rax,[a]; sub rax,rbx; mov rbx,rax; add rax,5; mov [z],rax; mov [y],rbx; "
            "mov rax,[a]; cqo; idiv [b]; mov rbx,rax");
}

TEST_F(X864PeepholeTest, SameOperandComparesTheAddressFieldsOnly) {
  X864Inst a{xLoad, 0, 0, 5, 4, kRegNone, 0, 0, 0, 2, 8, 70, 256, 0};
  // b differs in operation, register, immediate and operand code and must still match, since a
  // load and a store of one place share an operand.
  X864Inst b = a;
  b.op = xStore;
  b.reg = 3;
  b.imm = 9;
  b.operandCode = 71;
  EXPECT_TRUE(AEs_X864_sameOperand(&a, &b));
  // Each round changes one address field of a fresh copy. The new value must differ from a's own
  // or the check fails, and the loop bound has to grow with any case added to the switch.
  for (int field = 0; field < 6; field++) {
    X864Inst c = a;
    switch (field) {
      case 0: c.mode = 4; break;
      case 1: c.base = 5; break;
      case 2: c.index = 1; break;
      case 3: c.scale = 8; break;
      case 4: c.dispKind = 1; break;
      case 5: c.disp = 264; break;
    }
    EXPECT_FALSE(AEs_X864_sameOperand(&a, &c)) << field;
  }
}

struct FrameCase {
  int mode, opt;
  // The size the prologue subtracts; the same number is expected as the displacement of the
  // epilogue record, so that the stack pointer is restored.
  int64_t frame;
  const char* frameSetUp;  // the prologue's SUB and LEA
};

// An optmode of 1 adds the frame pointer. In 64-bit code it is set to rsp + 384, which is 128 past
// the 256 bytes below the first slot, so that slots can start at -128.
TEST_F(X864PeepholeTest, FrameWithoutVariables) {
  const FrameCase cases[] = {
      {2, 0, 264, "sub rsp,264"},
      {3, 0, 264, "sub rsp,264"},
      {1, 0, 140, "sub esp,140"},
      {2, 1, 264, "sub rsp,264; lea rbp,[rsp+384]"},
      {1, 1, 140, "sub esp,140; lea ebp,[esp+256]"},
  };
  for (auto& c : cases) {
    buildOperands(c.mode, c.opt, {});
    emit(icNopFamily, 0, icsEnt, 0, 0);
    emit(icNopFamily, 0, icsRet, 0, 0);
    AEs_X864_compile(&ctx);
    AEs_X864_peephole(&ctx);
    AEs_X864_assignFrame(&ctx);
    std::string what = "codemode " + std::to_string(c.mode) + " optmode " + std::to_string(c.opt);
    // The LEA keeps its record right after the SUB even when there is no frame pointer; it is then
    // rendered as nothing, and its maxLen is 0.
    EXPECT_EQ(render(&ctx, ctx.prologueIndex, ctx.prologueIndex + 2), c.frameSetUp) << what;
    EXPECT_EQ(xFirst(&ctx)[ctx.epilogueIndex].disp, c.frame) << what;
    EXPECT_EQ(xFirst(&ctx)[ctx.prologueIndex + 1].maxLen, c.opt ? 16 : 0) << what;
    ByteBuf_release(&ctx.insts);
  }
}

// Variable k of w0..w39 is copied onto itself 40 - k times, so slot k is wk's.
static void emitFortyVariables() {
  emit(icNopFamily, 0, icsEnt, 0, 0);
  for (int k = 0; k < 40; k++)
    for (int n = 0; n < 40 - k; n++) emit(icCpy, tok(prefixed("w", k).c_str()), tok("5"), 0, 0);
  emit(icNopFamily, 0, icsRet, 0, 0);
}

// The peephole passes are left out, so the repeated stores stay as emitted. The most used variable
// takes the lowest slot: w0 is at -128 and w39 at 8 * 39 - 128 = 184. Displacements from -128 to
// 127 fit one byte, which covers w0 to w31.
TEST_F(X864PeepholeTest, FortyVariablesThroughTheFramePointer) {
  buildOperands(2, 1, {});
  emitFortyVariables();
  AEs_X864_compile(&ctx);
  AEs_X864_assignFrame(&ctx);
  for (int k = 0; k < 40; k++) {
    const Operand* o = opEntry(&testUnit, tok(prefixed("w", k).c_str()));
    // aux names the register the slot is reached through: 5 for rbp here, 4 for rsp when there is
    // no frame pointer.
    EXPECT_EQ(o->aux, 5) << k;
    EXPECT_EQ(o->value, 8 * k - 128) << k;
  }
  EXPECT_EQ(opEntry(&testUnit, tok("w31"))->value, 120) << "the last one-byte displacement";
  EXPECT_EQ(opEntry(&testUnit, tok("w32"))->value, 128) << "the first four-byte displacement";
  // 256 bytes below the slots, 40 * 8 = 320 for the slots and 8 more make 584. As with 264 for no
  // variables, the remainder by 16 is 8.
  EXPECT_EQ(xFirst(&ctx)[ctx.prologueIndex].disp, 584);
  AEs_X864_sizeLoop(&ctx);  // the body's records take their slots there
  std::string code = render(&ctx);
  EXPECT_NE(code.find("sub rsp,584; lea rbp,[rsp+384]; mov rax,0; mov [rbp-128],rax; mov [rbp-120],rax;"),
            std::string::npos)
      << "the prologue zeroes every slot";
  EXPECT_NE(code.find("mov [rbp+184],rax; mov rax,5; mov [rbp-128],rax;"), std::string::npos) << code;
}

// Slots start at rsp + 256 and w39 ends at 256 + 312 + 8 = 576, inside the 584-byte frame. Only
// the prologue text is checked, so AEs_X864_sizeLoop is not needed before rendering.
TEST_F(X864PeepholeTest, WithoutFramePointerSlotsAreAboveTheArgumentArea) {
  buildOperands(2, 0, {});
  emitFortyVariables();
  AEs_X864_compile(&ctx);
  AEs_X864_assignFrame(&ctx);
  EXPECT_EQ(opEntry(&testUnit, tok("w0"))->aux, 4);
  EXPECT_EQ(opEntry(&testUnit, tok("w0"))->value, 256);
  EXPECT_EQ(opEntry(&testUnit, tok("w39"))->value, 256 + 39 * 8);
  EXPECT_NE(render(&ctx).find("sub rsp,584; mov rax,0; mov [rsp+256],rax;"), std::string::npos);
}

TEST_F(X864PeepholeTest, EqualCountsKeepTokenOrder) {
  buildOperands(2, 0, {});
  TokenCode names[] = {tok("d"), tok("a"), tok("y")};
  for (TokenCode v : names) emit(icCpy, v, tok("5"), 0, 0);
  AEs_X864_compile(&ctx);
  AEs_X864_assignFrame(&ctx);
  // Each variable is used once, so the counts tie. Sorting by token code gives the expected slot
  // order whatever codes the names happen to have, and the copies above need not follow it.
  std::sort(std::begin(names), std::end(names));
  for (int k = 0; k < 3; k++) EXPECT_EQ(opEntry(&testUnit, names[k])->value, 256 + 8 * k) << tokText[names[k]];
}

TEST_F(X864PeepholeTest, PrologueZeroesVariablesButNotTemporaries) {
  buildOperands(2, 0, {"x"});
  emit(icNopFamily, 0, icsEnt, 0, 0);
  emit(icAdd, kTokTemp0, tok("y"), tok("5"), 0);
  emit(icCpy, tok("x"), kTokTemp0, 0, 0);
  emit(icCpy, tok("d"), kTokTemp0, 0, 0);
  emit(icVoid, kTokTemp0, 0, 0, 0);
  emit(icNopFamily, 0, icsRet, 0, 0);
  AEs_X864_compile(&ctx);
  AEs_X864_peephole(&ctx);
  AEs_X864_assignFrame(&ctx);
  // The displacement comes from the operand entry, so this may only be called once
  // AEs_X864_assignFrame has run.
  auto slot = [](const char* name) { return "mov [rsp+" + std::to_string(opEntry(&testUnit, tok(name))->value) + "],rax"; };
  std::string prologue = render(&ctx, ctx.prologueIndex, ctx.prologueIndex + 2 + ctx.entryRoom + 1);
  EXPECT_NE(prologue.find(slot("y")), std::string::npos) << prologue;
  EXPECT_NE(prologue.find(slot("d")), std::string::npos) << prologue;
  // _t0 is written by the ADD before either copy reads it, so zeroing it would be wasted work.
  EXPECT_EQ(prologue.find(slot("_t0")), std::string::npos) << prologue;
  EXPECT_NE(prologue.find("mov rbx,0"), std::string::npos) << prologue;
  EXPECT_EQ(opEntry(&testUnit, kTokTemp0)->aux, 4) << "the temporary still gets a slot";
}

// With keepVars the prologue loads every variable the IC names from its value
// cell (through RDX) and the way out stores back those it writes: slots
// through RAX, register variables directly; temporaries never. 32-bit code
// keeps the zeroing.
TEST_F(X864PeepholeTest, KeptVariablesComeFromAndGoBackToTheirCells) {
  // Set before selection and cleared by hand further down, before the last checks.
  keepVars = 1;
  buildOperands(2, 0, {"x"});
  emit(icNopFamily, 0, icsEnt, 0, 0);
  emit(icAdd, kTokTemp0, tok("y"), tok("5"), 0);
  emit(icCpy, tok("x"), kTokTemp0, 0, 0);
  emit(icCpy, tok("d"), kTokTemp0, 0, 0);
  emit(icVoid, kTokTemp0, 0, 0, 0);
  emit(icNopFamily, 0, icsRet, 0, 0);
  AEs_X864_compile(&ctx);
  AEs_X864_peephole(&ctx);
  AEs_X864_assignFrame(&ctx);
  // A value cell is 8 bytes wide and indexed by token code, so its offset from tokValue[0] is the
  // code times 8.
  auto cell = [](const char* name) { return "[rdx+" + std::to_string(tok(name) * 8) + "]"; };
  auto slot = [](const char* name) { return "[rsp+" + std::to_string(opEntry(&testUnit, tok(name))->value) + "]"; };
  std::string cells = "mov rdx," + std::to_string(reinterpret_cast<int64_t>(&tokValue[0]));
  std::string entry = render(&ctx, ctx.prologueIndex + 2, ctx.bodyIndex);
  EXPECT_EQ(entry, cells + "; mov rax," + cell("y") + "; mov " + slot("y") + ",rax; mov rax," + cell("d") + "; mov " +
                       slot("d") + ",rax; mov rbx," + cell("x"));
  // y is missing here although it was loaded on entry, because the IC only reads it; d goes back
  // through rax and x straight from rbx.
  std::string exit = render(&ctx, ctx.exitIndex, ctx.epilogueIndex);
  EXPECT_EQ(exit, cells + "; mov rax," + slot("d") + "; mov " + cell("d") + ",rax; mov " + cell("x") + ",rbx");

  ByteBuf_release(&ctx.insts);
  buildOperands(1, 0, {});
  emit(icNopFamily, 0, icsEnt, 0, 0);
  emit(icCpy, tok("d"), tok("y"), 0, 0);
  emit(icNopFamily, 0, icsRet, 0, 0);
  AEs_X864_compile(&ctx);
  AEs_X864_assignFrame(&ctx);
  keepVars = 0;
  // In 32-bit code nothing stands between the two indexes, so there is no store-back, and the
  // missing edx below shows that no cell address is loaded either.
  EXPECT_EQ(ctx.exitIndex, ctx.epilogueIndex);
  EXPECT_EQ(render(&ctx).find("edx"), std::string::npos) << render(&ctx);
}

// y is counted twice, as a source of the sum and as the target of the last copy, so it comes
// before d with one use. x lives in a register and _t0 is a temporary, so neither gets a line.
TEST_F(X864PeepholeTest, VariableTableListsSlotsOnly) {
  buildOperands(2, 0, {"x"});
  codedump = 1;
  emit(icAdd, kTokTemp0, tok("y"), tok("5"), 0);
  emit(icCpy, tok("d"), kTokTemp0, 0, 0);
  emit(icVoid, kTokTemp0, 0, 0, 0);
  emit(icCpy, tok("y"), tok("x"), 0, 0);
  AEs_X864_compile(&ctx);
  AEs_X864_peephole(&ctx);
  // Capturing starts only now, so that anything selection or the passes print with codedump on
  // stays out of the compared text.
  testing::internal::CaptureStdout();
  AEs_X864_assignFrame(&ctx);
  std::string out = testing::internal::GetCapturedStdout();
  char expected[200];
  // The cast keeps the low 32 bits of each cell's address, to match the eight hex digits of the
  // table.
  snprintf(expected, sizeof expected, "#%04d(%08x): 000002: y\n#%04d(%08x): 000001: d\nx864_optimize=2\n", tok("y"),
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(&tokValue[tok("y")])), tok("d"),
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(&tokValue[tok("d")])));
  EXPECT_EQ(out, expected);
}

TEST_F(X864PeepholeTest, ConstantsPastTheCountTableAreNotCounted) {
  buildOperands(2, 0, {});
  // Constants are added until the operand table is larger than 1100. The last one is made when the
  // table has 1100 entries and takes that number as its value, hence the 1100 in the expected ADD.
  // Code that indexed the count table by this operand's code would run past its end.
  TokenCode big = 0;
  while (opCount(&testUnit) <= 1100) big = wideConst(opCount(&testUnit));
  emit(icAdd, tok("y"), tok("y"), big, 0);
  AEs_X864_compile(&ctx);
  AEs_X864_assignFrame(&ctx);
  AEs_X864_sizeLoop(&ctx);
  EXPECT_EQ(render(&ctx), "mov rax,[rsp+256]; add rax,1100; mov [rsp+256],rax");
}

// Selection counts the uses and the passes take off what they delete or turn
// into register copies: the counts must be those of the records left.
TEST_F(X864PeepholeTest, UseCountsKeptThroughThePassesMatchTheRecordsLeft) {
  for (const char* text : {"optmode 0; b = a + 1; c = b * a; print c; d = c + b; print d; a = d + c;",
                           "optmode 3; b = a + 1; c = b * a; print c; d = c + b; print d; a = d + c;"}) {
    codemode = 2;
    codedump = 0;
    ASSERT_EQ(AEs_compileToIc(text, &testUnit), 0) << text;
    AEs_X864_compile(&ctx);
    AEs_X864_peephole(&ctx);
    // Only codes below both limits are compared, and AEs_X864_countsAsUse gets the same bound, so
    // the recount never indexes outside its vector.
    int64_t codes = std::min<int64_t>(tokCount, opCount(&testUnit));
    std::vector<int32_t> recount(static_cast<size_t>(codes));
    int64_t deleted = 0;
    for (X864Inst* x = xFirst(&ctx); x < xEnd(&ctx); x++) {
      // Deleted records stay in the array as xEmpty, which lets them be counted here. Without at
      // least one, the comparison would prove nothing about the passes.
      deleted += x->op == xEmpty;
      if (AEs_X864_countsAsUse(x, codes)) recount[static_cast<size_t>(x->operandCode)]++;
    }
    EXPECT_GT(deleted, 0) << "the passes deleted nothing: " << text;
    for (int64_t c = 0; c < codes; c++) EXPECT_EQ(ctx.useCount[c], recount[static_cast<size_t>(c)]) << c << " " << text;
    ByteBuf_release(&ctx.insts);
  }
}

// Leaves a pattern in the stack below the caller, as an earlier deeper call would.
__attribute__((noinline)) void dirtyStack() {
  // volatile keeps the compiler from dropping writes nobody reads, and noinline on the function
  // gives the array a frame of its own that is gone on return.
  volatile uint8_t junk[16384];
  for (auto& b : junk) b = 0x5A;
}

// Runs the generated code itself, with u in an rsp slot, in an rbp slot and in a register. Since u
// is printed before it is written, the first line is 0 only if the prologue cleared it; a slot
// left alone could show the 0x5A pattern.
TEST_F(X864PeepholeTest, VariablesReadBeforeWrittenStartAtZeroWhenRun) {
  if (!execBuf) execBuf = platExecAlloc(kExecBufSize);
  ASSERT_NE(execBuf, nullptr);
  for (const char* text : {"optmode 0; print u; u = u + 1; print u;", "optmode 1; print u; u = u + 1; print u;",
                           "optmode 0; regVar(0, u); print u; u = u + 1; print u;"}) {
    codemode = 2;
    codedump = 0;
    // regVar in the last program assigns a register, so the table is emptied before each compile
    // and again after the loop.
    memset(regVarSlot, 0, sizeof regVarSlot);
    ASSERT_EQ(AEs_compileToIc(text, &testUnit), 0) << text;
    AEs_X864_compile(&ctx);
    AEs_X864_peephole(&ctx);
    // The order matters: slots decide the displacements, displacements decide instruction lengths,
    // and the lengths must be settled before the bytes are emitted.
    AEs_X864_assignFrame(&ctx);
    AEs_X864_sizeLoop(&ctx);
    ASSERT_GT(AEs_X864_emit(&ctx), 0) << text;
    AEs_X864_putBin1(&ctx);
    testing::internal::CaptureStdout();
    // Called right before the run, so that the pattern lies in the stack area the generated code's
    // frame is about to take.
    dirtyStack();
    aProtectRun(false, false);
    reinterpret_cast<MainFn>(execBuf)();
    aProtectEnd();
    // Pushes output still held in the stdio buffer into the capture before it is read.
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "0\n1\n") << text;
    ByteBuf_release(&ctx.insts);
  }
  memset(regVarSlot, 0, sizeof regVarSlot);
  optmode = 0;
}

}  // namespace
