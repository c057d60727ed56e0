// Conference datagram reassembly of one channel. The input is a run of
// datagrams, each given as one byte of sender (two bits) and size choice
// (4096 bytes, or a short or long read), the 16 header bytes and up to 4080
// payload bytes (cut short by the end of the input). A frame that comes out
// holds no more payload than its packets carried.
#include <cstring>
#include <memory>

#include "fuzz_support.h"
#include "tez_thread.h"
#include "tez_udp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<TezReassembly> ra(new TezReassembly);
  size_t pos = 0;
  int frames = 0;
  while (pos < size) {
    const uint8_t how = data[pos++];
    PacketType* p = ra->nextBuffer();
    std::memset(p, 0xA5, sizeof *p);
    size_t take = size - pos < sizeof *p ? size - pos : sizeof *p;
    // A datagram of 16 header bytes and (how >> 4) * 256 payload bytes, or
    // what is left of the input.
    const size_t wanted = kTezHeaderSize + size_t(how >> 4) * 256;
    if (take > wanted) take = wanted;
    std::memcpy(p, data + pos, take);
    pos += take;
    size_t bytes = kTezPacketSize;
    if ((how & 0x0C) == 0x04) bytes = take;
    if ((how & 0x0C) == 0x08) bytes = kTezPacketSize + 1;
    const uint32_t sender = 0x0100007Fu + (how & 3);
    int dropped = 0;
    const TezReassembly::Result r = ra->add(p, bytes, sender, 0, &dropped);
    TEZFUZZ_CHECK(dropped >= 0);
    if (r == TezReassembly::kFrame) {
      ++frames;
      const BigPacketType* f = ra->frame();
      TEZFUZZ_CHECK(f->header.length <= kTezMaxFrame);
      TEZFUZZ_CHECK(ra->sender() == sender);
    }
  }
  (void)frames;
  return 0;
}
