// The assembly listing and the dumps on records built by hand: the line of
// every mnemonic form and special case in 32- and 64-bit code, the listing
// names of string and table constants, and the tail of EXTERN, string and
// table lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "ic/ic.h"
#include "x864/passes.h"
#include "x864_test_support.h"

namespace {

// These codes index the operand table that SetUp fills. The code 46 gets its name from the loop
// over the built-in routines there, while 990 to 993 get hand-written entries near the end of the
// table.
constexpr TokenCode kPrint = 46;
constexpr TokenCode kLoop = 990;      // label "loop"
constexpr TokenCode kFive = 991;      // the number "5"
constexpr TokenCode kRenamed = 992;   // a string constant already named "._str992"
constexpr TokenCode kClamped = 993;   // the literal "4294967296", clamped to 2147483647
// Number of entries in the operand table. A code passed to opEntry must stay below it, because
// SetUp allocates exactly this many.
constexpr int kCodes = 1000;
// Marks an absent register. A memory operand with only a base passes it as index, and one with
// neither base nor index lists as "(mod=1)".
constexpr uint8_t N = kRegNone;

// Records as after the final emission: each emitted bytes.
X864Inst emitted(X864Inst x) {
  // The listing drops most records of length 0, so a record built here needs a length above 0 to
  // be seen. The 3 is not the true size of each instruction: a 64-bit constant load carries it
  // too.
  x.minLen = x.maxLen = 3;
  return x;
}
X864Inst rec(uint8_t op, uint8_t sub, uint8_t reg) { return emitted(x864test::rec(op, sub, reg)); }
X864Inst mem(uint8_t op, uint8_t sub, uint8_t reg, uint8_t base, uint8_t index, uint8_t scale, int64_t disp) {
  return emitted(x864test::mem(op, sub, reg, base, index, scale, disp));
}
X864Inst regReg(uint8_t op, uint8_t sub, uint8_t reg, uint8_t base) {
  return emitted(x864test::regReg(op, sub, reg, base));
}
using x864test::withImm;

// The value goes in disp and the operand's code in operandCode. The code decides whether a name or
// the value is listed: kRenamed with 0x7F0000001000 lists as ._str992, but kClamped with INT32_MAX
// lists as 2147483647, not as its literal text.
X864Inst constant(uint8_t op, uint8_t sub, uint8_t reg, int64_t value, int64_t code = 0) {
  X864Inst x = rec(op, sub, reg);
  x.mode = rmImm;
  x.disp = value;
  x.operandCode = code;
  return x;
}

struct X864ListingTest : ::testing::Test {
  static void SetUpTestSuite() { AMallocFast0_setup(); }

  Unit unit{};
  X864Ctx ctx{};
  int savedTokCount = 0;

  void SetUp() override {
    // Taken before tokBootstrap, so that TearDown goes back to the count from before this test
    // entered any token.
    savedTokCount = tokCount;
    tokBootstrap();
    ByteBuf_init(&unit.operands, kCodes * sizeof(Operand));
    // The length is set by hand because entries are written in place through opEntry, not
    // appended.
    unit.operands.len = kCodes * sizeof(Operand);
    // Entries that no test fills then read as zeros, among them entry 0, the default code of
    // constant().
    memset(unit.operands.data, 0, static_cast<size_t>(unit.operands.len));
    // Each built-in routine takes its name and length from the token tables. The CALL cases and
    // the EXTERN lines depend on these entries.
    for (int c = kTokSubPrint; c <= kTokSubInputInt; c++) *opEntry(&unit, c) = {kindImm, immRoutine, tokLen[c], 0, tokText[c]};
    *opEntry(&unit, kLoop) = {kindImm, immLabel, 4, 0, "loop"};
    *opEntry(&unit, kFive) = {kindImm, immNumber, 1, 5, "5"};
    *opEntry(&unit, kRenamed) = {kindImm, immNumber, 8, 0, "._str992"};
    *opEntry(&unit, kClamped) = {kindImm, immNumber, 10, INT32_MAX, "4294967296"};
    ctx.unit = &unit;
  }
  void TearDown() override {
    ByteBuf_release(&unit.operands);
    tokCount = savedTokCount;  // the tokens entered here vanish again
  }

