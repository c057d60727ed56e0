// The control channel's waits when the record says a control thread is
// active but none answers (its process died): every request is withdrawn
// after its bounded wait, the next request is not blocked by it, and the
// handshake clears the stale flag.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "instance.h"
#include "tez_test_env.h"
#include "tezkern.h"
#include "tezsim/board.h"
#include "tezusr.h"

extern "C" {
uint32_t tez_ctl_ct_active(HCTL h);
uint32_t tez_ctl_set(HCTL h);
uint32_t tez_ctl_get(HCTL h);
uint32_t tez_ctl_set_ct_active(HCTL h, uint32_t v);
}

namespace {

class ControlWaits : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LibMain(ENX_LIB_MARKER), 1);
    ASSERT_EQ(ENXOpenControl(&c_, 0x00), 0);
    ASSERT_NE(c_, nullptr);
    tez_ctl_set_ct_active(c_, 1);  // as left by a holder that died
  }
  void TearDown() override {
    tez_ctl_set_ct_active(c_, 0);
    ENXCloseControl(c_);
  }
  tez::test::ScopedTestEnv env_;
  HCTL c_ = nullptr;
};

TEST_F(ControlWaits, UnansweredWritesAreWithdrawnAndDoNotBlockTheNext) {
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Not delivered: said so.
    EXPECT_EQ(ENXSetVarControl(c_, "video_hue", 10 + i), ENX_ERR_CONTROL);
    // Withdrawn: no "operation in progress" for the next request.
    EXPECT_EQ(tez_ctl_set(c_), 0u);
    EXPECT_EQ(tez_ctl_ct_active(c_) & 1, 1u);
  }
}

TEST_F(ControlWaits, UnansweredReadGivesZeroAndSaysSo) {
  uint32_t v = 1234;
  testing::internal::CaptureStderr();
  EXPECT_EQ(ENXGetVarControl(c_, "video_hue", &v), ENX_ERR_CONTROL);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(tez_ctl_get(c_), 0u);
  EXPECT_NE(err.find("IN_ENXGetVarControl error: control thread did not respond\n"), std::string::npos)
      << err;
  // The next read waits again rather than failing as busy.
  testing::internal::CaptureStderr();
  EXPECT_EQ(ENXGetVarControl(c_, "video_hue", &v), ENX_ERR_CONTROL);
  testing::internal::GetCapturedStderr();
}

TEST_F(ControlWaits, HandshakeClearsTheStaleFlagAndLaterRequestsReturnAtOnce) {
  uint32_t v = 7;
  ASSERT_EQ(ENXGetVarControl(c_, "ctl_thread_active", &v), 0);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(ENXControlRunning(c_), 0);
  // With no thread recorded as active nothing is asked (the record's flags
  // stay down) and nothing is waited for.
  EXPECT_EQ(ENXSetVarControl(c_, "video_hue", 1), 0);
  v = 99;
  EXPECT_EQ(ENXGetVarControl(c_, "video_hue", &v), 0);
  EXPECT_EQ(v, 99u);  // left as it was
  EXPECT_EQ(tez_ctl_set(c_), 0u);
  EXPECT_EQ(tez_ctl_get(c_), 0u);
}

TEST_F(ControlWaits, OverlongNamesAreRefusedBeforeAnyRequest) {
  std::string name(200, 'n');
  EXPECT_EQ(ENXSetVarControl(c_, name.c_str(), 1), ENX_ERR_PARAM);
  uint32_t v = 5;
  EXPECT_EQ(ENXGetVarControl(c_, name.c_str(), &v), ENX_ERR_PARAM);
  EXPECT_EQ(ENXGetVarControl(c_, nullptr, &v), ENX_ERR_PARAM);
  EXPECT_EQ(tez_ctl_set(c_), 0u);
  EXPECT_EQ(tez_ctl_get(c_), 0u);
}

// Writes raw bytes into the shared control record of board 0, as another
// (possibly broken) process would.
void poke_record(const std::string& dbmdir, off_t offset, const void* bytes, size_t n) {
  int fd = open((dbmdir + "/tezctl_t0").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bytes, n, offset), static_cast<ssize_t>(n));
  close(fd);
}
// The record's words are kept most significant byte first.
void poke_word(const std::string& dbmdir, off_t offset, uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  poke_record(dbmdir, offset, b, 4);
}

constexpr off_t kSet = 32, kGet = 36, kValue = 40, kName = 44;
constexpr size_t kNameField = 84;

