// Phrase matcher: statement and expression templates with wildcards, tokenized
// once per id and compared with the codes of the current text.
#include <cctype>
#include <cstring>

#include "base/base.h"
#include "front/phrases.h"
#include "mem/mem.h"

TokenCode* srcCodes;
static ByteBuf srcBuf;  // holds srcCodes; it only ever grows
int wcBegin[9];
int wcEnd[9];
int matchEnd;

// Slot per phrase id: codes in 0..30, their count in 31 (0: not tokenized yet).
static int32_t phraseCache[kPhraseSlots][kPhraseMaxTokens + 1];
// Per phrase id: its first code + 1 when that is a literal token, -1 when it is
// a wildcard, 0 while the slot is empty. Most tries fail on the first token;
// this small table decides them without loading the slot.
static int32_t phraseHead[kPhraseSlots];

void srcReserve(int64_t n) {
  int64_t bytes = n * static_cast<int64_t>(sizeof(TokenCode));
  if (srcBuf.data && srcBuf.cap >= bytes) return;
  ByteBuf_release(&srcBuf);
  ByteBuf_init(&srcBuf, bytes);
  srcCodes = reinterpret_cast<TokenCode*>(srcBuf.data);
}

// End (exclusive) of an expression wildcard starting at p: the first ";", a ","
// outside brackets, or an unmatched closer. *depth is the bracket depth there.
static int scanExpr(int p, int* depth) {
  int d = 0;
  for (int j = p;; j++) {
    TokenCode c = srcCodes[j];
    if (c == kTokSemi || (c == kTokComma && d == 0)) {
      *depth = d;
      return j;
    }
    if (c == kTokLParen || c == kTokLBracket) d++;
    if (c == kTokRParen || c == kTokRBracket) {
      if (--d < 0) {
        *depth = d;
        return j;
      }
    }
  }
}

// The whole match, once the first token has not ruled the phrase out. Kept
// out of line so that the quick refusal in phraseMatch stays a few instructions.
__attribute__((noinline)) static int matchSlot(int id, const char* phrase, int pos) {
  int32_t* slot = phraseCache[id];
  if (phraseHead[id] == 0) {
    int n = tokLex(phrase, slot, kPhraseMaxTokens);
    if (n == kLexError) aExit(1);  // the token table is full: "too many tokens" is printed
    if (n < 0) aInternalError("phraseMatch: internal error #0 : phrase %d has more than %d tokens", id, kPhraseMaxTokens);
    slot[kPhraseMaxTokens] = n;
    bool wild = slot[0] == kTokWildOne || slot[0] == kTokWildExpr || slot[0] == kTokWildOpt;
    if (n > 0) phraseHead[id] = wild ? -1 : slot[0] + 1;
  }
  int count = slot[kPhraseMaxTokens];
  int p = pos;
  for (int i = 0; i < count; i++) {
    TokenCode c = slot[i];
    if (c == kTokWildOne || c == kTokWildExpr || c == kTokWildOpt) {
      int w = slot[++i] - kTokNum0;
      wcBegin[w] = p;
      if (c == kTokWildOne) {
        p++;
        continue;
      }
      int depth;
      int j = scanExpr(p, &depth);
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

int phraseMatch(int id, const char* phrase, int pos) {
  int32_t head = phraseHead[id];
  if (head > 0 && srcCodes[pos] != head - 1) return 0;
  return matchSlot(id, phrase, pos);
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
