// Texts from every origin (console, file, standard input, -cmd:) through the
// pipeline, with the place of an error in them told on stderr.
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/driver.h"
#include "front/front.h"

bool textFailed;

// A text of more than kTextMax bytes, refused before it is compiled (text
// holds at least its first kTextMax bytes).
static TextResult textTooLarge(const char* origin, const char* text) {
  textFailed = true;
  aReportTooLarge(origin, text, kTextMax);
  return textError;
}

void aReportPlace(const char* origin, const char* text, int offset) {
  int line = 1;
  int lineStart = 0;
  for (int i = 0; i < offset && text[i]; i++) {
    if (text[i] == '\n') {
      line++;
      lineStart = i + 1;
    }
  }
  int lineEnd = lineStart;
  while (text[lineEnd] && text[lineEnd] != '\n') lineEnd++;
  if (lineEnd > lineStart && text[lineEnd - 1] == '\r') lineEnd--;
  fflush(stdout);
  fprintf(stderr, "%s:%d:%d:\n%.*s\n", origin, line, offset - lineStart + 1, lineEnd - lineStart, text + lineStart);
  // Tabs stay tabs under the line so that the caret lines up in any tab width.
  for (int i = lineStart; i < offset; i++) fputc(text[i] == '\t' ? '\t' : ' ', stderr);
  fputs("^\n", stderr);
}

TextResult aRunText(const char* text, const char* origin) {
  size_t len = strnlen(text, static_cast<size_t>(kTextMax) + 1);
  if (static_cast<int64_t>(len) > kTextMax) return textTooLarge(origin, text);
  if (AEs_run_compile(text) == 0) return textOk;
  if (programInterrupted) return textInterrupted;
  textFailed = true;
  if (srcErrorOffset >= 0) aReportPlace(origin, text, srcErrorOffset);
  return srcErrorLexical ? textLexError : textError;
}

// A "#!" first line (a script run by the shell) is blanked, so that line and
// column numbers still count it.
static void skipScriptLine(char* data) {
  if (data[0] != '#' || data[1] != '!') return;
  for (char* p = data; *p && *p != '\n'; p++) *p = ' ';
}

// Runs a text read by aReadStream with the result it gave, then gives its buffer back.
static TextResult runRead(ByteBuf* source, ReadResult read, const char* origin) {
  TextResult r = textOk;
  if (read == readInterrupted) {
    aTellInterrupted();
    r = textInterrupted;
  } else if (read == readTooLarge) {
    r = textTooLarge(origin, reinterpret_cast<const char*>(source->data));
  } else {
    char* data = reinterpret_cast<char*>(source->data);
    skipScriptLine(data);
    r = aRunText(data, origin);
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
  return runRead(&source, read, origin ? origin : fileName.c_str());
}

TextResult aRunStdin() {
  ByteBuf source;
  ByteBuf_init(&source, 65536);
  ReadResult read = aReadStream(stdin, &source);
  return runRead(&source, read, "-");
}
