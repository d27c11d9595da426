// Token table and lexer, phrase matcher, and the statement compiler's effects
// that an IC dump does not show (array tables, register slots, operand kinds).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "front/front.h"
#include "test_process.h"
#include "ir/ir.h"
#include "runtime/runtime.h"

namespace {

struct FrontTest : ::testing::Test {
  static void SetUpTestSuite() { testStartProcess(); }
};

// The token texts the lexer makes of a text.
std::vector<std::string> lexTexts(const char* text) {
  static TokenCode codes[64];
  int n = tokLex(text, codes, 64);
  std::vector<std::string> out;
  for (int i = 0; i < n; i++) out.push_back(tokText[codes[i]]);
  return out;
}

int64_t valueOf(const char* text) { return tokValue[tokIntern(text, static_cast<int>(strlen(text)))]; }

TEST_F(FrontTest, BootstrapCodesAreFixed) {
  struct { const char* text; TokenCode code; } cases[] = {
      {";", 0}, {"!!***", 4}, {"8", 13}, {"}", 19}, {">", 25}, {"&", 31},
      {",", 35}, {"_t0", 36}, {"_t9", 45}, {"_sub_print", 46}, {"_sub_inputInt", 66},
  };
  for (auto c : cases) EXPECT_EQ(tokIntern(c.text, static_cast<int>(strlen(c.text))), c.code) << c.text;
}

// The vocabulary's table is made at build time: the lexer must read the
// vocabulary into the same texts, codes and values, and the index find each.
TEST_F(FrontTest, BootstrapTableAgreesWithTheLexer) {
  std::vector<TokenCode> codes(kTokBootstrapCount + 1);
  ASSERT_EQ(tokLex(kBootstrapVocabulary, codes.data(), kTokBootstrapCount + 1), kTokBootstrapCount);
  for (TokenCode code = 0; code < kTokBootstrapCount; code++) {
    int len;
    int at = tokOffset(kBootstrapVocabulary, code, &len);
    std::string word(kBootstrapVocabulary + at, static_cast<size_t>(len));
    EXPECT_EQ(codes[code], code) << word;
    EXPECT_EQ(std::string(tokText[code], static_cast<size_t>(tokLen[code])), word);
    EXPECT_EQ(tokText[code][tokLen[code]], 0) << word;
    EXPECT_EQ(tokValue[code], strtol(word.c_str(), nullptr, 0)) << word;
    EXPECT_EQ(tokIntern(word.c_str(), len), code) << word;
  }
}

// Each built-in's row makes its token, its lookup by name and the phrase that
// calls it, whose argument wildcards (0 to 7) are as many as the row says.
TEST_F(FrontTest, BuiltinRowsAgreeWithTheirTokensAndPhrases) {
  for (int b = 0; b < kBuiltinCount; b++) {
    const BuiltinRow& row = kBuiltins[b];
    EXPECT_STREQ(tokText[kTokSubFirst + b], row.entry);
    EXPECT_EQ(tokBuiltin(kTokSubFirst + b), &row);
    EXPECT_LE(row.fewest, row.args) << row.entry;
    if (!row.name[0]) continue;
    EXPECT_EQ(aBuiltinNamed(row.name, static_cast<int>(strlen(row.name))), &row);
    ASSERT_NE(row.phrase, nullptr) << row.name;
    std::vector<std::string> words = lexTexts(row.phrase);
    ASSERT_FALSE(words.empty()) << row.name;
    EXPECT_EQ(words[0], row.name);
    int args = 0;
    for (size_t i = 0; i + 1 < words.size(); i++) {
      if ((words[i] == "!!**" || words[i] == "!!***") && words[i + 1] < "8") args++;
    }
    EXPECT_EQ(args, row.args) << row.phrase;
  }
  EXPECT_EQ(aBuiltinNamed("printfx", 6), aBuiltinNamed("printf", 6));
  EXPECT_EQ(aBuiltinNamed("printfx", 7), nullptr);
  EXPECT_EQ(aBuiltinNamed("", 0), nullptr);
  EXPECT_EQ(tokBuiltin(kTokTemp9), nullptr);
  EXPECT_EQ(tokBuiltin(kTokBootstrapCount), nullptr);
}

TEST_F(FrontTest, LexerSplitsTokens) {
  using V = std::vector<std::string>;
  struct { const char* text; V tokens; } cases[] = {
      {"a=-1", {"a", "=-", "1"}},
      {"a = -1", {"a", "=", "-", "1"}},
      {"12abc 0x1F _t0", {"12abc", "0x1F", "_t0"}},
      {"f(a,b);", {"f", "(", "a", ",", "b", ")", ";"}},
      {"!!** <- //", {"!!**", "<-"}},
      {"x // note\ny", {"x", "y"}},
      {"#include <stdio.h>\nz", {"#", "z"}},
      {"ifdef A\nifndef B\nendif\nincludes", {"includes"}},
      {"/* c */", {"/*", "c", "*/"}},
      {"\"a b\" 'c d'", {"\"a b\"", "'c d'"}},
      {"\"a\\\"b\"", {"\"a\\\"", "b", "\""}},   // a backslash does not protect a quote
      {"\"ab\tcd", {"\"ab", "cd"}},               // a control character ends an open literal
      {"\"open", {"\"open"}},
      {"\"\n\";x", {"\"", "\";x"}},  // a lone quote seen before still opens a literal
      {"abcdefgh abcdefghi \"abcdef\" \"abcdefg\" abcdefgh",  // eight bytes and nine
       {"abcdefgh", "abcdefghi", "\"abcdef\"", "\"abcdefg\"", "abcdefgh"}},
      {"", {}},
      {" \t\r\n ", {}},
  };
  for (auto& c : cases) EXPECT_EQ(lexTexts(c.text), c.tokens) << c.text;
}

TEST_F(FrontTest, LexerNeverWritesPastCapacity) {
  TokenCode codes[4] = {-7, -7, -7, -7};
  EXPECT_EQ(tokLex("p q r", codes, 3), 3);
  EXPECT_EQ(tokLex("p q r s", codes, 3), -1);
  EXPECT_EQ(codes[3], -7);
  EXPECT_EQ(tokLex("p q r p", codes, 3), -1);  // stops at the token that did not fit, one seen before
  EXPECT_EQ(tokLexStop, 6);
  EXPECT_EQ(tokLex("p // q r s t", codes, 1), 1);
}

TEST_F(FrontTest, LexerErrorsReturnWithThePlace) {
  TokenCode codes[8];
  int32_t offsets[8];
  testing::internal::CaptureStdout();
  EXPECT_EQ(tokLex("ab  @ c", codes, 8, offsets), kLexError);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "syntax error : @ c\n");
  EXPECT_EQ(tokLexStop, 4);
  ASSERT_EQ(tokLex("x\n  yy // z\n\"s\"", codes, 8, offsets), 3);
  EXPECT_EQ(offsets[0], 0);
  EXPECT_EQ(offsets[1], 4);
  EXPECT_EQ(offsets[2], 12);
}

