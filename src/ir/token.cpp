// Token table: every word is interned once and handled by its code. The
// lexer (front/lex.cpp) finds its tokens here.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/base.h"
#include "ir/ir.h"
#include "mem/mem.h"
#include "platform/platform.h"
#include "runtime/runtime.h"

int tokCount;
const char** tokText;
int32_t* tokLen;
int64_t* tokValue;

// The character pool: texts one after another in blocks, so a token's text
// keeps its address for as long as the token stays. A long text gets a block
// of its own rather than wasting the rest of one. The first word of a block
// links to the block before it, so that tokRewind can give back the blocks
// of the texts it takes out.
constexpr int kPoolBlockSize = 65536;
constexpr int kPoolLink = sizeof(char*);
static char* poolBlock;
static int poolFree;

// The value a 32-bit strtol gives: the number clamped to the int32 range.
std::vector<TokenCode> tokClamped;

static int64_t longValue(const char* text) {
  char c = text[0];
  if (tokIsNameStart(c) || c == '"' || c == '\'') return 0;  // no digits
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
  uint64_t word;      // tokTextWord of the text: a short text is found by it alone
  uint32_t hash;      // tokTextHash of the text
  int32_t codePlus1;  // 0: an empty slot
};
static TokIndexEntry* tokIndex;
static int64_t tokIndexSlots;  // a power of two
static int64_t tokIndexEntries;
static int tokIndexed;
static int32_t* lblCodes;  // code + 1 of "_l<k>" at k (0: none); reserved for kTokMax numbers
static int lblCodesEnd;    // numbers below it may be set
static uint32_t tokIndexBuilds;  // times tokIndexRebuild made the index anew
static uint32_t tokRewinds;      // times tokRewind took codes out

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
               tokSameText(tokText[e.codePlus1 - 1], text, len)) {
      return slot;
    }
    slot = (slot + 1) & mask;
  }
}

// The number k of a text "_l<k>" as lblAlloc writes it (decimal, no leading
// zero), when below kTokMax; else -1.
static constexpr int labelNumber(const char* text, int len) {
  if (len < 3 || len > 9 || text[0] != '_' || text[1] != 'l' || (text[2] == '0' && len > 3)) return -1;
  int k = 0;
  for (int i = 2; i < len; i++) {
    if (text[i] < '0' || text[i] > '9') return -1;
    k = 10 * k + (text[i] - '0');
  }
  return k < kTokMax ? k : -1;
}

// The bootstrap vocabulary as the table holds it, made at build time: its
// words one after another, each ended by a NUL, their values, and the index
// that entering them in code order gives. A start copies them in, lexing
// nothing. The words are single-spaced; a test checks that the lexer reads
// the same words, codes and values.
struct BootstrapTable {
  char text[sizeof kBootstrapVocabulary];
  int32_t start[kTokBootstrapCount];
  int32_t len[kTokBootstrapCount];
  int64_t value[kTokBootstrapCount];
};
static constexpr BootstrapTable kBootstrap = [] {
  BootstrapTable t{};
  int code = 0;
  int from = 0;
  for (int i = 0;; i++) {
    char c = kBootstrapVocabulary[i];
    t.text[i] = c == ' ' ? '\0' : c;
    if (c != ' ' && c != 0) continue;
    if (i == from || code == kTokBootstrapCount) throw "bootstrap vocabulary: not one word per code";
    t.start[code] = from;
    t.len[code] = i - from;
    for (int k = from; k < i && kBootstrapVocabulary[from] >= '0' && kBootstrapVocabulary[from] <= '9'; k++) {
      if (kBootstrapVocabulary[k] < '0' || kBootstrapVocabulary[k] > '9') throw "bootstrap vocabulary: a number not in decimal";
      t.value[code] = 10 * t.value[code] + (kBootstrapVocabulary[k] - '0');
    }
    code++;
    from = i + 1;
    if (c == 0) break;
  }
  if (code != kTokBootstrapCount) throw "bootstrap vocabulary: not one word per code";
  return t;
}();

// The index starts with room for the vocabulary and a short text's words.
constexpr int64_t kTokIndexFirstSlots = [] {
  int64_t slots = 256;
  while (slots < 2 * (kTokBootstrapCount + 16)) slots *= 2;
  return slots;
}();

static constexpr std::array<TokIndexEntry, kTokIndexFirstSlots> kBootstrapIndex = [] {
  std::array<TokIndexEntry, kTokIndexFirstSlots> index{};
  for (int code = 0; code < kTokBootstrapCount; code++) {
    const char* text = kBootstrap.text + kBootstrap.start[code];
    int len = kBootstrap.len[code];
    if (labelNumber(text, len) >= 0) throw "bootstrap vocabulary: a label's text";
    uint64_t word = tokTextWord(text, len);
    uint32_t h = tokTextHash(text, len, word);
    int64_t slot = h & (kTokIndexFirstSlots - 1);
    while (index[slot].codePlus1 != 0) slot = (slot + 1) & (kTokIndexFirstSlots - 1);
    index[slot] = TokIndexEntry{word, h, code + 1};
  }
  return index;
}();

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

