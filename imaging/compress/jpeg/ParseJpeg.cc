/*
 * Gathers the stream's blocks in one fixed store until FF D9 closes an image, then passes that
 * store itself to the callback. parseBuffer scans for the marker, append copies the bytes and
 * deliver hands them on and empties the store. The stored bytes, the overflow flag and the pending
 * FF carry an unfinished image between calls, so blocks must arrive in stream order.
 */
#include "ParseJpeg.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "JpegConstants.h"

namespace {
bool s_trace = false;
constexpr const char* kFile = "ParseJpeg";
}

ParseJpeg::ParseJpeg(int width, int height) : width_(width), height_(height) {
  if (getenv("TEZ_XIL_DEBUG_PARSE_JPEG")) s_trace = true;
  store_ = new (std::nothrow) unsigned char[kStoreSize];
  if (!store_) {
    tezcc::report_global(tezcc::kNoMemory, __LINE__, kFile);
    tezcc::report_global(tezjpeg::kNoStore, __LINE__, kFile, 0);
  }
  reset();
}

ParseJpeg::~ParseJpeg() { delete[] store_; }

void ParseJpeg::reset() {
  stored_ = 0;
  last_was_ff_ = 0;
  overflow_ = false;
}

// Bytes that do not fit are dropped with a report, and the image they
// belong to is not delivered: a picture with a hole in it is no picture.
void ParseJpeg::append(const unsigned char* src, int n) {
  if (n <= 0) return;
  // After one refusal, later pieces are refused too, even if they would fit, until deliver or
  // reset clears the flag.
  if (!store_ || overflow_ || stored_ + n > kStoreSize) {
    if (!overflow_) tezcc::report_global(tezjpeg::kImageTooBig, __LINE__, kFile);
    overflow_ = true;
    return;
  }
  memcpy(store_ + stored_, src, static_cast<size_t>(n));
  stored_ += n;
}

void ParseJpeg::deliver(ParseJpegCallback callback, void* context) {
  if (overflow_) {
    ++dropped_;
  } else if (stored_ > 0 && callback) {
    if (s_trace) printf("ParseJpeg: image of %d bytes\n", stored_);
    callback(store_, static_cast<unsigned>(stored_), context);
  }
  stored_ = 0;
  overflow_ = false;
}

void ParseJpeg::parseBuffer(unsigned char* data, int length, ParseJpegCallback callback,
                            void* context) {
  if (!data || length <= 0) return;
  int seg = 0;
  // The FF is already in the store from the last call, so only the D9 is added.
  if (last_was_ff_) {
    last_was_ff_ = 0;
    if (data[0] == 0xD9) {
      append(data, 1);
      deliver(callback, context);
      seg = 1;
    }
  }
  for (int i = seg; i + 1 < length; ++i) {
    if (data[i] == 0xFF && data[i + 1] == 0xD9) {
      append(data + seg, i + 2 - seg);
      deliver(callback, context);
      seg = i + 2;
      ++i;
    }
  }
  if (seg < length) {
    if (data[length - 1] == 0xFF) last_was_ff_ = 1;
    append(data + seg, length - seg);
  }
}