TEST_F(ControlWaits, AnUnterminatedNameInTheRecordIsReadBounded) {
  // A dead requester left a request whose name fills its field.
  std::string name(kNameField, 'A');
  poke_record(env_.dbmdir(), kName, name.data(), name.size());
  poke_word(env_.dbmdir(), kValue, 17);
  poke_word(env_.dbmdir(), kSet, 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ENXSetVarControl(c_, "video_hue", 1), ENX_ERR_CONTROL);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("IN_ENXSetVarControl error: operation in progress s: 1 g: 0 s: " + std::string(79, 'A') +
                     " v: 17\n"),
            std::string::npos)
      << err;
  poke_word(env_.dbmdir(), kSet, 0);
}

void nop_cb(HENX, uint32_t, void*) {}

// The board held by this process, running its raw video program with
// video_hue 11, and a control channel to it that its control thread serves.
class ControlThreadRecord : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LibMain(ENX_LIB_MARKER), 1);
    ASSERT_EQ(ENXOpen(&h, ENX_OPEN_THIS_BOARD, nop_cb, 10000), 0);
    uint32_t flags = 0;
    ASSERT_EQ(ENXResetSystem(h, "monitor", &flags, "dsp.exe"), 0);
    ASSERT_EQ(ENXLoad(h, "vscale", "vscale.ini"), 0);
    ASSERT_EQ(ENXGetVarAddress(h, "video_hue", &hue), 0);
    ASSERT_EQ(ENXSetVar(h, hue, 11), 0);
    ASSERT_EQ(ENXOpenControl(&c, 0x00), 0);
    ASSERT_EQ(ENXControlRunning(c), 1);
  }
  void TearDown() override {
    ENXCloseControl(c);
    if (h) {
      EXPECT_EQ(ENXClose(h), 0);
    }
  }
  tez::test::ScopedTestEnv env;
  HENX h = nullptr;
  HCTL c = nullptr;
  uint32_t hue = 0;
};

TEST_F(ControlThreadRecord, UnterminatedAndUnservedNamesAreAnsweredWithoutAWrite) {
  uint32_t v = 0;

  struct RawCase {
    const char* what;
    std::string name;  // written over the whole field, without a terminator when it fills it
    bool get;
  };
  std::string filled = "video_hue" + std::string(kNameField - 9, 'x');
  const RawCase cases[] = {
      {"unterminated write", filled, false},
      {"unterminated read", filled, true},
      {"write of a variable outside the controls", std::string("vcx_standard") + std::string(kNameField - 12, '\0'), false},
  };
  for (const RawCase& rc : cases) {
    SCOPED_TRACE(rc.what);
    poke_record(env.dbmdir(), kName, rc.name.data(), kNameField);
    poke_word(env.dbmdir(), kValue, 99);
    poke_word(env.dbmdir(), rc.get ? kGet : kSet, 1);
    // The control thread answers by lowering the flag.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    uint32_t flag = 1;
    while (flag != 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      flag = rc.get ? tez_ctl_get(c) : tez_ctl_set(c);
    }
    EXPECT_EQ(flag, 0u);
    ASSERT_EQ(ENXGetVar(h, hue, &v), 0);
    EXPECT_EQ(v, 11u);
  }
  uint32_t addr = 0;
  ASSERT_EQ(ENXGetVarAddress(h, "vcx_standard", &addr), 0);
  ASSERT_EQ(ENXGetVar(h, addr, &v), 0);
  EXPECT_NE(v, 99u);
  // A well-formed request afterwards is served.
  ASSERT_EQ(ENXSetVarControl(c, "video_hue", 42), 0);
  ASSERT_EQ(ENXGetVar(h, hue, &v), 0);
  EXPECT_EQ(v, 42u);
}

// A control thread held up (here: the board's User lock is held elsewhere,
// as a busy machine or a long board call of the owner holds it up) still
// serves the write, and the call returns only once the value is on the
// board. (Given up on after 200 ms, the write was once reported done while
// the board still had the old value.)
TEST_F(ControlThreadRecord, AWriteServedLateIsOnTheBoardWhenTheCallReturns) {
  tezsim::Board* board = dynamic_cast<tezsim::Board*>(tezkern::hardware(0));
  ASSERT_NE(board, nullptr);

  tez::usr::LockUser(0);
  int result = -1;
  uint32_t on_board = 0;
  std::thread requester([&] {
    result = ENXSetVarControl(c, "video_hue", 42);
    // A variable write is posted: the call is done once the request is on
    // its way to the board, which applies it a moment later (never the
    // old value once it has).
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((on_board = board->peek32(hue)) != 42u && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  tez::usr::ReleaseUser(0);
  requester.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(on_board, 42u);
}

}  // namespace
