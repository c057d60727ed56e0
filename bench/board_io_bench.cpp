// Round trip of a blocking board call and programmed-I/O throughput in both
// directions, through the whole stack: library, pump, driver, kernel
// stand-in and simulated board (at the board's real timing). Two kinds of
// transfer: memory dumps and fills (400-byte blocks, each a request and an
// answer on the mailbox port before its FIFO transfer) and host streams in
// 16 KB blocks (memory streams with the library's back-to-back requests,
// on the "test" program), where the FIFO itself sets the rate.
//
// The library's own polling sets a floor under these figures: a blocking
// call waits in 1 ms polls, so no call returns in less than about 1 ms (a
// dump or fill is one call for all its blocks). The figures printed beside
// the measurements show how far our layers stay above that floor.
//
// With TEZ_BENCH_THREADS set, the dumps and fills also print every kind of
// thread's processor time and times scheduled in per 400-byte block (threads
// carry names: tezusr-pump, tezk-intr, tezsim-cpu, ...).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tez_test_env.h"
#include "thread_use.h"
#include "tezusr.h"

namespace {

constexpr double kPollFloorMs = 1.0;  // one client poll of a blocking call
constexpr uint16_t kBlockBytes = 0xF000;
constexpr long kBlocksPerCall = (kBlockBytes + 399) / 400;  // the library's blocks

// Per-thread costs of one benchmark run, when TEZ_BENCH_THREADS is set.
class ThreadReport {
 public:
  explicit ThreadReport(const char* what)
      : what_(what), on_(std::getenv("TEZ_BENCH_THREADS") != nullptr) {
    if (on_) before_ = tez::bench::thread_use();
  }
  void print(long calls) const {
    if (!on_ || calls <= 0) return;
    std::printf("    %s, %ld blocks:\n", what_, calls * kBlocksPerCall);
    tez::bench::print_thread_use(before_, tez::bench::thread_use(), calls * kBlocksPerCall, "block");
  }

 private:
  const char* what_;
  bool on_;
  std::map<std::string, tez::bench::ThreadUse> before_;
};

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

// The "test" program on board 1 with two memory streams, buffers of 16 KB
// lent again as they come back: board to host on 0x8C12, host to board on
// 0xCC12 (both opened by the host).
constexpr uint16_t kUp = 0x8C12, kDown = 0xCC12;
constexpr uint32_t kStreamBlock = 16384;

struct StreamBoard;
StreamBoard* g_stream = nullptr;

struct StreamBoard {
  tez::test::ScopedTestEnv env;
  HENX h = nullptr;
  bool ok = false;
  std::mutex mu;
  std::condition_variable cv;
  uint64_t filled = 0, sent = 0;
  bool started = false;
  std::vector<StreamHeader*> up, down;

  static void on_stream(HENX h, uint32_t event, void* arg);

