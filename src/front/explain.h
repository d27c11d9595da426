// What the front end tells of a text beside the design's messages: the
// errors with their reasons and places, their notes, and the warnings, all
// into the unit being compiled (srcUnit) for the driver to print.
#pragma once
#include <string>

#include "front/front.h"

// Where the expression compiler first stopped in the current statement.
enum ExprWhy : uint8_t { exprMissingOperand, exprLeftOver };
struct ExprFailure {
  int at = -1;          // position of the token where it stopped; -1: it did not
  int end = -1;         // the end of the expression it was compiling
  ExprWhy why = exprLeftOver;
  int oddPrimary = -1;  // first operand that is an operator or bracket ("x = * 3"); -1: none
  bool tooManyTemps = false;  // no temporary was left
};
extern ExprFailure exprFailure;
// Offset of the first string in the last text tokTextLex'ed that lacks its closing quote; -1: none.
extern int lexOpenQuote;

// An error, its note, a warning at the token at pos of srcUnit's text. The
// first error also sets the unit's errorOffset.
void frontError(int pos, const std::string& message);
void frontNote(int pos, const std::string& message);
void frontWarning(int pos, const std::string& message);
// An error, a warning at a byte offset, over len bytes.
void frontErrorAtOffset(int offset, int len, const std::string& message);
void frontWarningAt(int offset, const std::string& message);
// Whether the label rows take t as a label (defined: as one a statement
// defines): no constant, temporary, built-in entry or label of the compiler's own.
bool frontIsLabelToken(TokenCode t, bool defined);
// The reason the statement at pos failed, as an error with its place: blockKind
// is the innermost open block's kind (0 none, 1 if, 2 for, 3 aMain) and afterIf
// the position just after the "}" that last closed an if.
void explainStatement(int pos, int blockKind, int afterIf);
// Forgets the expression compiler's stop, before each statement.
void explainReset();
