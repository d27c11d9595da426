// The assembly listing checked by the assembler itself: the snapc binary
// lists each program of tests/programs (and the call-free fixtures below) in
// codemodes 1, 2 and 3 with optmode 0 and 1; every listing must assemble
// with nasm, and for listings without CALL the instructions nasm makes must
// be the ones in the hex dump, at the same offsets. The listings of the
// programs in codemodes 1 and 3 are also linked with the built-ins of
// tests/listing/runtime.c and run: they must print what the interpreter prints.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string dirOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// The snapc binary stands next to the tests folder of the build.
std::string snapcBinary() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  self[n > 0 ? n : 0] = 0;
  return dirOf(dirOf(self)) + "/snapc";
}

std::string programsDir() { return dirOf(dirOf(__FILE__)) + "/programs"; }
std::string linkScript() { return dirOf(dirOf(__FILE__)) + "/listing/link_listing.sh"; }

std::string shellQuoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a shell command; its standard output, and its exit status in *status.
std::string run(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  int rc = pclose(pipe);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A scratch folder for one test's files, removed at the end.
struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/snapc_nasm_XXXXXX";
    path = mkdtemp(tmpl) ? tmpl : "/tmp";
  }
  ~TempDir() { run("rm -rf " + shellQuoted(path)); }
  std::string file(const std::string& name) const { return path + "/" + name; }
};

// Programs without calls, strings or tables, so that their code and listing can
// agree to the byte; they are only listed and dumped, never run.
struct Fixture {
  const char* name;
  const char* source;
};
const Fixture kFixtures[] = {
    {"loops", "for (i = 0; i < 100; i++) { s = s + i * 3; if (s > 1000) { s = s - 1000; } }\n"
              "for (j = 10; j >= 0; j = j - 1) { if (j == s) continue; if (j <= t) break; t = t + j; }\n"},
    {"arith", "for (k = 0; k < n; k++) { q = a / b; r = a % b; c = a >> 3; d = -a; e = a >> b; f = a * b;\n"
              "  g = a * 100000; h = a & 255; m = a / 7; p = a % 10; a = q - r + c * d + e + f + g + h + m + p;\n"
              "  q = a / 8; r = a % 16; c = a / 1000000007; d = a % 4294967297; e = a / 641; f = a % 2;\n"
              "  b = b - 1; }\n"},
    {"compare", "for (k = 0; k < n; k++) { x = a < b; y = a == b; z = a != b; u = a >= b; v = a <= b; w = a > b;\n"
                "  a = a + x + y + z + u + v + w;\n"
                "  if (a < b) { b = b + 1; } else if (a == b) { b = b + 2; } else { b = b - 3; } }\n"},
    {"labels", "top: n++; if (n < m) goto top; if (n == m) goto done; n = n + 99; goto top; done: m = n;\n"},
    {"constants", "for (k = 0; k < n; k++) { x = x + 65536 * 65536; y = y * 4294967296; z = z + -1; w = w - 128;\n"
                  "  v = v + 127; u = u * 128; t = t & -129; s = s + 2147483647; q = q * 65536 * 65536;\n"
                  "  o = o - 2147483647 - 1; a = x + y + z + w + v + u + t + s + q + o; b = 0; c = -1; }\n"},
    {"mul64shr", "for (k = 0; k < n; k++) { c = mul64shr(a, b, 16); d = mul64shr(a, b, s); a = c + d; }\n"},
    {"arrays", "for (i = 0; i < n; i++) { a[3] = x; a[i] = x; y = a[i]; z = a[2]; a[i + 1] = a[i] + y + z; x = x + 1; }\n"},
    {"regvar", "regVar(0, i, s, a);\n"
               "for (i = 0; i < 50; i++) { s = s + i; a[i] = s; s = s - a[2]; x = s - i; i = i + x; s = i >> s;\n"
               "  y = a[i]; a[3] = 5; s = mul64shr(i, s, x); }\n"},
    {"long_jumps", "for (i = 0; i < n; i++) {\n"
                   "  if (a < i) { a = a + i * 1000; b = b - a * 3; c = c + b / 7; d = d + c % 5; e = e + d * d;\n"
                   "    f = f + e >> 2; g = g + f - a; h = h + g * 9; k = k + h - b; m = m + k * c; }\n"
                   "  a = a + i * 1000; b = b - a * 3; c = c + b / 7; d = d + c % 5; e = e + d * d;\n"
                   "}\n"},
    {"unroll", "unroll(3) for (i = 0; i < n; i++) { s = s + i; }\n"},
};

