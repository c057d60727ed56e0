/*
 * Checks how stage trees are built and how a pipeline runs on plug-in devices. The stage tests
 * need no devices: they pass a null system and set instances and streams by hand. The live tests
 * take their devices from a test home and keep one order of calls: build the stages, map them to
 * devices, finish construction so that streams exist, start, then stop. Frames there pass from
 * stage to stage in pooled buffers, and whoever takes a buffer must hand it back or the flow
 * stalls.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "vek_test_home.h"
#include "xvek.h"

namespace {

// Writable arrays, because video() takes a char* and a string literal does not convert to one.
char kRaw[] = "RAW";
char kWindow[] = "WINDOW";

VEKFormatVideo video(char* name, int w, int h, int word = 0) {
  VEKFormatVideo f;
  f.name = name;
  f.width = w;
  f.height = h;
  f.videoWord = word;
  return f;
}

// Polls f every 2 ms and gives up after ms milliseconds. The deadline is tested only after f has
// failed, so f runs at least once and a late success still counts. f may have side effects:
// callers take buffers from streams inside it.
template <typename F>
bool waitFor(F f, int ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace

// A stage holds at most four children. The fifth call returns null and must leave childCount at 4.
TEST(VekStage, FifthChildIsRefused) {
  VEKPipeline p(nullptr);
  VEKFormatVideo f = video(kRaw, 64, 1);
  XStage* root = p.firstStage(0, &f, &f);
  for (int i = 0; i < 4; i++) EXPECT_NE(p.addStage(root, 0, &f, &f), nullptr) << i;
  EXPECT_EQ(p.addStage(root, 0, &f, &f), nullptr);
  EXPECT_EQ(root->childCount, 4);
}

// Each row differs from base in one property, so a wrong result names the property that was
// compared wrongly or not at all.
TEST(VekStage, FormatMatchTable) {
  VEKFormatVideo base = video(kRaw, 64, 48, 1);
  char other[] = "RAW";  // equal text in another string
  char different[] = "RGB";
  struct Case {
    VEKFormat* in;
    bool match;
    const char* what;
  };
  VEKFormatVideo sameText = video(other, 64, 48, 1);
  VEKFormatVideo width = video(kRaw, 65, 48, 1);
  VEKFormatVideo height = video(kRaw, 64, 47, 1);
  VEKFormatVideo word = video(kRaw, 64, 48, 2);
  VEKFormatVideo name = video(different, 64, 48, 1);
  VEKFormatVideo noName = video(nullptr, 64, 48, 1);
  VEKFormatAudio audio;
  audio.name = kRaw;
  const Case cases[] = {{&sameText, true, "same"},  {&width, false, "width"},
                        {&height, false, "height"}, {&word, false, "third word"},
                        {&name, false, "name"},     {&noName, false, "no name"},
                        {&audio, false, "kind"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh pipeline for each row keeps a child accepted earlier from counting in this row's
    // childCount.
    VEKPipeline p(nullptr);
    XStage* root = p.firstStage(0, &base, &base);
    EXPECT_EQ(p.addStage(root, 0, c.in, c.in) != nullptr, c.match);
    EXPECT_EQ(root->childCount, c.match ? 1 : 0);
  }
  // Audio formats match by the text of their names too: a1 and a2 point at different arrays that
  // both hold RAW.
  VEKFormatAudio a1, a2;
  a1.name = kRaw;
  a2.name = other;
  EXPECT_EQ(XStage::formatsMatch(&a1, &a2), 1);
  VEKPipeline p(nullptr);
  // A parent without formats has nothing to match, so a child with a video format is refused.
  XStage* bare = p.firstStage(0, nullptr, nullptr);
  EXPECT_EQ(p.addStage(bare, 0, &base, &base), nullptr);
}

// The bytes of the type fold into one mask. Bit 1 alone drops the input stream and bit 8 alone
// drops the output stream, whichever byte holds them. A WINDOW output format drops the output
// stream as well.
TEST(VekStage, FlowMaskDecidesTheStreams) {
  VEKFormatVideo raw = video(kRaw, 64, 1);
  VEKFormatVideo win = video(kWindow, 64, 1);
  // Columns are type, output format, expected input stream and expected output stream. In the last
  // row 0x01000008 folds to 0x09: with both bits set, neither stream is dropped.
  struct Case {
    int type;
    VEKFormat* out;
    int in, outStream;
  } cases[] = {
      {0, &raw, 1, 1},       {8, &raw, 1, 0},      {1, &raw, 0, 1},     {0x0100, &raw, 0, 1},
      {0x0800, &raw, 1, 0},  {0x11, &raw, 0, 1},   {0x88, &raw, 1, 0},  {0x02, &raw, 1, 1},
      {0, &win, 1, 0},       {1, &win, 0, 0},      {0x01000008, &raw, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    XStage s(nullptr, c.type, &raw, c.out);
    EXPECT_EQ(s.hasInStream(), c.in);
    EXPECT_EQ(s.hasOutStream(), c.outStream);
  }
  // The bytes 01, 02, 04 and 08 combine to 0x0F.
  XStage folded(nullptr, 0x01020408, nullptr, nullptr);
  EXPECT_EQ(folded.flowMask(), 0x0F);
}

// A null argument means that the condition is not asked. Each condition that is given can refuse
// the stage alone, so the refusing calls change one argument of a call that matches.
TEST(VekStage, MatchChecksEveryGivenCondition) {
  VEKFormatVideo in = video(kRaw, 64, 1);
  VEKFormatVideo out = video(kWindow, 64, 1);
  XStage s(nullptr, 8, &in, &out);
  auto yes = [](XVEKDevice*, VEKFormat*) { return 1; };
  auto no = [](XVEKDevice*, VEKFormat*) { return 0; };
  // The last argument of match() reaches this callback as extra, so 5 is accepted below and 4 is
  // refused.
  auto pair = [](XVEKDevice*, int extra, VEKFormat*, VEKFormat*) { return extra == 5 ? 1 : 0; };
  EXPECT_EQ(s.match(8, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0), 1);
  EXPECT_EQ(s.match(9, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(s.match(8, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(s.match(8, 0, nullptr, nullptr, nullptr, nullptr, "RAW", "WINDOW", 0), 1);
  // The first name is held against the input format, which is RAW here, so WINDOW fails although
  // it is the output's name.
  EXPECT_EQ(s.match(8, 0, nullptr, nullptr, nullptr, nullptr, "WINDOW", nullptr, 0), 0);
  EXPECT_EQ(s.match(8, 0, nullptr, yes, yes, nullptr, nullptr, nullptr, 0), 1);
  EXPECT_EQ(s.match(8, 0, nullptr, yes, no, nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(s.match(8, 0, nullptr, nullptr, nullptr, pair, nullptr, nullptr, 5), 1);
  EXPECT_EQ(s.match(8, 0, nullptr, nullptr, nullptr, pair, nullptr, nullptr, 4), 0);
}

// With a null stage the output stream goes to the end of the chain of first children: root, a, a1.
// Naming b reaches the second branch, and sa stays with a1.
TEST(VekPipeline, OutStreamFollowsFirstChildren) {
  VEKPipeline p(nullptr);
  VEKFormatVideo f = video(kRaw, 64, 1);
  XStage* root = p.firstStage(0, &f, &f);
  XStage* a = p.addStage(root, 0, &f, &f);
  XStage* b = p.addStage(root, 0, &f, &f);
  XStage* a1 = p.addStage(a, 0, &f, &f);
  VEKStream sa(VEK_STREAM_OUTPUT, 1, 8, 1, 0), sb(VEK_STREAM_OUTPUT, 1, 8, 1, 0);
  p.setOutStream(&sa, nullptr);
  EXPECT_EQ(a1->outStream, &sa);
  EXPECT_EQ(p.getOutStream(nullptr), &sa);
  p.setOutStream(&sb, b);
  EXPECT_EQ(p.getOutStream(b), &sb);
  EXPECT_EQ(p.getInStream(), nullptr);
  VEKPipeline empty(nullptr);
  EXPECT_EQ(empty.getInStream(), nullptr);
  empty.setInStream(&sa);  // ignored before the first stage
  EXPECT_EQ(empty.getOutStream(nullptr), nullptr);
}

// Two neighbouring stages on one instance pass data inside it, so no stream is made between them.
// With root and same on shared and next on other, the streams are an input before root, one
// between same and next, and an output after next.
TEST(VekPipeline, StagesOnOneInstanceGetNoStreamBetweenThem) {
  XVEKDeviceInstance shared(nullptr), other(nullptr);
  VEKPipeline p(nullptr);
  VEKFormatVideo f = video(kRaw, 64, 1);
  XStage* root = p.firstStage(0, &f, &f);
  XStage* same = p.addStage(root, 0, &f, &f);
  XStage* next = p.addStage(same, 0, &f, &f);
  // Set by hand in place of mapToDevices(), because finishConstruction() compares the instances of
  // neighbouring stages.
  root->instance = &shared;
  same->instance = &shared;
  next->instance = &other;
  p.finishConstruction();
  ASSERT_NE(root->inStream, nullptr);
  EXPECT_EQ(root->inStream->impl->type, VEK_STREAM_INPUT);
  EXPECT_EQ(same->inStream, nullptr);
  ASSERT_NE(next->inStream, nullptr);
  EXPECT_EQ(next->inStream->impl->type, VEK_STREAM_BETWEEN);
  // One stream object serves both sides: what same writes is what next reads.
  EXPECT_EQ(same->outStream, next->inStream);
  ASSERT_NE(next->outStream, nullptr);
  EXPECT_EQ(next->outStream->impl->type, VEK_STREAM_OUTPUT);
  // Unbound instances have no device to unmap them through.
  root->instance = same->instance = next->instance = nullptr;
}

class VekLivePipeline : public testing::Test {
 protected:
  // As a fixture member it exists before the test body creates its VEKSystem and outlives it. Each
  // line names a device and the library that holds it.
  VekTestHome home_{"src vektestdev\nflt vektestdev\n"};
};

// The source makes six frames by default, more than the buffers of either stream, so the test
// passes only if buffers are recycled along the whole chain.
TEST_F(VekLivePipeline, FramesFlowFromSourceThroughFilterToTheApplication) {
  VEKSystem sys;
  VEKPipeline p(&sys);
  VEKFormatVideo f = video(kRaw, 64, 1);
  XStage* root = p.firstStage(1, &f, &f);
  XStage* flt = p.addStage(root, 0, &f, &f);
  ASSERT_NE(flt, nullptr);
  ASSERT_EQ(p.mapToDevices(), 1);
  VEKDeviceInstance* srcInst = p.getDeviceFromHandle(root);
  VEKDeviceInstance* fltInst = p.getDeviceFromHandle(flt);
  ASSERT_NE(srcInst, nullptr);
  ASSERT_NE(fltInst, nullptr);
  EXPECT_STREQ(srcInst->getName(), "src0");
  EXPECT_STREQ(fltInst->getName(), "flt0");
  EXPECT_EQ(srcInst->impl->inUse, 1);
  ASSERT_EQ(p.finishConstruction(), 1);
  EXPECT_EQ(root->inStream, nullptr);  // a source needs no input
  ASSERT_NE(flt->inStream, nullptr);
  EXPECT_EQ(root->outStream, flt->inStream);
  XVEKStream* between = flt->inStream->impl;
  EXPECT_EQ(between->type, VEK_STREAM_BETWEEN);
  EXPECT_EQ(between->count, 3);  // the larger count (filter 3, source 2)
  EXPECT_EQ(between->size, 64);  // the larger size (filter 32, source 64)
  EXPECT_EQ(between->stageOwned, 1);
  VEKStream* out = p.getOutStream(nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->impl->type, VEK_STREAM_OUTPUT);
  // The last stream has no consumer stage, so the filter's own output count of 4 stands.
  EXPECT_EQ(out->impl->count, 4);

  p.start();
  std::vector<int> seen;
  int badBytes = 0;
  ASSERT_TRUE(waitFor([&] {
    while (VEKBuffer* b = out->getData()) {
      EXPECT_EQ(b->fsize, 64);
      // The source fills frame n with n + 1 and the filter inverts it: frame 0 arrives as 0xFE,
      // the inverse of 0x01.
      for (int k = 0; k < b->fsize; k++) badBytes += b->data[k] != uint8_t(~(b->frameCount + 1));
      seen.push_back(b->frameCount);
      // Without this the four output buffers run out and the filter stops after frame 3.
      out->returnBuffer(b);
    }
    return seen.size() >= 6;
  }));
  p.stop();
  EXPECT_EQ(badBytes, 0);
  ASSERT_EQ(seen.size(), 6u);
  for (int i = 0; i < 6; i++) EXPECT_EQ(seen[i], i);
}

// The application supplies both end streams, fills one by hand and takes results through a
// callback. The pipeline must use these streams instead of making its own, and must leave them
// alive when it goes.
TEST_F(VekLivePipeline, ApplicationStreamsFeedAndDrainTheRootAndSurviveIt) {
  VEKSystem sys;
  VEKStream* in = new VEKStream(VEK_STREAM_INPUT, 2, 16, 1, 0);
  VEKStream* out = new VEKStream(VEK_STREAM_OUTPUT, 2, 16, 1, 0);
  struct Got {
    // Atomic, because the callback counts on the filter's thread while the test thread polls.
    std::atomic<int> n{0};
    uint8_t first = 0;
    VEKStream* out;
  } got;
  got.out = out;
  out->setDataReadyCallback(
      [](VEKBuffer* b, void* a) {
        Got* g = static_cast<Got*>(a);
        // Stored before n is raised, so the test thread finds first written once it has seen the
        // count.
        if (g->n == 0) g->first = b->data[0];
        g->n++;
        // The callback owns the buffer it is given. With two buffers for three frames, keeping
        // them would stall the third.
        g->out->returnBuffer(b);
      },
      &got);
  {
    // The inner scope ends the pipeline before the streams are deleted.
    VEKPipeline p(&sys);
    VEKFormatVideo f = video(kRaw, 16, 1);
    XStage* root = p.firstStage(0, &f, &f);
    p.setInStream(in);
    p.setOutStream(out, nullptr);
    ASSERT_EQ(p.mapToDevices(), 1);
    ASSERT_EQ(p.finishConstruction(), 1);
    EXPECT_EQ(root->inStream, in);
    EXPECT_EQ(root->outStream, out);
    p.start();
    for (int k = 0; k < 3; k++) {
      VEKBuffer* b = nullptr;
      // The stream has two buffers, so the third round may have to wait until the filter has given
      // one back.
      ASSERT_TRUE(waitFor([&] { return (b = in->getBuffer()) != nullptr; }));
      // The first frame holds 0x0F, which the filter turns into the 0xF0 checked below.
      memset(b->data, 0x0F + k, 16);
      b->fsize = 16;
      ASSERT_EQ(in->addData(b), 1);
    }
    ASSERT_TRUE(waitFor([&] { return got.n >= 3; }));
    EXPECT_EQ(got.first, 0xF0);
    p.stop();
  }
  // The pipeline never deletes what the application set.
  EXPECT_EQ(in->impl->stageOwned, 0);
  delete in;
  delete out;
}

TEST_F(VekLivePipeline, HalfMappedPipelineStopsAndUnmapsWhatWasBound) {
  VEKSystem sys;
  {
    VEKPipeline p(&sys);
    VEKFormatVideo f = video(kRaw, 64, 1);
    XStage* root = p.firstStage(1, &f, &f);
    p.addStage(root, 9, &f, &f);  // no device takes type 9
    EXPECT_EQ(p.mapToDevices(), 0);
    // The source connects to its stage before the children are mapped and marks itself in use only
    // after they succeed. A failed child therefore leaves the stage bound and inUse at 0.
    EXPECT_NE(root->instance, nullptr);
    EXPECT_EQ(root->instance->inUse, 0);
    // Both calls must cope with a tree in which the root has an instance and its child has none.
    p.stop();
    p.setThreadPriority(1);
  }
  // The source instance is free for the next pipeline.
  VEKPipeline again(&sys);
  VEKFormatVideo f = video(kRaw, 64, 1);
  again.firstStage(1, &f, &f);
  EXPECT_EQ(again.mapToDevices(), 1);
}

// The source device has a single instance, so a second pipeline cannot map while the first holds
// it. Deleting the first unmaps it, and the same second pipeline may then try again.
TEST_F(VekLivePipeline, InstanceInUseIsRefusedUntilItsPipelineIsGone) {
  VEKSystem sys;
  VEKFormatVideo f = video(kRaw, 64, 1);
  VEKPipeline* first = new VEKPipeline(&sys);
  first->firstStage(1, &f, &f);
  ASSERT_EQ(first->mapToDevices(), 1);
  VEKPipeline second(&sys);
  second.firstStage(1, &f, &f);
  EXPECT_EQ(second.mapToDevices(), 0);
  delete first;
  EXPECT_EQ(second.mapToDevices(), 1);
}
