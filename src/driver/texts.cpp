// Texts from every origin (console, file, standard input, -cmd:) through the
// pipeline, with the place of an error in them told on stderr.
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/driver.h"
#include "driver/run.h"
#include "front/front.h"

bool textFailed;

// What the console's shown value puts before the text it shows.
static constexpr char kShownPrefix[] = "printf(\"%lld\\n\", (";

// A text of more than kTextMax bytes, refused before it is compiled (text
// holds at least its first kTextMax bytes).
static TextResult textTooLarge(const char* origin, const char* text) {
  textFailed = true;
  aReportTooLarge(origin, text, kTextMax);
  return textError;
}

// After the front end refused the text of the unit, or a Ctrl-C abandoned its
// compile: its place, and what kind of failure.
static TextResult textRefused(const Unit* unit) {
  if (programInterrupted) return textInterrupted;
  textFailed = true;
  return unit->errorLexical ? textLexError : textError;
}

// A text that compiled into the unit: its variables noted, and the text kept
// when its program ran to its end.
static void textRan(const char* text, const Unit* unit) {
  if (!sessionActive) return;
  aNoteVariables(unit);
  if (!lastRunFailed && !programInterrupted) aSessionAddText(text);
}

// Compiles and runs the text compiled as `compiled` (the text itself, or the
// form that shows its value); text is what the session keeps.
static TextResult runAs(const char* compiled, const char* text, const char* origin, int firstLine) {
  Unit unit{};
  unit.origin = origin;
  unit.firstLine = firstLine;
  if (compiled != text) {
    unit.placeText = text;
    unit.placeShift = static_cast<int>(strlen(kShownPrefix));
  }
  TextResult r = textOk;
  if (AEs_run_compile(compiled, &unit) != 0) r = textRefused(&unit);
  else textRan(text, &unit);
  unitRelease(&unit);
  return r;
}

TextResult aRunText(const char* text, const char* origin, int firstLine) {
  size_t len = strnlen(text, static_cast<size_t>(kTextMax) + 1);
  if (static_cast<int64_t>(len) > kTextMax) return textTooLarge(origin, text);
  return runAs(text, text, origin, firstLine);
}

TextResult aRunValueText(const char* text, const char* origin) {
  int end = 0;
  bool runs = codedump == 0 && (codemode == 0 || codemode == 2 || codemode == 3);
  if (!runs || !tokTextIsValue(text, &end)) return aRunText(text, origin);
  // The text as it stands first, so that its own mistakes are told as they are.
  interruptRequested = 0;  // as for any text: a Ctrl-C at the prompt was for the line being typed
  programInterrupted = false;
  Unit checked{};
  checked.origin = origin;
  checked.firstLine = 1;
  checked.valueShown = true;
  bool compiles = AEs_compileToIc(text, &checked) == 0;
  if (!compiles && interruptRequested) aTellInterrupted();
  TextResult r = compiles ? textOk : textRefused(&checked);
  unitRelease(&checked);
  if (!compiles) return r;
  // A line break before the closing parenthesis ends a comment on the last line.
  std::string shown = kShownPrefix + std::string(text, static_cast<size_t>(end)) + "\n));";
  return runAs(shown.c_str(), text, origin, 1);
}

// A UTF-8 byte-order mark that an editor put first is no part of the text.
static char* skipByteOrderMark(char* data) {
  return strncmp(data, "\xEF\xBB\xBF", 3) == 0 ? data + 3 : data;
}

// A text is NUL-terminated: a NUL byte inside a file ends it there, which a
// warning with the byte's place says.
static void warnAtNul(const char* text, int64_t len, const char* origin) {
  int64_t at = static_cast<int64_t>(strlen(text));
  if (at >= len) return;
  int line = 1;
  int64_t lineStart = 0;
  for (int64_t i = 0; i < at; i++) {
    if (text[i] == '\n') {
      line++;
      lineStart = i + 1;
    }
  }
  fflush(stdout);
  fprintf(stderr, "%s:%d:%lld: warning: a NUL byte ends the text; the rest is not read\n", origin, line,
          static_cast<long long>(at - lineStart + 1));
}

// A "#!" first line (a script run by the shell) is blanked, so that line and
// column numbers still count it.
static void skipScriptLine(char* data) {
  if (data[0] != '#' || data[1] != '!') return;
  for (char* p = data; *p && *p != '\n'; p++) *p = ' ';
}

// A loaded file or standard input as the text it holds, with the result
// aReadStream gave: run once or, for a saved session, text by text; then its
// buffer is given back.
static TextResult runLoaded(ByteBuf* source, ReadResult read, const char* origin) {
  TextResult r = textOk;
  if (read == readInterrupted) {
    aTellInterrupted();
    r = textInterrupted;
  } else if (read == readTooLarge) {
    r = textTooLarge(origin, reinterpret_cast<const char*>(source->data));
  } else {
    char* data = reinterpret_cast<char*>(source->data);
    char* text = skipByteOrderMark(data);
    warnAtNul(text, source->len - (text - data), origin);
    skipScriptLine(text);
    r = aSessionFileText(text) ? aRunSessionFile(text, origin) : aRunText(text, origin);
  }
  ByteBuf_release(source);
  return r;
}

TextResult aRunFile(const char* name, const char* origin) {
  // The file's name as aLoadFile takes it: without the quotes around it.
  const char* start = name[0] == '"' ? name + 1 : name;
  std::string fileName(start, strcspn(start, "\""));
  ByteBuf source;
  ReadResult read;
  aLoadFile(&source, name, &read);
  if (!source.data && read == readOk) {
    textFailed = true;
    return textUnreadable;
  }
  return runLoaded(&source, read, origin ? origin : fileName.c_str());
}

TextResult aRunStdin() {
  ByteBuf source;
  ByteBuf_init(&source, 65536);
  ReadResult read = aReadStream(stdin, &source);
  return runLoaded(&source, read, "<stdin>");
}
