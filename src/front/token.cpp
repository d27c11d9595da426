// Token table and lexer: every word is interned once and handled by its code.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/base.h"
#include "front/front.h"
#include "mem/mem.h"
#include "platform/platform.h"
#include "runtime/runtime.h"

int tokCount;
const char** tokText;
int32_t* tokLen;
int64_t* tokValue;
int lblCount;

// The character pool: texts one after another in blocks, so a token's text
// keeps its address for as long as the token stays. A long text gets a block
// of its own rather than wasting the rest of one. The first word of a block
// links to the block before it, so that tokRewind can give back the blocks
// of the texts it takes out.
constexpr int kPoolBlockSize = 65536;
constexpr int kPoolLink = sizeof(char*);
static char* poolBlock;
static int poolFree;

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

// True for a character an identifier may begin with: a letter or "_".
static bool isNameStart(char c) { return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The value a 32-bit strtol gives: the number clamped to the int32 range.
static int64_t longValue(const char* text) {
  char c = text[0];
  if (isNameStart(c) || c == '"' || c == '\'') return 0;  // no digits
  long long v = strtoll(text, nullptr, 0);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return v;
}

// The decoded copy of a string literal: the quotes dropped, "\n" a line feed,
// a backslash before any other character keeps that character. The copy is
// program memory, where the built-ins accept strings.
static char* decodeString(const char* text, int len) {
  char* out = static_cast<char*>(aProgConstAlloc(len > 1 ? len - 1 : 1));
  int n = 0;
  for (int i = 1; i < len - 1; i++) {
    if (text[i] == '\\' && i + 1 < len - 1) {
      i++;
      out[n++] = text[i] == 'n' ? '\n' : text[i];
    } else {
      out[n++] = text[i];
    }
  }
  out[n] = 0;
  return out;
}

// A text of up to eight bytes as one word, its first byte in the low byte; 0
// for a longer one. No text holds a NUL, so the word of a short text is the text.
static constexpr uint64_t textWord(const char* text, int len) {
  if (len > 8) return 0;
  uint64_t word = 0;
  for (int i = 0; i < len; i++) word |= uint64_t{static_cast<uint8_t>(text[i])} << (8 * i);
  return word;
}

// Words that hide the rest of their line, like a "//" comment, by textWord.
static constexpr uint64_t kLineSkipWords[] = {textWord("include", 7), textWord("ifdef", 5),
                                               textWord("ifndef", 6), textWord("endif", 5)};

// The hash of a text whose word is `word`: a mix of the word for a short text.
static uint32_t textHash(const char* text, int len, uint64_t word) {
  if (word != 0) {
    word ^= word >> 32;
    word *= 0xD6E8FEB86659FD93u;
    return static_cast<uint32_t>(word ^ (word >> 32));
  }
  uint32_t h = 2166136261u;
  for (int i = 0; i < len; i++) h = (h ^ static_cast<uint8_t>(text[i])) * 16777619u;
  return h;
}

static bool sameText(const char* a, const char* b, int len) {
  for (int i = 0; i < len; i++) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Hash index beside the table, by linear probing: a slot carries the text's
// hash beside its code, so a probe reads a text only when the hashes agree,
// and the index grows without reading any. The compiler's labels "_l0",
// "_l1", ... are not in it but in lblCodes by their number: a text makes one
// label after another, so finding or entering one reads the next entry. Both
// cover the codes below tokIndexed and are made again whenever tokCount has
// moved without tokIntern (a caller that truncates the table), so they always
// answer what a search from code 0 would. The index doubles whenever it would
// become more than half full.
struct TokIndexEntry {
  uint64_t word;      // textWord of the text: a short text is found by it alone
  uint32_t hash;      // textHash of the text
  int32_t codePlus1;  // 0: an empty slot
};
constexpr int64_t kTokIndexFirstSlots = 2048;
static TokIndexEntry* tokIndex;
static int64_t tokIndexSlots;  // a power of two
static int64_t tokIndexEntries;
static int tokIndexed;
static int64_t tokIndexRebuilds;  // how often the index was made anew from the table
static int32_t* lblCodes;  // code + 1 of "_l<k>" at k (0: none); reserved for kTokMax numbers
static int lblCodesEnd;    // numbers below it may be set

// Codes the lexer looked up since the index was last made, which answer most
// tokens from a few cache lines (a name is mostly used again soon): code + 1
// of each one-character text (0: not looked up); the last short text seen
// under each hash's low bits, by its word; the last longer one likewise, by
// its hash, verified against the table. They stay right while the table only
// grows; tokIndexRebuild empties them.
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

// The slot of the first code whose text is the len bytes at text (word and
// hash h), or the empty slot where such a code belongs. Only a longer text is
// compared with the table's copy.
static int64_t tokIndexSlot(const char* text, int len, uint64_t word, uint32_t h) {
  int64_t mask = tokIndexSlots - 1;
  int64_t slot = h & mask;
  for (;;) {
    const TokIndexEntry& e = tokIndex[slot];
    if (e.codePlus1 == 0) return slot;
    if (word != 0) {
      if (e.word == word) return slot;
    } else if (e.hash == h && e.word == 0 && tokLen[e.codePlus1 - 1] == len &&
               sameText(tokText[e.codePlus1 - 1], text, len)) {
      return slot;
    }
    slot = (slot + 1) & mask;
  }
}

// The number k of a text "_l<k>" as lblAlloc writes it (decimal, no leading
// zero), when below kTokMax; else -1.
static int labelNumber(const char* text, int len) {
  if (len < 3 || len > 9 || text[0] != '_' || text[1] != 'l' || (text[2] == '0' && len > 3)) return -1;
  int k = 0;
  for (int i = 2; i < len; i++) {
    if (text[i] < '0' || text[i] > '9') return -1;
    k = 10 * k + (text[i] - '0');
  }
  return k < kTokMax ? k : -1;
}

static void indexAlloc(int64_t slots) {
  tokIndex = static_cast<TokIndexEntry*>(aMalloc(slots * static_cast<int64_t>(sizeof(TokIndexEntry))));
  tokIndexSlots = slots;
  memset(tokIndex, 0, static_cast<size_t>(slots) * sizeof(TokIndexEntry));
}

// Doubles the index (or makes the first one); its entries, one per text, move
// without reading a text.
static void tokIndexGrow() {
  TokIndexEntry* old = tokIndex;
  int64_t oldSlots = tokIndexSlots;
  int64_t slots = oldSlots > 0 ? oldSlots : kTokIndexFirstSlots;
  while (slots < 2 * (tokIndexEntries + 1)) slots *= 2;
  indexAlloc(slots);
  int64_t mask = slots - 1;
  for (int64_t i = 0; i < oldSlots; i++) {
    if (old[i].codePlus1 == 0) continue;
    int64_t slot = old[i].hash & mask;
    while (tokIndex[slot].codePlus1 != 0) slot = (slot + 1) & mask;
    tokIndex[slot] = old[i];
  }
  aFree(old, oldSlots * static_cast<int64_t>(sizeof(TokIndexEntry)));
}

// Makes the index, lblCodes and the lexer's tables again from the token table.
static void tokIndexRebuild() {
  int64_t slots = tokIndexSlots > 0 ? tokIndexSlots : kTokIndexFirstSlots;
  while (slots < 2 * (static_cast<int64_t>(tokCount) + 1)) slots *= 2;
  aFree(tokIndex, tokIndexSlots * static_cast<int64_t>(sizeof(TokIndexEntry)));
  indexAlloc(slots);
  tokIndexEntries = 0;
  memset(lblCodes, 0, static_cast<size_t>(lblCodesEnd) * sizeof(int32_t));
  lblCodesEnd = 0;
  memset(tokOneChar, 0, sizeof tokOneChar);
  memset(tokShort, 0, sizeof tokShort);
  memset(tokLong, 0, sizeof tokLong);
  for (int code = 0; code < tokCount; code++) {
    int k = labelNumber(tokText[code], tokLen[code]);
    if (k >= 0) {
      if (lblCodes[k] == 0) lblCodes[k] = code + 1;
      if (k >= lblCodesEnd) lblCodesEnd = k + 1;
      continue;
    }
    uint64_t word = textWord(tokText[code], tokLen[code]);
    uint32_t h = textHash(tokText[code], tokLen[code], word);
    int64_t slot = tokIndexSlot(tokText[code], tokLen[code], word, h);
    if (tokIndex[slot].codePlus1 == 0) {
      tokIndex[slot] = TokIndexEntry{word, h, code + 1};
      tokIndexEntries++;
    }
  }
  tokIndexed = tokCount;
  tokIndexRebuilds++;
}

static void tokReserve() {
  tokText = reinterpret_cast<const char**>(platTableAlloc(kTokMax * static_cast<int64_t>(sizeof(const char*))));
  tokLen = reinterpret_cast<int32_t*>(platTableAlloc(kTokMax * static_cast<int64_t>(sizeof(int32_t))));
  tokValue = reinterpret_cast<int64_t*>(platRunTableAlloc(kTokMax * static_cast<int64_t>(sizeof(int64_t))));
  lblCodes = reinterpret_cast<int32_t*>(platTableAlloc(kTokMax * static_cast<int64_t>(sizeof(int32_t))));
  if (!tokText || !tokLen || !tokValue || !lblCodes) aFatalError("tokIntern: cannot reserve the %d-entry token table", kTokMax);
}

// True for a text too long to share a block of the pool.
static bool poolOwnBlock(int len) { return len + 1 > kPoolBlockSize / 4; }

static char* poolCopy(const char* text, int len) {
  int need = len + 1;
  char* copy;
  if (poolOwnBlock(len)) {
    copy = static_cast<char*>(aMalloc(need));
  } else {
    if (need > poolFree) {
      char* block = static_cast<char*>(aMalloc(kPoolBlockSize));
      memcpy(block, &poolBlock, kPoolLink);
      poolBlock = block;
      poolFree = kPoolBlockSize - kPoolLink;
    }
    copy = poolBlock + (kPoolBlockSize - poolFree);
    poolFree -= need;
  }
  memcpy(copy, text, static_cast<size_t>(len));
  copy[len] = 0;
  return copy;
}

// Enters the text as the next code (the table has room for it) with its
// value; its index or lblCodes entry is the caller's to make.
static TokenCode tokAppend(const char* text, int len) {
  char* copy = poolCopy(text, len);
  TokenCode code = tokCount++;
  tokIndexed = tokCount;
  tokText[code] = copy;
  tokLen[code] = len;
  tokValue[code] = longValue(copy);
  if (copy[0] == '"') tokValue[code] = reinterpret_cast<int64_t>(decodeString(copy, len));
  return code;
}

// tokIntern without the exit, given the text's word and hash: -1 when the table is full.
static TokenCode tokInternOrFull(const char* text, int len, uint64_t word, uint32_t h) {
  if (!tokText) tokReserve();
  if (tokIndexed != tokCount) tokIndexRebuild();
  if (2 * (tokIndexEntries + 1) > tokIndexSlots) tokIndexGrow();
  int k = labelNumber(text, len);
  int64_t slot = -1;
  if (k >= 0) {
    if (lblCodes[k] != 0) return lblCodes[k] - 1;
  } else {
    slot = tokIndexSlot(text, len, word, h);
    if (tokIndex[slot].codePlus1 != 0) return tokIndex[slot].codePlus1 - 1;
  }
  if (tokCount >= kTokMax) return -1;
  TokenCode code = tokAppend(text, len);
  if (k >= 0) {
    lblCodes[k] = code + 1;
    if (k >= lblCodesEnd) lblCodesEnd = k + 1;
  } else {
    tokIndex[slot] = TokIndexEntry{word, h, code + 1};
    tokIndexEntries++;
  }
  return code;
}

TokMark tokMark() {
  return TokMark{tokCount, poolBlock, poolFree, tokIndexSlots, tokIndexRebuilds, aProgConstMark()};
}

// Takes code, the last code of the table, out of the index or of lblCodes.
// Entries leave in the reverse order of their coming, so that each slot of
// the index is emptied as its probe found it.
static void tokUnindex(TokenCode code) {
  const char* text = tokText[code];
  int len = tokLen[code];
  int k = labelNumber(text, len);
  if (k >= 0 && lblCodes[k] == code + 1) {
    lblCodes[k] = 0;
    return;
  }
  uint64_t word = textWord(text, len);
  int64_t slot = tokIndexSlot(text, len, word, textHash(text, len, word));
  if (tokIndex[slot].codePlus1 != code + 1) return;
  tokIndex[slot] = TokIndexEntry{};
  tokIndexEntries--;
}

void tokRewind(const TokMark& mark, int keep) {
  if (keep < mark.count) keep = mark.count;
  if (keep >= tokCount) return;
  // An index made anew since the mark has its slots in another order: it is made again from the table.
  bool indexAsMarked = tokIndexSlots == mark.indexSlots && tokIndexRebuilds == mark.indexRebuilds && tokIndexed == tokCount;
  bool whole = keep == mark.count;  // the pool and the constants go back too only when every text after the mark does
  for (TokenCode code = tokCount - 1; code >= keep; code--) {
    if (indexAsMarked) tokUnindex(code);
    if (whole && poolOwnBlock(tokLen[code])) aFree(const_cast<char*>(tokText[code]), tokLen[code] + 1);
  }
  tokCount = keep;
  tokIndexed = indexAsMarked ? keep : -1;
  memset(tokOneChar, 0, sizeof tokOneChar);
  memset(tokShort, 0, sizeof tokShort);
  memset(tokLong, 0, sizeof tokLong);
  phraseForget(keep);
  if (!whole) return;
  while (poolBlock != mark.poolBlock) {
    char* before;
    memcpy(&before, poolBlock, kPoolLink);
    aFree(poolBlock, kPoolBlockSize);
    poolBlock = before;
  }
  poolFree = mark.poolFree;
  aProgConstRewind(mark.constants);
}

TokenCode tokIntern(const char* text, int len) {
  uint64_t word = textWord(text, len);
  TokenCode code = tokInternOrFull(text, len, word, textHash(text, len, word));
  if (code < 0) {
    puts("too many tokens");
    aExit(1);
  }
  return code;
}

// The code of a token the lexer found (its word as textWord gives it),
// entering its text when new; -1 when the table is full.
static TokenCode lexCode(const char* s, int len, uint64_t word) {
  if (len == 1) {
    uint8_t c = static_cast<uint8_t>(s[0]);
    if (tokOneChar[c] > 0) return tokOneChar[c] - 1;
    TokenCode code = tokInternOrFull(s, 1, c, textHash(s, 1, c));
    // A lone quote is no run of its class, so tokLex's one-byte test would not hold for it.
    if (code >= 0 && charClass(s[0]) != chQuote) tokOneChar[c] = code + 1;
    return code;
  }
  uint32_t h = textHash(s, len, word);
  if (word != 0) {
    TokShortEntry* e = &tokShort[h & (kTokShortSlots - 1)];
    if (e->word == word) return e->code;
    TokenCode code = tokInternOrFull(s, len, word, h);
    if (code >= 0) *e = TokShortEntry{word, code};
    return code;
  }
  TokLongEntry* e = &tokLong[h & (kTokLongSlots - 1)];
  if (e->hash == h && e->codePlus1 != 0) {
    TokenCode code = e->codePlus1 - 1;
    if (tokLen[code] == len && sameText(tokText[code], s, len)) return code;
  }
  TokenCode code = tokInternOrFull(s, len, word, h);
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
// its textWord, gathered while scanning. A name or an operator is a run of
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

int tokLex(const char* text, TokenCode* codes, int capacity, int32_t* offsets, bool stoppable) {
  if (tokText && tokIndexed != tokCount) tokIndexRebuild();  // the table was cut back: the lexer's codes may be stale
  if (offsets) return lexTokens(text, codes, capacity, offsets, stoppable);
  return lexTokens(text, codes, capacity, nullptr, stoppable);
}

int tokOffset(const char* text, int index, int* len) {
  uint64_t word;
  int pos = nextToken(text, 0, len, &word);
  for (int k = 0; k < index; k++) pos = nextToken(text, pos + *len, len, &word);
  return pos;
}

void tokBootstrap() {
  TokenCode codes[kTokBootstrapCount];
  int n = tokLex(kBootstrapVocabulary, codes, kTokBootstrapCount);
  if (n != kTokBootstrapCount) aInternalError("tokBootstrap: internal error #0 : %d words", n);
  for (TokenCode i = 0; i < kTokBootstrapCount; i++)
    if (codes[i] != i) aInternalError("tokBootstrap: internal error #1 : word %d has code %d", i, codes[i]);
}

int tokIsConst(TokenCode c) {
  const char* s = tokText[c];
  if (s[0] >= '0' && s[0] <= '9') return 1;
  if (s[0] == '-' && s[1] >= '0' && s[1] <= '9') return 1;
  return s[0] == '"';
}

bool tokIsName(TokenCode c) { return isNameStart(tokText[c][0]); }

TokenCode lblAlloc() {
  int k = lblCount++;
  if (tokIndexed == tokCount && k < lblCodesEnd && lblCodes[k] != 0) return lblCodes[k] - 1;
  char name[16];
  char* end = name + sizeof name;
  char* first = end;
  unsigned v = static_cast<unsigned>(k);
  do {
    *--first = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  *--first = 'l';
  *--first = '_';
  int len = static_cast<int>(end - first);
  if (k >= kTokMax) return tokIntern(first, len);
  // A label's text is found by its number alone: no word, no hash, no index entry.
  if (!tokText) tokReserve();
  if (tokIndexed != tokCount) tokIndexRebuild();
  if (lblCodes[k] != 0) return lblCodes[k] - 1;
  if (tokCount >= kTokMax) {
    puts("too many tokens");
    aExit(1);
  }
  TokenCode code = tokAppend(first, len);
  lblCodes[k] = code + 1;
  if (k >= lblCodesEnd) lblCodesEnd = k + 1;
  return code;
}

TokenCode tokTableConst(int64_t value, int tag) {
  char name[48];
  uint64_t bits = static_cast<uint64_t>(value);
  int len = snprintf(name, sizeof name, "0x%08x%08x+0*%d", static_cast<unsigned>(bits >> 32),
                     static_cast<unsigned>(bits & 0xFFFFFFFFu), tag);
  TokenCode code = tokIntern(name, len);
  tokValue[code] = value;
  return code;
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

// Built-ins whose call has no effect beyond its value: a text may show it.
static bool isPureCall(std::string_view name) {
  for (std::string_view pure : {"aRgb8", "ff16sin", "ff16cos", "mul64shr", "aGetPix"})
    if (name == pure) return true;
  return false;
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