  // The listing of the records, without its five header lines.
  std::string listed(const std::vector<X864Inst>& records, int target, int optmode1 = 0) {
    // All mode fields are set anew on each call, so one test can mix 32-bit (0) and 64-bit (1)
    // rows. Only 32-bit code puts an underscore before routine names: _sub_print against
    // sub_print.
    ctx.target = static_cast<uint8_t>(target);
    ctx.noUnderscore = target != 0;
    // One switch turns on both short forms: INC/DEC for adding or subtracting 1, and PUSH/POP for
    // loading small constants.
    ctx.incDec = ctx.pushPop = static_cast<uint8_t>(optmode1);
    // putAsm takes pointers to records that are not const, so it works on a copy, given as a
    // half-open range.
    std::vector<X864Inst> copy = records;
    ByteBuf out;
    ByteBuf_init(&out, 256);
    AEs_X864_putAsm(&ctx, copy.data(), copy.data() + copy.size(), &out);
    std::string text(reinterpret_cast<char*>(out.data), static_cast<size_t>(out.len));
    ByteBuf_release(&out);
    size_t body = 0;
    // Each pass moves body past one line feed: BITS, SECTION, GLOBAL, ALIGNB and the entry label.
    for (int i = 0; i < 5; i++) body = text.find('\n', body) + 1;
    return text.substr(body);
  }
};

TEST_F(X864ListingTest, HeaderNamesTheTargetAndEntry) {
  ctx.unit = &unit;
  for (int target : {0, 1}) {
    ctx.target = static_cast<uint8_t>(target);
    ctx.noUnderscore = target != 0;
    ByteBuf out;
    ByteBuf_init(&out, 256);
    // An empty range of records leaves the header as the whole output, so it can be compared in
    // full.
    AEs_X864_putAsm(&ctx, nullptr, nullptr, &out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data), static_cast<size_t>(out.len)),
              target ? "BITS 64\nSECTION .text\nGLOBAL aMain\n        ALIGNB  16\naMain:\n"
                     : "BITS 32\nSECTION .text\nGLOBAL _aMain\n        ALIGNB  16\n_aMain:\n");
    ByteBuf_release(&out);
  }
}

