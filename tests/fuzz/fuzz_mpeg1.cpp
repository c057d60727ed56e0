// The MPEG-1 splitter over a stream cut into blocks: every unit delivered
// fits the store, is readable in full and begins with a picture start code
// (except the first, which carries the stream headers before its picture).
#include <cstring>

#include "ParseMpeg1.h"
#include "blocks.h"
#include "fuzz_support.h"

namespace {

struct Delivered {
  unsigned long total = 0;
  int units = 0;
};

int OnUnit(unsigned char* unit, unsigned length, void* context) {
  TEZFUZZ_CHECK(unit != nullptr && length > 0 && length <= ParseMpeg1::kStoreSize);
  auto* d = static_cast<Delivered*>(context);
  static const unsigned char kPicture[4] = {0x00, 0x00, 0x01, 0x00};
  if (d->units > 0) TEZFUZZ_CHECK(length >= 4 && std::memcmp(unit, kPicture, 4) == 0);
  d->total += length;
  ++d->units;
  volatile unsigned char sink = unit[0] ^ unit[length - 1];
  (void)sink;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<tezfuzz::Block> blocks = tezfuzz::StreamBlocks(data, size);
  unsigned long stream = 0;
  for (const auto& b : blocks) stream += static_cast<unsigned long>(b.length);
  ParseMpeg1 parse(352, 240);
  Delivered d;
  for (auto& b : blocks) parse.parseBuffer(b.bytes.get(), b.length, OnUnit, &d);
  TEZFUZZ_CHECK(d.total <= stream);
  return 0;
}