// Whether the console reads another line into the same text.
TEST_F(FrontTest, TextLeftOpenByABraceOrAComment) {
  struct Case {
    const char* text;
    bool open;
  } cases[] = {
      {"for (i = 0; i < 3; i++) {", true},
      {"for (i = 0; i < 3; i++) {\nprint i;\n}", false},
      {"if (a) { if (b) {\n}", true},
      {"}", false},                           // a closer without a block: the compiler says so
      {"prints \"{\";", false},                // braces in strings do not count
      {"prints '{;", false},                   // nor in a string the line ends
      {"x = 1; // {", false},                  // nor in a line comment
      {"include {", false},                    // nor after a word that hides its line
      {"print 1; /* a comment", false},        // "/*" is no comment: it opens nothing
      {"x = 1; /* { */", true},                // and hides no brace
      {"x = 1 @ {", false},                    // the lexer's error comes at once
  };
  for (const Case& c : cases) EXPECT_EQ(tokTextUnclosed(c.text), c.open) << c.text;
}

TEST_F(FrontTest, ValuesFollowA32BitStrtol) {
  struct { const char* text; int64_t value; } cases[] = {
      {"010", 8}, {"0x10", 16}, {"08", 0}, {"12abc", 12}, {"x", 0}, {"0", 0},
      {"2147483647", 2147483647}, {"2147483648", 2147483647}, {"4294967296", 2147483647},
      {"0xFFFFFFFF", 2147483647}, {"99999999999999999999999", 2147483647}, {"-5", -5},
      {"-2147483649", -2147483648LL}, {"'7'", 0},
  };
  for (auto c : cases) EXPECT_EQ(valueOf(c.text), c.value) << c.text;
}