// Each row lists one record alone. For xAlu, sub picks the operation (0 ADD, 4 AND, 5 SUB, 7 CMP);
// for xSetcc and xJcc it is the x86 condition number (4 E, 12 L, 15 G). A compare with constant 0
// becomes TEST of the register with itself. One-operand IMUL and IDIV have no immediate form, so
// their constant is first loaded into ECX. The last two rows show the bracketed text listed for an
// operand or operation without a mnemonic form.
TEST_F(X864ListingTest, LineOfEachForm) {
  struct Case {
    int target;
    int optmode1;
    X864Inst x;
    const char* text;
  } cases[] = {
      {1, 0, rec(xRet, 0, N), "        RET     \n"},
      {1, 0, rec(xPushPop, 0, 15), "        PUSH    R15\n"},
      {0, 0, rec(xPushPop, 1, 3), "        POP     EBX\n"},
      {1, 0, withImm(rec(xCallJmp, 0, N), kPrint), "        CALL    sub_print\n"},
      {0, 0, withImm(rec(xCallJmp, 0, N), kPrint), "        CALL    _sub_print\n"},
      {1, 0, withImm(rec(xCallJmp, 1, N), kLoop), "        JMP     .loop\n"},
      {1, 0, mem(xLoad, 0, 0, 4, N, 0, 256), "        MOV     RAX,QWORD [RSP+256]\n"},
      {0, 0, mem(xLoad, 0, 2, 1, N, 0, 0), "        MOV     EDX,DWORD [ECX]\n"},
      {1, 0, mem(xLoad, 0, 0, 2, 1, 8, 0), "        MOV     RAX,QWORD [RDX+RCX*8]\n"},
      {1, 0, regReg(xLoad, 0, 9, 3), "        MOV     R9,RBX\n"},
      {1, 0, mem(xStore, 0, 0, 5, N, 0, -128), "        MOV     QWORD [RBP-128],RAX\n"},
      {1, 0, mem(xStore, 0, 0, 5, N, 0, INT32_MIN), "        MOV     QWORD [RBP-2147483648],RAX\n"},
      {0, 0, mem(xStore, 0, 0, 5, N, 0, INT32_MAX), "        MOV     DWORD [EBP+2147483647],EAX\n"},
      {1, 0, mem(xLoad, 0, 0, 2, 1, 4, -8), "        MOV     RAX,QWORD [RDX+RCX*4-8]\n"},
      {0, 0, mem(xStore, 0, 0, 2, N, 0, 8), "        MOV     DWORD [EDX+8],EAX\n"},
      {1, 0, regReg(xAlu, 0, 0, 3), "        ADD     RAX,RBX\n"},
      {1, 0, constant(xAlu, 5, 0, 5, kFive), "        SUB     RAX,5\n"},
      {1, 0, constant(xAlu, 4, 0, -8), "        AND     RAX,-8\n"},
      {1, 0, constant(xImul, 0, 0, INT32_MAX, kClamped), "        IMUL    RAX,2147483647\n"},  // not its text
      {0, 0, regReg(xAlu, 7, 0, 3), "        CMP     EAX,EBX\n"},
      {1, 0, constant(xAlu, 7, 9, 0), "        TEST    R9,R9\n"},
      {0, 1, constant(xAlu, 0, 3, 1), "        INC     EBX\n"},
      {1, 1, constant(xAlu, 5, 0, 1), "        DEC     RAX\n"},  // listed so in 64-bit code too
      {1, 1, constant(xAlu, 7, 0, 1), "        CMP     RAX,1\n"},
      {1, 0, constant(xAlu, 0, 0, 1), "        ADD     RAX,1\n"},
      {1, 0, mem(xImul, 0, 0, 4, N, 0, 264), "        IMUL    RAX,QWORD [RSP+264]\n"},
      {1, 0, constant(xImul, 0, 0, 10), "        IMUL    RAX,10\n"},
      {1, 0, regReg(xMulDiv, 7, N, 1), "        IDIV    RCX\n"},
      {0, 0, mem(xMulDiv, 5, N, 4, N, 0, 128), "        IMUL    DWORD [ESP+128]\n"},
      {1, 0, constant(xMulDiv, 7, N, 10), "        MOV     ECX,10\n        IDIV    RCX\n"},
      {0, 1, constant(xMulDiv, 5, N, 3), "        PUSH    3\n        POP     ECX\n        IMUL    ECX\n"},
      {0, 0, rec(xCqo, 0, N), "        CDQ\n"},
      {1, 0, rec(xCqo, 0, N), "        CQO\n"},
      {1, 0, rec(xSetcc, 12, 10), "        SETL    AL\n        MOVZX   R10D,AL\n"},
      {1, 0, rec(xSetcc, 4, 0), "        SETE    AL\n        MOVZX   EAX,AL\n"},
      {1, 0, withImm(rec(xJcc, 15, N), kLoop), "        JG      .loop\n"},
      {1, 0, rec(xShiftCl, 7, 0), "        SAR     RAX,CL\n"},
      {0, 0, withImm(rec(xShiftImm, 7, 2), 3), "        SAR     EDX,3\n"},
      {1, 0, rec(xTest, 0, 0), "        TEST    RAX,RAX\n"},
      {1, 0, rec(xGroupF7, 3, 8), "        NEG     R8\n"},
      {0, 0, regReg(xOp0FA0, 13, 2, 0), "        SHRD    EAX,EDX,CL\n"},
      {0, 0, withImm(regReg(xOp0FA0Imm, 12, 2, 0), 16), "        SHRD    EAX,EDX,16\n"},
      {1, 0, mem(xLea, 0, 5, 4, N, 0, 384), "        LEA     RBP,QWORD [RSP+384]\n"},
      {1, 0, mem(xLoad, 0, 0, N, N, 0, 4096), "        MOV     RAX,(mod=1)\n"},
      {1, 0, rec(xJcc, 0, N), "        (op=d, sub=0)\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(listed({c.x}, c.target, c.optmode1), c.text) << c.text;
}

// The form depends on value, target and optmode1. Zero is XOR, even where PUSH/POP is on. With
// optmode1 set, -128 goes through PUSH/POP but 128, past a signed byte, takes MOV. In 64-bit code
// a value that fits 32 unsigned bits names the 32-bit register, so 128 loads EAX, whereas -1 and
// 4294967296 need RAX.
TEST_F(X864ListingTest, ConstantLoads) {
  struct Case {
    int target;
    int optmode1;
    uint8_t reg;
    int64_t value;
    int64_t code;
    const char* text;
  } cases[] = {
      {0, 1, 0, 5, 0, "        PUSH    5\n        POP     EAX\n"},
      {1, 1, 9, -128, 0, "        PUSH    -128\n        POP     R9\n"},
      {1, 1, 0, 128, 0, "        MOV     EAX,128\n"},
      {0, 1, 0, 0, 0, "        XOR     EAX,EAX\n"},
      {1, 0, 9, 0, 0, "        XOR     R9,R9\n"},
      {0, 0, 3, 1000, 0, "        MOV     EBX,1000\n"},
      {0, 0, 3, -1, 0, "        MOV     EBX,-1\n"},
      {1, 0, 8, 0xFFFFFFFF, 0, "        MOV     R8D,-1\n"},  // MOV r32 zero-extends: the same bits
      {1, 0, 0, -1, 0, "        MOV     RAX,-1\n"},
      {1, 0, 0, 0x100000000, 0, "        MOV     RAX,4294967296\n"},  // all 64 bits, as the code loads them
      {1, 0, 0, INT64_MIN, 0, "        MOV     RAX,-9223372036854775808\n"},
      {0, 0, 0, INT32_MIN, 0, "        MOV     EAX,-2147483648\n"},
      {1, 0, 1, 5, kFive, "        MOV     ECX,5\n"},
      {0, 0, 1, INT32_MAX, kClamped, "        MOV     ECX,2147483647\n"},
      {1, 0, 0, 0x7F0000001000, kRenamed, "        MOV     RAX,._str992\n"},
      {0, 0, 0, 0x7F0000001000, kRenamed, "        MOV     EAX,._str992\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(listed({constant(xLoad, 0, c.reg, c.value, c.code)}, c.target, c.optmode1), c.text) << c.text;
  }
}

// Labels are listed even though they emit nothing; records that emitted
// nothing (a jump to the next record, emptied picks, deleted records, use
// markers) are not.
TEST_F(X864ListingTest, LabelsListedRecordsWithoutBytesNot) {
  X864Inst jump = withImm(rec(xJcc, 5, N), kLoop);
  jump.minLen = jump.maxLen = 0;
  // This record keeps its length of 3, so only the op set below can take it out of the listing.
  // The use marker is likewise left out by its op, while the jump and the pick are left out by
  // their length of 0.
  X864Inst deleted = mem(xLoad, 0, 0, 4, N, 0, 256);
  deleted.op = xEmpty;
  X864Inst use = rec(xUse, 0, N);
  X864Inst pick = rec(xPick, 0, 0);
  pick.minLen = pick.maxLen = 0;
  X864Inst label = withImm(rec(xLabel, 0, N), kLoop);
  label.minLen = label.maxLen = 0;
  // The closing RET shows that skipped records do not end the listing.
  EXPECT_EQ(listed({jump, deleted, use, pick, label, rec(xRet, 0, N)}, 1), ".loop:\n        RET     \n");
}

TEST_F(X864ListingTest, StringAndTableConstantsGetListingNames) {
  // The constant's address is that of table + 1, the first element, so the count lies one word
  // before it.
  static int64_t table[] = {2, 10, 20};  // the count word, then the elements
  char tableName[64];
  // Sixteen hex digits between "0x" and "+0*0" make 22 characters, the same shape as the tagged
  // name below, which differs only in its last digit and keeps its name.
  snprintf(tableName, sizeof tableName, "0x%016llx+0*0", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(table + 1)));
  // The length 6 counts both quotes and the escape as two characters, a backslash and an n.
  TokenCode str = tokIntern("\"hi\\n\"", 6);
  TokenCode tbl = tokIntern(tableName, static_cast<int>(strlen(tableName)));
  TokenCode tagged = tokIntern("0x0000000000001000+0*1", 22);
  TokenCode number = tokIntern("12", 2);
  // Checked before the loop below writes entries at these codes.
  ASSERT_LT(number, kCodes);
  for (TokenCode c : {str, tbl, tagged, number}) *opEntry(&unit, c) = {kindImm, immNumber, tokLen[c], tokValue[c], tokText[c]};
  // Points the entry at real memory: the listing shows the count 2 before the label, then 10 and
  // 20 after it.
  opEntry(&unit, tbl)->value = reinterpret_cast<int64_t>(table + 1);
  // The string is named twice on purpose: its name must stay the same and its DB line must appear
  // once.
  for (TokenCode c : {str, tbl, tagged, number, str}) AEs_X864_nameConstant(&ctx, c);

  // Built from name and nameLen together, so a stale length would fail here too.
  EXPECT_EQ(std::string(opEntry(&unit, str)->name, opEntry(&unit, str)->nameLen), "._str" + std::to_string(str));
  EXPECT_EQ(std::string(opEntry(&unit, tbl)->name, opEntry(&unit, tbl)->nameLen), "._tbl" + std::to_string(tbl));
  EXPECT_STREQ(opEntry(&unit, tagged)->name, "0x0000000000001000+0*1");
  EXPECT_STREQ(opEntry(&unit, number)->name, "12");
  EXPECT_STREQ(tokText[str], "\"hi\\n\"");  // the token table keeps the literal

  ctx.target = 1;
  ctx.noUnderscore = 1;
  // Without instructions, only the header and the tail are printed.
  ctx.insts.len = 0;
  ctx.insts.data = nullptr;
  testing::internal::CaptureStdout();
  AEs_X864_listing(&ctx);
  std::string text = testing::internal::GetCapturedStdout();
  std::string s = std::to_string(str);
  std::string t = std::to_string(tbl);
  size_t tail = text.find("        EXTERN  sub_print\n");
  // Stops the test here if the tail is missing, since substr at npos would throw.
  ASSERT_NE(tail, std::string::npos) << text;
  // Compared through to the end of the output, so an extra line fails as well. The string stands
  // in backquotes because nasm reads C escapes only in those.
  EXPECT_EQ(text.substr(tail),
            "        EXTERN  sub_print\n        EXTERN  sub_time\n        EXTERN  sub_aRgb8\n"
            "        EXTERN  sub_XorShift\n        EXTERN  sub_aGetPix\n        EXTERN  sub_f16Sin\n"
            "        EXTERN  sub_f16Cos\n        EXTERN  sub_aInkey\n        EXTERN  sub_prints\n"
            "        EXTERN  sub_aSetPix0\n        EXTERN  sub_aFilRct0\n        EXTERN  sub_aFilOvl0\n"
            "        EXTERN  sub_aDrwStr0\n        EXTERN  sub_gprDec\n        EXTERN  sub_OpnWin\n"
            "        EXTERN  sub_aWait\n        EXTERN  sub_bitblt\n        EXTERN  sub_aryNew\n"
            "        EXTERN  sub_aryInit\n        EXTERN  sub_printf\n        EXTERN  sub_inputInt\n"
            "._str" + s + ": DB  `hi\\n`,0\n"
            "        ALIGNB 8\n        DQ  2\n._tbl" + t + ":\n        DQ  10\n        DQ  20\n");

  // The same constants are listed again for 32-bit code: table words shrink from DQ to DD and the
  // alignment from 8 to 4. Routine names gain the underscore, but the string and table labels do
  // not.
  ctx.target = 0;
  ctx.noUnderscore = 0;
  testing::internal::CaptureStdout();
  AEs_X864_listing(&ctx);
  text = testing::internal::GetCapturedStdout();
  EXPECT_NE(text.find("        EXTERN  _sub_inputInt\n._str"), std::string::npos) << text;
  EXPECT_NE(text.find("        ALIGNB 4\n        DD  2\n._tbl" + t + ":\n        DD  10\n        DD  20\n"),
            std::string::npos) << text;
}

TEST_F(X864ListingTest, HexDumpWithTrailer) {
  uint8_t code[] = {0x48, 0x85, 0xc0, 0xc3};
  // execBuf is a global that is about to point at a local array, so it must be put back before the
  // test returns. The check between uses EXPECT, which lets the restoring lines run even when it
  // fails.
  uint8_t* saved = execBuf;
  execBuf = code;
  ctx.target = 1;  // codemode 2
  optmode = 1;
  testing::internal::CaptureStdout();
  AEs_X864_hexDump(&ctx, 4);
  // Every byte is followed by a space, the last one included, and the trailer shows target 1 as
  // codemode 2.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "48 85 c0 c3 \n(len=4, codemode=2, optmode=1)\n");
  execBuf = saved;
  optmode = 0;
}

}  // namespace
