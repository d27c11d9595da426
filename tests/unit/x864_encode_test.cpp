// The x86 encoder on records built by hand: the bytes of every op and
// addressing form in 32- and 64-bit code, cross-checked by disassembling them
// with objdump; branch sizing at the short/long boundaries and the fix-ups;
// the execBuf limit; the internal errors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "ic/ic.h"
#include "platform/platform.h"
#include "x864/passes.h"
#include "x864_test_support.h"

namespace {

// These codes index opTable, which SetUp builds with kCodes entries, so each code used here has to
// stay below 120. The highest one is 111.
constexpr TokenCode kRoutine = 46;   // an immRoutine operand at kRoutineAddress
constexpr TokenCode kLabel = 100;    // immLabel operands kLabel..kLabel+3
constexpr TokenCode kNumber = 110;   // an immNumber operand
constexpr TokenCode kUndefined = 111;  // a jump target that is no label (kindMem)
constexpr int kCodes = 120;
// The address needs more than 32 bits, so 64-bit code has to carry it in a movabs. Its eight bytes
// all differ, so a wrong byte order would show in the expected 8877665544332211.
constexpr int64_t kRoutineAddress = 0x1122334455667788;
constexpr int64_t kGuard = 4096;  // bytes after execBuf that must stay untouched
// This must stay a multiple of 8: the limit test fills the buffer exactly with 8-byte loads,
// 1048576 / 8 = 131072 of them.
constexpr int64_t kBufSize = 1048576;  // a small execBuf, so that filling it stays quick
// Stands for "no register" in any of the register fields: an absolute address, for instance, is a
// mem() with N as both base and index.
constexpr uint8_t N = kRegNone;

using x864test::mem;
using x864test::rec;
using x864test::regReg;
using x864test::withImm;

// The value goes into disp, not imm, because a constant takes the place of the r/m operand. The
// kind stays 0 for a plain number; immLabel or immRoutine marks the same number as coming from
// such an operand.
X864Inst constant(uint8_t op, uint8_t sub, uint8_t reg, int64_t value, uint8_t kind = 0) {
  X864Inst x = rec(op, sub, reg);
  x.mode = rmImm;
  x.disp = value;
  x.dispKind = kind;
  return x;
}

// The final 1 says that imm is an operand code and not a number. With 0 there, a jump to kLabel
// ends in the put32aft1 error that InternalErrors expects.
X864Inst branch(uint8_t op, uint8_t sub, int64_t target) { return withImm(rec(op, sub, N), target, 1); }
// Here imm holds the operand code of the label; build() uses it to find the operand that must
// receive this record's index.
X864Inst label(int64_t code) { return withImm(rec(xLabel, 0, N), code); }

// A load deleted by the peephole pass: op 0, its bounds kept.
X864Inst deleted() {
  // The record is made as a load first, so that it gets the bounds of a load; clearing op
  // afterwards leaves those bounds in place.
  X864Inst x = rec(xLoad, 0, 0);
  x.op = xEmpty;
  return x;
}

// A pick or write-back that decoding emptied.
X864Inst emptied(uint8_t op) {
  X864Inst x = rec(op, 0, 0);
  // Both bounds have to be 0. A pick that still has a nonzero maxLen is an internal error in
  // putBin, as InternalErrors checks.
  x.minLen = x.maxLen = 0;
  return x;
}

std::string hex(const uint8_t* p, int64_t n) {
  std::string s;
  // Two digits and the terminating zero.
  char cell[3];
  for (int64_t i = 0; i < n; i++) {
    snprintf(cell, sizeof cell, "%02X", p[i]);
    s += cell;
  }
  return s;
}

// objdump's Intel-syntax text of each instruction by its offset, blanks squeezed.
std::map<int64_t, std::string> disassemble(const std::vector<uint8_t>& code, bool is64) {
  // mkstemp writes the final name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char path[] = "/tmp/snapc_x864_XXXXXX";
  int fd = mkstemp(path);
  EXPECT_EQ(write(fd, code.data(), code.size()), static_cast<ssize_t>(code.size()));
  close(fd);
  // Raw bytes have no header to name the machine, so -b binary needs -m, and -D is needed because
  // no section is marked as code. Both endings of -Mintel carry the blank that separates the path;
  // ",x86-64" switches the decoding to 64-bit.
  std::string cmd = std::string("objdump -D -b binary -mi386 -Mintel") + (is64 ? ",x86-64 " : " ") + path;
  // If objdump cannot be run the map stays empty, and the text comparisons in checkTable then fail
  // instead of passing unnoticed.
  std::map<int64_t, std::string> lines;
  FILE* pipe = popen(cmd.c_str(), "r");
  char line[512];
  // Group 1 is the hexadecimal offset and group 2 the text after the second tab. objdump continues
  // a long instruction on a line that has bytes but no text; such a line lacks the second tab and
  // is skipped, as the headings are.
  static const std::regex kLine(R"(^\s*([0-9a-f]+):\t[0-9a-f ]+\t(.*)$)");
  while (pipe && fgets(line, sizeof line, pipe)) {
    std::string s = line;
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    std::smatch m;
    if (!std::regex_match(s, m, kLine)) continue;
    // The offset is parsed in base 16. Squeezing the blanks turns objdump's padded mnemonic column
    // into the single blank used in the tables.
    lines[std::stoll(m[1], nullptr, 16)] = std::regex_replace(m[2].str(), std::regex("\\s+"), " ");
  }
  // pclose waits for objdump to finish, so the file is removed only after its reader is done.
  if (pipe) pclose(pipe);
  unlink(path);
  return lines;
}

// The instructions that start in [from, to), joined by "; ".
std::string textIn(const std::map<int64_t, std::string>& lines, int64_t from, int64_t to) {
  std::string s;
  // The range is half open, so an instruction at `to` belongs to the next case. A record that
  // emits several instructions gives a joined text such as "push 0x3; pop ecx; idiv ecx".
  for (auto it = lines.lower_bound(from); it != lines.end() && it->first < to; ++it) s += (s.empty() ? "" : "; ") + it->second;
  return s;
}

struct X864EncodeTest : ::testing::Test {
  // googletest runs this once per suite name. X864EncodeDeathTest is a second name for the same
  // fixture, so the setup can run twice in one process.
  static void SetUpTestSuite() { AMallocFast0_setup(); }

