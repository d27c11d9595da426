// What a console session holds besides the token table: the variables its
// texts used, and the texts that ran without error, which :list shows, :save
// writes and a saved file replays. :reset forgets all of it but the settings.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/run.h"
#include "front/front.h"
#include "ir/ir.h"
#include "runtime/runtime.h"

constexpr int kVarsShownElements = 10;
// A saved session: its first line, and the line before each of its texts.
constexpr const char kSessionHeader[] = "// snapc session";
constexpr const char kSessionTextLine[] = "//:text";

bool sessionActive;

static std::vector<std::string> sessionTexts;
static int64_t sessionArenaMark;

// Per token code: 0 not looked at yet, 1 a variable of some text, 2 a word of the language.
static uint8_t varKind[kTokMax];

void aSessionBegin() {
  sessionActive = true;
  sessionArenaMark = aArenaMark();
}

// Identifiers of the text just compiled that the operand table keeps in memory
// or a register, and that no phrase uses as a word.
void aNoteVariables(const Unit* unit) {
  for (int i = 0; i < unit->tokenCount; i++) {
    TokenCode c = unit->codes[i];
    if (c < kTokBootstrapCount || c >= opCount(unit) || varKind[c] != 0) continue;
    uint8_t kind = opEntry(unit, c)->kind;
    if (!tokIsName(c) || (kind != kindMem && kind != kindReg)) continue;
    varKind[c] = phraseHasWord(tokText[c], tokLen[c]) ? 2 : 1;
  }
}

bool aIsVariable(int code) { return code >= 0 && code < tokCount && varKind[code] == 1; }

std::string aVariableLine(int code) {
  int64_t v = tokValue[code];
  int64_t n = aArrayLength(v);
  char number[32];
  if (n < 0) {
    snprintf(number, sizeof number, "%lld", static_cast<long long>(v));
    return std::string(tokText[code]) + " = " + number;
  }
  const int64_t* e = reinterpret_cast<const int64_t*>(v);
  snprintf(number, sizeof number, "%lld", static_cast<long long>(n));
  std::string line = std::string(tokText[code]) + "[" + number + "] = {";
  for (int64_t i = 0; i < n && i < kVarsShownElements; i++) {
    snprintf(number, sizeof number, "%s%lld", i ? ", " : "", static_cast<long long>(e[i]));
    line += number;
  }
  return line + (n > kVarsShownElements ? ", ...}" : "}");
}

void aSessionPrintVariables() {
  bool any = false;
  for (int c = 0; c < tokCount; c++) {
    if (!aIsVariable(c)) continue;
    any = true;
    puts(aVariableLine(c).c_str());
  }
  if (!any) puts("no variables yet");
}

// Words of the language used as variables (kind 2) get 0 again too.
void aForgetVariables() {
  for (int c = 0; c < tokCount; c++) {
    if (varKind[c] == 0) continue;
    tokValue[c] = 0;
    varKind[c] = 0;
  }
}

std::vector<std::string> aSessionVariableNames() {
  std::vector<std::string> names;
  for (int c = 0; c < tokCount; c++)
    if (aIsVariable(c)) names.emplace_back(tokText[c], static_cast<size_t>(tokLen[c]));
  return names;
}

void aSessionAddText(const char* text) {
  if (sessionActive) sessionTexts.emplace_back(text);
}

void aSessionList() {
  if (sessionTexts.empty()) {
    puts("no texts yet");
    return;
  }
  for (size_t i = 0; i < sessionTexts.size(); i++) {
    std::string t = sessionTexts[i];
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    printf("%3zu  ", i + 1);
    for (size_t k = 0; k < t.size(); k++) {
      putchar(t[k]);
      if (t[k] == '\n' && k + 1 < t.size() && t[k + 1] != '\n') fputs("     ", stdout);  // later lines under the first
    }
    putchar('\n');
  }
}

bool aSessionSave(const char* path) {
  FILE* f = fopen(path, "w");
  if (!f) {
    fflush(stdout);
    fprintf(stderr, "snapc: %s: %s\n", path, strerror(errno));
    return false;
  }
  fprintf(f, "%s: \"run FILE\" replays the texts below in order, each from a %s line\n", kSessionHeader,
          kSessionTextLine);
  for (const std::string& t : sessionTexts) fprintf(f, "%s\n%s%s", kSessionTextLine, t.c_str(), t.empty() || t.back() != '\n' ? "\n" : "");
  bool ok = !ferror(f);
  if (fclose(f) != 0) ok = false;
  if (!ok) {
    fflush(stdout);
    fprintf(stderr, "snapc: %s: %s\n", path, strerror(errno));
  }
  return ok;
}

bool aSessionFileText(const char* text) { return strncmp(text, kSessionHeader, strlen(kSessionHeader)) == 0; }

TextResult aRunSessionFile(const char* text, const char* origin) {
  // Where each text begins (after its marker line), with its first line's number, and where it ends.
  struct Piece {
    size_t begin, end;
    int firstLine;
  };
  std::vector<Piece> pieces;
  size_t markLen = strlen(kSessionTextLine);
  int line = 1;
  for (const char* p = text;; line++) {
    const char* end = strchr(p, '\n');
    size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
    size_t shown = len > 0 && p[len - 1] == '\r' ? len - 1 : len;
    if (shown == markLen && strncmp(p, kSessionTextLine, markLen) == 0) {
      if (!pieces.empty()) pieces.back().end = static_cast<size_t>(p - text);
      pieces.push_back({static_cast<size_t>(p + len - text) + (end ? 1 : 0), 0, line + 1});
    }
    if (!end) break;
    p = end + 1;
  }
  if (!pieces.empty()) pieces.back().end = strlen(text);
  // Its texts ran one after another with their variables kept: so they run again.
  int32_t keptBefore = keepVars;
  keepVars = 1;
  TextResult worst = textOk;
  for (const Piece& piece : pieces) {
    std::string t(text + piece.begin, piece.end - piece.begin);
    if (!t.empty() && t.back() == '\n') t.pop_back();  // the line feed before the next marker
    if (!t.empty() && t.back() == '\r') t.pop_back();
    TextResult r = aRunText(t.c_str(), origin, piece.firstLine);
    if (r != textOk) worst = r;
    if (r == textLexError || programInterrupted) break;
  }
  keepVars = keptBefore;
  return worst;
}

void aSessionReset() {
  aForgetVariables();
  aArenaRewind(sessionArenaMark);
  aWindowForget();
  sessionTexts.clear();
}