TEST_F(FrontTest, ConstantsAreNumbersAndStrings) {
  struct { const char* text; int isConst; } cases[] = {
      {"7", 1}, {"12abc", 1}, {"-3", 1}, {"\"s\"", 1}, {"x", 0}, {"_t0", 0}, {"'c'", 0}, {"-", 0}, {"-x", 0},
  };
  for (auto c : cases) EXPECT_EQ(tokIsConst(tokIntern(c.text, static_cast<int>(strlen(c.text)))), c.isConst) << c.text;
}

TEST_F(FrontTest, StringLiteralsAreDecodedOnce) {
  struct { const char* text; const char* decoded; } cases[] = {
      {"\"a\\nb\"", "a\nb"},
      {"\"q\\\"\"", "q\""},     // a backslash keeps the character after it
      {"\"t\\\\x\"", "t\\x"},
      {"\"end\\\"", "end\\"},   // a backslash just before the closing quote stays
      {"\"\"", ""},
      {"\"", ""},               // a lone quote: nothing between the quotes
      {"\"open", "ope"},        // an open literal still loses its last character
  };
  for (auto c : cases) {
    TokenCode code = tokIntern(c.text, static_cast<int>(strlen(c.text)));
    EXPECT_STREQ(reinterpret_cast<const char*>(tokValue[code]), c.decoded) << c.text;
  }
  TokenCode codes[2];
  ASSERT_EQ(tokLex("\"same\" \"same\"", codes, 2), 2);
  EXPECT_EQ(codes[0], codes[1]);
  int64_t copy = tokValue[codes[0]];
  ASSERT_EQ(tokLex("\"same\"", codes, 2), 1);
  EXPECT_EQ(tokValue[codes[0]], copy);
}

// 50,000 entries take the hash index through many doublings and the pool
// through many blocks; a text longer than a pool block gets one of its own.
// Every code keeps its text, and interning a text again finds its code.
TEST_F(FrontTest, TableGrowsAndCodesKeepTheirMeaning) {
  TokenCode semi = tokIntern(";", 1);
  std::vector<TokenCode> codes;
  for (int k = 0; k < 50000; k++) {
    std::string name = "grow" + std::to_string(k);
    codes.push_back(tokIntern(name.data(), static_cast<int>(name.size())));
  }
  std::string longText(100000, 'q');
  TokenCode longCode = tokIntern(longText.data(), static_cast<int>(longText.size()));
  for (int k = 0; k < 50000; k++) {
    std::string name = "grow" + std::to_string(k);
    ASSERT_STREQ(tokText[codes[k]], name.c_str());
    ASSERT_EQ(tokIntern(name.data(), static_cast<int>(name.size())), codes[k]);
  }
  EXPECT_EQ(codes.back() - codes.front(), 49999);
  EXPECT_EQ(tokLen[longCode], 100000);
  EXPECT_EQ(std::string(tokText[longCode]), longText);
  EXPECT_EQ(tokIntern(";", 1), semi);
}

