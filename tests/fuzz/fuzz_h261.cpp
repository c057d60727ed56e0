// The H.261 picture splitter over a stream cut into blocks, in parse mode
// (pictures delivered through the callback) and in search mode (where the
// next picture starts in each block). Delivered pictures fit the store and
// hold no more than the stream; a search answers an address inside the
// block it was given, or null.
#include "ParseH261.h"
#include "blocks.h"
#include "fuzz_support.h"

namespace {

struct Delivered {
  unsigned long total = 0;
  int pictures = 0;
};

int OnPicture(unsigned char* picture, unsigned length, void* context) {
  TEZFUZZ_CHECK(picture != nullptr && length > 0 && length <= ParseH261::kStoreSize);
  auto* d = static_cast<Delivered*>(context);
  d->total += length;
  ++d->pictures;
  // The bytes must be readable in full.
  volatile unsigned char sink = picture[0] ^ picture[length - 1];
  (void)sink;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<tezfuzz::Block> blocks = tezfuzz::StreamBlocks(data, size);
  unsigned long stream = 0;
  for (const auto& b : blocks) stream += static_cast<unsigned long>(b.length);

  ParseH261 parse(0);
  Delivered d;
  for (auto& b : blocks) parse.parseBuffer(b.bytes.get(), b.length, OnPicture, &d);
  TEZFUZZ_CHECK(d.total <= stream);

  ParseH261 search(1);
  for (auto& b : blocks) {
    unsigned char* p = b.bytes.get();
    unsigned char* const end = p + b.length;
    while (p < end) {
      unsigned char* next = search.findNextFrame(p, static_cast<int>(end - p));
      if (!next) break;
      TEZFUZZ_CHECK(next >= p && next < end);
      p = next + 1;
    }
  }
  return 0;
}
