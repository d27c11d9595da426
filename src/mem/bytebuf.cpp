// Growable byte buffers (doubling) and small key/value lists kept in them.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "mem/mem.h"

// Grows byte buffers by doubling and appends text to them. Appends make room first, then write at
// len and advance it. Growth can move the block, so earlier pointers into data may go stale.
ByteBuf* ByteBuf_init(ByteBuf* buf, int64_t cap) {
  if (!buf) buf = static_cast<ByteBuf*>(aMalloc(sizeof(ByteBuf)));
  buf->data = static_cast<uint8_t*>(aMalloc(cap));
  buf->len = 0;
  buf->cap = cap;
  return buf;
}

ByteBuf* ByteBuf_reserve(ByteBuf* buf, int64_t need) {
  if (buf->cap >= need || !buf->data) return buf;
  int64_t oldCap = buf->cap;
  // With cap 16 and need 50 this goes to 32, then 64.
  int64_t newCap = oldCap;
  while (newCap < need) newCap *= 2;
  buf->cap = newCap;
  int oldClass = aMallocIndex(oldCap);
  int newClass = aMallocIndex(newCap);
  if (newClass != oldClass) {
    uint8_t* block = static_cast<uint8_t*>(aMallocOfClass(newClass));
    memcpy(block, buf->data, static_cast<size_t>(oldCap));
    // The old size names the block's class; cap already holds the new one.
    aFree(buf->data, oldCap);
    buf->data = block;
  }
  return buf;
}

ByteBuf* ByteBuf_growZeroed(ByteBuf* buf, int64_t need) {
  if (need <= buf->len) return buf;
  int64_t old = buf->len;
  ByteBuf_reserve(buf, need);
  // Taking all of cap lets later calls within it return at once.
  buf->len = buf->cap;
  memset(buf->data + old, 0, static_cast<size_t>(buf->len - old));
  return buf;
}

ByteBuf* ByteBuf_appendStr(ByteBuf* buf, const char* s) {
  return ByteBuf_append(buf, s, static_cast<int64_t>(strlen(s)));
}

ByteBuf* ByteBuf_appendf(ByteBuf* buf, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Measuring consumes args, so printing needs its own copy.
  va_list again;
  va_copy(again, args);
  int n = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  // The extra byte holds the terminator, which len leaves out.
  ByteBuf_reserve(buf, buf->len + n + 1);
  vsnprintf(reinterpret_cast<char*>(buf->data + buf->len), static_cast<size_t>(n) + 1, format, again);
  va_end(again);
  buf->len += n;
  return buf;
}

ByteBuf* ByteBuf_release(ByteBuf* buf) {
  if (buf->data) aFree(buf->data, buf->cap);
  buf->cap = 0;
  buf->data = nullptr;
  return buf;
}