// A rewind takes out what came after the mark: its names (some that grow the
// index past its size, some that do not), a long text of a block of its own,
// a label and a string literal; the names before the mark keep their codes,
// the same texts come back with the codes they had, and the constants'
// memory is where it was.
TEST_F(FrontTest, RewindTakesOutWhatCameAfterTheMark) {
  for (int added : {20, 200000}) {
    std::vector<TokenCode> before;
    for (int k = 0; k < 300; k++) {
      std::string name = "kept" + std::to_string(k);
      before.push_back(tokIntern(name.data(), static_cast<int>(name.size())));
    }
    TokMark mark = tokMark();
    std::vector<std::string> texts = {std::string(30000, 'w'), "_l999", "\"gone\""};
    for (int k = 0; k < added; k++) texts.push_back("gone" + std::to_string(k));
    for (const std::string& t : texts) tokIntern(t.data(), static_cast<int>(t.size()));
    TokenCode codes[3];
    ASSERT_EQ(tokLex("gone0 ~~ kept0", codes, 3), 3);
    tokRewind(mark, mark.count);
    EXPECT_EQ(tokCount, mark.count) << added;
    EXPECT_EQ(aProgConstMark(), mark.constants) << added;
    for (int k = 0; k < 300; k++) {
      std::string name = "kept" + std::to_string(k);
      ASSERT_EQ(tokIntern(name.data(), static_cast<int>(name.size())), before[k]) << added << " " << name;
    }
    for (size_t i = 0; i < texts.size(); i++) {
      const std::string& t = texts[i];
      ASSERT_EQ(tokIntern(t.data(), static_cast<int>(t.size())), mark.count + static_cast<TokenCode>(i)) << added;
    }
    ASSERT_EQ(tokLex("gone0 ~~ kept0", codes, 3), 3);
    EXPECT_EQ(codes[0], mark.count + 3) << added;
    EXPECT_EQ(codes[2], before[0]) << added;
    tokRewind(mark, mark.count);
  }
}

// The lexer remembers the codes it looked up; a table cut back under them
// (as the fuzz target does between texts) must not leave it a freed code.
TEST_F(FrontTest, LexerFollowsATableCutBack) {
  int saved = tokCount;
  TokenCode codes[2];
  ASSERT_EQ(tokLex("cutBackName ~", codes, 2), 2);
  tokCount = saved;
  ASSERT_EQ(tokLex("~ cutBackName", codes, 2), 2);
  for (TokenCode c : codes) EXPECT_LT(c, tokCount);
  EXPECT_STREQ(tokText[codes[0]], "~");
  EXPECT_STREQ(tokText[codes[1]], "cutBackName");
  tokCount = saved;
}

// The compiler's label texts are found by their number: a name spelled like
// one is that label's token, other spellings are ordinary names, and a table
// cut back under a label does not leave lblAlloc its freed code.
TEST_F(FrontTest, TokenIndexFollowsATableCutBack) {
  int savedCount = tokCount;
  TokenCode first = tokIntern("probeTokA", 9);
  tokCount = savedCount;
  EXPECT_EQ(tokIntern("probeTokB", 9), first);  // the freed code is given again
  EXPECT_EQ(tokIntern("probeTokA", 9), first + 1);
  EXPECT_EQ(tokIntern("probeTokB", 9), first);
  EXPECT_STREQ(tokText[first], "probeTokB");
  tokCount = savedCount;
}

