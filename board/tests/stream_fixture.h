// Fixture of the stream tests: the real library, driver, kernel stand-in and
// simulated board running the "test" program model, in a private install
// directory (stream files are made and read there) and device directory.
//
// The model runs stream exercises that a test writes into its variables:
// steps of 8 bytes in test_bss_buffer {u8 op, u8 option, u16 id, u32 arg},
// started by test_bss_dword = 0x53435200 | steps, finished when the model
// writes 0x444F4E00 | steps; each step's argument becomes its result.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "instance.h"
#include "paths.h"
#include "stream.h"
#include "tez_test_env.h"
#include "tezusr.h"

namespace stream_test {

using namespace tez::usr;

enum Step : uint8_t {
  kOpen = 1, kClose, kRead, kWrite, kSeek, kSource, kEcho, kRefuse, kSleep, kReceived, kSum, kPump,
  kDrain, kAlert, kSent, kOverlap, kCross, kHold,
};

struct StepSpec {
  uint8_t op;
  uint8_t option;
  uint16_t id;
  uint32_t arg;
};

// Byte k of the data the board sends on a stream when nothing else was
// queued on it.
inline uint8_t pattern(uint64_t k) { return static_cast<uint8_t>(k % 251); }

struct Event {
  HENX handle;
  uint32_t event;
  void* arg;
  uint32_t count;
  uint32_t end;
  std::thread::id thread;
};

class Events {
 public:
  void add(HENX h, uint32_t ev, void* arg) {
    Event e{h, ev, arg, 0, 0, std::this_thread::get_id()};
    if (ev == ENX_MSG_BUFFER_SENT || ev == ENX_MSG_BUFFER_FILLED) {
      auto* sh = static_cast<StreamHeader*>(arg);
      e.count = sh->dwCount;
      e.end = sh->dwEndOfUnit;
    }
    std::lock_guard<std::mutex> g(mu_);
    list_.push_back(e);
    cv_.notify_all();
  }
  std::vector<Event> of(uint32_t ev, HENX h = nullptr) {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<Event> r;
    for (const Event& e : list_)
      if (e.event == ev && (!h || e.handle == h)) r.push_back(e);
    return r;
  }
  // Waits (real seconds) until n events of the kind have come.
  bool wait(uint32_t ev, size_t n, double seconds = 10, HENX h = nullptr) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
    std::unique_lock<std::mutex> g(mu_);
    return cv_.wait_until(g, until, [&] {
      size_t k = 0;
      for (const Event& e : list_)
        if (e.event == ev && (!h || e.handle == h)) ++k;
      return k >= n;
    });
  }
  void clear() {
    std::lock_guard<std::mutex> g(mu_);
    list_.clear();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> list_;
};

inline Events g_events;
inline void record_cb(HENX h, uint32_t ev, void* arg) { g_events.add(h, ev, arg); }

class StreamTest : public testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    g_events.clear();
    // A private install directory: the stream files live beside the
    // program files, and parallel tests must not share them.
    const char* home = getenv("TEZHOME");
    ASSERT_NE(home, nullptr);
    saved_home_ = home;
    home_ = env_.root() + "/home";
    quilby_ = home_ + "/quilby/";
    fs::create_directories(quilby_);
    for (const auto& e : fs::directory_iterator(std::string(home) + "/quilby"))
      fs::copy_file(e.path(), quilby_ + e.path().filename().string());
    setenv("TEZHOME", home_.c_str(), 1);
    forget_paths();
  }
  // The library keeps the install paths it composed; tests that run one
  // after another in a process each have their own install directory.
  static void forget_paths() {
    reset_path_caches();
    for (int i = 0; i < kMaxBoards; ++i) {
      Board& b = board_of(i);
      b.monitor_path[0] = b.dsp_path[0] = b.program_path[0] = b.ini_path[0] = 0;
    }
  }
  void TearDown() override {
    for (HENX& h : handles_) {
      if (h) {
        EXPECT_EQ(ENXClose(h), 0);
      }
    }
    setenv("TEZHOME", saved_home_.c_str(), 1);
    forget_paths();
  }

  HENX open_client(uint16_t flags = ENX_OPEN_THIS_BOARD | ENX_OPEN_ALERTS) {
    EXPECT_EQ(LibMain(ENX_LIB_MARKER), 1);
    HENX h = nullptr;
    EXPECT_EQ(ENXOpen(&h, flags, record_cb, 10000), 0);
    handles_.push_back(h);
    return h;
  }
  void close_client(HENX h) {
    for (HENX& k : handles_)
      if (k == h) k = nullptr;
    EXPECT_EQ(ENXClose(h), 0);
  }

  // Opens the first client, resets the board and starts the test program.
  void start() {
    h_ = open_client();
    uint32_t flags = 0;
    ASSERT_EQ(ENXResetSystem(h_, "monitor", &flags, "dsp.exe"), 0);
    ASSERT_EQ(ENXLoad(h_, "test", "test.ini"), 0);
    g_events.clear();
    ASSERT_EQ(ENXJump(h_, nullptr), 0);
    ASSERT_TRUE(wait_alert(0x00600060u)) << "the test program did not start";
    ASSERT_EQ(ENXGetVarAddress(h_, "test_bss_buffer", &script_), 0);
    ASSERT_EQ(ENXGetVarAddress(h_, "test_bss_dword", &go_), 0);
  }

  bool wait_alert(uint32_t code, double seconds = 10) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
    while (std::chrono::steady_clock::now() < until) {
      for (const Event& e : g_events.of(ENX_MSG_ALERT))
        if (static_cast<uint32_t>(reinterpret_cast<uintptr_t>(e.arg)) == code) return true;
      usleep(5000);
    }
    return false;
  }

  // Runs steps on the board; returns their results (as signed values).
  std::vector<int32_t> run(const std::vector<StepSpec>& steps, double seconds = 20) {
    return finish_steps(start_steps(steps), seconds);
  }
  // The two halves of run: the board starts the steps, the host goes on;
  // finish_steps waits for them and returns their results.
  uint32_t start_steps(const std::vector<StepSpec>& steps) {
    for (size_t i = 0; i < steps.size(); ++i) {
      const StepSpec& s = steps[i];
      uint32_t w0 = (uint32_t(s.op) << 24) | (uint32_t(s.option) << 16) | s.id;
      EXPECT_EQ(ENXSetVar(h_, script_ + 8 * uint32_t(i), w0), 0);
      EXPECT_EQ(ENXSetVar(h_, script_ + 8 * uint32_t(i) + 4, s.arg), 0);
    }
    uint32_t n = static_cast<uint32_t>(steps.size());
    EXPECT_EQ(ENXSetVar(h_, go_, 0x53435200u | n), 0);
    return n;
  }
  std::vector<int32_t> finish_steps(uint32_t n, double seconds = 20) {
    std::vector<int32_t> out;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
    uint32_t v = 0;
    while (std::chrono::steady_clock::now() < until) {
      EXPECT_EQ(ENXGetVar(h_, go_, &v), 0);
      if (v == (0x444F4E00u | n)) break;
      usleep(2000);
    }
    EXPECT_EQ(v, 0x444F4E00u | n) << "the board did not finish its steps";
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t r = 0;
      EXPECT_EQ(ENXGetVar(h_, script_ + 8 * i + 4, &r), 0);
      out.push_back(static_cast<int32_t>(r));
    }
    return out;
  }

  std::string path(const std::string& name) const { return quilby_ + name; }
  void write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path(name), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<uint8_t> read_file(const std::string& name) const {
    std::ifstream f(path(name), std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  long file_size(const std::string& name) const {
    struct stat st;
    return stat(path(name).c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
  }
  // Waits (real seconds) until the condition holds.
  static bool eventually(const std::function<bool()>& cond, double seconds = 10) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
    while (std::chrono::steady_clock::now() < until) {
      if (cond()) return true;
      usleep(2000);
    }
    return cond();
  }
  bool host_open(uint16_t id) {
    LockMsg(0);
    bool r = StreamIsOpen(0, id) != 0;
    ReleaseMsg(0);
    return r;
  }
  static std::vector<uint8_t> bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 13);
    return b;
  }
  static uint32_t sum(const std::vector<uint8_t>& b) {
    uint32_t s = 0;
    for (uint8_t x : b) s += x;
    return s;
  }

  tez::test::ScopedTestEnv env_;
  std::string saved_home_, home_, quilby_;
  std::vector<HENX> handles_;
  HENX h_ = nullptr;
  uint32_t script_ = 0, go_ = 0;
};

}  // namespace stream_test
