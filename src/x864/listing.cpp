// Looking at the generated code: the hex dump of execBuf and the assembly
// listing of the instruction records in NASM syntax, with the EXTERN lines of
// the runtime routines and the string and table constants the code uses.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/base.h"
#include "ir/ir.h"
#include "platform/platform.h"
#include "x864/passes.h"

// Register names by register number, in 32-bit and in 64-bit code.
static constexpr const char* kRegNames32[16] = {"EAX", "ECX", "EDX", "EBX", "ESP", "EBP", "ESI", "EDI", "R8D", "R9D", "R10D", "R11D", "R12D", "R13D", "R14D", "R15D"};
static constexpr const char* kRegNames64[16] = {"RAX", "RCX", "RDX", "RBX", "RSP", "RBP", "RSI", "RDI", "R8",  "R9",  "R10",  "R11",  "R12",  "R13",  "R14",  "R15"};

// A mnemonic by record op and sub, with one format digit per operand, read up
// to the first 0: 1 reg, 2 the r/m operand, 3 imm as a number, 4 the label
// imm, 5 AL, 6 CL, 7 the routine imm.
struct X864Mnemonic {
  uint8_t op;
  uint8_t sub;
  char format[4];
  const char* name;
};

// The first row whose op and sub match a record gives its line.
static constexpr X864Mnemonic kMnemonics[] = {
    // op        sub   format mnemonic
    {xRet,        0,   "000", "RET"   },
    {xPushPop,    0,   "100", "PUSH"  },
    {xPushPop,    1,   "100", "POP"   },
    {xCallJmp,    0,   "700", "CALL"  },
    {xCallJmp,    1,   "400", "JMP"   },
    {xLoad,       0,   "120", "MOV"   },
    {xStore,      0,   "210", "MOV"   },
    {xAlu,        0,   "120", "ADD"   },
    {xAlu,        1,   "120", "OR"    },
    {xAlu,        3,   "120", "SBB"   },
    {xAlu,        4,   "120", "AND"   },
    {xAlu,        5,   "120", "SUB"   },
    {xAlu,        6,   "120", "XOR"   },
    {xAlu,        7,   "120", "CMP"   },
    {xImul,       0,   "120", "IMUL"  },
    {xMulDiv,     5,   "200", "IMUL"  },
    {xMulDiv,     7,   "200", "IDIV"  },
    {xSetcc,      4,   "500", "SETE"  },
    {xSetcc,      5,   "500", "SETNE" },
    {xSetcc,      12,  "500", "SETL"  },
    {xSetcc,      13,  "500", "SETGE" },
    {xSetcc,      14,  "500", "SETLE" },
    {xSetcc,      15,  "500", "SETG"  },
    {xJcc,        3,   "400", "JAE"   },
    {xJcc,        4,   "400", "JE"    },
    {xJcc,        5,   "400", "JNE"   },
    {xJcc,        12,  "400", "JL"    },
    {xJcc,        13,  "400", "JGE"   },
    {xJcc,        14,  "400", "JLE"   },
    {xJcc,        15,  "400", "JG"    },
    {xShiftCl,    7,   "160", "SAR"   },
    {xShiftImm,   7,   "130", "SAR"   },
    {xTest,       0,   "110", "TEST"  },
    {xGroupF7,    3,   "100", "NEG"   },
    {xOp0FA0,     13,  "216", "SHRD"  },
    {xOp0FA0Imm,  12,  "213", "SHRD"  },
    {xLea,        0,   "120", "LEA"   },
};

static const char* regName(const X864Ctx* ctx, int r) {
  if (r > 15) return "(none)";
  return (ctx->target ? kRegNames64 : kRegNames32)[r];
}

static const Operand* operandOf(const X864Ctx* ctx, int64_t code) {
  if (code < 0 || code >= opCount(ctx->unit)) return nullptr;
  return opEntry(ctx->unit, code);
}

static bool hasName(const Operand* o) { return o && o->name; }