TEST_F(FrontTest, LabelTextsKeepOneCodeEach) {
  Unit unit{};
  TokenCode name = tokIntern("_l777777", 8);
  unit.lblCount = 777777;
  EXPECT_EQ(lblAlloc(&unit), name);
  TokenCode codes[4];
  ASSERT_EQ(tokLex("_l777777 _l0777777 _l07 _l77777777777", codes, 4), 4);
  EXPECT_EQ(codes[0], name);
  const char* texts[] = {"_l777777", "_l0777777", "_l07", "_l77777777777"};
  for (int i = 0; i < 4; i++) EXPECT_STREQ(tokText[codes[i]], texts[i]);
  int saved = tokCount;
  unit.lblCount = 888888;
  TokenCode label = lblAlloc(&unit);
  tokCount = saved;
  unit.lblCount = 888888;
  EXPECT_EQ(lblAlloc(&unit), label);  // entered again under the freed code
  EXPECT_EQ(tokCount, saved + 1);
  tokCount = saved;
  TokenCode other = tokIntern("cutOther", 8);
  unit.lblCount = 888888;
  TokenCode again = lblAlloc(&unit);
  EXPECT_NE(again, other);
  EXPECT_STREQ(tokText[again], "_l888888");
  EXPECT_STREQ(tokText[other], "cutOther");
  tokCount = saved;
}

TEST_F(FrontTest, LabelsAndTableConstants) {
  Unit unit{};
  unit.lblCount = 7;
  EXPECT_STREQ(tokText[lblAlloc(&unit)], "_l7");
  EXPECT_STREQ(tokText[lblAlloc(&unit)], "_l8");
  TokenCode d = tokTableConst(0x123456789abcdef0LL, 0);
  EXPECT_STREQ(tokText[d], "0x123456789abcdef0+0*0");
  EXPECT_EQ(tokValue[d], 0x123456789abcdef0LL);
  EXPECT_EQ(tokIsConst(d), 1);
}

// Puts text into srcCodes as the statement compiler does: "1" before it, then
// ";", four "." and the guards after it, and its bracket groups. The text's
// first token is at position 1.
void setSource(const char* text) {
  srcReserve(128);
  srcCodes[0] = kTokNum1;
  int n = tokLex(text, srcCodes + 1, 100);
  ASSERT_GE(n, 0);
  srcCodes[n + 1] = kTokSemi;
  for (int i = n + 2; i <= n + 5; i++) srcCodes[i] = kTokDot;
  srcCodes[n + 6] = kTokSemi;
  srcCodes[n + 7] = kTokSemi;
  srcGroupsMake(n + 8);
}

// Phrase ids 81 to 98 are not used by the compiler.
TEST_F(FrontTest, PhraseMatcherBindsWildcards) {
  struct Binding { int n, begin, end; };
  struct {
    int id;
    const char* phrase;
    const char* text;
    int matched;
    int matchEnd;
    std::vector<Binding> bindings;  // end -1: a one-token wildcard
  } cases[] = {
      {81, "goto !!*0;", "goto L ;", 1, 4, {{0, 2, -1}}},
      {81, "goto !!*0;", "goto ; ;", 1, 4, {{0, 2, -1}}},
      {82, "if ( !!**0 ) {", "if ( a , b ) {", 0, 0, {}},
      {82, "if ( !!**0 ) {", "if ( f ( a , b ) ) {", 1, 11, {{0, 3, 9}}},
      {82, "if ( !!**0 ) {", "if ( a [ b ) ) {", 1, 9, {{0, 3, 7}}},  // ( and [ count together
      {83, "for (!!***0; !!***1; !!***2) {", "for ( ; ; ) {", 1, 7, {{0, 3, 3}, {1, 4, 4}, {2, 5, 5}}},
      {83, "for (!!***0; !!***1; !!***2) {", "for ( i = 0 ; i < n ; i ++ ) {", 1, 15,
       {{0, 3, 6}, {1, 7, 10}, {2, 11, 13}}},
      {84, "print !!**0;", "print ;", 0, 0, {}},
      {84, "print !!**0;", "print a ( b ) ;", 1, 7, {{0, 2, 6}}},
      {85, "!!***0;", ";", 1, 2, {{0, 1, 1}}},
      {85, "!!***0;", "x = ( 1 ;", 0, 0, {}},
      {85, "!!***0;", "x ) ;", 0, 0, {}},
      {85, "!!***0;", "", 1, 2, {{0, 1, 1}}},  // the ";" after the text ends a last statement
      {86, "f(!!**0, !!***1, !!*2)", "f ( a , , ; )", 1, 8, {{0, 3, 4}, {1, 5, 5}, {2, 6, -1}}},
      {86, "f(!!**0, !!***1, !!*2)", "f ( , b , c )", 0, 0, {}},
      {89, "!!*0 = g(!!**1)", "x = y ;", 0, 0, {}},  // refused by the token after the head
      {89, "!!*0 = g(!!**1)", "x = g ( y ) ;", 1, 7, {{0, 1, -1}, {1, 5, 6}}},
  };
  for (auto& c : cases) {
    setSource(c.text);
    matchEnd = 0;
    EXPECT_EQ(phraseMatch(c.id, c.phrase, 1), c.matched) << c.phrase << " on " << c.text;
    EXPECT_EQ(matchEnd, c.matchEnd) << c.phrase << " on " << c.text;
    for (Binding b : c.bindings) {
      EXPECT_EQ(wcBegin[b.n], b.begin) << c.text << " wildcard " << b.n;
      if (b.end >= 0) {
        EXPECT_EQ(wcEnd[b.n], b.end) << c.text << " wildcard " << b.n;
      }
    }
  }
}

