// The JPEG splitter over a stream cut into blocks: every image delivered
// fits the store, is readable in full and ends with the end-of-image marker.
#include "ParseJpeg.h"
#include "blocks.h"
#include "fuzz_support.h"

namespace {

struct Delivered {
  unsigned long total = 0;
};

int OnImage(unsigned char* image, unsigned length, void* context) {
  TEZFUZZ_CHECK(image != nullptr && length >= 2 && length <= ParseJpeg::kStoreSize);
  TEZFUZZ_CHECK(image[length - 2] == 0xFF && image[length - 1] == 0xD9);
  static_cast<Delivered*>(context)->total += length;
  volatile unsigned char sink = image[0];
  (void)sink;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<tezfuzz::Block> blocks = tezfuzz::StreamBlocks(data, size);
  unsigned long stream = 0;
  for (const auto& b : blocks) stream += static_cast<unsigned long>(b.length);
  ParseJpeg parse(320, 240);
  Delivered d;
  for (auto& b : blocks) parse.parseBuffer(b.bytes.get(), b.length, OnImage, &d);
  TEZFUZZ_CHECK(d.total <= stream);
  return 0;
}
