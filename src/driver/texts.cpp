// Texts from every origin (console, file, standard input, -cmd:) through the
// pipeline, with the place of an error in them told on stderr.
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/driver.h"

bool textFailed;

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

TextResult aRunText(const char* text, const char* origin, Unit* unit) {
  Unit own{};
  Unit* u = unit ? unit : &own;
  TextResult r = textOk;
  if (AEs_run_compile(text, u) != 0) {
    textFailed = true;
    if (u->errorOffset >= 0) aReportPlace(origin, text, u->errorOffset);
    r = u->errorLexical ? textLexError : textError;
  }
  if (!unit) unitRelease(&own);
  return r;
}

// A "#!" first line (a script run by the shell) is blanked, so that line and
// column numbers still count it.
static void skipScriptLine(char* data) {
  if (data[0] != '#' || data[1] != '!') return;
  for (char* p = data; *p && *p != '\n'; p++) *p = ' ';
}

TextResult aRunFile(const char* name, const char* origin, Unit* unit) {
  // The file's name as aLoadFile takes it: without the quotes around it.
  const char* start = name[0] == '"' ? name + 1 : name;
  std::string fileName(start, strcspn(start, "\""));
  ByteBuf source;
  aLoadFile(&source, name);
  if (!source.data) {
    textFailed = true;
    return textUnreadable;
  }
  char* data = reinterpret_cast<char*>(source.data);
  skipScriptLine(data);
  TextResult r = aRunText(data, origin ? origin : fileName.c_str(), unit);
  ByteBuf_release(&source);
  return r;
}

TextResult aRunStdin() {
  ByteBuf source;
  ByteBuf_init(&source, 65536);
  for (;;) {
    size_t got = fread(source.data + source.len, 1, static_cast<size_t>(source.cap - source.len), stdin);
    if (got < 1) break;
    source.len += static_cast<int64_t>(got);
    if (source.len >= source.cap) ByteBuf_reserve(&source, source.cap + 1);
  }
  ByteBuf_reserve(&source, source.len + 1);
  source.data[source.len] = 0;
  char* data = reinterpret_cast<char*>(source.data);
  skipScriptLine(data);
  TextResult r = aRunText(data, "-");
  ByteBuf_release(&source);
  return r;
}
