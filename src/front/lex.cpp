// Lexer: a text into token codes, each token found in or entered into the
// token table (ir/token.cpp) through the caches here.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/base.h"
#include "front/explain.h"
#include "front/front.h"

enum : uint8_t { chOther = 0, chBlank, chPunct, chIdent, chOper, chQuote };

// Character tables of the lexer, by byte value, side by side so that one
// register reaches both: the class (bytes of 128 and above are chOther), and
// the class a following byte must not have for a token that begins with this
// byte to end after it: a name or an operator runs on over its own class, a
// bracket or separator is always one byte (no class is 0xFF).
struct LexTables {
  uint8_t cls[256];
  uint8_t run[256];
};
static constexpr LexTables kLex = [] {
  LexTables t{};
  for (const char* s = "\t\n\r "; *s; s++) t.cls[static_cast<uint8_t>(*s)] = chBlank;
  for (const char* s = "(){}[];,"; *s; s++) t.cls[static_cast<uint8_t>(*s)] = chPunct;
  for (int c = '0'; c <= '9'; c++) t.cls[c] = chIdent;
  for (int c = 'A'; c <= 'Z'; c++) t.cls[c] = chIdent;
  for (int c = 'a'; c <= 'z'; c++) t.cls[c] = chIdent;
  t.cls[static_cast<uint8_t>('_')] = chIdent;
  for (const char* s = "=+-*/!%&~|<>?:.#"; *s; s++) t.cls[static_cast<uint8_t>(*s)] = chOper;
  t.cls[static_cast<uint8_t>('"')] = chQuote;
  t.cls[static_cast<uint8_t>('\'')] = chQuote;
  for (int c = 0; c < 256; c++) t.run[c] = t.cls[c] == chIdent || t.cls[c] == chOper ? t.cls[c] : 0xFF;
  return t;
}();

static uint8_t charClass(char c) { return kLex.cls[static_cast<uint8_t>(c)]; }

// Words that hide the rest of their line, like a "//" comment, by tokTextWord.
static constexpr uint64_t kLineSkipWords[] = {tokTextWord("include", 7), tokTextWord("ifdef", 5),
                                               tokTextWord("ifndef", 6), tokTextWord("endif", 5)};

// Codes the lexer looked up since the index was last made, which answer most
// tokens from a few cache lines (a name is mostly used again soon): code + 1
// of each one-character text (0: not looked up); the last short text seen
// under each hash's low bits, by its word; the last longer one likewise, by
// its hash, verified against the table. They stay right while the table only
// grows: tokLex empties them whenever tokIndexSync says the table was cut back.
struct TokShortEntry {
  uint64_t word;  // 0: empty
  TokenCode code;
};
struct TokLongEntry {
  uint32_t hash;
  int32_t codePlus1;  // 0: empty
};
constexpr int kTokShortSlots = 512;
constexpr int kTokLongSlots = 512;
static int32_t tokOneChar[256];
static TokShortEntry tokShort[kTokShortSlots];
static TokLongEntry tokLong[kTokLongSlots];

// The code of a token the lexer found (its word as tokTextWord gives it),
// entering its text when new; -1 when the table is full.
static TokenCode lexCode(const char* s, int len, uint64_t word) {
  if (len == 1) {
    uint8_t c = static_cast<uint8_t>(s[0]);
    if (tokOneChar[c] > 0) return tokOneChar[c] - 1;
    TokenCode code = tokInternHashed(s, 1, c, tokTextHash(s, 1, c));
    // A lone quote is no run of its class, so tokLex's one-byte test would not hold for it.
    if (code >= 0 && charClass(s[0]) != chQuote) tokOneChar[c] = code + 1;
    return code;
  }
  uint32_t h = tokTextHash(s, len, word);
  if (word != 0) {
    TokShortEntry* e = &tokShort[h & (kTokShortSlots - 1)];
    if (e->word == word) return e->code;
    TokenCode code = tokInternHashed(s, len, word, h);
    if (code >= 0) *e = TokShortEntry{word, code};
    return code;
  }
  TokLongEntry* e = &tokLong[h & (kTokLongSlots - 1)];
  if (e->hash == h && e->codePlus1 != 0) {
    TokenCode code = e->codePlus1 - 1;
    if (tokLen[code] == len && tokSameText(tokText[code], s, len)) return code;
  }
  TokenCode code = tokInternHashed(s, len, word, h);
  if (code >= 0) *e = TokLongEntry{h, code + 1};
  return code;
}

