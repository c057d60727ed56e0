// The board device and board streams on the simulated board: programs,
// variables, controls, raw frames at the scaled size, buffer events and
// the stream queues.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "recent_frames.h"
#include "tez_io_test_support.h"

using teztest::iv;
using teztest::vi;

namespace {

class Board : public teztest::XilFixture {
 protected:
  void SetUp() override {
    XilFixture::SetUp();
    ASSERT_NE(openDevice(), nullptr) << ::testing::PrintToString(teztest::reportedIds());
    td = dev->tez_device;
  }
  TezDevice* td = nullptr;
};

TEST_F(Board, LoadsTheRawProgramAndSetsItsVariables) {
  EXPECT_EQ(td->code_loaded(""), 1);
  dev->updateCaptureParams(0, 0, 320, 240, 6, 0);
  EXPECT_EQ(td->code_loaded("vscale"), 1);
  EXPECT_EQ(ENXJumpDone(td->henx(), 0), 1);
  EXPECT_EQ(td->setvar("vcx_field_skip", 3), 0);
  unsigned v = 0;
  EXPECT_EQ(td->getvar("vcx_field_skip", &v), 0);
  EXPECT_EQ(v, 3u);
  EXPECT_EQ(td->getvar("vcx_fields_alert", &v), 0);
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(td->getvar("vcx_video_pci", &v), 0);
  EXPECT_EQ(v, 1u);
  teztest::reported().clear();
  EXPECT_EQ(td->setvar("no_such_variable", 1), -1);
  EXPECT_EQ(td->getvar("no_such_variable", &v), -1);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(teztest::reportedIds(), (std::vector<std::string>{"KVRAtez-42", "KVRAtez-42"}));
}

TEST_F(Board, ControlsThroughTheControlLayer) {
  dev->updateCaptureParams(0, 0, 320, 240, 6, 0);
  ASSERT_EQ(td->set("CONTRAST", iv(300)), 0);
  void* v = iv(0);
  ASSERT_EQ(td->get("CONTRAST", &v), 0);
  EXPECT_EQ(vi(v), 300);
  ASSERT_EQ(td->get("INPUT_FORMAT", &v), 0);
  EXPECT_EQ(vi(v), 0);  // NTSC
  EXPECT_EQ(td->set("INPUT_FORMAT", iv(1)), 0);
  ASSERT_EQ(td->get("INPUT_FORMAT", &v), 0);
  EXPECT_EQ(vi(v), 0);
  teztest::reported().clear();
  v = iv(77);
  EXPECT_EQ(td->set("NOT_A_CONTROL", iv(1)), 0);
  EXPECT_EQ(td->get("NOT_A_CONTROL", &v), 0);
  EXPECT_EQ(vi(v), 77);
  EXPECT_EQ(teztest::reportedIds(), (std::vector<std::string>{"KVRAtez-40", "KVRAtez-39"}));
}

TEST_F(Board, PixelFormatAndSkipMarkTheSetUp) {
  teztest::reported().clear();
  tez_record(td).enx_format_updated = 0;
  EXPECT_EQ(td->set_pixel_format(5), 4);
  EXPECT_EQ(teztest::reportedIds(), std::vector<std::string>{"KVRAtez-41"});
  EXPECT_EQ(tez_record(td).enx_format_updated, 1);
  tez_record(td).enx_format_updated = 0;
  EXPECT_EQ(td->set_pixel_format(4), 4);
  EXPECT_EQ(tez_record(td).enx_format_updated, 0);
  EXPECT_EQ(td->set_skip(0), 0);
  EXPECT_EQ(tez_record(td).enx_format_updated, 0);
  EXPECT_EQ(td->set_skip(2), 2);
  EXPECT_EQ(tez_record(td).enx_format_updated, 1);
}

TEST_F(Board, SmallWindowIsReadAtTheMinimumAndShrunk) {
  dev->updateCaptureParams(0, 0, 80, 60, 6, 0);
  std::vector<char> buf(XilDeviceIOtez::kCaptureBufferSize);
  const uint32_t before = video()->counters().last_frame_number;
  ASSERT_EQ(td->start_dma2(buf.data(), static_cast<int>(buf.size())), 1);
  EXPECT_EQ(td->xfer_width(), 160u);
  EXPECT_EQ(td->xfer_height(), 120u);
  // Every second pair of every second line: chroma stays with its lumas.
  auto thinned_from = [&](uint32_t n) {
    std::vector<uint8_t> full = tezsim::render_frame(n, video()->picture_settings(), 160, 120, 6);
    for (unsigned y = 0; y < 60; ++y)
      for (unsigned j = 0; j < 40; ++j)
        if (memcmp(buf.data() + (y * 40 + j) * 4, full.data() + (2 * y * 80 + 2 * j) * 4, 4) != 0)
          return false;
    return true;
  };
  // The board completes frames on its own clock: the frame read is one it
  // completed after the read was asked, up to its last one now.
  const uint32_t last = video()->counters().last_frame_number;
  EXPECT_TRUE(tez::test::is_frame_between(before, last, thinned_from))
      << "the window thins none of the input's frames " << before << " to " << last;
}

TEST_F(Board, VideoShownByTheBoardReadsNothing) {
  dev->updateCaptureParams(0, 0, 160, 120, 6, 0);
  tez_record(td).bVideoOutBt = 1;
  std::vector<char> buf(64, 'x');
  EXPECT_EQ(td->start_dma2(buf.data(), static_cast<int>(buf.size())), 1);
  EXPECT_EQ(buf[0], 'x');
}

TEST_F(Board, BufferEventsReachTheirStreams) {
  TezStream* recv = td->recv_stream();
  TezStream* send = td->send_stream();
  ASSERT_EQ(recv->init(0x8C01, 0), 0);
  ASSERT_EQ(recv->allocateQueues(256, 2, 64, 1), 0);
  _BufferNode* node = nullptr;
  recv->DeQueueFreeB(&node, "test");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(reinterpret_cast<_BufferNode*>(node->header->dwUser), node);  // a whole pointer
  node->header->dwCount = 99;
  MainCallback(td->henx(), ENX_MSG_BUFFER_FILLED, node->header);
  EXPECT_EQ(recv->full_buffers, 1);
  EXPECT_EQ(recv->fullB.head, node);
  EXPECT_EQ(node->header->dwCount, 99u);
  _BufferNode* got = nullptr;
  recv->DeQueueFullB(&got, "test");
  EXPECT_EQ(got, node);
  EXPECT_EQ(recv->full_buffers, 0);
  recv->DeQueueFullB(&got, "test");
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(recv->full_buffers, 0);

  MainCallback(td->henx(), ENX_MSG_BUFFER_SENT, node->header);
  EXPECT_EQ(node->header->dwCount, 0u);
  EXPECT_EQ(send->freeB.head, node);

  teztest::reported().clear();
  MainCallback(td->henx(), ENX_MSG_BUFFER_FILLED, nullptr);
  StreamHeader* bare = ENXAllocStreamHeader(16);
  bare->dwUser = 0;
  MainCallback(td->henx(), ENX_MSG_BUFFER_FILLED, bare);
  _BufferNode orphan{nullptr, bare, 0x8C01, nullptr};
  bare->dwUser = reinterpret_cast<uintptr_t>(&orphan);
  MainCallback(td->henx(), ENX_MSG_BUFFER_FILLED, bare);
  EXPECT_EQ(teztest::reportedIds(),
            (std::vector<std::string>{"KVRAtez-24", "KVRAtez-23", "KVRAtez-25"}));
  ENXFreeStreamHeader(bare);
  send->freeB = {};
  recv->freeQueues();
}

TEST_F(Board, StreamStatesAndRefusals) {
  TezStream s(dev);
  teztest::reported().clear();
  EXPECT_EQ(s.start(0, 512), -1);
  EXPECT_EQ(s.stop(), -1);
  ASSERT_EQ(s.init(0x8C01, 1), 0);
  EXPECT_EQ(s.init(0x8C02, 1), -1);
  EXPECT_EQ(teztest::reportedIds(),
            (std::vector<std::string>{"KVRAtez-61", "KVRAtez-62", "KVRAtez-54"}));
  ASSERT_EQ(s.allocateQueues(512, 20, 100, 12), 0);  // cut to the pools
  EXPECT_EQ(s.num_buffers, 16);
  EXPECT_EQ(s.num_frames, 10);
  s.addBuffers();  // not running: nothing is lent
  int free_count = 0;
  for (_BufferNode* n = s.freeB.head; n; n = n->next) ++free_count;
  EXPECT_EQ(free_count, 16);
  EXPECT_EQ(s.close(), 0);  // not open
  s.freeQueues();
  s.sid = 0;
  EXPECT_EQ(s.init(0x8C02, 0), 0);
}

TEST_F(Board, CaptureParamsChangeOnlyWhenTheyDiffer) {
  EXPECT_EQ(dev->updateCaptureParams(0, 0, 320, 240, 6, 0), 1);
  ASSERT_EQ(dev->captureData(nullptr, 1), 1);
  EXPECT_EQ(dev->prefetch_thread->run, 1);
  EXPECT_EQ(dev->updateCaptureParams(0, 0, 320, 240, 6, 0), 0);
  EXPECT_EQ(dev->prefetch_thread->run, 1);  // left running
  EXPECT_EQ(dev->updateCaptureParams(0, 0, 0, 0, 0, 0x1003), 1);
  EXPECT_EQ(dev->cap_mode, 3u);
  EXPECT_EQ(dev->cap_width, 320u);
  EXPECT_EQ(dev->updateCaptureParams(0, 0, 0, 0, 0, 0x1003), 0);
}

TEST_F(Board, PrefetchReadsAheadAndHandsOverInOrder) {
  tezsim::VideoUnit* v = video();
  dev->updateCaptureParams(0, 0, 320, 240, 6, 0);
  ASSERT_EQ(dev->captureData(nullptr, 1), 1);
  uint32_t first = tezsim::read_frame_counter(dev->current_frame, 320, 6);
  EXPECT_EQ(dev->current_frame, dev->capture_buffers[0]);
  dev->prefetch_thread->stop();
  // The frame read ahead waits in the other buffer, newer than the one
  // handed over (the engine captures on meanwhile: its count says nothing).
  uint32_t ahead = tezsim::read_frame_counter(dev->capture_buffers[1], 320, 6);
  EXPECT_GT(ahead, first);
  ASSERT_EQ(dev->captureData(nullptr, 1), 1);
  EXPECT_EQ(dev->current_frame, dev->capture_buffers[1]);
  uint32_t second = tezsim::read_frame_counter(dev->current_frame, 320, 6);
  EXPECT_EQ(second, ahead);
  EXPECT_GT(second, first);
  // Without prefetch: the one in flight is awaited, a new frame lands in 0.
  ASSERT_EQ(dev->captureData(nullptr, 0), 1);
  EXPECT_EQ(dev->current_frame, dev->capture_buffers[0]);
  EXPECT_GT(tezsim::read_frame_counter(dev->current_frame, 320, 6), second);
  // A prefetching capture right after it has no frame ahead: it reads afresh.
  uint32_t now = v->counters().last_frame_number;
  ASSERT_EQ(dev->captureData(nullptr, 1), 1);
  EXPECT_GT(tezsim::read_frame_counter(dev->current_frame, 320, 6), now);
}

// With a frame skip the raw program raises its image alert only every
// (skip + 1)-th frame, so frames read one after the other lie that far apart.
TEST_F(Board, ImageSkipSpacesTheFramesRead) {
  for (int skip : {0, 3}) {
    SCOPED_TRACE(skip);
    ASSERT_EQ(xil_set_device_attribute(device_image, "IMAGE_SKIP", iv(skip)), XIL_SUCCESS);
    dev->updateCaptureParams(0, 0, 160 + 16 * skip, 120, 6, 0);
    std::vector<uint32_t> n;
    for (int i = 0; i < 6; ++i) {
      ASSERT_EQ(dev->captureData(nullptr, 0), 1);
      n.push_back(tezsim::read_frame_counter(dev->current_frame, dev->cap_width, 6));
    }
    unsigned vcx = 99;
    ASSERT_EQ(td->getvar("vcx_field_skip", &vcx), 0);
    EXPECT_EQ(vcx, unsigned(skip));
    // The first read may take an alert raised before it asked, and a read
    // that comes late takes a later frame: the spacing holds on average.
    EXPECT_GE(n.back() - n[1], uint32_t(skip + 1) * uint32_t(n.size() - 3));
    for (size_t i = 1; i < n.size(); ++i) EXPECT_GT(n[i], n[i - 1]);
  }
}

std::atomic<int> worker_passes{0};
void* worker(void* arg) {
  TezStream* s = static_cast<TezStream*>(arg);
  while (s->worker_run) {
    ++worker_passes;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  s->worker_exited = 1;
  return nullptr;
}

TEST_F(Board, MemoryStreamRunsBehindItsQueuesWithAWorker) {
  dev->updateCaptureParams(0, 0, 320, 240, 6, 0);
  TezStream* s = td->send_stream();
  // A host-to-board stream the program takes as plain data (0xCC02 is its
  // audio play stream).
  ASSERT_EQ(s->init(0xCC11, 1), 0);
  ASSERT_EQ(s->allocateQueues(512, 4, 1024, 2), 0);
  // Host-to-board: the buffers start full and come back emptied.
  for (;;) {
    _BufferNode* n = nullptr;
    s->DeQueueFreeB(&n, "test");
    if (!n) break;
    memset(n->header->lpData, 0x5A, 512);
    n->header->dwCount = 512;
    s->EnQueueFullB(n, "test");
  }
  ASSERT_EQ(s->createWorkerThread(worker, s), 0);
  ASSERT_EQ(s->open(), 0);
  EXPECT_EQ(s->open(), -1);
  ASSERT_EQ(s->start(0, 512), 0);
  EXPECT_EQ(s->start(0, 512), -1);
  s->addBuffers();
  EXPECT_EQ(s->full_buffers, 0);
  // The board empties a buffer within a few of its passes; the bound is far above.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int sent = 0;
  while (std::chrono::steady_clock::now() < deadline && sent < 8) {
    s->lockQueueB();
    _BufferNode* n = nullptr;
    s->DeQueueFreeB(&n, "test");
    if (n) {
      EXPECT_EQ(n->header->dwCount, 0u);  // emptied by the board
      ++sent;
      n->header->dwCount = 512;
      s->EnQueueFullB(n, "test");
    }
    s->releaseQueueB();
    if (n)
      s->addBuffers();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_GT(worker_passes.load(), 0);
  EXPECT_EQ(s->close(), 0);
  EXPECT_EQ(s->worker_exited, 1);
  EXPECT_EQ(s->state.load(), 0);
  EXPECT_EQ(s->sid, 0);
  s->freeQueues();
  EXPECT_GE(sent, 8) << "host-to-board buffers that came back emptied";
}

// A stream whose board refuses its open has its worker running already
// (the set-up starts it first): the close stops the worker and frees the
// stream's id, so that the board device can go and the stream can be set
// up again; a stream destroyed with its worker running stops it first.
TEST_F(Board, StreamWhoseOpenIsRefusedLeavesNoWorkerBehind) {
  TezStream* s = td->send_stream();
  td->close();  // no board connection: the board library refuses the stream
  ASSERT_EQ(s->init(0xCC11, 1), 0);
  ASSERT_EQ(s->allocateQueues(512, 4, 1024, 2), 0);
  ASSERT_EQ(s->createWorkerThread(worker, s), 0);
  EXPECT_EQ(s->open(), -1);
  EXPECT_EQ(s->close(), 0);
  EXPECT_EQ(s->worker_exited, 1);
  EXPECT_EQ(s->sid, 0);
  s->freeQueues();
  EXPECT_EQ(s->init(0xCC11, 1), 0);
  EXPECT_EQ(s->close(), 0);

  TezStream* own = new TezStream(dev);
  ASSERT_EQ(own->init(0xCC12, 1), 0);
  ASSERT_EQ(own->createWorkerThread(worker, own), 0);
  std::atomic<bool> gone{false};
  std::thread([own, &gone] {
    delete own;
    gone = true;
  }).detach();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!gone && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(gone) << "a stream with its worker running was never destroyed";
}

}  // namespace
