// Phrase matcher: statement and expression templates with wildcards, tokenized
// once per id and compared with the codes of the current text.
#include <cctype>
#include <cstring>

#include "base/base.h"
#include "front/phrases.h"
#include "mem/mem.h"

TokenCode* srcCodes;
static ByteBuf srcBuf;  // holds srcCodes; it only ever grows
// Per position of srcCodes: for an opening bracket, where the bracket that
// closes it stands, -1 when none does before a ";"; other places unused.
static int32_t* groupEnd;
static ByteBuf groupBuf;
int wcBegin[9];
int wcEnd[9];
int matchEnd;

// Slot per phrase id: codes in 0..30, their count in 31 (0: not tokenized yet).
static int32_t phraseCache[kPhraseSlots][kPhraseMaxTokens + 1];
int32_t phraseHead[kPhraseSlots];
int8_t phraseHeadAt[kPhraseSlots];
int32_t phraseNext[kPhraseSlots];
int8_t phraseNextAt[kPhraseSlots];
// The farthest place the second check reads: a statement or an expression
// starts at most at the ";" after the text, and the guards after it are more.
constexpr int kPhraseNextAtMax = 4;

void srcReserve(int64_t n) {
  int64_t bytes = n * static_cast<int64_t>(sizeof(TokenCode));
  if (srcBuf.data && srcBuf.cap >= bytes) return;
  ByteBuf_release(&srcBuf);
  ByteBuf_init(&srcBuf, bytes);
  srcCodes = reinterpret_cast<TokenCode*>(srcBuf.data);
}

void srcGroupsMake(int end) {
  int64_t bytes = static_cast<int64_t>(end) * static_cast<int64_t>(sizeof(int32_t));
  if (!groupBuf.data || groupBuf.cap < bytes) {
    ByteBuf_release(&groupBuf);
    ByteBuf_init(&groupBuf, bytes);
  }
  groupEnd = reinterpret_cast<int32_t*>(groupBuf.data);
  // While a bracket is open, its entry links to the one opened before it.
  int top = -1;
  for (int j = 0; j < end; j++) {
    TokenCode c = srcCodes[j];
    if (c == kTokLParen || c == kTokLBracket) {
      groupEnd[j] = top;
      top = j;
    } else if ((c == kTokRParen || c == kTokRBracket) && top >= 0) {
      int open = top;
      top = groupEnd[open];
      groupEnd[open] = j;
    } else if (c == kTokSemi) {
      while (top >= 0) {
        int open = top;
        top = groupEnd[open];
        groupEnd[open] = -1;
      }
    }
  }
  while (top >= 0) {
    int open = top;
    top = groupEnd[open];
    groupEnd[open] = -1;
  }
}

int phraseExprEnd(int p, int* depth) {
  int d = 0;
  // Bit c set for the codes the scan looks at: separators and brackets.
  constexpr uint64_t kScanned = uint64_t{1} << kTokSemi | uint64_t{1} << kTokComma | uint64_t{1} << kTokLParen |
                                uint64_t{1} << kTokRParen | uint64_t{1} << kTokLBracket | uint64_t{1} << kTokRBracket;
  for (int j = p;; j++) {
    TokenCode c = srcCodes[j];
    if (static_cast<uint32_t>(c) >= 64 || !(kScanned >> c & 1)) continue;
    if (c == kTokSemi || (c == kTokComma && d == 0)) {
      *depth = d;
      return j;
    }
    if (c == kTokLParen || c == kTokLBracket) {
      // A group closed before any ";" holds no end for the scan.
      if (groupEnd[j] >= 0) {
        j = groupEnd[j];
        continue;
      }
      d++;
    }
    if (c == kTokRParen || c == kTokRBracket) {
      if (--d < 0) {
        *depth = d;
        return j;
      }
    }
  }
}

static bool isWildcard(TokenCode c) { return c == kTokWildOne || c == kTokWildExpr || c == kTokWildOpt; }

// Tokenizes the phrase into its slot and sets its quick refusal: the first
// literal token after one-token wildcards only (which read no code), so that
// checking it reads what the full match would read first, and the next one
// when only one-token wildcards stand between.
static void phraseLoad(int id, const char* phrase) {
  int32_t* slot = phraseCache[id];
  int n = tokLex(phrase, slot, kPhraseMaxTokens);
  if (n == kLexError) aExit(1);  // the token table is full: "too many tokens" is printed
  if (n < 0) aInternalError("phraseMatch: internal error #0 : phrase %d has more than %d tokens", id, kPhraseMaxTokens);
  slot[kPhraseMaxTokens] = n;
  if (n == 0) return;
  int i = 0;
  while (i + 1 < n && slot[i] == kTokWildOne) i += 2;
  phraseHead[id] = i < n && !isWildcard(slot[i]) ? slot[i] + 1 : -1;
  phraseHeadAt[id] = static_cast<int8_t>(i / 2);
  if (phraseHead[id] < 0) return;
  int at = i / 2 + 1;
  int j = i + 1;
  while (j + 1 < n && slot[j] == kTokWildOne) {
    j += 2;
    at++;
  }
  if (j < n && !isWildcard(slot[j]) && at <= kPhraseNextAtMax) {
    phraseNext[id] = slot[j] + 1;
    phraseNextAt[id] = static_cast<int8_t>(at);
  }
}

int phraseMatchSlot(int id, const char* phrase, int pos) {
  int32_t* slot = phraseCache[id];
  if (phraseHead[id] == 0) phraseLoad(id, phrase);
  int count = slot[kPhraseMaxTokens];
  int p = pos;
  for (int i = 0; i < count; i++) {
    TokenCode c = slot[i];
    if (isWildcard(c)) {
      int w = slot[++i] - kTokNum0;
      wcBegin[w] = p;
      if (c == kTokWildOne) {
        p++;
        continue;
      }
      int depth;
      int j = phraseExprEnd(p, &depth);
      wcEnd[w] = j;
      if (depth > 0 || (c == kTokWildExpr && j == p)) return 0;
      p = j;
    } else {
      if (srcCodes[p] != c) return 0;
      p++;
    }
  }
  matchEnd = p;
  return 1;
}

bool phraseHasWord(const char* word, int len) {
  for (const char* text : kPhraseText) {
    if (!text) continue;
    for (const char* p = text; (p = strstr(p, word)) != nullptr; p += len) {
      bool startsWord = p == text || !(isalnum(static_cast<unsigned char>(p[-1])) || p[-1] == '_');
      bool endsWord = !(isalnum(static_cast<unsigned char>(p[len])) || p[len] == '_');
      if (startsWord && endsWord) return true;
    }
  }
  return false;
}

void phraseForget(TokenCode code) {
  for (int id = 0; id < kPhraseSlots; id++) {
    int32_t* slot = phraseCache[id];
    bool stale = false;
    for (int i = 0; i < slot[kPhraseMaxTokens]; i++) stale = stale || slot[i] >= code;
    if (!stale) continue;
    slot[kPhraseMaxTokens] = 0;
    phraseHead[id] = 0;
    phraseNext[id] = 0;
    stmtRowsForget();
    exprHeadsForget();
  }
}

void frontRewind(const TokMark& mark, int keep) {
  tokRewind(mark, keep);
  phraseForget(tokCount);
}