static bool isLineSkipWord(uint64_t word) {
  for (uint64_t w : kLineSkipWords) {
    if (w == word) return true;
  }
  return false;
}

// From pos, the start of the next token, past blanks and the lines that a
// "//" token or a line-skip word hides; *len is the token's length, 0 at the
// end of the text and at a character that cannot begin a token, and *word
// its tokTextWord, gathered while scanning. A name or an operator is a run of
// its class; a quoted literal runs to its closing quote or a control byte.
[[gnu::always_inline]] static inline int nextToken(const char* text, int pos, int* len, uint64_t* word) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
  for (;;) {
    uint8_t cls;
    while ((cls = kLex.cls[s[pos]]) == chBlank) pos++;
    uint8_t first = s[pos];
    uint64_t w = first;
    int n = 1;
    bool hides = false;
    switch (cls) {
      case chPunct:
        break;
      case chIdent:
      case chOper:
      {
        // The run's last eight bytes collect at the top of a word, which
        // holds the whole text once shifted down when the run is that short.
        const uint8_t* q = s + pos + 1;
        uint64_t last = uint64_t{first} << 56;
        for (uint8_t c; kLex.cls[c = *q] == cls; q++) last = last >> 8 | uint64_t{c} << 56;
        n = static_cast<int>(q - (s + pos));
        w = n <= 8 ? last >> (64 - 8 * n) : 0;
        // Every line-skip word begins with "i" or "e".
        hides = cls == chIdent ? n >= 5 && n <= 7 && (first == 'i' || first == 'e') && isLineSkipWord(w)
                               : n >= 2 && first == '/' && s[pos + 1] == '/';
        break;
      }
      case chQuote:
        for (uint8_t c; (c = s[pos + n]) != first && c >= 32; n++) {
          if (n < 8) w |= uint64_t{c} << (8 * n);
        }
        if (s[pos + n] == first) {
          if (n < 8) w |= uint64_t{first} << (8 * n);
          n++;
        }
        break;
      default:
        n = 0;
    }
    *len = n;
    *word = n > 8 ? 0 : w;
    if (!hides) return pos;
    pos++;
    while (s[pos] != 0 && s[pos] != '\n') pos++;
  }
}

int tokLexStop;

constexpr int kLexAtEnd = -1;
constexpr int kLexFull = -3;

// The token at pos or after blanks and hidden lines, for a token tokLex's
// one-byte test does not take: its offset, with its code in *code and its end
// in *end. kLexAtEnd at the end of the text; kLexFull, entering nothing, when
// full is set; kLexError after its message; kLexInterrupted, when stoppable,
// once a Ctrl-C came. Out of line, so that tokLex's loop keeps its values in
// registers.
[[gnu::noinline]] static int lexLonger(const char* text, int pos, bool full, bool stoppable, TokenCode* code,
                                       int* end) {
  if (stoppable && interruptRequested) return kLexInterrupted;
  int len;
  uint64_t word;
  pos = nextToken(text, pos, &len, &word);
  tokLexStop = pos;
  if (text[pos] == 0) return kLexAtEnd;
  if (len == 0) {
    printf("syntax error : %.10s\n", text + pos);
    return kLexError;
  }
  if (full) return kLexFull;
  if (charClass(text[pos]) == chQuote && (len == 1 || text[pos + len - 1] != text[pos]) && lexOpenQuote < 0)
    lexOpenQuote = pos;
  *code = lexCode(text + pos, len, word);
  if (*code < 0) {
    puts("too many tokens");
    return kLexError;
  }
  *end = pos + len;
  return pos;
}

// tokLex's loop; inlined once with offsets and once without, so that the
// common call tests for them nowhere.
[[gnu::always_inline]] static inline int lexTokens(const char* text, TokenCode* codes, int capacity,
                                                   int32_t* offsets, bool stoppable) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
  const uint8_t* p = s;
  TokenCode* out = codes;
  TokenCode* outEnd = codes + capacity;
  for (;;) {
    while (kLex.cls[*p] == chBlank) p++;
    // Most tokens are one byte seen before: a bracket or separator, or a name
    // or an operator that the next byte does not continue. tokOneChar holds
    // only such bytes.
    uint8_t c = *p;
    int32_t one = tokOneChar[c];
    if (one > 0 && kLex.cls[p[1]] != kLex.run[c]) {
      if (out == outEnd) {
        tokLexStop = static_cast<int>(p - s);
        return -1;
      }
      if (offsets) offsets[out - codes] = static_cast<int32_t>(p - s);
      *out++ = one - 1;
      p++;
      continue;
    }
    TokenCode code;
    int end;
    int at = lexLonger(text, static_cast<int>(p - s), out == outEnd, stoppable, &code, &end);
    if (at < 0) {
      if (at == kLexAtEnd) return static_cast<int>(out - codes);
      return at == kLexFull ? -1 : at;
    }
    if (offsets) offsets[out - codes] = at;
    *out++ = code;
    p = s + end;
  }
}