// Codemode and optmode of one listing.
struct Mode {
  int codemode;
  int optmode;
};
const Mode kModes[] = {{1, 0}, {1, 1}, {1, 2}, {1, 3}, {2, 0}, {2, 1}, {2, 2}, {2, 3}, {3, 0}, {3, 1}, {3, 2}, {3, 3}};

struct Listing {
  std::string name;    // program or fixture name
  std::string path;    // the source file; empty for a fixture
  std::string source;  // a fixture's text
  Mode mode;
};

std::vector<Listing> listings() {
  std::vector<Listing> all;
  std::vector<std::string> files;
  if (DIR* d = opendir(programsDir().c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 2 && n.compare(n.size() - 2, 2, ".c") == 0) files.push_back(n.substr(0, n.size() - 2));
    }
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  for (const Mode& m : kModes) {
    for (const std::string& f : files) all.push_back({f, programsDir() + "/" + f + ".c", "", m});
    for (const Fixture& f : kFixtures) all.push_back({std::string("fixture_") + f.name, "", f.source, m});
  }
  return all;
}

// The output of snapc for the listing's program with the given codedump.
std::string snapcOutput(const Listing& l, int codedump, const TempDir& dir) {
  std::string path = l.path;
  if (path.empty()) {
    path = dir.file(l.name + ".c");
    std::ofstream(path) << l.source;
  }
  char settings[96];
  snprintf(settings, sizeof settings, "-cmd:codemode %d; optmode %d; codedump %d;", l.mode.codemode, l.mode.optmode,
           codedump);
  std::string errors = dir.file("stderr.txt");
  // The fixtures write numbers past the 32-bit range on purpose: their warnings are not asked for.
  std::string out = run(snapcBinary() + " -w " + shellQuoted(settings) + " " + shellQuoted(path) + " </dev/null 2>" +
                        shellQuoted(errors));
  std::string err = readFile(errors);
  EXPECT_EQ(err, "") << "snapc's standard error";
  return out;
}

// Instructions as objdump reads them, as offset -> text.
std::map<int64_t, std::string> disassemble(const std::string& binFile, bool is64) {
  std::string text = run(std::string("objdump -D -b binary -mi386") + (is64 ? " -Mx86-64 " : " ") + shellQuoted(binFile));
  static const std::regex kLine(R"(^\s*([0-9a-f]+):\t[0-9a-f ]+\t(.*)$)");
  std::map<int64_t, std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_match(line, m, kLine)) lines[std::stoll(m[1], nullptr, 16)] = std::regex_replace(m[2].str(), std::regex("\\s+"), " ");
  }
  return lines;
}

bool isNumber(const std::string& operand) {
  char* end = nullptr;
  strtoll(operand.c_str(), &end, 0);
  return !operand.empty() && *end == 0;
}

