// Compile latency: a 20-line text from source to machine code in execBuf,
// through the same steps as the pipeline, without running it; and the front
// end alone (tokens, phrases, IC, optimizer) for the split.
#include <benchmark/benchmark.h>

#include "driver/driver.h"
#include "front/front.h"
#include "interp/interp.h"
#include "mem/mem.h"
#include "platform/platform.h"
#include "x864/x864.h"

namespace {

// A typical small program: arrays, loops, an if chain, mul64shr, printf.
// No initialised arrays: each compile of one would enter a new table constant.
constexpr const char* kProgram = R"(int a[100];
int i, s, x;
void aMain() {
  s = 0;
  for (i = 0; i < 100; i++) {
    a[i] = i * i;
  }
  for (i = 0; i < 100; i++) {
    if (a[i] & 1) {
      s = s + a[i];
    } else if (a[i] > 50) {
      s = s - (a[i] >> 2);
    } else {
      s = s + 2;
    }
    if (s > 100000) break;
  }
  x = mul64shr(s, 65536, 8);
  printf("%d %d\n", s, x);
}
)";

// The process start-up that compiling needs: allocator classes, execBuf, the
// bootstrap vocabulary and codemode 2.
void setUpOnce() {
  static bool done;
  if (done) return;
  done = true;
  AMallocFast0_setup();
  execBuf = platExecAlloc(kExecBufSize);
  tokBootstrap();
  codemode = 2;
}

// Text to code in execBuf: front end, selection, peephole, frame, sizing,
// emission and fix-ups. False when a step refused the text.
bool compileToExecBuf() {
  Unit unit{};
  int64_t len = -1;
  if (AEs_compileToIc(kProgram, &unit) == 0) {
    X864Ctx ctx{};
    len = AEs_X864_build(&unit, &ctx);
    AEs_X864_release(&ctx);
  }
  unitRelease(&unit);
  return len > 0;
}

// The front end alone: tokens, phrases, IC, optimizer.
bool compileToIc() {
  Unit unit{};
  bool ok = AEs_compileToIc(kProgram, &unit) == 0;
  unitRelease(&unit);
  return ok;
}

// Text to threaded code, the interpreter's road. False when refused.
bool compileToThreaded() {
  Unit unit{};
  bool ok = AEs_compileToIc(kProgram, &unit) == 0 && AEs_threaded_compile(&unit) != nullptr;
  unitRelease(&unit);
  return ok;
}

// The argument is optmode: 0 the default level, 1 its frame-pointer form, 2
// the fast level, 3 the fast level with the frame pointer.
void BM_CompileToExecBuf(benchmark::State& state) {
  setUpOnce();
  optmode = static_cast<int32_t>(state.range(0));
  if (!compileToExecBuf()) {
    state.SkipWithError("the program did not compile to machine code");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(compileToExecBuf());
}
BENCHMARK(BM_CompileToExecBuf)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

void BM_CompileToThreaded(benchmark::State& state) {
  setUpOnce();
  optmode = 0;
  codemode = 0;
  bool ok = compileToThreaded();
  if (ok)
    for (auto _ : state) benchmark::DoNotOptimize(compileToThreaded());
  codemode = 2;
  if (!ok) state.SkipWithError("the program did not compile to threaded code");
}
BENCHMARK(BM_CompileToThreaded)->Unit(benchmark::kMicrosecond);

void BM_FrontEnd(benchmark::State& state) {
  setUpOnce();
  optmode = 0;
  if (!compileToIc()) {
    state.SkipWithError("the program did not compile");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(compileToIc());
}
BENCHMARK(BM_FrontEnd)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
