#include "ParseH261.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "H261Constants.h"

namespace {

struct ZeroTables {
  unsigned char leading[256];
  unsigned char trailing[256];
  ZeroTables() {
    for (int b = 0; b < 256; ++b) {
      int l = 0, t = 0;
      while (l < 8 && !(b & (0x80 >> l))) ++l;
      while (t < 8 && !(b & (1 << t))) ++t;
      leading[b] = static_cast<unsigned char>(l);
      trailing[b] = static_cast<unsigned char>(t);
    }
  }
};
const ZeroTables kZeros;

bool s_trace = false;

constexpr const char* kFile = "ParseH261";

}  // namespace

ParseH261::ParseH261(int searchMode) : search_mode_(searchMode) {
  if (getenv("TEZ_XIL_DEBUG_PARSE_H261")) s_trace = true;
  if (!search_mode_) {
    store_ = new (std::nothrow) unsigned char[kStoreSize];
    if (!store_) {
      tezcc::report_global(tezcc::kNoMemory, __LINE__, kFile);
      tezcc::report_global(tezh261::kNoStore, __LINE__, kFile, 0);
    }
  }
  reset();
}

ParseH261::~ParseH261() { delete[] store_; }

void ParseH261::reset() {
  stored_ = 0;
  zero_run_ = 0;
  reread_ = 0;
  first_picture_ = 1;
  overflow_ = false;
}

// A picture that outgrows the store is dropped whole rather than delivered
// cut short: only its last few bytes are kept, because a start code may be
// carried back from them.
void ParseH261::append(const unsigned char* src, int n) {
  if (n <= 0 || !store_) return;
  if (!overflow_ && stored_ + n <= kStoreSize) {
    memcpy(store_ + stored_, src, static_cast<size_t>(n));
    stored_ += n;
    return;
  }
  overflow_ = true;
  enum { kKeep = 8 };
  unsigned char tail[kKeep];
  int have = 0;
  int from_store = n >= kKeep ? 0 : (stored_ < kKeep - n ? stored_ : kKeep - n);
  memcpy(tail, store_ + stored_ - from_store, static_cast<size_t>(from_store));
  have = from_store;
  int from_src = n >= kKeep ? kKeep : n;
  memcpy(tail + have, src + n - from_src, static_cast<size_t>(from_src));
  have += from_src;
  memcpy(store_, tail, static_cast<size_t>(have));
  stored_ = have;
}

void ParseH261::parseBuffer(unsigned char* data, int length, ParseH261Callback callback,
                            void* context) {
  if (search_mode_) {
    tezcc::report_global(tezh261::kNotParseMode, __LINE__, kFile);
    return;
  }
  if (!store_ || !data || length < 0) return;
  scan(data, length, callback, context);
}

unsigned char* ParseH261::findNextFrame(unsigned char* data, int length) {
  if (!search_mode_) {
    tezcc::report_global(tezh261::kNotSearchMode, __LINE__, kFile);
    return nullptr;
  }
  if (!data || length < 0) return nullptr;
  return scan(data, length, nullptr, nullptr);
}

unsigned char* ParseH261::scan(unsigned char* data, int length, ParseH261Callback callback,
                               void* context) {
  unsigned char* p = data;
  unsigned char* const end = data + length;
  unsigned char* seg = data;
  for (;;) {
    unsigned char b;
    if (reread_) {
      reread_ = 0;
      b = last_byte_;
    } else {
      if (p == end) break;
      b = *p++;
    }
    if (b == 0) {
      zero_run_ += 8;
      continue;
    }
    int lz = kZeros.leading[b];
    if (zero_run_ + lz < 15) {
      zero_run_ = kZeros.trailing[b];
      continue;
    }
    // A 1 bit after at least fifteen 0 bits: the next four bits decide.
    bool found = false;
    int backoff = 0;
    if (lz < 4) {
      unsigned char rest = static_cast<unsigned char>((b << (lz + 1)) & 0xFF);
      if (kZeros.leading[rest] >= 4) {
        found = true;
        backoff = 2;
      }
      zero_run_ = kZeros.trailing[b];
    } else if (lz + kZeros.trailing[b] == 7) {
      if (p == end) {
        // The four bits lie in the next block: look at this byte again then.
        last_byte_ = b;
        reread_ = 1;
        break;
      }
      unsigned char n = *p++;
      if (kZeros.leading[n] + kZeros.trailing[b] >= 4) {
        found = true;
        backoff = 3;
      }
      zero_run_ = kZeros.trailing[n];
    } else {
      zero_run_ = kZeros.trailing[b];
    }
    if (!found) continue;
    if (s_trace) printf("found PSC %d\n", static_cast<int>(p - data));
    bool deliver = true;
    if (first_picture_) {
      first_picture_ = 0;
      // A start code within the first bytes of the segment opens the first
      // picture; one further on ends what came before it, which is handed
      // on as a picture like any other.
      if (p - seg <= 10) continue;
    }
    unsigned char* cut = p - backoff;
    // A start code that began in an earlier block opens the new picture at
    // this block's first byte: an address before the block is none the
    // caller may use.
    if (search_mode_) return cut < data ? data : cut;
    long count = cut - seg;
    int carried = 0;
    if (count > 0) {
      append(seg, static_cast<int>(count));
      seg = cut;
    } else {
      carried = static_cast<int>(-count);
      if (carried > stored_) carried = stored_;
      stored_ -= carried;
    }
    if (overflow_) {
      ++dropped_;
      deliver = false;
    }
    if (deliver && stored_ > 0 && callback) {
      if (s_trace) printf("calling bufferFull\n");
      callback(store_, static_cast<unsigned>(stored_), context);
    }
    if (carried > 0) memmove(store_, store_ + stored_, static_cast<size_t>(carried));
    stored_ = carried;
    overflow_ = false;
  }
  if (search_mode_) {
    if (s_trace) printf("No PSC found\n");
    return nullptr;
  }
  append(seg, static_cast<int>(end - seg));
  return nullptr;
}
