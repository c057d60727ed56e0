// Splitter of the board's MPEG-1 stream: cuts at every picture start code
// (00 00 01 00) after the first, so that each unit holds one picture and
// the first also the stream headers in front of it.
#pragma once

#include <cstdint>

typedef int (*ParseMpeg1Callback)(unsigned char* unit, unsigned length, void* context);

class ParseMpeg1 {
 public:
  enum { kStoreSize = 204800 };

  ParseMpeg1(int width, int height);
  ~ParseMpeg1();
  ParseMpeg1(const ParseMpeg1&) = delete;
  ParseMpeg1& operator=(const ParseMpeg1&) = delete;

  // Also makes the next picture start code of any splitter of the library
  // open the first unit.
  void reset();
  // Calls `callback` once per complete unit; the bytes are valid only
  // during the call.
  void parseBuffer(unsigned char* data, int length, ParseMpeg1Callback callback, void* context);

  int width() const { return width_; }
  int height() const { return height_; }
  int dropped() const { return dropped_; }

 private:
  void append(const unsigned char* src, int n);

  int width_, height_;
  unsigned char* store_ = nullptr;
  int stored_ = 0;
  uint32_t shift_ = 0xFFFFFFFFu;
  bool overflow_ = false;
  int dropped_ = 0;
};
