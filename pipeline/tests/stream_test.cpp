/*
 * Checks how buffers circulate through a stream, with no pipeline or threads. A buffer leaves the
 * free queue by getBuffer(), enters the filled queue or a callback by addData(), leaves by
 * getData() and goes back by returnBuffer(). The queued flag in each buffer guards against
 * offering it twice. Calls through impl are the side the devices use, and they treat that flag
 * differently from the public calls.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xvek.h"

namespace {

struct Seen {
  std::vector<VEKBuffer*> buffers;
  // Copied at the time of the call, because the stream changes a buffer's flags afterwards.
  std::vector<int> flags;
  VEKStream* stream = nullptr;
  bool queuedWhenCalled = false;
};

// arg is the Seen given when the callback was registered. The buffer is not returned here, so
// tests can examine it.
void record(VEKBuffer* b, void* arg) {
  Seen* s = static_cast<Seen*>(arg);
  s->buffers.push_back(b);
  s->flags.push_back(b->flags);
}

}  // namespace

TEST(VekBuffer, AreaIsPageAlignedAndZeroed) {
  // 10000 is not a multiple of the 4096-byte page, yet bufferSize must report the size asked for
  // and not a rounded one.
  VEKBuffer b(10000);
  ASSERT_NE(b.data, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b.data) % 4096, 0u);
  for (int i = 0; i < 10000; i++) ASSERT_EQ(b.data[i], 0);
  EXPECT_EQ(b.bufferSize, 10000);
  EXPECT_EQ(b.fsize, 0);
  EXPECT_EQ(b.flags, 0);
  // A buffer of size zero gets no area at all.
  VEKBuffer none(0);
  EXPECT_EQ(none.data, nullptr);
}

TEST(VekStream, InternalStreamHandsOutItsCountThenNothing) {
  // Two buffers of 128 bytes; the 1 makes the stream allocate them itself.
  VEKStream s(VEK_STREAM_INPUT, 2, 128, 1, 0);
  EXPECT_EQ(s.isInternal(), 1);
  VEKBuffer* a = s.getBuffer();
  VEKBuffer* b = s.getBuffer();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->bufferSize, 128);
  EXPECT_EQ(s.getBuffer(), nullptr);
  s.returnBuffer(b);
  EXPECT_EQ(s.getBuffer(), b);
  // Destruction frees the buffers it finds in the queues, so both are put back first.
  s.returnBuffer(a);
  s.returnBuffer(b);
}

TEST(VekStream, FreeAndFilledQueuesAreFifo) {
  VEKStream s(VEK_STREAM_OUTPUT, 3, 16, 1, 0);
  VEKBuffer* b[3];
  for (auto& x : b) x = s.getBuffer();
  // Returned in the order 2, 0, 1, which neither index order nor last-in-first-out would
  // reproduce.
  s.returnBuffer(b[2]);
  s.returnBuffer(b[0]);
  s.returnBuffer(b[1]);
  EXPECT_EQ(s.getBuffer(), b[2]);
  EXPECT_EQ(s.getBuffer(), b[0]);
  EXPECT_EQ(s.getBuffer(), b[1]);
  for (int i : {1, 2, 0}) EXPECT_EQ(s.addData(b[i]), 1);
  for (int i : {1, 2, 0}) {
    VEKBuffer* got = s.getData();
    EXPECT_EQ(got, b[i]);
    EXPECT_EQ(got->flags & VEK_BUFFER_QUEUED, 0);
  }
  EXPECT_EQ(s.getData(), nullptr);
}

TEST(VekStream, GetBufferClearsBitsZeroAndQueued) {
  VEKStream s(VEK_STREAM_INPUT, 1, 8, 1, 0);
  VEKBuffer* b = s.getBuffer();
  // 0x10 is a bit the stream does not manage, so it has to survive the round trip.
  b->flags = 0x10 | VEK_BUFFER_BIT0;
  s.returnBuffer(b);
  EXPECT_EQ(b->flags, 0x10 | VEK_BUFFER_BIT0 | VEK_BUFFER_QUEUED);
  EXPECT_EQ(s.getBuffer(), b);
  EXPECT_EQ(b->flags, 0x10);
}

// An external stream starts with no buffers and wraps the caller's memory without copying it.
// Slots fill downwards: of three, the first setBuffer() uses index 2 and leaves slotsLeft at 2.
TEST(VekStream, ExternalRecordsFillFromTheLastSlot) {
  VEKStream s(VEK_STREAM_INPUT, 3, 0, 0, 0);
  uint8_t areas[3][16];
  EXPECT_EQ(s.getBuffer(), nullptr);
  s.setBuffer(areas[0], 16);
  EXPECT_EQ(s.impl->slotsLeft, 2);
  VEKBuffer* first = s.getBuffer();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, s.impl->slots[2]);
  EXPECT_EQ(first->data, areas[0]);
  EXPECT_EQ(first->bufferSize, 16);
  s.setBuffer(areas[1], 16);
  s.setBuffer(areas[2], 8);
  // The three slots are used up, so a fourth area throws.
  EXPECT_THROW(s.setBuffer(areas[0], 16), VEKBufferError);
  s.returnBuffer(first);
  // Destruction leaves the caller's areas alone (checked by the sanitizers).
}

TEST(VekStream, InternalStreamRefusesSetBuffer) {
  VEKStream s(VEK_STREAM_INPUT, 1, 8, 1, 0);
  uint8_t area[8];
  EXPECT_THROW(s.setBuffer(area, 8), VEKBufferError);
  // The refused call must not disturb the buffer the stream made itself.
  EXPECT_EQ(s.impl->bufferAvailable(), 1);
}

TEST(VekStream, BufferOfferedTwiceIsRefusedWithItsMessage) {
  VEKStream s(VEK_STREAM_OUTPUT, 2, 8, 1, 0);
  VEKBuffer* b = s.getBuffer();
  ASSERT_EQ(s.addData(b), 1);
  testing::internal::CaptureStderr();
  // The second offer returns 0 and prints a message. The buffer stays queued once, as the two
  // getData() calls show.
  EXPECT_EQ(s.addData(b), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("VEKStream::addData() ERROR: stream"), std::string::npos) << err;
  EXPECT_NE(err.find("ALREADY QUEUED\n"), std::string::npos) << err;
  EXPECT_EQ(s.getData(), b);
  EXPECT_EQ(s.getData(), nullptr);

  s.returnBuffer(b);
  testing::internal::CaptureStderr();
  s.returnBuffer(b);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("VEKStream::returnBuffer() ERROR: stream"), std::string::npos) << err;
  // other was never taken and so stands ahead of b in the free queue.
  VEKBuffer* other = s.getBuffer();
  EXPECT_NE(other, b);
  EXPECT_EQ(s.getBuffer(), b);
  EXPECT_EQ(s.getBuffer(), nullptr);  // queued once only
  s.returnBuffer(other);
  s.returnBuffer(b);
}

// On an input or output stream the callback replaces the filled queue. Whoever receives the buffer
// must return it, or the stream loses it.
TEST(VekStream, EndStreamCallbackTakesTheBufferWithoutQueueing) {
  for (VEKStreamType t : {VEK_STREAM_INPUT, VEK_STREAM_OUTPUT}) {
    SCOPED_TRACE(t);
    VEKStream s(t, 2, 8, 1, 0);
    Seen seen;
    s.setDataReadyCallback(record, &seen);
    VEKBuffer* b = s.getBuffer();
    EXPECT_EQ(s.addData(b), 1);
    ASSERT_EQ(seen.buffers.size(), 1u);
    EXPECT_EQ(seen.buffers[0], b);
    EXPECT_EQ(seen.flags[0] & VEK_BUFFER_QUEUED, 0);
    EXPECT_EQ(s.impl->dataAvailable(), 0);
    s.returnBuffer(b);
  }
}

// Between stages the callback is a notice only. The buffer is already flagged as queued when it
// runs, and the consumer fetches it later with getData().
TEST(VekStream, InterStageCallbackRunsThenTheBufferIsQueued) {
  VEKStream s(VEK_STREAM_BETWEEN, 2, 8, 1, 0);
  Seen seen;
  s.setDataReadyCallback(record, &seen);
  VEKBuffer* b = s.getBuffer();
  EXPECT_EQ(s.addData(b), 1);
  ASSERT_EQ(seen.flags.size(), 1u);
  EXPECT_NE(seen.flags[0] & VEK_BUFFER_QUEUED, 0);
  EXPECT_EQ(s.impl->dataAvailable(), 1);
  VEKBuffer* got = s.impl->getData();
  EXPECT_EQ(got, b);
  EXPECT_NE(got->flags & VEK_BUFFER_QUEUED, 0);  // the implementation side keeps the flags
  // No data-done callback: back to the free queue, flags untouched.
  EXPECT_EQ(s.impl->callbackBuffer(got), 0);
  EXPECT_NE(got->flags & VEK_BUFFER_QUEUED, 0);
  EXPECT_EQ(s.impl->bufferAvailable(), 1);
  s.setDataReadyCallback(nullptr, nullptr);
  VEKBuffer* again = s.getBuffer();
  VEKBuffer* third = s.getBuffer();
  // b must be one of the two buffers, which proves that callbackBuffer() put it back.
  EXPECT_TRUE(again == b || third == b);
  s.returnBuffer(again);
  s.returnBuffer(third);
}

// With a data-done callback the consumed buffer goes to the callback and not to the free queue.
// Its queued flag is cleared first, so the later returnBuffer() is accepted.
TEST(VekStream, DataDoneCallbackReceivesTheConsumedBuffer) {
  VEKStream s(VEK_STREAM_BETWEEN, 1, 8, 1, 0);
  Seen seen;
  s.setDataDoneCallback(record, &seen);
  VEKBuffer* b = s.getBuffer();
  s.addData(b);
  VEKBuffer* got = s.impl->getData();
  EXPECT_EQ(s.impl->callbackBuffer(got), 1);
  ASSERT_EQ(seen.buffers.size(), 1u);
  EXPECT_EQ(seen.flags[0] & VEK_BUFFER_QUEUED, 0);
  EXPECT_EQ(s.impl->bufferAvailable(), 0);
  s.returnBuffer(b);
}

TEST(VekStream, DestroyingFreesBuffersInBothQueues) {
  // The leak checker of the sanitizer build sees any buffer left behind.
  VEKStream* s = new VEKStream(VEK_STREAM_OUTPUT, 4, 256, 1, 0);
  VEKBuffer* a = s->getBuffer();
  VEKBuffer* b = s->getBuffer();
  s->addData(a);
  s->addData(b);
  // Two buffers are filled and two are free, yet both calls answer 1: they tell whether there is a
  // buffer, not how many.
  EXPECT_EQ(s->impl->dataAvailable(), 1);
  EXPECT_EQ(s->impl->bufferAvailable(), 1);
  delete s;
}