  Unit unit{};
  X864Ctx ctx{};
  uint8_t* savedExecBuf = nullptr;
  uint8_t* buffer = nullptr;

  void SetUp() override {
    ByteBuf_init(&unit.operands, kCodes * sizeof(Operand));
    unit.operands.len = kCodes * sizeof(Operand);
    memset(unit.operands.data, 0, static_cast<size_t>(unit.operands.len));
    *opEntry(&unit, kRoutine) = {kindImm, immRoutine, 9, kRoutineAddress, "_sub_print"};
    for (int i = 0; i < 4; i++) *opEntry(&unit, kLabel + i) = {kindImm, immLabel, 3, 0, "_l0"};
    *opEntry(&unit, kNumber) = {kindImm, immNumber, 1, 7, "7"};
    *opEntry(&unit, kUndefined) = {kindMem, kAuxAbsolute, 4, 0, "nope"};
    ctx.unit = &unit;
    ByteBuf_init(&ctx.insts, 256);
    savedExecBuf = execBuf;
    buffer = platExecAlloc(kBufSize + kGuard);
    ASSERT_NE(buffer, nullptr);
    memset(buffer + kBufSize, 0xCC, kGuard);
    execBuf = buffer;
    execBufSize = kBufSize;
  }
  void TearDown() override {
    execBuf = savedExecBuf;
    execBufSize = kExecBufSize;
    ByteBuf_release(&ctx.insts);
    ByteBuf_release(&unit.operands);
  }

  // Bytes of one record encoded alone (pass 1) in the given target.
  std::string encode(X864Inst x, int target) {
    ctx.target = static_cast<uint8_t>(target);
    // Dropping the length discards the record of the previous call but keeps the memory.
    ctx.insts.len = 0;
    ByteBuf_append(&ctx.insts, &x, sizeof x);
    // There is room for one record only, which is why encode() takes a single one.
    uint8_t out[kX864LongestEncoding];
    ByteBuf fixups;
    ByteBuf_init(&fixups, 256);
    // The fix-ups are collected but never applied, so a relative distance is not filled in here.
    // Tests that look at one go through build().
    int64_t n = AEs_X864_putBin(&ctx, xFirst(&ctx), xEnd(&ctx), out, target, 1, &fixups, xFirst(&ctx));
    ByteBuf_release(&fixups);
    return hex(out, n);
  }

  // Sizes, emits and patches a whole program; its labels get their record
  // indices as selection gives them. Returns the code, or "" when refused.
  std::string build(const std::vector<X864Inst>& program, int target) {
    ctx.target = static_cast<uint8_t>(target);
    ctx.insts.len = 0;
    for (size_t i = 0; i < program.size(); i++) {
      ByteBuf_append(&ctx.insts, &program[i], sizeof program[i]);
      if (program[i].op == xLabel) opEntry(&unit, program[i].imm)->value = static_cast<int64_t>(i);
    }
    AEs_X864_sizeLoop(&ctx);
    int64_t len = AEs_X864_emit(&ctx);
    if (len < 0) return "";
    AEs_X864_putBin1(&ctx);
    return hex(execBuf, len);
  }

