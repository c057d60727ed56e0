// Compression parameter records: values set by applications as device
// attributes, each kept with the value the codec handler last took.
#include <string.h>

#include "TezBoard.h"
#include "TezReport.h"

// Keeps small sets of named 32-bit codec settings, where a value travels from an application's set
// call to a codec handler's consuming read. Names and defaults are parallel arrays, so the index
// found by idFromString addresses both. A set writes only the current value; a consuming read
// copies it to the consumed one, and hasParamChanged compares the two.
template <int N>
TezDeviceParamsN<N>::TezDeviceParamsN(const char* const* names, const uint32_t* defaults)
    : names_(names) {
  for (int i = 0; i < N; ++i) params[i].consumed = params[i].current = defaults[i];
}

template <int N>
int TezDeviceParamsN<N>::idFromString(const char* name) {
  if (!name) return -1;
  for (int i = 0; i < N; ++i)
    if (strcmp(name, names_[i]) == 0) return i;
  return -1;
}

template <int N>
int TezDeviceParamsN<N>::checkValidParam(int number) {
  if (isParam(number)) return 1;
  tez_notify(nullptr, 0, "KVRAtez-6", 0, "TezDeviceParams.cc", __LINE__);
  return 0;
}

template <int N>
int TezDeviceParamsN<N>::setParam(int number, void* value) {
  if (!checkValidParam(number)) return 0;
  changed |= 1u << number;
  params[number].current = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value));
  return 1;
}

// A non-zero consume marks the value as taken, so a later hasParamChanged answers 0 until a
// different value is set. An invalid number also returns 0, which a caller cannot tell from a
// stored 0.
template <int N>
int TezDeviceParamsN<N>::getParam(int number, int consume) {
  if (!checkValidParam(number)) return 0;
  if (consume) {
    params[number].consumed = params[number].current;
    changed &= ~(1u << number);
  }
  return static_cast<int>(params[number].current);
}

// Compares values, not the bits in changed: setting MPEG_MAX_QUANT to 31 while 31 was last
// consumed sets its bit but still answers 0 here.
template <int N>
int TezDeviceParamsN<N>::hasParamChanged(int number) {
  if (!checkValidParam(number)) return 0;
  return params[number].current != params[number].consumed ? 1 : 0;
}

template class TezDeviceParamsN<5>;
template class TezDeviceParamsN<3>;
template class TezDeviceParamsN<1>;

namespace {
const char* const kH261Names[] = {"H261_BIT_RATE", "H261_MAX_QUANT", "H261_IBLOCK_REFRESH",
                                  "H261_FUR", "H261_PIP"};
const uint32_t kH261Defaults[] = {256, 10, 1500, 0, 0};
const char* const kMpegNames[] = {"MPEG_MAX_QUANT", "MPEG_RATE_CONTROL", "MPEG_FIXED_QUANT"};
const uint32_t kMpegDefaults[] = {31, 1, 4};
const char* const kJpegNames[] = {"JPEG_QUALITY"};
const uint32_t kJpegDefaults[] = {0};
}  // namespace

TezDeviceParamsH261::TezDeviceParamsH261() : TezDeviceParamsN<5>(kH261Names, kH261Defaults) {}
TezDeviceParamsMpeg1::TezDeviceParamsMpeg1() : TezDeviceParamsN<3>(kMpegNames, kMpegDefaults) {}
TezDeviceParamsJpeg::TezDeviceParamsJpeg() : TezDeviceParamsN<1>(kJpegNames, kJpegDefaults) {}
