// Why a statement failed, and where: after the statement compiler gave up on a
// statement, its tokens are read again for the first thing that does not make
// sense (a bracket left open, a missing block, an unknown function, a call
// with the wrong number of values, an expression that stops short) and the
// reason goes into the unit as an error at that token. Also the warnings.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/base.h"
#include "front/emit.h"
#include "front/explain.h"
#include "front/phrases.h"

ExprFailure exprFailure;
int lexOpenQuote = -1;

int frontTokenOffset(Unit* unit, int pos) {
  std::vector<int32_t>& offsets = unit->tokenOffsets;
  int count = unit->tokenCount;
  if (count == 0) return 0;
  if (offsets.empty()) {
    std::vector<TokenCode> codes(static_cast<size_t>(count));
    offsets.resize(static_cast<size_t>(count));
    tokLex(unit->text, codes.data(), count, offsets.data());
  }
  if (pos < 1) return 0;
  if (pos <= count) return offsets[static_cast<size_t>(pos - 1)];
  return offsets[static_cast<size_t>(count - 1)] + tokLen[unit->codes[count - 1]];
}

// The bytes the caret marks for the token at pos: the token, or one byte past the text.
static int tokenLength(int pos) { return pos >= 1 && pos <= srcUnit->tokenCount ? tokLen[srcCodes[pos]] : 1; }

static void addDiag(DiagKind kind, int pos, const std::string& message) {
  srcUnit->diags.push_back(Diag{kind, frontTokenOffset(srcUnit, pos), tokenLength(pos), message});
}

void frontError(int pos, const std::string& message) {
  if (srcUnit->errorOffset < 0) srcUnit->errorOffset = frontTokenOffset(srcUnit, pos);
  addDiag(diagError, pos, message);
}
void frontNote(int pos, const std::string& message) { addDiag(diagNote, pos, message); }
void frontWarning(int pos, const std::string& message) { addDiag(diagWarning, pos, message); }

void frontErrorAtOffset(int offset, int len, const std::string& message) {
  if (srcUnit->errorOffset < 0) srcUnit->errorOffset = offset;
  srcUnit->diags.push_back(Diag{diagError, offset, len, message});
}

void frontWarningAt(int offset, const std::string& message) {
  srcUnit->diags.push_back(Diag{diagWarning, offset, 1, message});
}

// ---- what the tokens are ----

static std::string_view textOf(int pos) { return {tokText[srcCodes[pos]], static_cast<size_t>(tokLen[srcCodes[pos]])}; }
static std::string quoted(int pos) { return "'" + std::string(textOf(pos)) + "'"; }
static bool atEnd(int pos) { return pos > srcUnit->tokenCount; }
static bool is(int pos, std::string_view word) { return !atEnd(pos) && textOf(pos) == word; }
static const char* closerOf(TokenCode opener) {
  return opener == kTokLParen ? "')'" : opener == kTokLBracket ? "']'" : "'}'";
}

// How a token is named in a message: "';'", or "the end of the text".
static std::string before(int pos) { return atEnd(pos) ? "at the end of the text" : "before " + quoted(pos); }

// True for a token of operator characters that is none of the language's operators.
static bool isUnknownOperator(int pos) {
  TokenCode c = srcCodes[pos];
  if (c <= kTokComma || atEnd(pos)) return false;
  const char* s = tokText[c];
  return strchr("=+-*/!%&~|<>?:.#", s[0]) != nullptr;
}

// The known operators a run of operator characters splits into ("=-" is "=" and "-"), or "".
static std::string operatorSplit(std::string_view run) {
  static constexpr std::string_view kOps[] = {">>", "==", "!=", ">=", "<=", "++", "<", ">", "+", "-", "*", "/", "%", "&", "="};
  std::string out;
  while (!run.empty()) {
    bool found = false;
    for (std::string_view op : kOps) {
      if (run.substr(0, op.size()) == op) {
        out += (out.empty() ? "" : " ") + std::string(op);
        run.remove_prefix(op.size());
        found = true;
        break;
      }
    }
    if (!found) return "";
  }
  return out;
}

static void unknownOperator(int pos) {
  std::string split = operatorSplit(textOf(pos));
  std::string message = "unknown operator " + quoted(pos);
  if (!split.empty() && split.find(' ') != std::string::npos) message += "; to use '" + split + "', write the operators apart";
  frontError(pos, message);
}

