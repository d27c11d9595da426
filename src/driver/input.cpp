// Texts as they are read: a console line, standard input and a file, each
// bounded by kTextMax bytes as the bytes come (a longer one is never held
// whole), and a read that Ctrl-C can stop while it waits or while it runs.
#ifndef _WIN32
#include <poll.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/driver.h"

constexpr int64_t kReadChunk = 65536;  // bytes between two looks at Ctrl-C
constexpr int64_t kLongText = int64_t{1} << 20;

// Waits until fp has something to read; false when a Ctrl-C came first. A
// read that would not wait goes at once; on Windows the read itself waits.
static bool awaitInput(FILE* fp) {
#ifndef _WIN32
  while (!interruptRequested && fp->_IO_read_ptr >= fp->_IO_read_end) {
    pollfd p{fileno(fp), POLLIN, 0};
    int r = poll(&p, 1, -1);
    if (r > 0 || (r < 0 && errno != EINTR)) break;
  }
#else
  (void)fp;
#endif
  return !interruptRequested;
}

// What take() found: bytes of a line, its end, or the end of the input.
enum Taken : int { takenBytes, takenLineEnd, takenInputEnd };

// Takes from fp the bytes up to the next line feed that are at hand (at
// least one, reading when none is), appending at most `keep` of them to
// *into; takenLineEnd when the line feed was taken too.
static Taken take(FILE* fp, std::string* into, size_t keep) {
#ifndef _WIN32
  // The bytes glibc has buffered are looked at and taken in place.
  if (fp->_IO_read_ptr >= fp->_IO_read_end) {
    int c = getc(fp);
    if (c == EOF) return takenInputEnd;
    ungetc(c, fp);
  }
  const char* at = fp->_IO_read_ptr;
  size_t avail = static_cast<size_t>(fp->_IO_read_end - at);
  const char* lineFeed = static_cast<const char*>(memchr(at, '\n', avail));
  size_t n = lineFeed ? static_cast<size_t>(lineFeed - at) : avail;
  into->append(at, n < keep ? n : keep);
  fp->_IO_read_ptr += n + (lineFeed ? 1 : 0);
  return lineFeed ? takenLineEnd : takenBytes;
#else
  int c = getc(fp);
  if (c == EOF) return takenInputEnd;
  if (c == '\n') return takenLineEnd;
  if (keep > 0) into->push_back(static_cast<char>(c));
  return takenBytes;
#endif
}

ReadResult aReadLine(std::string* line) {
  line->clear();
  constexpr size_t kKept = static_cast<size_t>(kTextMax) + 1;  // one byte past the limit tells a line too long
  Taken t = takenBytes;
  while (t == takenBytes) {
    if (line->size() == kKept) {
      line->resize(kKept - 1);
      return readTooLarge;
    }
    if (!awaitInput(stdin)) {
      if (line->empty()) {  // a Ctrl-C while nothing has come drops nothing
        interruptRequested = 0;
        continue;
      }
      line->clear();  // the line read so far is dropped, as at the terminal
      return readInterrupted;
    }
    // A long line gets room for the limit at once, as a long text does.
    if (line->size() > static_cast<size_t>(kLongText) && line->capacity() < kKept) line->reserve(kKept);
    t = take(stdin, line, kKept - line->size());
  }
  if (t == takenInputEnd && line->empty()) return readEnd;
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return readOk;
}

void aSkipLine() {
  std::string none;
  while (awaitInput(stdin) && take(stdin, &none, 0) == takenBytes) {
  }
}

ReadResult aReadStream(FILE* fp, ByteBuf* buf) {
  for (;;) {
    if (!awaitInput(fp)) return readInterrupted;
    if (buf->len >= kTextMax) {
      char probe;  // one byte more makes the text too large, and is not kept
      if (fread(&probe, 1, 1, fp) == 1) return readTooLarge;
      break;
    }
    // A long text gets room for the limit at once: doubling into it would
    // copy, and touch, twice the limit (the allocator keeps what it frees).
    if (buf->len == buf->cap) ByteBuf_reserve(buf, buf->len > kLongText ? kTextMax + 1 : buf->cap + 1);
    // A chunk at a time, so that Ctrl-C is looked at.
    int64_t room = buf->cap - buf->len;
    if (room > kTextMax - buf->len) room = kTextMax - buf->len;
    if (room > kReadChunk) room = kReadChunk;
    size_t got = fread(buf->data + buf->len, 1, static_cast<size_t>(room), fp);
    if (got < 1) break;
    buf->len += static_cast<int64_t>(got);
  }
  ByteBuf_reserve(buf, buf->len + 1);
  buf->data[buf->len] = 0;
  return readOk;
}

void aReportTooLarge(const char* origin, const char* text, int64_t len) {
  printf("text too large: more than %lld bytes\n", static_cast<long long>(kTextMax));
  int64_t line = 1;
  int64_t lineStart = 0;
  for (const char* p = text; (p = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(text + len - p))));) {
    line++;
    lineStart = ++p - text;
  }
  fflush(stdout);
  fprintf(stderr, "%s:%lld:%lld: error: the text passes %lld bytes here\n", origin, static_cast<long long>(line),
          static_cast<long long>(len - lineStart + 1), static_cast<long long>(kTextMax));
}
