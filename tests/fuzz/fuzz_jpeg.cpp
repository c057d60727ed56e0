// The JPEG splitter over a stream cut into blocks: every image delivered
// fits the store, is readable in full and ends with the end-of-image marker.
#include "ParseJpeg.h"
#include "blocks.h"
#include "fuzz_support.h"

namespace {

int OnImage(unsigned char* image, unsigned length, void* context) {
  tezfuzz::CountUnit(*static_cast<tezfuzz::Delivered*>(context), image, length);
  TEZFUZZ_CHECK(length >= 2 && image[length - 2] == 0xFF && image[length - 1] == 0xD9);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<tezfuzz::Block> blocks = tezfuzz::StreamBlocks(data, size);
  ParseJpeg parse(320, 240);
  tezfuzz::Delivered d;
  d.store = ParseJpeg::kStoreSize;
  for (auto& b : blocks) parse.parseBuffer(b.bytes.get(), b.length, OnImage, &d);
  TEZFUZZ_CHECK(d.total <= tezfuzz::StreamBytes(blocks));
  return 0;
}