// Rewrites a listing so that nasm -O0 picks the encoder's forms. Instruction
// line k of the listing is instruction k of the code (code holds its bytes,
// starts the offset of each instruction and the end). The encoder takes
// short immediate forms where the value fits, nasm -O0 the long ones unless
// told BYTE or DWORD; the branch forms come from the encoder's sizing loop;
// and two lines name another encoding of what the code does: XOR of a 64-bit
// register with itself is encoded as the 32-bit XOR (which clears the whole
// register), and INC/DEC in 64-bit code as ADD/SUB of 1.
std::string pinForms(const std::string& listing, bool is64, const std::string& code,
                     const std::vector<int64_t>& starts) {
  static const std::regex kInstruction(R"(^        ([A-Z]+)(\s*)(.*)$)");
  static const std::regex kTwo(R"(^([^,]+),([^,]+)$)");
  static const std::regex kReg64(R"(^R([A-Z]+|\d+)$)");
  std::istringstream in(listing);
  std::ostringstream out;
  std::string line;
  size_t k = 0;
  std::smatch m;
  while (std::getline(in, line)) {
    if (!std::regex_match(line, m, kInstruction) || m[1] == "EXTERN" || m[1] == "ALIGNB" || m[1] == "DD" || m[1] == "DQ") {
      out << line << "\n";
      continue;
    }
    std::string mnemonic = m[1];
    std::string gap = m[2];
    std::string operands = m[3];
    uint8_t opcode = 0;
    int64_t length = 0;
    if (k + 1 < starts.size()) {
      size_t at = static_cast<size_t>(starts[k]);
      length = starts[k + 1] - starts[k];
      while (is64 && at < code.size() && (code[at] & 0xF0) == 0x40) at++;  // REX prefixes
      opcode = at < code.size() ? static_cast<uint8_t>(code[at]) : 0;
    }
    k++;
    std::smatch ops;
    bool two = std::regex_match(operands, ops, kTwo);
    bool imm8 = opcode == 0x83 || opcode == 0x6B || opcode == 0x6A;
    if (mnemonic == "PUSH" && isNumber(operands) && imm8) {
      operands = "BYTE " + operands;
    } else if (two && isNumber(ops[2]) && imm8) {
      operands = ops[1].str() + ",BYTE " + ops[2].str();
    } else if (two && mnemonic == "MOV" && isNumber(ops[2]) && opcode == 0xC7) {
      operands = ops[1].str() + ",DWORD " + ops[2].str();
    } else if (is64 && two && mnemonic == "XOR" && ops[1] == ops[2] && opcode == 0x31 && std::regex_match(ops[1].str(), kReg64)) {
      std::string r = ops[1].str().substr(1);
      std::string low = isdigit(static_cast<unsigned char>(r[0])) ? "R" + r + "D" : "E" + r;
      operands = low + "," + low;
    } else if (is64 && (mnemonic == "INC" || mnemonic == "DEC")) {
      operands += ",BYTE 1";
      mnemonic = mnemonic == "INC" ? "ADD" : "SUB";
    } else if (mnemonic[0] == 'J' && operands[0] == '.') {
      operands = (mnemonic != "JMP" && length == 2 ? "SHORT " : "NEAR ") + operands;
    }
    out << "        " << mnemonic << gap << operands << "\n";
  }
  return out.str();
}

// The hex dump's bytes, from the line before its "(len=" trailer.
std::string dumpBytes(const std::string& output) {
  size_t trailer = output.find("\n(len=");
  if (trailer == std::string::npos) return "";
  size_t start = output.rfind('\n', trailer - 1);
  std::istringstream in(output.substr(start + 1, trailer - start - 1));
  std::string bytes;
  std::string cell;
  while (in >> cell) bytes += static_cast<char>(std::stoi(cell, nullptr, 16));
  return bytes;
}

// The first instruction where the code and the assembled listing differ:
// the first of another length, else the first of another text.
std::string firstDifference(const std::map<int64_t, std::string>& code, const std::map<int64_t, std::string>& listed) {
  std::vector<std::pair<int64_t, std::string>> a(code.begin(), code.end());
  std::vector<std::pair<int64_t, std::string>> b(listed.begin(), listed.end());
  auto show = [&](size_t i) {
    return "code " + std::to_string(a[i].first) + ": " + a[i].second + " | listing " + std::to_string(b[i].first) +
           ": " + b[i].second;
  };
  for (size_t i = 1; i < a.size() && i < b.size(); i++) {
    if (a[i].first != b[i].first) return show(i - 1);
  }
  for (size_t i = 0; i < a.size() && i < b.size(); i++) {
    if (a[i].second != b[i].second) return show(i);
  }
  if (a.size() != b.size()) return "instruction counts " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  return "";
}