TEST_F(FrontTest, PhraseTextIsReadOnlyOnFirstUse) {
  setSource("alpha ;");
  EXPECT_EQ(phraseMatch(87, "alpha;", 1), 1);
  int before = tokCount;
  EXPECT_EQ(phraseMatch(87, "beta gamma;", 1), 1);  // still "alpha;"
  EXPECT_EQ(tokCount, before);
}

TEST_F(FrontTest, OverlongPhraseIsAnInternalError) {
  std::string phrase;
  for (int i = 0; i < 32; i++) phrase += "w ";
  EXPECT_EXIT(phraseMatch(88, phrase.c_str(), 1), ::testing::ExitedWithCode(1), "phraseMatch: internal error");
}

struct StmtTest : FrontTest {
  void SetUp() override {
    savedMode = codemode;
    savedOpt = optmode;
    savedDump = codedump;
    codedump = 0;
    memset(regVarSlot, 0, sizeof regVarSlot);
  }
  void TearDown() override {
    codemode = savedMode;
    optmode = savedOpt;
    codedump = savedDump;
    memset(regVarSlot, 0, sizeof regVarSlot);
    unitRelease(&unit);
  }
  static TokenCode code(const char* text) { return tokIntern(text, static_cast<int>(strlen(text))); }
  int compile(const char* text) {
    unitRelease(&unit);
    unit = Unit{};
    return AEs_compileToIc(text, &unit);
  }
  int32_t savedMode = 0, savedOpt = 0, savedDump = 0;
  Unit unit{};
};

TEST_F(StmtTest, ArrayInitialValuesGoToACountedTable) {
  ASSERT_EQ(compile("codemode 4; int a[3] = {1, -2};"), 0);
  // The newest table constant; its value is the address of the values.
  TokenCode d = tokCount - 1;
  while (d > 0 && !(strncmp(tokText[d], "0x", 2) == 0 && strstr(tokText[d], "+0*0"))) d--;
  ASSERT_GT(d, 0);
  const int64_t* values = reinterpret_cast<const int64_t*>(tokValue[d]);
  EXPECT_EQ(values[-1], 3);  // "-" and "2" are two tokens; "-" is worth 0
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(values[1], 0);
  EXPECT_EQ(values[2], 2);
}

