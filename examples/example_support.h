// Small pieces the example programs share: the board device's attribute
// values, wall-clock time and the frame-rate report.
#pragma once

#include <stdint.h>
#include <sys/time.h>

#include <cstdio>

#include <xil/xil.h>

inline void* xil_int_value(long v) { return reinterpret_cast<void*>(static_cast<intptr_t>(v)); }
inline int xil_value_int(void* v) { return static_cast<int>(reinterpret_cast<intptr_t>(v)); }

inline int device_int_attribute(XilImage* image, const char* name) {
  void* v = nullptr;
  if (xil_get_device_attribute(image, name, &v) != XIL_SUCCESS) return 0;
  return xil_value_int(v);
}

inline double seconds_between(const timeval& a, const timeval& b) {
  return static_cast<double>(b.tv_sec - a.tv_sec) + (b.tv_usec - a.tv_usec) * 1e-6;
}

// "%d frames in %g seconds, %g frames/second"; no rate when no time passed.
inline void print_frame_rate(int frames, const timeval& start, const timeval& end) {
  double s = seconds_between(start, end);
  printf("%d frames in %g seconds, %g frames/second\n", frames, s, s > 0 ? frames / s : 0.0);
}

// round(v) of the examples: v + 0.5 truncated.
inline int round_half(double v) { return static_cast<int>(v + 0.5); }