  bool guardIntact() {
    for (int64_t i = 0; i < kGuard; i++) {
      if (execBuf[kBufSize + i] != 0xCC) return false;
    }
    return true;
  }
};

struct EncodeCase {
  const char* text;  // objdump's reading of the bytes
  X864Inst x;
  const char* bytes;
  uint8_t optmode1;  // incDec and pushPop set
};

// Encodes a table of cases, compares the bytes and, in one objdump run, the
// disassembly of each case.
void checkTable(X864EncodeTest& t, const std::vector<EncodeCase>& cases, int target) {
  std::vector<uint8_t> all;
  // Holds one entry more than there are cases, so that case i covers the bytes from starts[i] up
  // to starts[i + 1], the last one included.
  std::vector<int64_t> starts;
  for (const EncodeCase& c : cases) {
    // Both options are read while encoding, so they are set anew for each case and do not carry
    // over from the one before.
    t.ctx.incDec = t.ctx.pushPop = c.optmode1;
    std::string got = t.encode(c.x, target);
    EXPECT_EQ(got, c.bytes) << c.text;
    starts.push_back(static_cast<int64_t>(all.size()));
    // The bytes given to objdump are those the encoder produced, not the expected ones, so the
    // disassembly is a second check independent of the hex column.
    for (size_t i = 0; i + 1 < got.size(); i += 2) all.push_back(static_cast<uint8_t>(std::stoi(got.substr(i, 2), nullptr, 16)));
  }
  starts.push_back(static_cast<int64_t>(all.size()));
  std::map<int64_t, std::string> lines = disassemble(all, target != 0);
  for (size_t i = 0; i < cases.size(); i++) {
    // If a record were encoded with too few bytes, objdump would swallow the start of the next
    // case, and that case would then show a wrong or empty text.
    EXPECT_EQ(textIn(lines, starts[i], starts[i + 1]), cases[i].text) << cases[i].bytes;
  }
}

// Forms that x86 makes special are covered on purpose. A base of esp needs a SIB byte, hence the
// 24 in 8B1C24. A base of ebp has no form without displacement, so [ebp+0x0] carries a zero byte:
// 8B5500. Displacement -128 fits a signed byte (8B4D80), while 128 takes four bytes (8B8424
// 80000000).
TEST_F(X864EncodeTest, EveryOpAndAddressingFormIn32BitCode) {
  // Register moves use opcode 89, with the source in the reg field: mov eax,ebx is 89D8. The ALU
  // ops use the other direction, so or eax,ebx is 0BC3. A constant takes the short 83 form when it
  // fits a signed byte; a larger one on eax drops the ModRM byte, as in 05E8030000. IDIV and
  // one-operand IMUL take no constant, so the record loads it into ecx first, which overwrites
  // ecx.
  checkTable(*this, {
      {"ret", rec(xRet, 0, N), "C3", 0},
      {"push ebx", rec(xPushPop, 0, 3), "53", 0},
      {"pop edi", rec(xPushPop, 1, 7), "5F", 0},
      {"mov eax,DWORD PTR [esp+0x80]", mem(xLoad, 0, 0, 4, N, 0, 128), "8B842480000000", 0},
      {"mov ecx,DWORD PTR [ebp-0x80]", mem(xLoad, 0, 1, 5, N, 0, -128), "8B4D80", 0},
      {"mov edx,DWORD PTR [ebp+0x0]", mem(xLoad, 0, 2, 5, N, 0, 0), "8B5500", 0},
      {"mov ebx,DWORD PTR [esp]", mem(xLoad, 0, 3, 4, N, 0, 0), "8B1C24", 0},
      {"mov eax,DWORD PTR ds:0x12345678", mem(xLoad, 0, 0, N, N, 0, 0x12345678), "8B0578563412", 0},
      {"mov eax,DWORD PTR [edx+ecx*4]", mem(xLoad, 0, 0, 2, 1, 4, 0), "8B048A", 0},
      {"mov esi,DWORD PTR [edx+ecx*2+0x8]", mem(xLoad, 0, 6, 2, 1, 2, 8), "8B744A08", 0},
      {"mov eax,ebx", regReg(xLoad, 0, 0, 3), "89D8", 0},
      {"mov DWORD PTR [esp+0x84],eax", mem(xStore, 0, 0, 4, N, 0, 132), "89842484000000", 0},
      {"mov DWORD PTR [edx+0x10],ecx", mem(xStore, 0, 1, 2, N, 0, 16), "894A10", 0},
      {"mov edi,eax", regReg(xStore, 0, 0, 7), "89C7", 0},
      {"lea ebp,[esp+0x100]", mem(xLea, 0, 5, 4, N, 0, 256), "8DAC2400010000", 0},
      {"add eax,DWORD PTR [esp+0x80]", mem(xAlu, 0, 0, 4, N, 0, 128), "03842480000000", 0},
      {"or eax,ebx", regReg(xAlu, 1, 0, 3), "0BC3", 0},
      {"and eax,ebx", regReg(xAlu, 4, 0, 3), "23C3", 0},
      {"sub eax,ebx", regReg(xAlu, 5, 0, 3), "2BC3", 0},
      {"xor eax,ebx", regReg(xAlu, 6, 0, 3), "33C3", 0},
      {"cmp ecx,ebx", regReg(xAlu, 7, 1, 3), "3BCB", 0},
      {"add eax,0x5", constant(xAlu, 0, 0, 5), "83C005", 0},
      {"add ebx,0x0", constant(xAlu, 0, 3, 0), "83C300", 0},
      {"and ecx,0xffffffff", constant(xAlu, 4, 1, -1), "83E1FF", 0},
      {"sub esp,0x8c", constant(xAlu, 5, 4, 140), "81EC8C000000", 0},
      {"add eax,0x3e8", constant(xAlu, 0, 0, 1000), "05E8030000", 0},
      {"cmp eax,0x3e8", constant(xAlu, 7, 0, 1000), "3DE8030000", 0},
      {"add ebx,0x5", constant(xAlu, 0, 3, 0x100000005), "81C305000000", 0},  // low 32 bits
      {"test eax,eax", constant(xAlu, 7, 0, 0), "85C0", 0},
      {"add ebx,0x1", constant(xAlu, 0, 3, 1), "83C301", 0},
      {"inc ebx", constant(xAlu, 0, 3, 1), "43", 1},
      {"dec ebx", constant(xAlu, 5, 3, 1), "4B", 1},
      {"cmp ebx,0x1", constant(xAlu, 7, 3, 1), "83FB01", 1},
      {"imul eax,DWORD PTR [esp+0x80]", mem(xImul, 0, 0, 4, N, 0, 128), "0FAF842480000000", 0},
      {"imul ecx,ecx,0x5", constant(xImul, 0, 1, 5), "6BC905", 0},
      {"imul eax,eax,0x3e8", constant(xImul, 0, 0, 1000), "69C0E8030000", 0},
      {"idiv DWORD PTR [esp+0x80]", mem(xMulDiv, 7, N, 4, N, 0, 128), "F7BC2480000000", 0},
      {"imul ebx", regReg(xMulDiv, 5, N, 3), "F7EB", 0},
      {"mov ecx,0xa; imul ecx", constant(xMulDiv, 5, N, 10), "B90A000000F7E9", 0},
      {"push 0x3; pop ecx; idiv ecx", constant(xMulDiv, 7, N, 3), "6A0359F7F9", 1},
      {"cdq", rec(xCqo, 0, N), "99", 0},
      {"setl al; movzx ebx,al", rec(xSetcc, 12, 3), "0F9CC00FB6D8", 0},
      {"sar eax,cl", rec(xShiftCl, 7, 0), "D3F8", 0},
      {"sar eax,1", withImm(rec(xShiftImm, 7, 0), 1), "D1F8", 0},
      {"sar edx,0x5", withImm(rec(xShiftImm, 7, 2), 5), "C1FA05", 0},
      {"test esi,esi", rec(xTest, 0, 6), "85F6", 0},
      {"neg esi", rec(xGroupF7, 3, 6), "F7DE", 0},
      {"shrd eax,edx,cl", regReg(xOp0FA0, 13, 2, 0), "0FADD0", 0},
      {"shrd eax,edx,0x10", withImm(regReg(xOp0FA0Imm, 12, 2, 0), 16), "0FACD010", 0},
      {"mov eax,0x5", constant(xLoad, 0, 0, 5), "B805000000", 0},
      {"push 0x5; pop eax", constant(xLoad, 0, 0, 5), "6A0558", 1},
      {"push 0xffffff80; pop edx", constant(xLoad, 0, 2, -128), "6A805A", 1},
      {"mov edx,0x80", constant(xLoad, 0, 2, 128), "BA80000000", 1},
      {"xor eax,eax", constant(xLoad, 0, 0, 0), "31C0", 1},
      {"mov eax,0xffffffff", constant(xLoad, 0, 0, -1), "B8FFFFFFFF", 0},
      {"mov edi,0x0", constant(xLoad, 0, 7, 0x100000000), "BF00000000", 0},  // low 32 bits
  }, 0);
}

// REX prefixes are the main difference from 32-bit code. r13 shares its low bits with rbp and
// needs a zero displacement (4D8B4D00); r12 shares them with rsp and needs a SIB byte (498B0424).
// An absolute address goes through a SIB without base, 0425, because the plain form would be
// relative to rip. INC and DEC are not used since their one-byte codes 43 and 4B are REX prefixes
// here.
TEST_F(X864EncodeTest, EveryOpAndAddressingFormIn64BitCode) {
  // Loading a constant picks a form by its range. 0x80000000 takes the 5-byte mov ecx, which
  // clears the upper half; -1 takes the 7-byte sign-extended form; 0x100000000 needs the 10-byte
  // movabs. A routine call loads the absolute address into rax, so it needs no fix-up and can be
  // tested with encode().
  checkTable(*this, {
      {"ret", rec(xRet, 0, N), "C3", 0},
      {"push r15", rec(xPushPop, 0, 15), "4157", 0},
      {"pop rbx", rec(xPushPop, 1, 3), "5B", 0},
      {"pop r8", rec(xPushPop, 1, 8), "4158", 0},
      {"mov rax,QWORD PTR [rsp+0x100]", mem(xLoad, 0, 0, 4, N, 0, 256), "488B842400010000", 0},
      {"mov rax,QWORD PTR [rbp-0x80]", mem(xLoad, 0, 0, 5, N, 0, -128), "488B4580", 0},
      {"mov rax,QWORD PTR [rbp+0x7f]", mem(xLoad, 0, 0, 5, N, 0, 127), "488B457F", 0},
      {"mov rax,QWORD PTR [rbp+0x80]", mem(xLoad, 0, 0, 5, N, 0, 128), "488B8580000000", 0},
      {"mov r9,QWORD PTR [r13+0x0]", mem(xLoad, 0, 9, 13, N, 0, 0), "4D8B4D00", 0},
      {"mov rax,QWORD PTR [r12]", mem(xLoad, 0, 0, 12, N, 0, 0), "498B0424", 0},
      {"mov rdx,QWORD PTR [rsp]", mem(xLoad, 0, 2, 4, N, 0, 0), "488B1424", 0},
      {"mov rax,QWORD PTR ds:0x12345678", mem(xLoad, 0, 0, N, N, 0, 0x12345678), "488B042578563412", 0},
      {"mov r10,QWORD PTR ds:0x10", mem(xLoad, 0, 10, N, N, 0, 16), "4C8B142510000000", 0},
      {"mov rax,QWORD PTR [rdx+rcx*8]", mem(xLoad, 0, 0, 2, 1, 8, 0), "488B04CA", 0},
      {"mov rcx,QWORD PTR [r10+r11*8+0x10]", mem(xLoad, 0, 1, 10, 11, 8, 16), "4B8B4CDA10", 0},
      {"mov r8,rax", regReg(xLoad, 0, 8, 0), "4989C0", 0},
      {"mov rax,r9", regReg(xLoad, 0, 0, 9), "4C89C8", 0},
      {"mov r15,r14", regReg(xLoad, 0, 15, 14), "4D89F7", 0},
      {"mov QWORD PTR [rsp+0x108],r14", mem(xStore, 0, 14, 4, N, 0, 264), "4C89B42408010000", 0},
      {"mov QWORD PTR [r12+rcx*8],rax", mem(xStore, 0, 0, 12, 1, 8, 0), "498904CC", 0},
      {"mov rbx,rax", regReg(xStore, 0, 0, 3), "4889C3", 0},
      {"lea rbp,[rsp+0x180]", mem(xLea, 0, 5, 4, N, 0, 384), "488DAC2480010000", 0},
      {"add r9,QWORD PTR [rbp-0x78]", mem(xAlu, 0, 9, 5, N, 0, -120), "4C034D88", 0},
      {"cmp rax,r9", regReg(xAlu, 7, 0, 9), "493BC1", 0},
      {"sub r8,rdx", regReg(xAlu, 5, 8, 2), "4C2BC2", 0},
      {"add rax,0x5", constant(xAlu, 0, 0, 5), "4883C005", 0},
      {"sub rsp,0x108", constant(xAlu, 5, 4, 264), "4881EC08010000", 0},
      {"add rax,0x186a0", constant(xAlu, 0, 0, 100000), "4805A0860100", 0},
      {"add r10,0x186a0", constant(xAlu, 0, 10, 100000), "4981C2A0860100", 0},
      {"xor r11,0xffffffffffffff80", constant(xAlu, 6, 11, -128), "4983F380", 0},
      {"test rax,rax", constant(xAlu, 7, 0, 0), "4885C0", 0},
      {"test r9,r9", constant(xAlu, 7, 9, 0), "4D85C9", 0},
      {"add rbx,0x1", constant(xAlu, 0, 3, 1), "4883C301", 1},  // no INC in 64-bit code
      {"sub rbx,0x1", constant(xAlu, 5, 3, 1), "4883EB01", 1},
      {"imul rax,rbx", regReg(xImul, 0, 0, 3), "480FAFC3", 0},
      {"imul rax,QWORD PTR [rsp+0x100]", mem(xImul, 0, 0, 4, N, 0, 256), "480FAF842400010000", 0},
      {"imul r9,r9,0xfffffffffffffffd", constant(xImul, 0, 9, -3), "4D6BC9FD", 0},
      {"imul rdx,rdx,0x186a0", constant(xImul, 0, 2, 100000), "4869D2A0860100", 0},
      {"idiv rcx", regReg(xMulDiv, 7, N, 1), "48F7F9", 0},
      {"imul QWORD PTR [rsp+0x108]", mem(xMulDiv, 5, N, 4, N, 0, 264), "48F7AC2408010000", 0},
      {"mov ecx,0x7; idiv rcx", constant(xMulDiv, 7, N, 7), "B90700000048F7F9", 0},
      {"push 0x3; pop rcx; imul rcx", constant(xMulDiv, 5, N, 3), "6A035948F7E9", 1},
      {"movabs rcx,0x100000000; idiv rcx", constant(xMulDiv, 7, N, 0x100000000), "48B9000000000100000048F7F9", 0},
      {"cqo", rec(xCqo, 0, N), "4899", 0},
      {"sete al; movzx r10d,al", rec(xSetcc, 4, 10), "0F94C0440FB6D0", 0},
      {"setg al; movzx eax,al", rec(xSetcc, 15, 0), "0F9FC00FB6C0", 0},
      {"sar rax,cl", rec(xShiftCl, 7, 0), "48D3F8", 0},
      {"sar r9,cl", rec(xShiftCl, 7, 9), "49D3F9", 0},
      {"sar r11,1", withImm(rec(xShiftImm, 7, 11), 1), "49D1FB", 0},
      {"sar rax,0x3f", withImm(rec(xShiftImm, 7, 0), 63), "48C1F83F", 0},
      {"test rax,rax", rec(xTest, 0, 0), "4885C0", 0},
      {"test r12,r12", rec(xTest, 0, 12), "4D85E4", 0},
      {"neg r8", rec(xGroupF7, 3, 8), "49F7D8", 0},
      {"shrd rax,rdx,cl", regReg(xOp0FA0, 13, 2, 0), "480FADD0", 0},
      {"shrd rax,rdx,0x10", withImm(regReg(xOp0FA0Imm, 12, 2, 0), 16), "480FACD010", 0},
      {"shrd QWORD PTR [rsp+0x100],r9,0x4", withImm(mem(xOp0FA0Imm, 12, 9, 4, N, 0, 256), 4), "4C0FAC8C240001000004", 0},
      {"push 0x5; pop r9", constant(xLoad, 0, 9, 5), "6A054159", 1},
      {"mov r9d,0x5", constant(xLoad, 0, 9, 5), "41B905000000", 0},
      {"xor eax,eax", constant(xLoad, 0, 0, 0), "31C0", 1},
      {"xor r9d,r9d", constant(xLoad, 0, 9, 0), "4531C9", 0},
      {"mov rax,0xffffffffffffffff", constant(xLoad, 0, 0, -1), "48C7C0FFFFFFFF", 0},
      {"mov r10,0xfffffffffffe7960", constant(xLoad, 0, 10, -100000), "49C7C26079FEFF", 0},
      {"movabs rax,0x100000000", constant(xLoad, 0, 0, 0x100000000), "48B80000000001000000", 0},
      {"movabs r15,0x8000000000000000", constant(xLoad, 0, 15, INT64_MIN), "49BF0000000000000080", 0},
      {"mov ecx,0x80000000", constant(xLoad, 0, 1, 0x80000000), "B900000080", 0},
      {"mov r8d,0x3e8", constant(xLoad, 0, 8, 1000), "41B8E8030000", 1},
      {"movabs rax,0x1122334455667788; call rax", branch(xCallJmp, 0, kRoutine), "48B88877665544332211FFD0", 0},
  }, 1);
}

// A call of a routine in 32-bit code is relative to the end of the CALL.
TEST_F(X864EncodeTest, Call32IsRelativeToItsEnd) {
  std::string code = build({branch(xCallJmp, 0, kRoutine), rec(xRet, 0, N)}, 0);
  // E8 and its four bytes make 5, and the call is the first record, so it ends at execBuf + 5. The
  // cast keeps the low 32 bits, as addresses in 32-bit code wrap at that width.
  uint32_t rel = static_cast<uint32_t>(kRoutineAddress - reinterpret_cast<int64_t>(execBuf + 5));
  EXPECT_EQ(code, "E8" + hex(reinterpret_cast<const uint8_t*>(&rel), 4) + "C3");
}

// Bytes of a program of n RETs (settled 1-byte records).
std::vector<X864Inst> rets(int n) { return std::vector<X864Inst>(static_cast<size_t>(n), rec(xRet, 0, N)); }

// The first operand is taken by value, so the programs passed in stay unchanged and several pieces
// can be chained with +.
std::vector<X864Inst> operator+(std::vector<X864Inst> a, const std::vector<X864Inst>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

// A distance counts from the end of the jump. Forward over 127 bytes is 7F and still short; 128
// needs the 6-byte form. Backward the jump's own length is added: 122 + 2 = 124 gives 84, while
// 123 + 6 = 129 gives 7FFFFFFF.
TEST_F(X864EncodeTest, BranchFormsAtTheShortLongBoundaries) {
  // A conditional jump to the very next code, even across records that emit nothing, disappears.
  // An unconditional one keeps its 5-byte form even for a distance of 1; the jump back to the
  // start then spans 5 + 1 + 5 = 11 bytes, hence F5FFFFFF. In the nested case the outer jump
  // crosses 2 + 120 + 3 = 125 bytes, 7D, which is short only because the inner one is.
  struct Case {
    const char* name;
    std::vector<X864Inst> program;
    std::string bytes;
  } cases[] = {
      // Backward over 122 bytes: -124 fits, found once the jump's own maxLen is 2.
      {"backward 122", std::vector{label(kLabel)} + rets(122) + std::vector{branch(xJcc, 5, kLabel)},
       repeat("C3", 122) + "7584"},
      // Backward over 123: -125 would fit, but counting the jump's maxLen 6 never lets it shrink.
      {"backward 123", std::vector{label(kLabel)} + rets(123) + std::vector{branch(xJcc, 5, kLabel)},
       repeat("C3", 123) + "0F857FFFFFFF"},
      {"forward 127", std::vector{branch(xJcc, 12, kLabel)} + rets(127) + std::vector{label(kLabel)},
       "7C7F" + repeat("C3", 127)},
      {"forward 128", std::vector{branch(xJcc, 12, kLabel)} + rets(128) + std::vector{label(kLabel)},
       "0F8C80000000" + repeat("C3", 128)},
      {"to the next record", {branch(xJcc, 4, kLabel), label(kLabel), rec(xRet, 0, N)}, "C3"},
      // A deleted record (op 0 with its old bounds) and records emptied by decoding emit nothing.
      {"over empty records",
       {branch(xJcc, 4, kLabel), deleted(), rec(xUse, 0, N), emptied(xPick), emptied(xWriteBack),
        label(kLabel), rec(xRet, 0, N)},
       "C3"},
      {"jmp forward and back",
       {label(kLabel), branch(xCallJmp, 1, kLabel + 1), rec(xRet, 0, N), label(kLabel + 1),
        branch(xCallJmp, 1, kLabel)},
       "E901000000C3E9F5FFFFFF"},
      // Two jumps that each decide the other's distance: the inner pair settles short.
      {"nested forward",
       std::vector{branch(xJcc, 4, kLabel)} + std::vector{branch(xJcc, 5, kLabel + 1)} + rets(120) +
           std::vector{label(kLabel + 1)} + rets(3) + std::vector{label(kLabel)},
       "747D" + std::string("7578") + repeat("C3", 123)},
      // Backward over a forward jump that has to settle first: 100 + 10 bytes and both jumps short.
      {"backward over a jump",
       std::vector{label(kLabel), branch(xJcc, 4, kLabel + 1)} + rets(100) + std::vector{label(kLabel + 1)} +
           rets(10) + std::vector{branch(xJcc, 5, kLabel)},
       "7464" + repeat("C3", 110) + "758E"},
      // A label operand whose record is no label (kLabel + 3 names record 0): its distance is still summed.
      {"to a record that is no label", std::vector{rec(xRet, 0, N)} + rets(2) + std::vector{branch(xJcc, 5, kLabel + 3)},
       repeat("C3", 3) + "75FB"},
  };
  for (const Case& c : cases) {
    // RET and these jumps have the same bytes in both targets, so one expected string serves for
    // both.
    for (int target : {0, 1}) EXPECT_EQ(build(c.program, target), c.bytes) << c.name << " target " << target;
  }
}

// A loop head's alignment, as the fast level puts it before the label: the
// loop starts on a multiple of 16, the first from which it crosses no
// multiple of 64 when it is no longer; jumps over the padding count on its most.
TEST_F(X864EncodeTest, LoopHeadsAreAlignedByTheirLength) {
  auto align = [](int64_t jump) {  // of a loop whose jump back is record `jump`
    X864Inst x = rec(xEmpty, 0, N);  // xAlign has no template, so no row of bounds
    x.op = xAlign;
    x.imm = kLoopAlign;
    x.disp = jump;
    x.minLen = 0;
    x.maxLen = kLoopWideAlign - 1;
    return x;
  };
  const std::string nop9 = "660F1F840000000000";
  struct Case {
    const char* name;
    std::vector<X864Inst> program;
    std::string bytes;
  } cases[] = {
      // 3 bytes, then a loop of 12 at 16.
      {"loop at 16", rets(3) + std::vector{align(15), label(kLabel)} + rets(10) + std::vector{branch(xJcc, 5, kLabel)},
       repeat("C3", 3) + nop9 + "0F1F4000" + repeat("C3", 10) + "75F4"},
      // A loop of 50 bytes would cross 64 from 16, 32 and 48: it starts at 64.
      {"loop moved on to 64", rets(3) + std::vector{align(53), label(kLabel)} + rets(48) + std::vector{branch(xJcc, 5, kLabel)},
       repeat("C3", 3) + repeat(nop9, 6) + "0F1F8000000000" + repeat("C3", 48) + "75CE"},
      // A loop of 70 bytes crosses a multiple of 64 wherever it starts: 16 is enough.
      {"large loop", rets(3) + std::vector{align(73), label(kLabel)} + rets(68) + std::vector{branch(xJcc, 5, kLabel)},
       repeat("C3", 3) + nop9 + "0F1F4000" + repeat("C3", 68) + "75BA"},
      // A forward jump over 50 bytes, the most padding (63) and a loop of 4 stays short.
      {"jump over the padding",
       std::vector{branch(xJcc, 4, kLabel + 1)} + rets(50) + std::vector{align(55), label(kLabel)} + rets(2) +
           std::vector{branch(xJcc, 5, kLabel), label(kLabel + 1)},
       "7442" + repeat("C3", 50) + nop9 + "0F1F00" + repeat("C3", 2) + "75FC"},
  };
  for (const Case& c : cases) EXPECT_EQ(build(c.program, 1), c.bytes) << c.name;
}

// Ops 14 and 17 decode with the bounds 2..2, true only in 32-bit code. Every
// jump must be sized on their true length: a jump over 43 of them (129 bytes
// in 64-bit code) is long, and so is a jump over such a jump (B below, over
// 50 TESTs) and 41 TESTs, whose distance is 129 only once B is long.
TEST_F(X864EncodeTest, BoundsOfSettledRecordsAreMeasuredForTheTarget) {
  std::vector<X864Inst> tests(43, rec(xTest, 0, 0));
  // The test means something only while decoding gives these bounds; if they change, it stops here
  // rather than pass for another reason.
  ASSERT_EQ(tests[0].minLen, 2);
  ASSERT_EQ(tests[0].maxLen, 2);
  std::vector<X864Inst> program = std::vector{branch(xJcc, 5, kLabel)} + tests + std::vector{label(kLabel)};
  EXPECT_EQ(build(program, 1), "0F8581000000" + repeat("4885C0", 43));
  // The same program in 32-bit code crosses 43 * 2 = 86 bytes, 56, and keeps the short form.
  EXPECT_EQ(build(program, 0), "7556" + repeat("85C0", 43));

  std::vector<X864Inst> nested = std::vector{branch(xJcc, 4, kLabel), branch(xJcc, 5, kLabel + 1)} +
                                 std::vector<X864Inst>(41, rec(xTest, 0, 0)) + std::vector{label(kLabel)} +
                                 std::vector<X864Inst>(9, rec(xTest, 0, 0)) + std::vector{label(kLabel + 1)};
  // The first jump crosses B and 41 TESTs: 6 + 123 = 129, 81. With B short it would be 2 + 123 =
  // 125 and look as if it fitted. B itself crosses 50 * 3 = 150 bytes, 96.
  EXPECT_EQ(build(nested, 1), "0F8481000000" "0F8596000000" + repeat("4885C0", 50));
}

// The code is written from the first byte of execBuf and may fill it exactly;
// one byte more is refused before anything is written past it.
TEST_F(X864EncodeTest, CodeThatDoesNotFitExecBufIsRefused) {
  X864Inst load = mem(xLoad, 0, 0, 4, N, 0, 256);  // 8 bytes in 64-bit code
  std::vector<X864Inst> program(kBufSize / 8, load);
  // emit reports a refusal on standard output, so the empty capture below shows that an exact fit
  // is accepted without a message.
  testing::internal::CaptureStdout();
  std::string code = build(program, 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(code.size(), 2u * kBufSize);
  // The last eight bytes are a complete load, so the final record was not cut off at the limit.
  EXPECT_EQ(code.substr(code.size() - 16), "488B842400010000");
  EXPECT_TRUE(guardIntact());

  // A one-byte RET makes the total 1048577, the smallest size that is too large.
  program.push_back(rec(xRet, 0, N));
  memset(execBuf, 0, kBufSize);
  testing::internal::CaptureStdout();
  EXPECT_EQ(build(program, 1), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "code too large : 1048577 bytes\n");
  EXPECT_TRUE(guardIntact());
  // build() returns before putBin1 after a refusal, so emit must not leave a fix-up list behind.
  EXPECT_EQ(ctx.fixups.data, nullptr);
}

TEST_F(X864EncodeTest, SizeClasses) {
  // The classes are 0 for zero, 1 for a signed byte, 2 for a signed 32-bit value and 3 for
  // anything wider. Each limit is tested on both sides; the casts to int64_t come before the + 1
  // and - 1 so that the sum cannot overflow an int.
  struct { int64_t value; int cls; } cases[] = {
      {0, 0}, {1, 1}, {-128, 1}, {127, 1}, {128, 2}, {-129, 2}, {INT32_MAX, 2}, {INT32_MIN, 2},
      {int64_t{INT32_MAX} + 1, 3}, {int64_t{INT32_MIN} - 1, 3}, {INT64_MIN, 3},
  };
  for (auto c : cases) EXPECT_EQ(AEs_X864_indBit0(c.value, 0), c.cls) << c.value;
}

// A label or a built-in used as a value (a faulty text can do it) is the
// number its operand holds: the class only names it in the listing.
TEST_F(X864EncodeTest, ValueOfALabelOrBuiltinIsItsNumber) {
  for (int target : {0, 1}) {
    EXPECT_EQ(encode(constant(xAlu, 0, 0, kLabel, immLabel), target), encode(constant(xAlu, 0, 0, kLabel), target));
    EXPECT_EQ(encode(constant(xImul, 0, 1, kLabel, immLabel), target), encode(constant(xImul, 0, 1, kLabel), target));
    // The value is the code 46 itself, so the load has to put 46 in the register and not
    // kRoutineAddress.
    EXPECT_EQ(encode(constant(xLoad, 0, 2, kRoutine, immRoutine), target), encode(constant(xLoad, 0, 2, kRoutine), target));
    X864Inst routineDisp = mem(xLoad, 0, 0, 4, N, 0, 8);
    // The same rule for the displacement of a memory operand: the kind must not change the 8 in
    // the address.
    routineDisp.dispKind = immRoutine;
    EXPECT_EQ(encode(routineDisp, target), encode(mem(xLoad, 0, 0, 4, N, 0, 8), target));
  }
}

using X864EncodeDeathTest = X864EncodeTest;

// Records outside what the encoder supports end in the internal error of the
// step that meets them.
TEST_F(X864EncodeDeathTest, InternalErrors) {
  X864Inst pick = rec(xPick, 0, 0);
  pick.maxLen = 4;
  X864Fixup badFixup{2, 0, 0, 0};
  uint8_t out[16];
  struct Case {
    const char* message;
    std::function<void()> run;
  } cases[] = {
      {"AEs_X864_putBin: internal error #0 : op=0x6", [&] { encode(pick, 1); }},
      {"AEs_X864_putBin: internal error #1 : op=0x8", [&] { encode(constant(xAlu, 0, 0, 0x100000000), 1); }},
      {"AEs_X864_putBin: internal error #1 : op=0x9", [&] { encode(constant(xImul, 0, 0, -0x100000000), 1); }},
      {"AEs_X864_put8aft: internal error #0", [&] { encode(withImm(rec(xShiftImm, 7, 0), kNumber, 1), 1); }},
      {"AEs_X864_put32aft: internal error #0", [&] { AEs_X864_put32aft(out, 5, 1); }},
      {"AEs_X864_put64aft: internal error #0", [&] { encode(branch(xCallJmp, 0, kNumber), 1); }},
      {"AEs_X864_put32aft1: internal error #0", [&] { encode(branch(xCallJmp, 0, kNumber), 0); }},
      {"AEs_X864_put32aft1: internal error #0", [&] { build({branch(xJcc, 4, kUndefined), rec(xRet, 0, N)}, 1); }},
      {"AEs_X864_put32aft1: internal error #0", [&] { encode(withImm(rec(xCallJmp, 1, N), kLabel, 0), 1); }},
      {"AEs_X864_put32aft1: internal error #0", [&] {  // a label that marks no record
         opEntry(&unit, kLabel)->value = int64_t{1} << 40;
         encode(branch(xCallJmp, 1, kLabel), 1);
       }},
      {"AEs_X864_put8aft1: internal error #0", [&] { AEs_X864_put8aft1(out, kRoutine, 1, &ctx, &ctx.fixups, 0); }},
      {"AEs_X864_putBin1: internal error #0 : ap\\[i\\]=2", [&] {
         ByteBuf_init(&ctx.fixups, 256);
         ByteBuf_append(&ctx.fixups, &badFixup, sizeof badFixup);
         AEs_X864_putBin1(&ctx);
       }},
      {"AEs_X864_putBin1: internal error #1 : 8-bit displacement 200", [&] {  // five 40-byte records apart
         ByteBuf_init(&ctx.insts, 5 * sizeof(X864Inst));
         for (int i = 0; i < 5; i++) {
           X864Inst x = rec(xRet, 0, N);
           x.maxLen = 40;
           ByteBuf_append(&ctx.insts, &x, sizeof x);
         }
         X864Fixup far{0, reinterpret_cast<int64_t>(out), 0, 5};
         ByteBuf_init(&ctx.fixups, 256);
         ByteBuf_append(&ctx.fixups, &far, sizeof far);
         AEs_X864_putBin1(&ctx);
       }},
  };
  for (const Case& c : cases) EXPECT_EXIT(c.run(), testing::ExitedWithCode(1), c.message) << c.message;
}

}  // namespace
