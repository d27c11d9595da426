// The template decoder: fields, whole entries, operand filling, picks and
// write-backs, and the internal errors of malformed templates.
#include <gtest/gtest.h>

#include <cstring>

#include "ir/ir.h"
#include "mem/mem.h"
#include "x864/passes.h"

namespace {

// Operand codes of the hand-built table.
enum : int64_t { kMemAbs = 1, kMemFrame = 2, kRegRbx = 3, kRegRsi = 4, kImm = 5, kRegRdi = 6, kOps = 8 };

// Entries 0 and 7 of ops stay zeroed, so code 0 can serve as an unused argument. Each test gets a
// new fixture, with the table and the output set up again.
struct X864TemplateTest : ::testing::Test {
  Operand ops[kOps] = {};
  X864Inst out[16];

  void SetUp() override {
    ops[kMemAbs] = Operand{kindMem, kAuxAbsolute, 0, 0x123456, nullptr};
    ops[kMemFrame] = Operand{kindMem, 5, 0, -120, nullptr};
    ops[kRegRbx] = Operand{kindReg, 3, 0, 0, nullptr};
    ops[kRegRsi] = Operand{kindReg, 6, 0, 0, nullptr};
    ops[kImm] = Operand{kindImm, immNumber, 0, -7, nullptr};
    ops[kRegRdi] = Operand{kindReg, 7, 0, 0, nullptr};
    // Filling the output with 0xCC makes a field the decoder forgets to write stand out, where
    // zeroed memory could pass for a right value.
    memset(out, 0xCC, sizeof out);
  }
  // The decoder returns the position behind the last record, so the difference is the number of
  // records, emptied ones included. a0 to a3 are what %0 to %3 read in the template.
  int64_t decode(const char* tmpl, int64_t a0 = 0, int64_t a1 = 0, int64_t a2 = 0, int64_t a3 = 0) {
    return AEs_putX864P4(ops, out, tmpl, a0, a1, a2, a3) - out;
  }
};

TEST_F(X864TemplateTest, HexDigits) {
  const char* digits = "0123456789abcdefABCDEF";
  const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
  for (int i = 0; digits[i]; i++) EXPECT_EQ(AEs_hexDigit(digits[i]), values[i]) << digits[i];
  // '/' and ':' are the neighbours of '0' and '9' in ASCII, and 'g' and 'G' follow the last
  // letters, so an off-by-one range check would show. The terminator gives -1 too, which ends a
  // number at the end of the text.
  for (char c : {'g', 'G', '%', ';', ' ', '\0', '/', ':'}) EXPECT_EQ(AEs_hexDigit(c), -1) << c;
}

TEST_F(X864TemplateTest, Fields) {
  // A reference is a single hex digit, so there are sixteen slots and %f is the last one.
  const int64_t slots[16] = {9, 0, 0x55, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -3};
  struct {
    const char* text;
    int64_t value;
    const char* rest;  // what follows the field
  } cases[] = {
      {"-1f;", -31, ";"},
      {"+5;", 5, ";"},
      {" :_ 7_", 7, "_"},
      {"x;", 0, "x;"},  // no digits
      {"%2;", 0x55, ";"},
      {"%f_", -3, "_"},
      {"%0%2", 9, "%2"},
      {"FfFfFfFfFfFfFfFf;", -1, ";"},
      {"-8000000000000000;", INT64_MIN, ";"},
  };
  for (auto& c : cases) {
    const char* p = c.text;
    // The call moves p past the field. Separators in front are skipped, but the one behind stays,
    // and "%0%2" stops after the first reference. Sixteen digits F fill all 64 bits and read as
    // -1. The third argument is the whole template, for the error message.
    EXPECT_EQ(AEs_decodeHexEx(&p, slots, c.text), c.value) << c.text;
    EXPECT_STREQ(p, c.rest) << c.text;
  }
}

// All numbers are hexadecimal, so op 16 is 22 and op 14 is 20. In "5_1_7:2:3:4:0:-10;" the fields
// are op 5, register 1, mode 7, base 2, index 3, scale 4, displacement kind 0 and displacement
// -16; a value after the ":" that directly follows the op is its sub.
TEST_F(X864TemplateTest, Entries) {
  EXPECT_EQ(decode(""), 0);
  EXPECT_EQ(decode(" _: "), 0);

  ASSERT_EQ(decode("1; _ :"), 1) << "trailing separators are ignored";
  EXPECT_EQ(out[0].op, xRet);
  EXPECT_EQ(out[0].minLen, 1);
  EXPECT_EQ(out[0].maxLen, 1);
  EXPECT_EQ(out[0].reg, kRegNone);
  EXPECT_EQ(out[0].mode, 0);

  ASSERT_EQ(decode("2:1_%0;", 9), 1);
  EXPECT_EQ(out[0].op, xPushPop);
  EXPECT_EQ(out[0].sub, 1);
  EXPECT_EQ(out[0].reg, 9);

  ASSERT_EQ(decode("16_5_5:4:0:0;"), 1) << "a zero displacement drops mode bit 1";
  EXPECT_EQ(out[0].op, xLea);
  EXPECT_EQ(out[0].reg, 5);
  EXPECT_EQ(out[0].mode, 4);
  EXPECT_EQ(out[0].base, 4);
  EXPECT_EQ(out[0].index, kRegNone);

  ASSERT_EQ(decode("8:5_4_9:0:0;"), 1) << "an immediate zero stays mode 9";
  EXPECT_EQ(out[0].sub, 5);
  EXPECT_EQ(out[0].mode, 9);
  EXPECT_EQ(out[0].disp, 0);

  ASSERT_EQ(decode("5_1_7:2:3:4:0:-10;"), 1);
  EXPECT_EQ(out[0].mode, 7);
  EXPECT_EQ(out[0].base, 2);
  EXPECT_EQ(out[0].index, 3);
  EXPECT_EQ(out[0].scale, 4);
  EXPECT_EQ(out[0].disp, -16);

  ASSERT_EQ(decode("4_1_7:ff:3:0:0:8;"), 1) << "no base and no scale leave only the displacement";
  EXPECT_EQ(out[0].mode, 1);

  ASSERT_EQ(decode("3:1_1:%0; d:c_1:%1;", 40, 41), 2);
  EXPECT_EQ(out[0].immKind, 1);
  EXPECT_EQ(out[0].imm, 40);
  EXPECT_EQ(out[1].op, xJcc);
  EXPECT_EQ(out[1].sub, 12);
  EXPECT_EQ(out[1].imm, 41);
  EXPECT_EQ(out[1].minLen, 0);
  EXPECT_EQ(out[1].maxLen, 255);

  ASSERT_EQ(decode("14:c_2_c:0_0:%3;", 0, 0, 0, 33), 1);
  EXPECT_EQ(out[0].op, xOp0FA0Imm);
  EXPECT_EQ(out[0].sub, 12);
  EXPECT_EQ(out[0].reg, 2);
  EXPECT_EQ(out[0].mode, 12);
  EXPECT_EQ(out[0].base, 0);
  EXPECT_EQ(out[0].imm, 33);
}

TEST_F(X864TemplateTest, OperandReferences) {
  struct {
    int64_t code;
    uint8_t mode, base, dispKind;
    int64_t disp;
  } cases[] = {
      {kImm, 9, kRegNone, immNumber, -7},
      {kRegRbx, 12, 3, 0, 0},
      {kMemAbs, 1, kRegNone, 0, 0x123456},
      {kMemFrame, 5, 5, 0, -120},
  };
  for (auto& c : cases) {
    // Mode 8 stands for "whatever the operand is" and is replaced by the operand's own form: 9 for
    // an immediate, 12 for a register, 1 for an absolute address, 5 for a frame variable with its
    // base register. No pick comes before it, so %f still reads 0.
    ASSERT_EQ(decode("8:0_%f_8:%2;", 0, 0, c.code), 1);
    EXPECT_EQ(out[0].reg, 0) << c.code;
    EXPECT_EQ(out[0].mode, c.mode) << c.code;
    EXPECT_EQ(out[0].base, c.base) << c.code;
    EXPECT_EQ(out[0].dispKind, c.dispKind) << c.code;
    EXPECT_EQ(out[0].disp, c.disp) << c.code;
    EXPECT_EQ(out[0].index, kRegNone) << c.code;
    EXPECT_EQ(out[0].operandCode, c.code) << c.code;
  }
  Operand label{kindImm, immRoutine, 0, 0x4000, nullptr};
  X864Inst r{};
  // The operand is passed by pointer, so 50 is only copied into the record and need not be an
  // index of ops.
  AEs_X864_fillOperand(&r, &label, 50);
  EXPECT_EQ(r.dispKind, immRoutine);
  EXPECT_EQ(r.operandCode, 50);
}

// "6:0_102; 8:0_%f_8:%2; 7_0;" with (dest, a, b): how the pick and the
// write-back settle the working register.
TEST_F(X864TemplateTest, PickAndWriteBack) {
  struct {
    const char* what;
    int64_t d, a, b;
    int64_t records;   // records that emit code
    uint8_t work;      // register of the ALU record
    bool loads;        // the pick became a load of a
    bool storesBack;   // the write-back became a store into d
  } cases[] = {
      {"x = x + y: in place", kRegRbx, kRegRbx, kMemAbs, 1, 3, false, false},
      {"x = y - x: RAX, the destination is still to be read", kRegRbx, kMemAbs, kRegRbx, 3, 0, true, true},
      {"x = y + z: loaded into x's register", kRegRbx, kMemAbs, kRegRsi, 2, 3, true, false},
      {"m = x + y: RAX", kMemAbs, kRegRbx, kRegRsi, 3, 0, true, true},
      {"x = z + z: x's register", kRegRbx, kRegRsi, kRegRsi, 2, 3, true, false},
      {"x = x + x: in place", kRegRbx, kRegRbx, kRegRbx, 1, 3, false, false},
  };
  for (auto& c : cases) {
    // Three records come back in every case; one that turns out needless keeps its place with a
    // maximum length of 0, so the ALU record is found at index 1 throughout.
    ASSERT_EQ(decode("6:0_102; 8:0_%f_8:%2; 7_0;", c.d, c.a, c.b), 3) << c.what;
    int64_t live = 0;
    for (int i = 0; i < 3; i++) live += out[i].maxLen != 0;
    EXPECT_EQ(live, c.records) << c.what;
    EXPECT_EQ(out[1].reg, c.work) << c.what;
    EXPECT_EQ(out[0].op, c.loads ? xLoad : xPick) << c.what;
    if (c.loads) {
      EXPECT_EQ(out[0].reg, c.work) << c.what;
      EXPECT_EQ(out[0].operandCode, c.a) << c.what;
      EXPECT_EQ(out[0].minLen, 2) << c.what;
    }
    EXPECT_EQ(out[2].op, c.storesBack ? xStore : xWriteBack) << c.what;
    if (c.storesBack) {
      EXPECT_EQ(out[2].reg, 0) << c.what;
      EXPECT_EQ(out[2].operandCode, c.d) << c.what;
    }
  }

  // Each pick sets %f anew: rdi is a register and gives 7, then the memory operand gives RAX. The
  // closing write-back names slot 1, which is memory, so it becomes a store.
  ASSERT_EQ(decode("6:1_000; 12:3_%f; 6:1_111; 12:3_%f; 7_1;", kRegRdi, kMemAbs), 5);
  EXPECT_EQ(out[0].maxLen, 0) << "sub 1 only chooses";
  EXPECT_EQ(out[1].reg, 7);
  EXPECT_EQ(out[2].maxLen, 0);
  EXPECT_EQ(out[3].reg, 0);
  EXPECT_EQ(out[4].op, xStore);

  // The fourth digit from the right counts down from %f: 1 puts the result in %e, 2 in %d. The
  // first pick loads the memory operand into RAX, the second finds rsi already in a register, so
  // the last record has register 0 and base 6.
  ASSERT_EQ(decode("6:0_1222; 6:0_2111; 4_%e_c:%d;", 0, kRegRsi, kMemAbs), 3) << "digit 3 picks the slot";
  EXPECT_EQ(out[0].reg, 0);
  EXPECT_EQ(out[1].maxLen, 0);
  EXPECT_EQ(out[2].reg, 0);
  EXPECT_EQ(out[2].base, 6);
}

// A template decoded once and put many times gives the records its text
// gives, slots read when put and picks settled against the operands then.
TEST_F(X864TemplateTest, DecodedOnceThenPut) {
  struct {
    const char* tmpl;
    int64_t a0, a1, a2, a3;
  } cases[] = {
      {"6:0_102; 8:5_%f_8:%2; 7_0;", kRegRbx, kMemAbs, kRegRsi, 0},
      {"6:0_102; 8:5_%f_8:%2; 7_0;", kMemFrame, kRegRbx, kImm, 0},
      {"4_1_8:%1; 6:0_222; 5_%f_6:%0:1:%3;", kRegRdi, kMemAbs, kRegRsi, 8},
      {"6:1_000; 16_%f_6:%1:%1:%2; 7_0;", kRegRsi, 3, 3, 0},
      {"4_0_8:%0; 4_2_c:0; f:7_2_0:%1; 8:4_2_9:0:%2; 8:0_0_c:2;", kMemFrame, 63, 7, 0},
      {"14:c_2_c:0_0:%3; d:%0_1:%1; 5_1_7:2:%2:4:0:-10;", 12, 41, 3, 33},
  };
  for (auto& c : cases) {
    X864Entry entries[8];
    int n = AEs_X864_parseTemplate(c.tmpl, entries, 8);
    X864Inst viaText[8];
    // The same filling as in out, so that bytes neither way writes, padding among them, compare
    // equal in the memcmp below.
    memset(viaText, 0xCC, sizeof viaText);
    // A unit whose operand table is ops, which the put counts no uses of.
    Unit unit{};
    // The buffer only borrows the fixture's array, so it must not be released or grown.
    unit.operands = ByteBuf{static_cast<int64_t>(sizeof ops), static_cast<int64_t>(sizeof ops), reinterpret_cast<uint8_t*>(ops)};
    X864Ctx ctx{};
    ctx.unit = &unit;
    ASSERT_EQ(AEs_putX864P4(ops, viaText, c.tmpl, c.a0, c.a1, c.a2, c.a3) - viaText, n) << c.tmpl;
    // The second put shows that the first one left the decoded entries unchanged.
    for (int put = 0; put < 2; put++) {
      ASSERT_EQ(AEs_X864_putEntries(&ctx, out, entries, n, c.a0, c.a1, c.a2, c.a3) - out, n) << c.tmpl;
      EXPECT_EQ(memcmp(out, viaText, n * sizeof(X864Inst)), 0) << c.tmpl << " put " << put;
    }
  }
  X864Entry two[2];
  // The op decides which fields follow, so it has to be a literal; a slot in its place is refused
  // while parsing.
  EXPECT_EXIT(AEs_X864_parseTemplate("%0;", two, 2), ::testing::ExitedWithCode(1),
              "AEs_putX864P4: internal error #3 : '%0;'");
  // Three entries do not fit the room for two given in the last argument, which ends in an error
  // rather than a write past the array.
  EXPECT_EXIT(AEs_X864_parseTemplate("1; 1; 1;", two, 2), ::testing::ExitedWithCode(1),
              "AEs_X864_parseTemplate: internal error #0");
}

TEST_F(X864TemplateTest, MalformedTemplatesAreInternalErrors) {
  // The source line is matched by a pattern, so edits to template.cpp do not break the case. Error
  // #0 is an op that does not exist.
  EXPECT_EXIT(decode("17;"), ::testing::ExitedWithCode(1),
              "AEs_putX864P4: internal error #0 : '17;'\n  at src/x864/template.cpp:[0-9]+\n");
  // Op 1 takes no fields, so a ";" must come next; another digit and the end of the text both
  // count as its absence.
  EXPECT_EXIT(decode("1 2;"), ::testing::ExitedWithCode(1), "AEs_putX864P4: internal error #1 : '1 2;'");
  EXPECT_EXIT(decode("1"), ::testing::ExitedWithCode(1), "AEs_putX864P4: internal error #1 : '1'");
  // The second entry lacks its register, so the field reader stands at ";" with nothing to read.
  // The message shows that spot and then the whole template.
  EXPECT_EXIT(decode("1; 2:0;"), ::testing::ExitedWithCode(1),
              "AEs_decodeHexEx: internal error #0 : ';'\\(1; 2:0;\\)");
}

}  // namespace
