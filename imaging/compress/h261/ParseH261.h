// Splitter of the board's H.261 bitstream: finds picture start codes at any
// bit position in blocks whose borders have nothing to do with pictures.
// Parse mode collects each picture in a store and hands it to a callback;
// search mode only tells where the next picture starts in a block.
#pragma once

typedef int (*ParseH261Callback)(unsigned char* picture, unsigned length, void* context);

class ParseH261 {
 public:
  enum { kStoreSize = 55296 };

  explicit ParseH261(int searchMode);
  ~ParseH261();
  ParseH261(const ParseH261&) = delete;
  ParseH261& operator=(const ParseH261&) = delete;

  void reset();
  // Parse mode: calls `callback` once per complete picture; the bytes are
  // valid only during the call.
  void parseBuffer(unsigned char* data, int length, ParseH261Callback callback, void* context);
  // Search mode: the byte of the block where the next picture starts, or
  // null when the block holds no further start code.
  unsigned char* findNextFrame(unsigned char* data, int length);

  // Pictures longer than the store that were dropped (tests, debug).
  int dropped() const { return dropped_; }

 private:
  unsigned char* scan(unsigned char* data, int length, ParseH261Callback callback, void* context);
  void append(const unsigned char* src, int n);

  int search_mode_;
  unsigned char* store_ = nullptr;
  int stored_ = 0;
  int zero_run_ = 0;
  int first_picture_ = 1;
  int reread_ = 0;
  unsigned char last_byte_ = 0;
  bool overflow_ = false;
  int dropped_ = 0;
};
