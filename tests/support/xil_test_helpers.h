// What the imaging-library tests of both interfaces and of the library
// itself share: the record of the library's error reports (one per
// process, kept by the error handler the fixtures install), device values
// passed as pointers, and the compress calls and bits they read back.
#pragma once

#include <xil/xil.h>

#include <cstdint>
#include <string>
#include <vector>

#include "locked_log.h"

namespace tez::test {

struct Reported {
  std::string id;
  int category;
  int primary;
  std::string file;
  int line;
};

inline LockedLog<Reported>& reported() {
  static LockedLog<Reported> r;
  return r;
}

// The error handler: records the report instead of printing it.
inline int recordError(XilError* e) {
  reported().push_back({xil_error_get_id(e), xil_error_get_category(e), xil_error_get_primary(e),
                        xil_error_get_file(e), xil_error_get_line(e)});
  return 1;
}

inline std::vector<std::string> reportedIds() {
  std::vector<std::string> ids;
  for (const auto& r : reported().snapshot()) ids.push_back(r.id);
  return ids;
}

inline bool wasReported(const std::string& id) {
  for (const auto& r : reported().snapshot())
    if (r.id == id) return true;
  return false;
}

// A device or sequence attribute value and back.
inline void* iv(long v) { return reinterpret_cast<void*>(static_cast<intptr_t>(v)); }
inline long vi(void* p) { return static_cast<long>(reinterpret_cast<intptr_t>(p)); }

// Every unread frame of the sequence, consumed.
inline std::vector<uint8_t> cisBits(XilCis* cis) {
  int n = 0, f = 0;
  void* p = xil_cis_get_bits_ptr(cis, &n, &f);
  return p ? std::vector<uint8_t>(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + n)
           : std::vector<uint8_t>();
}

// One compress into the sequence of `source` scaled (nearest) to w x h, as
// a capture-and-compress chain, carried out at once.
inline void compressScaled(XilImage* source, XilCis* cis, unsigned w, unsigned h) {
  XilImage* scaled = xil_create(xil_get_system_state(source), w, h, 3, XIL_BYTE);
  xil_scale(source, scaled, "nearest", float(w) / xil_get_width(source),
            float(h) / xil_get_height(source));
  xil_compress(scaled, cis);
  xil_toss(scaled);
  xil_cis_sync(cis);
  xil_destroy(scaled);
}

}  // namespace tez::test