// The edit distance of two short words, for "did you mean".
static int distance(std::string_view a, std::string_view b) {
  std::vector<int> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); j++) row[j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); i++) {
    int diagonal = row[0];
    row[0] = static_cast<int>(i);
    for (size_t j = 1; j <= b.size(); j++) {
      int up = row[j];
      bool same = (a[i - 1] | 0x20) == (b[j - 1] | 0x20);
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// The name of the built-in nearest to name, when it is near enough to be meant; else "".
static std::string nearestBuiltin(std::string_view name) {
  std::string best;
  int bestDistance = 3;
  auto consider = [&](std::string_view candidate) {
    int d = distance(name, candidate);
    if (d < bestDistance && d <= static_cast<int>(candidate.size()) / 2) {
      bestDistance = d;
      best = candidate;
    }
  };
  for (const BuiltinRow& b : kBuiltins)
    if (b.name[0] && strchr(b.usage, '(')) consider(b.name);  // a call is never of "print" or "time"
  consider("mul64shr");
  consider("printTime");
  return best;
}

// The values a built-in's call is written with: the wildcards of its phrase.
static int writtenValues(const BuiltinRow& b) {
  int n = 0;
  for (const char* p = b.phrase; (p = strstr(p, "!!*")) != nullptr; p += 3) n++;
  return n;
}

// The values between the "(" at open and its ")": 0 for "()"; -1 when it is not closed.
static int valuesInCall(int open, int* close) {
  int depth = 0;
  int values = 0;
  for (int p = open; !atEnd(p); p++) {
    TokenCode c = srcCodes[p];
    if (c == kTokSemi) break;
    if (c == kTokLParen || c == kTokLBracket) depth++;
    if (c == kTokRParen || c == kTokRBracket) {
      if (--depth == 0) {
        *close = p;
        return p == open + 1 ? 0 : values + 1;
      }
    }
    if (c == kTokComma && depth == 1) values++;
  }
  return -1;
}

// The end of the statement that begins at pos: the first ";", "{" or "}"
// after its first token, or the ";" after the text.
static int statementEnd(int pos) {
  for (int p = pos + 1;; p++) {
    TokenCode c = srcCodes[p];
    if (c == kTokSemi || c == kTokLBrace || c == kTokRBrace || atEnd(p)) return p;
  }
}

// The ")" or "]" that closes the opener at open, or -1 when a ";" or the
// text's end comes first.
static int matchingCloser(int open) {
  int depth = 0;
  for (int p = open; !atEnd(p); p++) {
    TokenCode c = srcCodes[p];
    if (c == kTokSemi || c == kTokLBrace || c == kTokRBrace) return -1;
    if (c == kTokLParen || c == kTokLBracket) depth++;
    if ((c == kTokRParen || c == kTokRBracket) && --depth == 0) return p;
  }
  return -1;
}

// ---- the checks, in the order they are tried ----

// A string without its closing quote in [pos, end).
static bool unterminatedString(int pos, int end) {
  if (lexOpenQuote < 0) return false;
  int first = frontTokenOffset(srcUnit, pos);
  int last = frontTokenOffset(srcUnit, end);
  if (lexOpenQuote < first || lexOpenQuote > last) return false;
  frontErrorAtOffset(lexOpenQuote, 1, "unterminated string: the closing quote is missing on this line");
  return true;
}

// Brackets in [pos, end) that do not pair: a closer without its opener, a
// closer of the wrong kind, or an opener still open at end.
static bool bracketMismatch(int pos, int end) {
  std::vector<int> open;
  for (int p = pos; p < end; p++) {
    TokenCode c = srcCodes[p];
    if (c == kTokLParen || c == kTokLBracket) open.push_back(p);
    if (c != kTokRParen && c != kTokRBracket) continue;
    TokenCode want = c == kTokRParen ? kTokLParen : kTokLBracket;
    if (open.empty()) {
      frontError(p, quoted(p) + " without its opening " + (want == kTokLParen ? "'('" : "'['"));
      return true;
    }
    if (srcCodes[open.back()] != want) {
      frontError(p, std::string("expected ") + closerOf(srcCodes[open.back()]) + " " + before(p));
      frontNote(open.back(), "opened here");
      return true;
    }
    open.pop_back();
  }
  if (open.empty()) return false;
  frontError(end, std::string("expected ") + closerOf(srcCodes[open.back()]) + " " + before(end));
  frontNote(open.back(), "opened here");
  return true;
}

// After the ")" of a condition or a for header: the "{" of its block.
static bool blockAfter(int close, const char* what) {
  int next = close + 1;
  if (is(next, "{")) return false;
  frontError(next, std::string("expected '{' ") + before(next) + ": the body of " + what + " is always a block");
  return true;
}

static bool ifStatement(int pos) {
  if (!is(pos + 1, "(")) {
    frontError(pos + 1, "expected '(' after 'if'");
    return true;
  }
  int close = matchingCloser(pos + 1);
  if (close < 0) return false;  // the bracket check tells it
  if (close == pos + 2) {
    frontError(close, "expected a condition in 'if ( )'");
    return true;
  }
  if (is(close + 1, "goto") || is(close + 1, "break") || is(close + 1, "continue")) return false;
  return blockAfter(close, "'if'");
}

static bool forStatement(int pos) {
  if (!is(pos + 1, "(")) {
    frontError(pos + 1, "expected '(' after 'for'");
    return true;
  }
  // The header's ";" end its first two parts at any depth, as the phrase reads them.
  int semis = 0;
  int p = pos + 2;
  int depth = 1;
  for (; !atEnd(p); p++) {
    TokenCode c = srcCodes[p];
    if (c == kTokSemi) {
      if (++semis > 2) break;
      continue;
    }
    if (c == kTokLBrace || c == kTokRBrace) break;
    if (c == kTokLParen || c == kTokLBracket) depth++;
    if ((c == kTokRParen || c == kTokRBracket) && --depth == 0) break;
  }
  if (semis != 2) {
    frontError(p, std::string("expected ") + (semis < 2 ? "';'" : "')'") + " " + before(p) +
                      ": a for loop's header has three parts, 'for (start; test; step)'");
    return true;
  }
  if (!is(p, ")")) {
    frontError(p, "expected ')' " + before(p));
    frontNote(pos + 1, "opened here");
    return true;
  }
  return blockAfter(p, "'for'");
}

// A statement word of other languages.
static bool foreignWord(int pos) {
  std::string_view w = textOf(pos);
  if (w == "return") {
    frontError(pos, "this language has no 'return': a program ends after its last statement");
  } else if (w == "while") {
    frontError(pos, "this language has no 'while': write 'for (; test; ) { ... }'");
  } else if (w == "do" || w == "switch" || w == "case" || w == "default" || w == "struct" || w == "typedef") {
    frontError(pos, quoted(pos) + " is no statement of this language");
  } else if ((w == "void" || w == "int" || w == "char" || w == "long") && tokIsName(srcCodes[pos + 1]) &&
             is(pos + 2, "(")) {
    frontError(pos, "this language has no functions: statements run from the top, so leave out '" +
                        std::string(w) + " " + std::string(textOf(pos + 1)) + "(...) {' and its '}'");
  } else {
    return false;
  }
  return true;
}

// "}" and "else" that have no block to close or no if to follow.
static bool closerOrElse(int pos, int blockKind, int afterIf) {
  bool brace = is(pos, "}");
  int elsePos = brace ? pos + 1 : pos;
  if (brace && blockKind == 0) {
    frontError(pos, "'}' without an open '{'");
    return true;
  }
  if (!is(elsePos, "else")) return false;
  bool follows = brace ? blockKind == 1 : afterIf == pos;
  if (!follows) {
    frontError(elsePos, "'else' without an 'if' before it");
  } else if (!is(elsePos + 1, "{") && !is(elsePos + 1, "if")) {
    frontError(elsePos + 1, "expected '{' " + before(elsePos + 1) + ": the body of 'else' is always a block");
  } else {
    return false;
  }
  return true;
}

static bool gotoStatement(int pos) {
  if (tokIsName(srcCodes[pos + 1]) && !atEnd(pos + 1)) return false;
  frontError(pos + 1, "expected a label's name after 'goto'");
  return true;
}

// A label whose name is no name of the program's own ("5:", "_t3:").
static bool badLabel(int pos) {
  if (!is(pos + 1, ":") || frontIsLabelToken(srcCodes[pos], true)) return false;
  frontError(pos, quoted(pos) + " cannot be a label: a label is a name of the program's own");
  return true;
}

// Calls in [pos, end): an unknown function, a built-in with the wrong number
// of values, a built-in that gives no value used as one.
static bool badCall(int pos, int end) {
  for (int p = pos; p < end; p++) {
    if (!is(p + 1, "(") || !tokIsName(srcCodes[p]) || p + 1 >= end) continue;
    std::string_view name = textOf(p);
    const BuiltinRow* b = aBuiltinNamed(name.data(), static_cast<int>(name.size()));
    if (!b) {
      if (name == "mul64shr" || name == "regVar" || name == "regVarOpt" || name == "unroll" || name == "align" ||
          name == "printTime" || name == "if" || name == "for")
        continue;
      std::string message = "unknown function " + quoted(p);
      std::string near = nearestBuiltin(name);
      if (!near.empty()) message += "; did you mean '" + near + "'?";
      frontError(p, message);
      return true;
    }
    int close = -1;
    int given = valuesInCall(p + 1, &close);
    if (given < 0) continue;
    bool printf = std::string_view(b->name) == "printf";
    int most = writtenValues(*b);
    int fewest = printf ? 1 : most;
    if (given < fewest || given > most) {
      std::string message = printf ? "'printf' takes a format and at most four values"
                                   : quoted(p) + " takes " + std::to_string(most) + (most == 1 ? " value" : " values") +
                                         ", as in '" + b->usage + "'";
      if (printf) message += "; " + std::to_string(given - 1) + (given == 2 ? " value follows" : " values follow");
      else message += "; " + std::to_string(given) + " given";
      frontError(p, message);
      return true;
    }
    if (isStatementPhrase(b->phrase) && p != pos) {
      frontError(p, quoted(p) + " gives no value: call it as a statement of its own");
      return true;
    }
  }
  return false;
}

// Where the expression compiler stopped, if it did.
static bool expressionStop(int pos) {
  const ExprFailure& f = exprFailure;
  if (f.oddPrimary >= 0 && (f.at < 0 || f.oddPrimary <= f.at)) {
    if (isUnknownOperator(f.oddPrimary)) unknownOperator(f.oddPrimary);
    else frontError(f.oddPrimary, "expected an expression before " + quoted(f.oddPrimary));
    return true;
  }
  if (f.at < 0) return false;
  int at = f.at;
  if (f.why == exprMissingOperand) {
    frontError(at, "expected an expression after " + quoted(at - 1));
  } else if (isUnknownOperator(at)) {
    unknownOperator(at);
  } else if (srcCodes[at] == kTokAssign) {
    frontError(at, "the left of '=' must be a variable or an element");
  } else {
    TokenCode stop = srcCodes[f.end];
    std::string want = stop == kTokSemi ? "';'" : stop == kTokComma ? "',' or ')'" : "'" + std::string(textOf(f.end)) + "'";
    if (at == pos) frontError(at, "expected an expression " + before(at));
    else frontError(at, "expected " + want + " " + before(at));
  }
  return true;
}

void explainStatement(int pos, int blockKind, int afterIf) {
  int end = statementEnd(pos);
  std::string_view first = textOf(pos);
  if (unterminatedString(pos, end)) return;
  if (first == "for" && forStatement(pos)) return;
  if (bracketMismatch(pos, end)) return;
  if (first == "if" && ifStatement(pos)) return;
  if ((first == "}" || first == "else") && closerOrElse(pos, blockKind, afterIf)) return;
  if (first == "goto" && gotoStatement(pos)) return;
  if (foreignWord(pos) || badLabel(pos)) return;
  if ((first == "print" || first == "prints") && is(pos + 1, ";")) {
    frontError(pos + 1, "expected an expression after " + quoted(pos));
    return;
  }
  if (badCall(pos, end)) return;
  if (exprFailure.tooManyTemps) {
    frontError(pos, "this statement needs more than ten temporaries: split its expression into shorter statements");
    return;
  }
  if (expressionStop(pos)) return;
  frontError(pos, "this is no statement of the language");
}

void explainReset() { exprFailure = ExprFailure{}; }
