// The window as a picture: its pixels as an 8-bit RGB PNG made with libpng
// (loaded on first use), in memory (the serve mode's pictures) or in a file
// (:shot, -shot).
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mem/mem.h"
#include "platform/png.h"
#include "runtime/runtime.h"

namespace {

// Where libpng writes, a buffer or a file, and the first failure seen.
struct PngSink {
  ByteBuf* buf;  // or null
  FILE* file;    // when buf is null
  bool failed;
  char reason[160];
};

void sinkWrite(png_structp ps, png_bytep data, size_t n) {
  PngSink* sink = static_cast<PngSink*>(png.get_io_ptr(ps));
  if (sink->buf) {
    ByteBuf_append(sink->buf, data, static_cast<int64_t>(n));
  } else if (!sink->failed && fwrite(data, 1, n, sink->file) != n) {
    sink->failed = true;
    snprintf(sink->reason, sizeof sink->reason, "%s", strerror(errno));
  }
}

void sinkFlush(png_structp) {}

[[noreturn]] void pngError(png_structp ps, png_const_charp message) {
  PngSink* sink = static_cast<PngSink*>(png.get_error_ptr(ps));
  snprintf(sink->reason, sizeof sink->reason, "%s", message);
  png.longjmp(ps, 1);
  abort();  // png_longjmp does not return
}

void pngWarning(png_structp, png_const_charp) {}

// The header, then rows of 0x00RRGGBB pixels as R, G, B bytes; false when
// libpng gave up (its message in the sink).
bool writeImage(png_structp ps, png_infop info, const AWindow* w, uint8_t* row) {
  if (setjmp(*png.set_longjmp_fn(ps, longjmp, sizeof(jmp_buf)))) return false;
  png.set_IHDR(ps, info, static_cast<png_uint_32>(w->width), static_cast<png_uint_32>(w->height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png.write_info(ps, info);
  for (int y = 0; y < w->height; y++) {
    const uint32_t* p = w->pixels + static_cast<int64_t>(y) * w->width;
    for (int x = 0; x < w->width; x++) {
      row[3 * x] = static_cast<uint8_t>(p[x] >> 16);
      row[3 * x + 1] = static_cast<uint8_t>(p[x] >> 8);
      row[3 * x + 2] = static_cast<uint8_t>(p[x]);
    }
    png.write_row(ps, row);
  }
  png.write_end(ps, nullptr);
  return true;
}

bool encode(const AWindow* w, PngSink* sink) {
  if (const char* failure = platPngLoad()) {
    snprintf(sink->reason, sizeof sink->reason, "%s", failure);
    return false;
  }
  png_structp ps = png.create_write_struct(PNG_LIBPNG_VER_STRING, sink, pngError, pngWarning);
  png_infop info = ps ? png.create_info_struct(ps) : nullptr;
  if (!info) {
    png.destroy_write_struct(&ps, nullptr);
    snprintf(sink->reason, sizeof sink->reason, "out of memory");
    return false;
  }
  png.set_write_fn(ps, sink, sinkWrite, sinkFlush);
  int64_t rowBytes = static_cast<int64_t>(w->width) * 3;
  uint8_t* row = static_cast<uint8_t*>(aMalloc(rowBytes));
  bool ok = writeImage(ps, info, w, row) && !sink->failed;
  aFree(row, rowBytes);
  png.destroy_write_struct(&ps, &info);
  return ok;
}

}  // namespace

bool aWinPng(const AWindow* w, ByteBuf* out) {
  PngSink sink{out, nullptr, false, {}};
  return encode(w, &sink);
}

const char* aWinShot(const char* path) {
  static char reason[sizeof PngSink::reason + 64];
  if (!curWindow) return "no window has been opened";
  FILE* f = fopen(path, "wb");
  if (!f) {
    snprintf(reason, sizeof reason, "cannot write %s: %s", path, strerror(errno));
    return reason;
  }
  PngSink sink{nullptr, f, false, {}};
  bool ok = encode(curWindow, &sink);
  if (fclose(f) != 0 && ok) {
    ok = false;
    snprintf(sink.reason, sizeof sink.reason, "%s", strerror(errno));
  }
  if (ok) return nullptr;
  snprintf(reason, sizeof reason, "cannot write %s: %s", path, sink.reason);
  return reason;
}
