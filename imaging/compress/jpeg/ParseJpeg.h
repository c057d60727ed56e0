// Splitter of the board's JPEG stream: cuts after every end-of-image marker
// (FF D9), also when the marker is split across two blocks.
#pragma once

typedef int (*ParseJpegCallback)(unsigned char* image, unsigned length, void* context);

class ParseJpeg {
 public:
  enum { kStoreSize = 61440 };

  ParseJpeg(int width, int height);
  ~ParseJpeg();
  ParseJpeg(const ParseJpeg&) = delete;
  ParseJpeg& operator=(const ParseJpeg&) = delete;

  void reset();
  // Calls `callback` once per complete image; the bytes are valid only
  // during the call.
  void parseBuffer(unsigned char* data, int length, ParseJpegCallback callback, void* context);

  int width() const { return width_; }
  int height() const { return height_; }
  // Images dropped because they outgrew the store.
  int dropped() const { return dropped_; }

 private:
  void append(const unsigned char* src, int n);
  void deliver(ParseJpegCallback callback, void* context);

  int width_, height_;
  unsigned char* store_ = nullptr;
  int stored_ = 0;
  int last_was_ff_ = 0;
  bool overflow_ = false;
  int dropped_ = 0;
};
