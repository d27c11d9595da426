// What the plain passes share: lists of the records each pass looks at, made
// by the first fold pass (records only ever lose their kind, so a list stays
// a superset and each entry is checked when it is read), and marks of the
// stretches the fold and dead-result passes must look at again.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/base.h"
#include "ic/optimize.h"

PlainLists plain;

static void listInit(ByteBuf* list, int64_t records) {
  ByteBuf_release(list);
  int64_t bytes = (records / 4 + 16) * static_cast<int64_t>(sizeof(int32_t));
  ByteBuf_init(list, bytes > kListCapacity ? bytes : kListCapacity);
}

void plainListsStart() {
  int64_t n = icEnd() - icFirst();
  plain.records = n;
  for (ByteBuf* list : {&plain.barriers, &plain.ctl, &plain.writers, &plain.stops, &plain.segCond, &plain.segMarks})
    listInit(list, n);
  ByteBuf_release(&plain.marks);
  ByteBuf_init(&plain.marks, n + 1);
  plain.marks.len = n + 1;
  memset(plain.marks.data, kPlainOnWalk, static_cast<size_t>(n + 1));
  plain.built = false;
}

void plainListsFinish() {
  int64_t stops = plain.stops.len / 4;
  ByteBuf_release(&plain.stretchMarks);
  ByteBuf_init(&plain.stretchMarks, stops + 2);
  plain.stretchMarks.len = stops + 2;
  memset(plain.stretchMarks.data, 1, static_cast<size_t>(stops + 2));
  plain.built = true;
}

void plainListsRelease() {
  for (ByteBuf* list : {&plain.barriers, &plain.ctl, &plain.writers, &plain.stops, &plain.marks, &plain.segMarks,
                        &plain.stretchMarks, &plain.segCond})
    ByteBuf_release(list);
  plain = PlainLists{};
}

int64_t plainLastAtOrBefore(const ByteBuf* list, int64_t y) {
  const int32_t* at = reinterpret_cast<const int32_t*>(list->data);
  int64_t n = list->len / 4;
  return (std::upper_bound(at, at + n, y) - at) - 1;
}

int64_t plainFirstAtOrAfter(const ByteBuf* list, int64_t y) {
  const int32_t* at = reinterpret_cast<const int32_t*>(list->data);
  int64_t n = list->len / 4;
  return std::lower_bound(at, at + n, y) - at;
}

void plainNote(int64_t r) {
  if (!plain.built) return;
  int64_t s = plainLastAtOrBefore(&plain.barriers, r);
  if (s >= 0) plain.segMarks.data[s] = 1;
  plain.stretchMarks.data[plainFirstAtOrAfter(&plain.stops, r)] = 1;
}
