// Round trip of a blocking board call and programmed-I/O throughput in both
// directions, through the whole stack: library, pump, driver, kernel
// stand-in and simulated board (at the board's real timing).
//
// The library's own polling sets a floor under these figures: a blocking
// call waits in 1 ms polls, so no call returns in less than about 1 ms, and
// the pump sleeps 1 ms after every 10 to 18 passes. The figures printed
// beside the measurements show how far our layers stay above that floor.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tez_test_env.h"
#include "tezusr.h"

namespace {

constexpr double kPollFloorMs = 1.0;  // one client poll of a blocking call
constexpr uint16_t kBlockBytes = 0xF000;

void on_event(HENX, uint32_t, void*) {}

struct Board {
  tez::test::ScopedTestEnv env;
  HENX h = nullptr;
  uint32_t buffer_addr = 0;
  bool ok = false;

  Board() {
    setenv("TEZHOME", TEZ_BENCH_HOME, 0);
    LibMain(ENX_LIB_MARKER);
    if (ENXOpen(&h, ENX_OPEN_BOARD(0) | ENX_OPEN_THIS_BOARD, on_event, 10000) != 0) return;
    uint32_t flags = 0;
    if (ENXResetSystem(h, "monitor", &flags, "dsp.exe") != 0) return;
    ok = ENXGetVarAddress(h, "mon_buffer", &buffer_addr) == 0;
  }
  ~Board() {
    if (h) ENXClose(h);
  }
};

Board& board() {
  static Board* b = [] {
    // ScopedTestEnv reads TEZDBMHOME to copy the install step's databases.
    setenv("TEZDBMHOME", TEZ_BENCH_DBM_HOME, 0);
    return new Board;
  }();
  return *b;
}

void BM_GetVarRoundTrip(benchmark::State& state) {
  Board& b = board();
  if (!b.ok) {
    state.SkipWithError("board reset failed");
    return;
  }
  uint32_t v = 0;
  for (auto _ : state) {
    if (ENXGetVar(b.h, b.buffer_addr, &v) != 0) {
      state.SkipWithError("ENXGetVar failed");
      break;
    }
  }
  state.counters["floor_ms"] = kPollFloorMs;
}
BENCHMARK(BM_GetVarRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BoardToHost(benchmark::State& state) {
  Board& b = board();
  if (!b.ok) {
    state.SkipWithError("board reset failed");
    return;
  }
  std::vector<uint8_t> buf(kBlockBytes);
  for (auto _ : state) {
    ENXDUMPMEM rec;
    std::memset(&rec, 0, sizeof rec);
    rec.wCount = kBlockBytes;
    rec.wCapacity = kBlockBytes;
    rec.lpBuffer = buf.data();
    if (ENXDumpMem(b.h, "mon_buffer", &rec) != 0 || rec.wCount != kBlockBytes) {
      state.SkipWithError("ENXDumpMem failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockBytes);
  state.counters["floor_ms_per_call"] = kPollFloorMs;
}
BENCHMARK(BM_BoardToHost)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HostToBoard(benchmark::State& state) {
  Board& b = board();
  if (!b.ok) {
    state.SkipWithError("board reset failed");
    return;
  }
  for (auto _ : state) {
    if (ENXFillMem(b.h, "mon_buffer", 0x5A, kBlockBytes) != 0) {
      state.SkipWithError("ENXFillMem failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockBytes);
  state.counters["floor_ms_per_call"] = kPollFloorMs;
}
BENCHMARK(BM_HostToBoard)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