static uint32_t lexCachesOf;  // the tokIndexSync count the caches were filled under

int tokLex(const char* text, TokenCode* codes, int capacity, int32_t* offsets, bool stoppable) {
  uint32_t builds = tokIndexSync();
  if (builds != lexCachesOf) {  // the table was cut back or rewound: the codes cached may be stale
    memset(tokOneChar, 0, sizeof tokOneChar);
    memset(tokShort, 0, sizeof tokShort);
    memset(tokLong, 0, sizeof tokLong);
    lexCachesOf = builds;
  }
  if (offsets) return lexTokens(text, codes, capacity, offsets, stoppable);
  return lexTokens(text, codes, capacity, nullptr, stoppable);
}

int tokOffset(const char* text, int index, int* len) {
  uint64_t word;
  int pos = nextToken(text, 0, len, &word);
  for (int k = 0; k < index; k++) pos = nextToken(text, pos + *len, len, &word);
  return pos;
}

bool tokTextUnclosed(const char* text) {
  int depth = 0;
  int pos = 0;
  for (;;) {
    int len;
    uint64_t tokWord;
    pos = nextToken(text, pos, &len, &tokWord);
    if (text[pos] == 0) return depth > 0;
    if (len == 0) return false;  // the lexer reports the character at once
    if (len == 1 && text[pos] == '{') depth++;
    if (len == 1 && text[pos] == '}') depth--;
    pos += len;
  }
}

// Calls that have no effect beyond their value: a text may show one.
static bool isPureCall(std::string_view name) {
  if (name == "mul64shr") return true;
  const BuiltinRow* b = aBuiltinNamed(name.data(), static_cast<int>(name.size()));
  return b && (b->kind == builtinPure || b->kind == builtinReads);
}

// The compiler's own names: temporaries, built-in entries, labels.
static bool isCompilerName(std::string_view name) {
  if (name.size() < 2 || name[0] != '_') return false;
  if (name.rfind("_sub_", 0) == 0) return true;
  if (name[1] != 't' && name[1] != 'l') return false;
  for (size_t i = 2; i < name.size(); i++)
    if (name[i] < '0' || name[i] > '9') return false;
  return name.size() > 2;
}

bool tokTextIsValue(const char* text, int* end) {
  static constexpr std::string_view kOperators[] = {"*", "/", "%", "+", "-", ">>", "<", ">=", "<=", ">", "==", "!=", "&"};
  int depth = 0;
  int pos = 0;
  int tokens = 0;
  bool closed = false;  // a ";" came: only blanks and comments may follow
  for (;; tokens++) {
    int len;
    uint64_t tokWord;
    pos = nextToken(text, pos, &len, &tokWord);
    if (text[pos] == 0) return tokens > (closed ? 1 : 0) && depth == 0;
    if (len == 0 || closed) return false;
    std::string_view t(text + pos, static_cast<size_t>(len));
    uint8_t cls = charClass(t[0]);
    if (t == ";") {
      closed = true;
    } else if (t == "(" || t == "[") {
      depth++;
    } else if (t == ")" || t == "]") {
      if (--depth < 0) return false;
    } else if (t == ",") {
      if (depth == 0) return false;
    } else if (cls == chIdent) {
      bool number = t[0] >= '0' && t[0] <= '9';
      std::string word(t);  // phraseHasWord takes a NUL-terminated word
      if (!number && (isCompilerName(t) || (phraseHasWord(word.c_str(), len) && !isPureCall(t)))) return false;
    } else if (cls != chOper || std::find(std::begin(kOperators), std::end(kOperators), t) == std::end(kOperators)) {
      return false;  // a brace, a string, or an operator with an effect ("=", "++") or none at all
    }
    pos += len;
    if (!closed) *end = pos;
  }
}
