// Messages with a place: "NAME:LINE:COLUMN: KIND: SENTENCE", the source line
// and a caret with "~" under the rest of the token, on stderr; in colour on a
// terminal unless NO_COLOR is set.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif
#else
#include <unistd.h>
#endif

#include "driver/driver.h"

static int colourState = -1;  // -1 not yet decided

bool aDiagColours() {
  if (colourState < 0) {
    const char* noColour = getenv("NO_COLOR");
    // An empty NO_COLOR counts as not set, so colours stay possible.
    bool on = !(noColour && *noColour);
#ifdef _WIN32
    HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    // The tests run left to right and stop at the first that fails, so the mode is changed only
    // for a real console. The bits already set are kept, and if the console refuses the new mode
    // the messages go out without escapes.
    on = on && _isatty(_fileno(stderr)) && GetConsoleMode(h, &mode) &&
         SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
#else
    on = on && isatty(STDERR_FILENO);
#endif
    colourState = on ? 1 : 0;
  }
  return colourState == 1;
}

void aDiagColoursReset() { colourState = -1; }

// The escape that starts a part's colour, or "" without colours.
static const char* colourOf(const char* escape) { return aDiagColours() ? escape : ""; }
// Makes the same test as colourOf, so a reset is written exactly when a colour was started.
static const char* colourEnd() { return aDiagColours() ? "\033[0m" : ""; }

static const char* kindColour(DiagKind kind) {
  switch (kind) {
    case diagError: return "\033[1;31m";
    case diagWarning: return "\033[1;35m";
    case diagNote: return "\033[1;36m";
  }
  return "";
}

static const char* kindWord(DiagKind kind) {
  switch (kind) {
    case diagError: return "error";
    case diagWarning: return "warning";
    case diagNote: return "note";
  }
  return "";
}

void aDiagShow(const char* origin, const char* text, int firstLine, int offset, int len, const char* kind,
               const char* escape, const char* message) {
  TextLine at = textLineAt(text, firstLine, offset);
  int line = at.number;
  int lineStart = at.start;
  int lineEnd = at.end;
  // An offset past the line's end is drawn just after its last character: with a line from 10 to
  // 15, offset 18 becomes 15, which is column 6.
  if (offset > lineEnd) offset = lineEnd;
  // What the program has printed so far must come out before the message when both streams go to
  // the same place.
  fflush(stdout);
  std::string out = std::string(origin) + ":" + std::to_string(line) + ":" + std::to_string(offset - lineStart + 1) +
                    ": " + colourOf(escape) + kind + ":" + colourEnd() + " " + message + "\n";
  out.append(text + lineStart, static_cast<size_t>(lineEnd - lineStart));
  out += '\n';
  // Tabs stay tabs under the line so that the caret lines up in any tab width.
  for (int i = lineStart; i < offset; i++) out += text[i] == '\t' ? '\t' : ' ';
  out += colourOf("\033[1;32m");
  out += '^';
  // The caret stands for the first byte, so a len of 3 gives "^~~" and a len of 0 or 1 the caret
  // alone. A token that runs over several lines is marked only to the end of its first.
  for (int i = offset + 1; i < offset + len && i < lineEnd; i++) out += '~';
  out += colourEnd();
  out += '\n';
  fputs(out.c_str(), stderr);
}

void aDiagShowPlain(const char* kind, const char* escape, const char* message) {
  fflush(stdout);
  fprintf(stderr, "%s%s:%s %s\n", colourOf(escape), kind, colourEnd(), message);
}

bool aDiagPrintAll(const Unit* unit) {
  bool refused = false;
  bool shownNotes = true;  // the notes follow the message they belong to
  for (const Diag& d : unit->diags) {
    DiagKind kind = d.kind;
    // A warning left out takes the notes after it along, until the next message that is shown.
    // With warningsFail set, warnings are shown even when warningsShown is 0.
    if (kind == diagWarning && !warningsShown && !warningsFail) {
      shownNotes = false;
      continue;
    }
    if (kind == diagNote && !shownNotes) continue;
    shownNotes = true;
    std::string message = d.message;
    // Only the local copies change, so the unit keeps its warning. Plain errors do not set the
    // result; the caller must learn of them elsewhere.
    if (kind == diagWarning && warningsFail) {
      kind = diagError;
      message += " [-Werror]";
      refused = true;
    }
    const char* origin = unit->origin ? unit->origin : "<text>";
    aDiagShow(origin, unit->text, unit->firstLine > 0 ? unit->firstLine : 1, d.offset, d.len, kindWord(kind),
              kindColour(kind), message.c_str());
  }
  return refused;
}

void aDiagRuntime(const Unit* unit, int offset, int len, const char* message) {
  const char* kind = "runtime error";
  const char* escape = "\033[1;31m";
  if (!unit || !unit->text || offset < 0) {
    aDiagShowPlain(kind, escape, message);
    return;
  }
  const char* text = unit->text;
  // The offset is moved into placeText before use: with a placeShift of 100, offset 130 becomes
  // 30. One that falls outside that text has no line to show, so the message goes out without a
  // place; an offset equal to the size still points at the text's end.
  if (unit->placeText) {
    offset -= unit->placeShift;
    text = unit->placeText;
    int size = static_cast<int>(strlen(text));
    if (offset < 0 || offset > size) {
      aDiagShowPlain(kind, escape, message);
      return;
    }
  }
  aDiagShow(unit->origin ? unit->origin : "<text>", text, unit->firstLine > 0 ? unit->firstLine : 1, offset, len,
            kind, escape, message);
}
