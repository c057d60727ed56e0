// The H.261 picture splitter over a stream cut into blocks, in parse mode
// (pictures delivered through the callback) and in search mode (where the
// next picture starts in each block). Delivered pictures fit the store and
// hold no more than the stream; a search answers an address inside the
// block it was given, or null.
#include "ParseH261.h"
#include "blocks.h"
#include "fuzz_support.h"

namespace {

int OnPicture(unsigned char* picture, unsigned length, void* context) {
  tezfuzz::CountUnit(*static_cast<tezfuzz::Delivered*>(context), picture, length);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<tezfuzz::Block> blocks = tezfuzz::StreamBlocks(data, size);
  ParseH261 parse(0);
  tezfuzz::Delivered d;
  d.store = ParseH261::kStoreSize;
  for (auto& b : blocks) parse.parseBuffer(b.bytes.get(), b.length, OnPicture, &d);
  TEZFUZZ_CHECK(d.total <= tezfuzz::StreamBytes(blocks));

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
