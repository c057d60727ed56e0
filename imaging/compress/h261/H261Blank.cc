#include "H261Blank.h"

#include <vector>

namespace {

class Bits {
 public:
  void put(unsigned value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (bit_ == 0) bytes.push_back(0);
      if (value >> i & 1) bytes.back() |= static_cast<unsigned char>(0x80 >> bit_);
      bit_ = (bit_ + 1) & 7;
    }
  }
  size_t bitCount() const { return bytes.size() * 8 - (bit_ ? 8 - bit_ : 0); }
  std::vector<unsigned char> bytes;

 private:
  int bit_ = 0;
};

std::vector<unsigned char> build(bool cif, size_t length) {
  Bits b;
  b.put(0x00010, 20);                 // picture start code
  b.put(cif ? 7 : 1, 5);              // temporal reference
  b.put(cif ? 0x0F : 0x0B, 6);        // still image off, spare 1, source format
  b.put(0, 1);                        // no extra insertion information
  int gobs = cif ? 12 : 3;
  for (int g = 1; g <= gobs; ++g) {
    b.put(0x0001, 16);                // group-of-blocks start code
    b.put(static_cast<unsigned>(cif ? g : 2 * g - 1), 4);
    b.put(16, 5);                     // quantiser
    b.put(0, 1);                      // no extra insertion information
    if (g == gobs) {
      while (b.bitCount() + 11 <= length * 8) b.put(0x00F, 11);  // macroblock stuffing
    }
  }
  b.bytes.resize(length, 0);
  return b.bytes;
}

}  // namespace

const unsigned char* h261_blank_picture(int cif, size_t* length) {
  // Built on first use: programs may ask from their own static set-up.
  static const std::vector<unsigned char> kCif = build(true, kH261BlankCifLength);
  static const std::vector<unsigned char> kQcif = build(false, kH261BlankQcifLength);
  const std::vector<unsigned char>& p = cif ? kCif : kQcif;
  if (length) *length = p.size();
  return p.data();
}
