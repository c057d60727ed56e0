#include "ParseMpeg1.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Mpeg1Constants.h"

namespace {
bool s_trace = false;
constexpr const char* kFile = "ParseMpeg1";
// One flag for all splitters of the library: the stream's first picture
// start code opens the first unit whichever splitter sees it.
std::atomic<int> s_first_start_code{1};
}  // namespace

ParseMpeg1::ParseMpeg1(int width, int height) : width_(width), height_(height) {
  if (getenv("TEZ_XIL_DEBUG_PARSE_MPEG1")) s_trace = true;
  store_ = new (std::nothrow) unsigned char[kStoreSize];
  if (!store_) tezcc::report_global(tezmpeg1::kNoStore, __LINE__, kFile);
  reset();
}

ParseMpeg1::~ParseMpeg1() { delete[] store_; }

void ParseMpeg1::reset() {
  stored_ = 0;
  shift_ = 0xFFFFFFFFu;
  overflow_ = false;
  s_first_start_code = 1;
}

// Bytes that do not fit are dropped with a report, and so is the unit they
// belong to: a picture with a hole in it is no picture.
void ParseMpeg1::append(const unsigned char* src, int n) {
  if (n <= 0) return;
  if (!store_ || overflow_ || stored_ + n > kStoreSize) {
    if (!overflow_) tezcc::report_global(tezmpeg1::kUnitTooBig, __LINE__, kFile);
    overflow_ = true;
    return;
  }
  memcpy(store_ + stored_, src, static_cast<size_t>(n));
  stored_ += n;
}

void ParseMpeg1::parseBuffer(unsigned char* data, int length, ParseMpeg1Callback callback,
                             void* context) {
  if (!data || length <= 0) return;
  int seg = 0;
  for (int i = 0; i < length; ++i) {
    shift_ = shift_ << 8 | data[i];
    if (shift_ != 0x00000100u) continue;
    if (s_first_start_code.exchange(0)) continue;
    int count = i - seg - 3;
    if (count > 0) {
      append(data + seg, count);
    } else if (count < 0) {
      int missing = -count;
      stored_ = stored_ > missing ? stored_ - missing : 0;
    }
    if (overflow_) {
      ++dropped_;
    } else if (stored_ > 0 && callback) {
      if (s_trace) printf("ParseMpeg1: unit of %d bytes\n", stored_);
      callback(store_, static_cast<unsigned>(stored_), context);
    }
    overflow_ = false;
    stored_ = 0;
    static const unsigned char kPicture[4] = {0x00, 0x00, 0x01, 0x00};
    append(kPicture, 4);
    shift_ = 0xFFFFFFFFu;
    seg = i + 1;
  }
  append(data + seg, length - seg);
}