  StreamBoard() {
    g_stream = this;
    setenv("TEZHOME", TEZ_BENCH_HOME, 0);
    LibMain(ENX_LIB_MARKER);
    if (ENXOpen(&h, ENX_OPEN_BOARD(1) | ENX_OPEN_THIS_BOARD | ENX_OPEN_ALERTS, on_stream, 10000) !=
        0)
      return;
    uint32_t flags = 0;
    if (ENXResetSystem(h, "monitor", &flags, "dsp.exe") != 0) return;
    if (ENXLoad(h, "test", "test.ini") != 0 || ENXJump(h, nullptr) != 0) return;
    {
      std::unique_lock<std::mutex> lk(mu);
      if (!cv.wait_for(lk, std::chrono::seconds(10), [&] { return started; })) return;
    }
    if (ENXStreamMemory(h, kUp) != 0 || ENXStreamMemory(h, kDown) != 0) return;
    if (ENXStreamOpen(h, kUp, nullptr) != 0 || ENXStreamOpen(h, kDown, nullptr) != 0) return;
    // The board's source for the host's reads: pattern bytes, as many as
    // the benchmark can take (step 6 of the program's exercises).
    uint32_t script = 0, go = 0, done = 0;
    if (ENXGetVarAddress(h, "test_bss_buffer", &script) != 0 ||
        ENXGetVarAddress(h, "test_bss_dword", &go) != 0)
      return;
    if (ENXSetVar(h, script, 6u << 24 | kUp) != 0 || ENXSetVar(h, script + 4, 0xFFFFFFF0u) != 0 ||
        ENXSetVar(h, go, 0x53435201u) != 0)
      return;
    for (int i = 0; i < 1000 && done != 0x444F4E01u; ++i) {
      if (ENXGetVar(h, go, &done) != 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (done != 0x444F4E01u) return;
    for (int i = 0; i < 4; ++i) {
      up.push_back(ENXAllocStreamHeader(kStreamBlock));
      down.push_back(ENXAllocStreamHeader(kStreamBlock));
      std::memset(down.back()->lpData, 0x5A, kStreamBlock);
    }
    ok = true;
  }
  ~StreamBoard() {
    if (h) ENXClose(h);
  }
};

void StreamBoard::on_stream(HENX, uint32_t event, void* arg) {
  StreamBoard* b = g_stream;
  if (!b) return;
  if (event == ENX_MSG_ALERT && reinterpret_cast<uintptr_t>(arg) == 0x00600060u) {
    std::lock_guard<std::mutex> g(b->mu);
    b->started = true;
    b->cv.notify_all();
    return;
  }
  if (event != ENX_MSG_BUFFER_FILLED && event != ENX_MSG_BUFFER_SENT) return;
  auto* sh = static_cast<StreamHeader*>(arg);
  {
    std::lock_guard<std::mutex> g(b->mu);
    if (event == ENX_MSG_BUFFER_FILLED)
      b->filled += sh->dwCount;
    else
      b->sent += kStreamBlock;
    b->cv.notify_all();
  }
  // Lent again at once: the stream never waits for a buffer.
  sh->dwCount = event == ENX_MSG_BUFFER_SENT ? kStreamBlock : 0;
  ENXStreamAddBuffer(b->h, static_cast<uint16_t>(sh->dwStreamId), sh);
}

StreamBoard& stream_board() {
  static StreamBoard* b = [] {
    setenv("TEZDBMHOME", TEZ_BENCH_DBM_HOME, 0);
    return new StreamBoard;
  }();
  return *b;
}

// Moves 1 MiB per iteration through the stream of one direction.
void stream_bench(benchmark::State& state, bool board_to_host) {
  StreamBoard& b = stream_board();
  if (!b.ok) {
    state.SkipWithError("test program did not start");
    return;
  }
  const uint16_t id = board_to_host ? kUp : kDown;
  std::vector<StreamHeader*>& bufs = board_to_host ? b.up : b.down;
  for (StreamHeader* sh : bufs) {
    sh->dwCount = board_to_host ? 0 : kStreamBlock;
    ENXStreamAddBuffer(b.h, id, sh);
  }
  if (ENXStreamAuto(b.h, id, 0, static_cast<uint16_t>(kStreamBlock)) != 0) {
    state.SkipWithError("ENXStreamAuto failed");
    return;
  }
  const uint64_t per_iteration = 1u << 20;
  for (auto _ : state) {
    std::unique_lock<std::mutex> lk(b.mu);
    uint64_t& moved = board_to_host ? b.filled : b.sent;
    const uint64_t want = moved + per_iteration;
    if (!b.cv.wait_for(lk, std::chrono::seconds(60), [&] { return moved >= want; })) {
      state.SkipWithError("the stream stopped");
      break;
    }
  }
  ENXStreamStop(b.h, id);
  ENXStreamReturnBuffers(b.h, id);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * per_iteration));
}

void BM_StreamBoardToHost(benchmark::State& state) { stream_bench(state, true); }
void BM_StreamHostToBoard(benchmark::State& state) { stream_bench(state, false); }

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
  ThreadReport report("memory dump");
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
  report.print(static_cast<long>(state.iterations()));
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
  ThreadReport report("memory fill");
  for (auto _ : state) {
    if (ENXFillMem(b.h, "mon_buffer", 0x5A, kBlockBytes) != 0) {
      state.SkipWithError("ENXFillMem failed");
      break;
    }
  }
  report.print(static_cast<long>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockBytes);
  state.counters["floor_ms_per_call"] = kPollFloorMs;
}
BENCHMARK(BM_HostToBoard)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StreamBoardToHost)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StreamHostToBoard)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Board 0 serves the calls and dumps, board 1 the streams.
  setenv("TEZ_SIM_BOARDS", "2", 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
