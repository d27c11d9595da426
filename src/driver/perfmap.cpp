// SNAPC_PERF_MAP=1: the native code of every text that runs is told to a
// profiler in /tmp/perf-PID.map, the file in which a profiler looks up code
// made at run time: one line "START SIZE NAME" (hexadecimal) for each stretch
// of code that one source line compiled to, named "file:line".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "base/base.h"
#include "driver/run.h"
#include "front/front.h"

#ifndef _WIN32
static FILE* perfMap;

static bool perfMapWanted() {
  static int wanted = -1;
  if (wanted < 0) {
    const char* v = getenv("SNAPC_PERF_MAP");
    wanted = v && strcmp(v, "1") == 0;
  }
  return wanted == 1;
}
#endif

void aPerfMapWrite(Unit* unit, int64_t len) {
#ifdef _WIN32
  (void)unit;
  (void)len;
#else
  if (!perfMapWanted() || unit->codePlaces.empty() || !unit->text) return;
  if (!perfMap) {
    char path[64];
    snprintf(path, sizeof path, "/tmp/perf-%d.map", static_cast<int>(getpid()));
    perfMap = fopen(path, "w");
    if (!perfMap) {
      fprintf(stderr, "snapc: SNAPC_PERF_MAP: cannot write %s\n", path);
      return;
    }
  }
  frontTokenOffset(unit, 1);  // the offsets that tell each statement's line
  const char* origin = unit->origin ? unit->origin : "<text>";
  const std::vector<CodePlace>& places = unit->codePlaces;
  uintptr_t code = reinterpret_cast<uintptr_t>(execBuf);
  size_t i = 0;
  while (i < places.size()) {
    const char* lineText;
    int lineLen;
    int line = unitSourceLine(unit, places[i].icIndex, &lineText, &lineLen);
    size_t j = i + 1;
    while (j < places.size() && unitSourceLine(unit, places[j].icIndex, &lineText, &lineLen) == line) j++;
    int64_t start = places[i].at;
    int64_t end = j < places.size() ? places[j].at : len;
    if (end > start) {
      // The code of no line of its own: aMain's entry and the variables' starting values.
      std::string name = line > 0 ? std::string(origin) + ":" + std::to_string(line) : std::string(origin) + ":aMain";
      fprintf(perfMap, "%lx %lx %s\n", static_cast<unsigned long>(code + static_cast<uintptr_t>(start)),
              static_cast<unsigned long>(end - start), name.c_str());
    }
    i = j;
  }
  fflush(perfMap);
#endif
}
