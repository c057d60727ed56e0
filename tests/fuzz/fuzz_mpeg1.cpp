// The MPEG-1 splitter over a stream cut into blocks: every unit delivered
// fits the store, is readable in full and begins with a picture start code
// (except the first, which carries the stream headers before its picture).
#include <cstring>

#include "ParseMpeg1.h"
#include "blocks.h"
#include "fuzz_support.h"

namespace {

int OnUnit(unsigned char* unit, unsigned length, void* context) {
  auto& d = *static_cast<tezfuzz::Delivered*>(context);
  static const unsigned char kPicture[4] = {0x00, 0x00, 0x01, 0x00};
  if (d.count > 0) TEZFUZZ_CHECK(length >= 4 && std::memcmp(unit, kPicture, 4) == 0);
  tezfuzz::CountUnit(d, unit, length);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<tezfuzz::Block> blocks = tezfuzz::StreamBlocks(data, size);
  ParseMpeg1 parse(352, 240);
  tezfuzz::Delivered d;
  d.store = ParseMpeg1::kStoreSize;
  for (auto& b : blocks) parse.parseBuffer(b.bytes.get(), b.length, OnUnit, &d);
  TEZFUZZ_CHECK(d.total <= tezfuzz::StreamBytes(blocks));
  return 0;
}