void PrintTo(const Listing& l, std::ostream* os) {
  *os << l.name << " codemode " << l.mode.codemode << " optmode " << l.mode.optmode;
}

class X864NasmTest : public ::testing::TestWithParam<Listing> {};

TEST_P(X864NasmTest, ListingAssembles) {
  const Listing& l = GetParam();
  bool is64 = l.mode.codemode != 1;
  TempDir dir;
  std::string listing = snapcOutput(l, 2, dir);
  ASSERT_EQ(listing.rfind(is64 ? "BITS 64\n" : "BITS 32\n", 0), 0u) << listing;
  std::string asmFile = dir.file("listing.asm");
  std::ofstream(asmFile) << listing;
  int status = 0;
  std::string format = is64 ? "elf64" : "elf32";
  std::string errors = run("nasm -f " + format + " -o " + shellQuoted(dir.file("listing.o")) + " " + shellQuoted(asmFile) + " 2>&1", &status);
  ASSERT_EQ(status, 0) << errors << "\n" << listing;
  EXPECT_EQ(errors, "") << "the assembler warned: the listing says other than the code\n" << listing;

  // In 64-bit code a call is MOV RAX, imm64 / CALL RAX (12 bytes) to the
  // routine's address, in the listing CALL name (5 bytes, linked later); in
  // 32-bit code both are E8 with a displacement only the linker fixes. String
  // and table addresses, too, are known only at run time in the code and
  // at link time in the listing. Such listings cannot agree with the bytes.
  if (listing.find("        CALL    ") != std::string::npos || listing.find("._str") != std::string::npos ||
      listing.find("._tbl") != std::string::npos) {
    EXPECT_FALSE(l.path.empty()) << "a fixture must list without calls, strings and tables";
    return;
  }
  std::string code = dumpBytes(snapcOutput(l, 1, dir));
  ASSERT_FALSE(code.empty());
  std::string codeFile = dir.file("code.bin");
  std::ofstream(codeFile, std::ios::binary) << code;
  std::map<int64_t, std::string> expected = disassemble(codeFile, is64);
  std::vector<int64_t> starts;
  for (const auto& [offset, text] : expected) starts.push_back(offset);
  starts.push_back(static_cast<int64_t>(code.size()));
  std::string pinned = pinForms(listing, is64, code, starts);
  std::ofstream(asmFile) << pinned;
  errors = run("nasm -O0 -f " + format + " -o " + shellQuoted(dir.file("pinned.o")) + " " + shellQuoted(asmFile) + " 2>&1", &status);
  ASSERT_EQ(status, 0) << errors << "\n" << pinned;
  std::string textFile = dir.file("pinned.bin");
  run("objcopy -O binary --only-section=.text " + shellQuoted(dir.file("pinned.o")) + " " + shellQuoted(textFile));
  std::string assembled = readFile(textFile);
  EXPECT_EQ(assembled.size(), code.size()) << pinned;
  // Same instructions at the same offsets; nasm may choose the other of two
  // equivalent encodings (ADD r, r as 01 or 03), so the text is compared.
  std::map<int64_t, std::string> got = disassemble(textFile, is64);
  EXPECT_EQ(firstDifference(expected, got), "") << pinned;
}