// The value an assembler reads in a number's text: decimal digits (a leading
// 0 does not make it octal) or 0x and hex digits; false for any other text
// that begins with a digit, or one too long for 64 bits.
static bool assemblerValue(const char* text, int64_t len, int64_t* value) {
  bool hex = len > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  int base = hex ? 16 : 10;
  uint64_t v = 0;
  for (int64_t i = hex ? 2 : 0; i < len; i++) {
    char c = text[i];
    int d = c >= '0' && c <= '9' ? c - '0' : hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : -1;
    if (d < 0 || v > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  *value = static_cast<int64_t>(v);
  return v <= static_cast<uint64_t>(INT64_MAX);
}

// The constant operand whose name a line may print in place of the number:
// one whose text the assembler reads as the value the code holds. A number
// that begins with 0 is octal to the compiler and decimal to the assembler,
// and one outside 32 bits was clamped: such a text is not its value, and
// the line prints the number.
static const Operand* namedConstant(const X864Ctx* ctx, int64_t code) {
  const Operand* o = code > 0 ? operandOf(ctx, code) : nullptr;
  if (!hasName(o)) return nullptr;
  if (o->nameLen == 0 || o->name[0] < '0' || o->name[0] > '9') return o;
  int64_t read;
  return assemblerValue(o->name, o->nameLen, &read) && read == o->value ? o : nullptr;
}

// Hand-made pieces of the lines: a listing has a line for every record, and
// formatting each piece through printf, or even a call per piece, cost more
// than the rest of the line. Inlined, a literal's length and copy are fixed.
static inline void putChars(ByteBuf* out, const char* text, size_t n) {
  ByteBuf_append(out, text, static_cast<int64_t>(n));
}

static inline void putText(ByteBuf* out, const char* text) { putChars(out, text, strlen(text)); }

// text, then spaces up to width (printf's %-*s).
static void putPadded(ByteBuf* out, const char* text, int width) {
  size_t n = strlen(text);
  putChars(out, text, n);
  static constexpr char kSpaces[] = "                ";
  if (n < static_cast<size_t>(width)) putChars(out, kSpaces, static_cast<size_t>(width) - n);
}

// A number in decimal, with its sign when plus (printf's %lld and %+lld).
static void putNumber(ByteBuf* out, int64_t v, bool plus) {
  char digits[24];
  char* end = digits + sizeof digits;
  char* p = end;
  uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (v < 0) *--p = '-';
  else if (plus) *--p = '+';
  putChars(out, p, static_cast<size_t>(end - p));
}

// The low 32 bits as a signed number, as the code holds them (%d, %+d).
static void putInt32(ByteBuf* out, int64_t v, bool plus = false) { putNumber(out, static_cast<int32_t>(v), plus); }

static void putName(ByteBuf* out, const Operand* o, int skip) {
  putChars(out, o->name + skip, static_cast<size_t>(o->nameLen - skip));
}

// A label as a local name: "." and its text, when that is a word. A label
// spelled in punctuation (",: goto ,;") is no name to the assembler; it lists
// as ".@" and the hex of its bytes, which no word and no other name of the
// listing has, since none of them holds an "@".
static void putLabel(ByteBuf* out, const Operand* label) {
  putText(out, ".");
  bool word = true;
  for (int64_t i = 0; i < label->nameLen && word; i++) {
    char c = label->name[i];
    word = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  }
  if (word) {
    putName(out, label, 0);
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  putText(out, "@");
  for (int64_t i = 0; i < label->nameLen; i++) {
    uint8_t c = static_cast<uint8_t>(label->name[i]);
    char digits[2] = {kHex[c >> 4], kHex[c & 15]};
    putChars(out, digits, 2);
  }
}

// Appends one operand of an instruction line by its format digit.
static void putOperand(ByteBuf* out, const X864Ctx* ctx, const X864Inst* x, char digit) {
  const char* size = ctx->target ? "QWORD" : "DWORD";
  switch (digit) {
    case '1':
      putText(out, regName(ctx, x->reg));
      break;
    case '2':
      if (x->mode >= rmBase && x->mode <= rmMemMax) {  // [base], [base+disp], [base+index*scale(+disp)]
        putText(out, size);
        putText(out, " [");
        putText(out, regName(ctx, x->base));
        if (x->mode & rmIndex) {
          putText(out, "+");
          putText(out, regName(ctx, x->index));
          putText(out, "*");
          putNumber(out, x->scale, false);
        }
        if (x->mode & rmDisp) putInt32(out, x->disp, true);
        putText(out, "]");
      } else if (x->mode == rmImm) {
        if (const Operand* o = namedConstant(ctx, x->operandCode)) {
          putName(out, o, 0);
        } else {
          putInt32(out, x->disp);
        }
      } else if (x->mode == rmReg) {
        putText(out, regName(ctx, x->base));
      } else {
        ByteBuf_appendf(out, "(mod=%d)", x->mode);
      }
      break;
    case '3':
      // A shift count is a byte of the code; outside the bytes' range the
      // assembler would warn and keep the low byte, which is what is encoded.
      putInt32(out, x->imm < -128 || x->imm > 255 ? (x->imm & 0xFF) : x->imm);
      break;
    case '4': {
      const Operand* label = operandOf(ctx, x->imm);
      if (hasName(label)) {
        putLabel(out, label);
      } else {
        putText(out, ".");
      }
      break;
    }
    case '5':
      putText(out, "AL");
      break;
    case '6':
      putText(out, "CL");
      break;
    case '7': {
      const Operand* routine = operandOf(ctx, x->imm);
      if (!hasName(routine)) break;
      bool strip = ctx->noUnderscore && routine->nameLen >= 5 && strncmp(routine->name, "_sub_", 5) == 0;
      putName(out, routine, strip ? 1 : 0);
      break;
    }
    default:
      break;
  }
}

void AEs_X864_putAsmLoadImm(ByteBuf* out, int g, int64_t v, int is64, X864Ctx* ctx,
                            int64_t operandCode) {
  putText(out, "        ");
  if (v >= -128 && v <= 127 && v != 0 && ctx->pushPop) {
    putPadded(out, "PUSH", 8);
    putNumber(out, v, false);
    putText(out, "\n        ");
    putPadded(out, "POP", 8);
    putText(out, regName(ctx, g));
    putText(out, "\n");
    return;
  }
  if (v == 0) {
    putPadded(out, "XOR", 8);
    putText(out, regName(ctx, g));
    putText(out, ",");
    putText(out, regName(ctx, g));
    putText(out, "\n");
    return;
  }
  bool wide = is64 && (v < 0 || v > 0xFFFFFFFFLL);
  putPadded(out, "MOV", 8);
  putText(out, wide ? kRegNames64[g & 15] : kRegNames32[g & 15]);
  putText(out, ",");
  if (const Operand* o = namedConstant(ctx, operandCode)) {
    putName(out, o, 0);
  } else if (wide) {
    putNumber(out, v, false);  // the code loads all 64 bits (MOV r64, imm64 when they do not fit 32)
  } else {
    putInt32(out, v);
  }
  putText(out, "\n");
}

// The padding of an alignment, a DB line of each NOP's bytes: the listing
// assembles to the same code wherever it starts.
static void putNopLines(ByteBuf* out, int64_t n) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  uint8_t bytes[kLoopWideAlign];
  AEs_X864_putNops(bytes, n);
  for (int64_t at = 0; at < n;) {
    int k = AEs_X864_nopLength(n - at);
    putText(out, "        ");
    putPadded(out, "DB", 8);
    for (int i = 0; i < k; i++, at++) {
      char cell[5] = {',', '0', 'x', kHex[bytes[at] >> 4], kHex[bytes[at] & 15]};
      ByteBuf_append(out, i == 0 ? cell + 1 : cell, i == 0 ? 4 : 5);
    }
    putText(out, "\n");
  }
}

// Appends the line (or lines) of one record that emitted bytes.
static void putLine(X864Ctx* ctx, const X864Inst* x, ByteBuf* out) {
  bool is64 = ctx->target != 0;
  if (x->op == xAlign) {
    putNopLines(out, x->maxLen);
    return;
  }
  bool constant = x->mode == rmImm && x->dispKind == 0;
  if (x->op == xLoad && x->sub == 0 && constant) {
    AEs_X864_putAsmLoadImm(out, x->reg, x->disp, is64, ctx, x->operandCode);
    return;
  }
  if (x->op == xMulDiv && constant) {  // the constant goes through ECX/RCX
    AEs_X864_putAsmLoadImm(out, 1, x->disp, is64, ctx, x->operandCode);
    putText(out, "        ");
    putPadded(out, x->sub == 5 ? "IMUL" : "IDIV", 8);
    putText(out, regName(ctx, 1));
    putText(out, "\n");
    return;
  }
  putText(out, "        ");
  if (x->op == xCqo) {
    putText(out, is64 ? "CQO\n" : "CDQ\n");
    return;
  }
  if (ctx->incDec && x->op == xAlu && constant && x->disp == 1 && (x->sub == 0 || x->sub == 5)) {
    putPadded(out, x->sub == 0 ? "INC" : "DEC", 8);
    putText(out, regName(ctx, x->reg));
    putText(out, "\n");
    return;
  }
  if (x->op == xAlu && x->sub == 7 && constant && x->disp == 0) {
    putPadded(out, "TEST", 8);
    putText(out, regName(ctx, x->reg));
    putText(out, ",");
    putText(out, regName(ctx, x->reg));
    putText(out, "\n");
    return;
  }
  for (const X864Mnemonic& m : kMnemonics) {
    if (m.op != x->op || m.sub != x->sub) continue;
    putPadded(out, m.name, 8);
    for (int i = 0; i < 3 && m.format[i] != '0'; i++) {
      if (i > 0) putText(out, ",");
      putOperand(out, ctx, x, m.format[i]);
    }
    putText(out, "\n");
    if (x->op == xSetcc) {
      putText(out, "        ");
      putPadded(out, "MOVZX", 8);
      putText(out, kRegNames32[x->reg & 15]);
      putText(out, ",AL\n");
    }
    return;
  }
  ByteBuf_appendf(out, "(op=%x, sub=%x)\n", x->op, x->sub);
}

void AEs_X864_putAsm(X864Ctx* ctx, X864Inst* first, X864Inst* end, ByteBuf* out) {
  const char* underscore = ctx->noUnderscore ? "" : "_";
  putText(out, ctx->target ? "BITS 64\n" : "BITS 32\n");
  putText(out, "SECTION .text\n");
  ByteBuf_appendf(out, "GLOBAL %saMain\n", underscore);
  putText(out, "        ALIGNB  16\n");
  ByteBuf_appendf(out, "%saMain:\n", underscore);
  // With listingSource, each source line as a comment above the first code of its statement.
  bool source = listingSource && !ctx->unit->tokenOffsets.empty() && first == xFirst(ctx);
  size_t place = 0;
  int lastLine = 0;
  for (const X864Inst* x = first; x < end; x++) {
    if (source) {
      int64_t index = x - first;
      const std::vector<CodePlace>& records = ctx->icRecords;
      while (place + 1 < records.size() && records[place + 1].at <= index) place++;
      const char* lineText;
      int len;
      int line = place < records.size() && x->maxLen != 0 && x->op != xUse
                     ? unitSourceLine(ctx->unit, records[place].icIndex, &lineText, &len)
                     : 0;
      if (line > 0 && line != lastLine) {
        ByteBuf_appendf(out, "; %d: %.*s\n", line, len, lineText);
        lastLine = line;
      }
    }
    if (x->op == xEmpty || x->op == xUse) continue;
    if (x->op == xLabel) {
      const Operand* label = operandOf(ctx, x->imm);
      if (hasName(label)) {
        putLabel(out, label);
        putText(out, ":\n");
      }
      continue;
    }
    if (x->maxLen != 0) putLine(ctx, x, out);
  }
}

// Listing names of string and table constants, by token code: the operand
// takes the new name, the token table keeps the literal. Reserved at the token
// table's limit on first use, so a name never moves.
constexpr int kConstantNameSize = 16;
static char* constantNames;

void AEs_X864_nameConstant(X864Ctx* ctx, int64_t code) {
  if (code < 0 || code >= xOperandCount(ctx)) return;
  Operand* o = xOperand(ctx, code);
  if (o->kind != kindImm || !o->name) return;
  const char* format = nullptr;
  if (o->name[0] == '"') {
    format = "._str%d";
  } else if (const char* tag = strstr(o->name, "+0*"); tag && strtol(tag + 3, nullptr, 0) == 0) {
    format = "._tbl%d";
  }
  if (!format) return;
  if (code >= kTokMax) aInternalError("AEs_X864_nameConstant: internal error #0 : %lld", static_cast<long long>(code));
  if (!constantNames) constantNames = reinterpret_cast<char*>(platTableAlloc(int64_t{kTokMax} * kConstantNameSize));
  if (!constantNames) aFatalError("AEs_X864_nameConstant: cannot reserve the listing names");
  char* name = constantNames + code * kConstantNameSize;
  o->nameLen = snprintf(name, kConstantNameSize, format, static_cast<int>(code));
  o->name = name;
}

void AEs_X864_hexDump(const X864Ctx* ctx, int64_t len) {
  static constexpr char kHex[] = "0123456789abcdef";
  ByteBuf out;
  ByteBuf_init(&out, len * 3 + 64);
  for (int64_t i = 0; i < len; i++) {
    char cell[3] = {kHex[execBuf[i] >> 4], kHex[execBuf[i] & 15], ' '};
    ByteBuf_append(&out, cell, 3);
  }
  ByteBuf_appendf(&out, "\n(len=%d, codemode=%d, optmode=%d)\n", static_cast<int>(len), ctx->target + 1, optmode);
  fwrite(out.data, 1, static_cast<size_t>(out.len), stdout);
  ByteBuf_release(&out);
}

// True when the operand carries a listing name with the given prefix.
static bool renamed(const Operand* o, const char* prefix) {
  return o && o->name && strncmp(o->name, prefix, 5) == 0;
}

// A string constant as nasm reads it to the bytes of the code's string: the
// literal as written when its text between the quotes is those bytes, else
// the bytes in backquotes, where nasm reads C escapes.
static void putStringLiteral(ByteBuf* out, const char* literal, int len, const char* bytes) {
  size_t n = strlen(bytes);
  if (len >= 2 && literal[0] == '"' && literal[len - 1] == '"' && static_cast<size_t>(len - 2) == n &&
      memcmp(literal + 1, bytes, n) == 0) {
    ByteBuf_append(out, literal, len);
    return;
  }
  ByteBuf_appendStr(out, "`");
  for (const char* p = bytes; *p; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\n') ByteBuf_appendStr(out, "\\n");
    else if (c == '\\' || c == '`') ByteBuf_appendf(out, "\\%c", c);
    else if (c < 32 || c == 127) ByteBuf_appendf(out, "\\x%02x", c);
    else ByteBuf_append(out, p, 1);
  }
  ByteBuf_appendStr(out, "`");
}

void AEs_X864_listing(X864Ctx* ctx) {
  ByteBuf out;
  ByteBuf_init(&out, 24 * xCount(ctx) + 4096);  // about a line a record: one block, not doublings that copy it
  AEs_X864_putAsm(ctx, xFirst(ctx), xEnd(ctx), &out);
  int skip = ctx->noUnderscore ? 1 : 0;
  for (const BuiltinRow& b : kBuiltins) ByteBuf_appendf(&out, "        EXTERN  %s\n", b.entry + skip);
  if (ctx->cellsCode) ByteBuf_appendStr(&out, "        EXTERN  aValueCells\n");  // the variables' value cells
  int64_t count = xOperandCount(ctx);
  const Operand* ops = xOperands(ctx);
  for (int64_t code = 4; code < count && code < tokCount; code++) {
    if (!renamed(&ops[code], "._str")) continue;
    ByteBuf_appendf(&out, "._str%d: DB  ", static_cast<int>(code));
    putStringLiteral(&out, tokText[code], tokLen[code], reinterpret_cast<const char*>(ops[code].value));
    ByteBuf_appendStr(&out, ",0\n");
  }
  bool aligned = false;
  const char* word = ctx->target ? "DQ" : "DD";
  for (int64_t code = 4; code < count; code++) {
    if (!renamed(&ops[code], "._tbl")) continue;
    if (!aligned) ByteBuf_appendf(&out, "        ALIGNB %d\n", ctx->target ? 8 : 4);
    aligned = true;
    const int64_t* table = reinterpret_cast<const int64_t*>(ops[code].value);
    int64_t n = countedLength(table);
    ByteBuf_appendf(&out, "        %s  %d\n", word, static_cast<int32_t>(n));
    ByteBuf_appendf(&out, "._tbl%d:\n", static_cast<int>(code));
    for (int64_t i = 0; i < n; i++) {
      putText(&out, "        ");
      putText(&out, word);
      putText(&out, "  ");
      putInt32(&out, table[i]);
      putText(&out, "\n");
    }
  }
  fwrite(out.data, 1, static_cast<size_t>(out.len), stdout);
  ByteBuf_release(&out);
}