// Makes the index and lblCodes again from the token table; tokIndexSync tells
// the lexer, whose tables by code then start afresh.
static void tokIndexRebuild() {
  int64_t slots = tokIndexSlots > 0 ? tokIndexSlots : kTokIndexFirstSlots;
  while (slots < 2 * (static_cast<int64_t>(tokCount) + 1)) slots *= 2;
  aFree(tokIndex, tokIndexSlots * static_cast<int64_t>(sizeof(TokIndexEntry)));
  indexAlloc(slots);
  tokIndexEntries = 0;
  memset(lblCodes, 0, static_cast<size_t>(lblCodesEnd) * sizeof(int32_t));
  lblCodesEnd = 0;
  for (int code = 0; code < tokCount; code++) {
    int k = labelNumber(tokText[code], tokLen[code]);
    if (k >= 0) {
      if (lblCodes[k] == 0) lblCodes[k] = code + 1;
      if (k >= lblCodesEnd) lblCodesEnd = k + 1;
      continue;
    }
    uint64_t word = tokTextWord(tokText[code], tokLen[code]);
    uint32_t h = tokTextHash(tokText[code], tokLen[code], word);
    int64_t slot = tokIndexSlot(tokText[code], tokLen[code], word, h);
    if (tokIndex[slot].codePlus1 == 0) {
      tokIndex[slot] = TokIndexEntry{word, h, code + 1};
      tokIndexEntries++;
    }
  }
  tokIndexed = tokCount;
  tokIndexBuilds++;
}

static void tokReserve() {
  tokText = reinterpret_cast<const char**>(platTableAlloc(kTokMax * static_cast<int64_t>(sizeof(const char*))));
  tokLen = reinterpret_cast<int32_t*>(platTableAlloc(kTokMax * static_cast<int64_t>(sizeof(int32_t))));
  tokValue = reinterpret_cast<int64_t*>(platRunTableAlloc(kTokMax * static_cast<int64_t>(sizeof(int64_t))));
  lblCodes = reinterpret_cast<int32_t*>(platTableAlloc(kTokMax * static_cast<int64_t>(sizeof(int32_t))));
  if (!tokText || !tokLen || !tokValue || !lblCodes) aFatalError("tokIntern: cannot reserve the %d-entry token table", kTokMax);
}

void tokBootstrap() {
  if (tokCount != 0) return;
  if (!tokText) tokReserve();
  for (TokenCode code = 0; code < kTokBootstrapCount; code++) {
    tokText[code] = kBootstrap.text + kBootstrap.start[code];
    tokLen[code] = kBootstrap.len[code];
    tokValue[code] = kBootstrap.value[code];
  }
  tokCount = kTokBootstrapCount;
  if (tokIndex) {  // a table cut back to nothing: its index is made again
    tokIndexRebuild();
    return;
  }
  tokIndex = static_cast<TokIndexEntry*>(aMalloc(kTokIndexFirstSlots * static_cast<int64_t>(sizeof(TokIndexEntry))));
  memcpy(tokIndex, kBootstrapIndex.data(), sizeof kBootstrapIndex);
  tokIndexSlots = kTokIndexFirstSlots;
  tokIndexEntries = kTokBootstrapCount;
  tokIndexed = tokCount;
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
  if (tokValue[code] == INT32_MAX && copy[0] >= '0' && copy[0] <= '9' && strtoll(copy, nullptr, 0) != INT32_MAX)
    tokClamped.push_back(code);
  if (copy[0] == '"') tokValue[code] = reinterpret_cast<int64_t>(decodeString(copy, len));
  return code;
}

TokenCode tokInternHashed(const char* text, int len, uint64_t word, uint32_t h) {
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

TokenCode tokIntern(const char* text, int len) {
  uint64_t word = tokTextWord(text, len);
  TokenCode code = tokInternHashed(text, len, word, tokTextHash(text, len, word));
  if (code < 0) {
    puts("too many tokens");
    aExit(1);
  }
  return code;
}

uint32_t tokIndexSync() {
  if (tokText && tokIndexed != tokCount) tokIndexRebuild();
  return tokIndexBuilds + tokRewinds;
}

TokMark tokMark() {
  return TokMark{tokCount, poolBlock, poolFree, tokIndexSlots, tokIndexBuilds, aProgConstMark()};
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
  uint64_t word = tokTextWord(text, len);
  int64_t slot = tokIndexSlot(text, len, word, tokTextHash(text, len, word));
  if (tokIndex[slot].codePlus1 != code + 1) return;
  tokIndex[slot] = TokIndexEntry{};
  tokIndexEntries--;
}

void tokRewind(const TokMark& mark, int keep) {
  if (keep < mark.count) keep = mark.count;
  if (keep >= tokCount) return;
  // An index made anew since the mark has its slots in another order: it is made again from the table.
  bool indexAsMarked = tokIndexSlots == mark.indexSlots && tokIndexBuilds == mark.indexRebuilds && tokIndexed == tokCount;
  bool whole = keep == mark.count;  // the pool and the constants go back too only when every text after the mark does
  for (TokenCode code = tokCount - 1; code >= keep; code--) {
    if (indexAsMarked) tokUnindex(code);
    if (whole && poolOwnBlock(tokLen[code])) aFree(const_cast<char*>(tokText[code]), tokLen[code] + 1);
  }
  tokCount = keep;
  tokIndexed = indexAsMarked ? keep : -1;
  tokRewinds++;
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

int tokIsConst(TokenCode c) {
  const char* s = tokText[c];
  if (s[0] >= '0' && s[0] <= '9') return 1;
  if (s[0] == '-' && s[1] >= '0' && s[1] <= '9') return 1;
  return s[0] == '"';
}

bool tokIsName(TokenCode c) { return tokIsNameStart(tokText[c][0]); }

TokenCode lblAlloc(Unit* unit) {
  int k = unit->lblCount++;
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