// A string literal's listed DB line, assembled alone, makes the bytes the
// program prints: the literal's escapes are read by snapc, not copied for nasm
// to read some other way.
TEST(X864NasmStringTest, ListedStringsAssembleToTheBytesTheCodeHolds) {
  const char* const literals[] = {
      R"("plain text, no escapes")", R"("a\nb")", R"("back\\slash")", R"("tick ` and \`")",
      R"("\t\q\0")", "\"\xc3\xa9t\xc3\xa9\"",
  };
  for (const char* literal : literals) {
    TempDir dir;
    std::string source = dir.file("s.c");
    std::ofstream(source) << "prints " << literal << ";\n";
    std::string printed = run(snapcBinary() + " " + shellQuoted(source) + " </dev/null");
    std::string listing =
        run(snapcBinary() + " '-cmd:codemode 3; codedump 2;' " + shellQuoted(source) + " </dev/null");
    std::smatch m;
    std::regex db("\n(\\._str[0-9]+: DB  [^\n]*)\n");
    ASSERT_TRUE(std::regex_search(listing, m, db)) << listing;
    std::ofstream(dir.file("s.asm")) << m[1].str() << "\n";
    int status = 0;
    std::string errors =
        run("nasm -f bin -o " + shellQuoted(dir.file("s.bin")) + " " + shellQuoted(dir.file("s.asm")) + " 2>&1", &status);
    ASSERT_EQ(status, 0) << errors << m[1].str();
    // prints ends the string with a line feed; the listed bytes end with a 0.
    ASSERT_FALSE(printed.empty()) << literal;
    EXPECT_EQ(readFile(dir.file("s.bin")), printed.substr(0, printed.size() - 1) + std::string(1, '\0'))
        << literal << " listed as " << m[1].str();
  }
}

// Corpus programs whose values do not fit in 32 bits: 32-bit code computes in
// 32-bit words, so their codemode 1 output differs from the interpreter's.
const std::map<std::string, std::string> kWideIn32Bits = {
    {"bits", "bit counts of 64-bit words"},
    {"digits", "a 10-digit number"},
    {"divide_by_constants", "dividends and divisors past 32 bits"},
    {"fibonacci", "F(90)"},
    {"isqrt", "roots of 12-digit numbers"},
    {"long_jumps", "sums past 2^31"},
    {"mul64shr", "64-bit products"},
    {"pascal", "C(60, 30)"},
    {"powmod", "products of two 32-bit residues"},
    {"print_low32", "the low half of 64-bit values"},
    {"printf_args", "a value of 2^33 and more"},
    {"shifts", "shift counts of 32 and more"},
    {"wraparound", "64-bit wrap-around"},
};

// Everything a run printed on standard output, with its exit status.
struct RunResult {
  std::string out;
  int status;
};

RunResult runWithInput(const std::string& command, const std::string& input) {
  RunResult r;
  r.out = run("timeout 30 " + command + " <" + shellQuoted(input) + " 2>&1", &r.status);
  return r;
}

// The programs' listings of codemodes 1 and 3 (fixtures read variables they
// never set, so they are not run).
std::vector<Listing> runnableListings() {
  std::vector<Listing> runnable;
  for (const Listing& l : listings()) {
    if (!l.path.empty() && l.mode.codemode != 2) runnable.push_back(l);
  }
  return runnable;
}

class X864ListingRunTest : public ::testing::TestWithParam<Listing> {};

TEST_P(X864ListingRunTest, PrintsWhatTheInterpreterPrints) {
  const Listing& l = GetParam();
  std::string base = l.path.substr(0, l.path.size() - 2);
  std::string name = base.substr(base.rfind('/') + 1);
  if (l.mode.codemode == 1 && kWideIn32Bits.count(name))
    GTEST_SKIP() << "32-bit code cannot hold its values: " << kWideIn32Bits.at(name);
  TempDir dir;
  std::string listing = snapcOutput(l, 2, dir);
  std::istringstream windowRoutines(run("bash " + shellQuoted(linkScript()) + " --window-builtins"));
  std::string routine;
  while (std::getline(windowRoutines, routine)) {
    std::string call = "        CALL    " + std::string(l.mode.codemode == 1 ? "_" : "") + routine + "\n";
    if (listing.find(call) != std::string::npos)
      GTEST_SKIP() << "calls the window built-in " << routine << ", which the listing runtime has not";
  }
  std::string asmFile = dir.file("listing.asm");
  std::ofstream(asmFile) << listing;
  std::string program = dir.file("program");
  int status = 0;
  std::string errors = run("bash " + shellQuoted(linkScript()) + " " + shellQuoted(asmFile) + " " + shellQuoted(program) +
                               " " + std::to_string(l.mode.optmode) + " 2>&1",
                           &status);
  ASSERT_EQ(status, 0) << errors << "\n" << listing;
  std::string input = fileExists(base + ".in") ? base + ".in" : "/dev/null";
  RunResult expected = runWithInput(snapcBinary() + " -w -cmd:codemode\\ 0\\; " + shellQuoted(l.path), input);
  RunResult got = runWithInput(shellQuoted(program), input);
  ASSERT_EQ(expected.status, 0) << expected.out;
  EXPECT_EQ(got.status, 0) << got.out;
  EXPECT_EQ(got.out, expected.out) << listing;
}

std::string listingTestName(const ::testing::TestParamInfo<Listing>& info) {
  std::string n;
  for (char c : info.param.name) n += isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return n + "_codemode" + std::to_string(info.param.mode.codemode) + "_optmode" +
         std::to_string(info.param.mode.optmode);
}

INSTANTIATE_TEST_SUITE_P(Programs, X864NasmTest, ::testing::ValuesIn(listings()), listingTestName);
INSTANTIATE_TEST_SUITE_P(Programs, X864ListingRunTest, ::testing::ValuesIn(runnableListings()), listingTestName);

// Texts whose listed numbers an assembler could read as other numbers: a
// number with a leading 0 (octal to the compiler, decimal to the assembler),
// one past 32 bits (clamped), shift counts past a byte; and labels spelled in
// punctuation, which are no names to an assembler. Listed, they assemble
// without a warning and, linked and run, print what the interpreter prints.
struct ListedRun {
  const char* name;
  const char* source;
  const char* input;
  bool wide;  // values past 32 bits: not for codemode 1
};
const ListedRun kListedRuns[] = {
    {"spelled_numbers", "v = inputInt(); print v + 0177; print v * 010 + 08 + 0x1F; print v + 4294967296;\n", "1\n", false},
    {"shift_counts", "v = inputInt() * 65536 * 65536 * 1280; print v >> 33705; print (v * 8) >> 300; print v >> -220;\n",
     "3\n", true},
    {"punctuation_labels",
     "v = inputInt(); s = 0;\n,: s = s + v; v = v - 1; if (v > 0) goto ,;\nprint s;\n(: s = s - 1; if (s > 3) goto (;\n"
     "print s;\n[: if (v < 3) { v = v + 1; goto [; }\nprint v;\n",
     "4\n", false},
};

TEST(X864ListedNumbersTest, ListingsOfSpelledNumbersShiftCountsAndPunctuationLabelsRunAsTheCode) {
  for (const ListedRun& c : kListedRuns) {
    for (int codemode : {1, 3}) {
      if (codemode == 1 && c.wide) continue;
      for (int optmode : {0, 2}) {
        TempDir dir;
        Listing l{c.name, dir.file(std::string(c.name) + ".c"), "", Mode{codemode, optmode}};
        std::ofstream(l.path) << c.source;
        std::string input = dir.file("input.txt");
        std::ofstream(input) << c.input;
        std::string listing = snapcOutput(l, 2, dir);
        std::string asmFile = dir.file("listing.asm");
        std::ofstream(asmFile) << listing;
        int status = 0;
        std::string format = codemode == 1 ? "elf32" : "elf64";
        std::string warnings =
            run("nasm -f " + format + " -o " + shellQuoted(dir.file("l.o")) + " " + shellQuoted(asmFile) + " 2>&1", &status);
        EXPECT_EQ(warnings, "") << c.name << " codemode " << codemode << "\n" << listing;
        std::string program = dir.file("program");
        std::string errors = run("bash " + shellQuoted(linkScript()) + " " + shellQuoted(asmFile) + " " +
                                     shellQuoted(program) + " " + std::to_string(optmode) + " 2>&1",
                                 &status);
        ASSERT_EQ(status, 0) << errors << "\n" << listing;
        RunResult expected = runWithInput(snapcBinary() + " -w -cmd:codemode\\ 0\\; " + shellQuoted(l.path), input);
        RunResult got = runWithInput(shellQuoted(program), input);
        EXPECT_EQ(got.out, expected.out) << c.name << " codemode " << codemode << " optmode " << optmode << "\n" << listing;
      }
    }
  }
}

}  // namespace