TEST_F(StmtTest, RegisterSlotsFollowTheDirectives) {
  TokenCode x = code("rx"), y = code("ry"), z = code("rz");
  struct {
    const char* text;
    TokenCode slots[3];
  } cases[] = {
      {"codemode 4; regVar(0, rx, ry);", {x, y, 0}},
      {"codemode 4; regVar(0, 0, rz);", {0, z, 0}},
      {"codemode 4; regVar(2, rx);", {0, z, x}},                // other slots keep their contents
      {"codemode 4; optmode 0; regVarOpt(1, rz);", {0, z, x}},  // another optmode: no change
      {"codemode 4; optmode 0; regVarOpt(0, rz, 0, ry);", {z, 0, y}},
  };
  for (auto& c : cases) {
    ASSERT_EQ(compile(c.text), 0) << c.text;
    for (int i = 0; i < 3; i++) EXPECT_EQ(regVarSlot[i], c.slots[i]) << c.text << " slot " << i;
  }
}

TEST_F(StmtTest, OperandTableKinds) {
  TokenCode x = code("ox"), y = code("oy");
  regVarSlot[0] = x;
  regVarSlot[2] = y;
  ASSERT_EQ(compile("codemode 2; optmode 0; codedump 5; ox = oy + \"str\" + 42; goto L; L: aOpenWin(ow, oh, , );"), 0);
  struct { TokenCode code; uint8_t kind; uint8_t aux; } cases[] = {
      {x, kindReg, 3},                     // slot 0: RBX
      {y, kindReg, 7},                     // slot 2: RDI; RSI of the empty slot 1 holds nothing
      {code("42"), kindImm, immNumber},
      {code("\"str\""), kindImm, immNumber},
      {code("L"), kindImm, immLabel},
      {code("ow"), kindMem, kAuxAbsolute},
      {kTokTemp0, kindMem, kAuxAbsolute},
      {kTokSubPrint, kindImm, immRoutine},
      {kTokSubInputInt, kindImm, immRoutine},
      {0, kindImm, immNumber},             // an empty argument passes the constant 0
  };
  for (auto c : cases) {
    ASSERT_LT(c.code, opCount(&unit));
    EXPECT_EQ(opEntry(&unit, c.code)->kind, c.kind) << tokText[c.code];
    EXPECT_EQ(opEntry(&unit, c.code)->aux, c.aux) << tokText[c.code];
  }
  EXPECT_EQ(opEntry(&unit, 0)->value, 0);
  EXPECT_EQ(opEntry(&unit, code("42"))->value, 42);
  EXPECT_STREQ(reinterpret_cast<const char*>(opEntry(&unit, code("\"str\""))->value), "str");
  EXPECT_EQ(opEntry(&unit, x)->value, reinterpret_cast<int64_t>(&tokValue[x]));
  EXPECT_EQ(opEntry(&unit, kTokSubPrint)->value, reinterpret_cast<int64_t>(aSubTable[0]));
  EXPECT_STREQ(opEntry(&unit, x)->name, "ox");
}

TEST_F(StmtTest, RegisterListsByCodemode) {
  struct { int mode, noFp; std::vector<int> regs; } cases[] = {
      {1, 0, {3, 6, 7, 5}},
      {2, 0, {3, 6, 7, 5, 12, 13, 14, 15}},
      {2, 1, {3, 6, 7, 12, 13, 14, 15}},
      {3, 0, {3, 5, 12, 13, 14, 15}},
      {3, 1, {3, 12, 13, 14, 15}},
      {0, 0, {}},
      {7, 0, {}},
  };
  for (auto& c : cases) {
    int n = regVarSetup(&unit, c.mode, c.noFp);
    EXPECT_EQ(std::vector<int>(unit.regVarReg, unit.regVarReg + n), c.regs) << c.mode << " " << c.noFp;
    EXPECT_EQ(unit.regVarCount, n);
  }
}

TEST_F(StmtTest, LongStatementGrowsTheIcBuffer) {
  std::string text = "codemode 4; x = 1";
  for (int i = 0; i < 3000; i++) text += " + y";
  text += ";";
  ASSERT_EQ(compile(text.c_str()), 0);
  EXPECT_LE(unit.ic.len, unit.ic.cap);
  EXPECT_GT(unit.ic.len, 3000 * 40);
}

}  // namespace
