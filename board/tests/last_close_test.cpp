// The last close of a board hands the buffers its client lent to memory
// streams back through the callback, in the order they were lent, before
// ENXClose returns.
#include "stream_fixture.h"

namespace stream_test {
namespace {

struct LentCase {
  const char* what;
  std::vector<uint16_t> ids;  // one buffer lent on each, in this order
  bool paced;                 // a paced transfer runs on the first stream
};

class LastClose : public StreamTest, public testing::WithParamInterface<LentCase> {};

TEST_P(LastClose, HandsLentBuffersBack) {
  const LentCase& c = GetParam();
  start();
  std::vector<StreamHeader*> lent;
  for (uint16_t id : c.ids) {
    {
      LockMsg(0);
      bool known = FindAny(0, id) != nullptr;
      ReleaseMsg(0);
      if (!known) {
        ASSERT_EQ(ENXStreamMemory(h_, id), 0) << std::hex << id;
      }
    }
    StreamHeader* h = ENXAllocStreamHeader(4096);
    ASSERT_NE(h, nullptr);
    h->dwCount = 0;
    ASSERT_EQ(ENXStreamAddBuffer(h_, id, h), 0) << std::hex << id;
    lent.push_back(h);
  }
  if (c.paced) {
    ASSERT_EQ(ENXStreamAuto(h_, c.ids[0], 0, 512), 0);
  }
  usleep(20000);
  g_events.clear();
  HENX h = h_;
  h_ = nullptr;
  close_client(h);  // the only client: the last close of the board
  auto back = g_events.of(ENX_MSG_BUFFER_FILLED, h);
  auto sent = g_events.of(ENX_MSG_BUFFER_SENT, h);
  back.insert(back.end(), sent.begin(), sent.end());
  ASSERT_EQ(back.size(), lent.size());
  for (size_t i = 0; i < lent.size(); ++i) {
    bool found = false;
    for (const Event& e : back) found |= e.arg == lent[i];
    EXPECT_TRUE(found) << i;
  }
  // Those of one direction come back in the order they were lent.
  auto filled = g_events.of(ENX_MSG_BUFFER_FILLED, h);
  for (size_t i = 1; i < filled.size(); ++i) {
    size_t a = 0, b = 0;
    for (size_t k = 0; k < lent.size(); ++k) {
      if (lent[k] == filled[i - 1].arg) a = k;
      if (lent[k] == filled[i].arg) b = k;
    }
    EXPECT_LT(a, b);
  }
  for (StreamHeader* x : lent) ENXFreeStreamHeader(x);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LastClose,
    testing::Values(LentCase{"OneBoardToHost", {0x0C40}, false},
                    LentCase{"TwoOnOneStream", {0x0C41, 0x0C41}, false},
                    LentCase{"BothDirections", {0x0C42, 0x4C43}, false},
                    LentCase{"PacedHostOpened", {0x8C44, 0x8C44}, true}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace stream_test
