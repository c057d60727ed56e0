// The older interface's H.261 compute type: its constructors, the
// registration of its six paths and the library's entry.
#include <new>

#include "XilDeviceComputeTypeH261Tez.h"

namespace {

// Each path names its operations from the last one applied back to the first, since the handlers
// start at the head and step down to the sources. DecompressColorConvert takes a head that is
// neither decompress_H261 nor colorconvert as a dither, so a path with another head needs its own
// branch there.
const TezOlderPath kPaths[] = {
    {{"compress_H261", "scale8nearest", "capture_KVRAtez"},
     static_cast<XilOpTreeFunction>(&XilDeviceComputeTypeH261Tez::CaptureScale8NearestCompress)},
    {{"compress_H261", "capture_KVRAtez"},
     static_cast<XilOpTreeFunction>(&XilDeviceComputeTypeH261Tez::CaptureScale8NearestCompress)},
    {{"decompress_H261"}, static_cast<XilOpTreeFunction>(&XilDeviceComputeTypeH261Tez::DecompressColorConvert)},
    {{"ordereddither8_8", "decompress_H261"},
     static_cast<XilOpTreeFunction>(&XilDeviceComputeTypeH261Tez::DecompressColorConvert)},
    {{"ordereddither8_8", "rescale8", "decompress_H261"},
     static_cast<XilOpTreeFunction>(&XilDeviceComputeTypeH261Tez::DecompressColorConvert)},
    {{"colorconvert", "decompress_H261"},
     static_cast<XilOpTreeFunction>(&XilDeviceComputeTypeH261Tez::DecompressColorConvert)},
};

}  // namespace

XilDeviceComputeTypeH261Tez::XilDeviceComputeTypeH261Tez() : XilDeviceComputeTypeH261Tez("XilDeviceCompH261Tez") {}

// Lets a derived type, such as the H261zv one, pass its own name.
XilDeviceComputeTypeH261Tez::XilDeviceComputeTypeH261Tez(const char* type_name)
    : XilDeviceComputeTypeTezCodec(type_name, true) {}

XilDeviceComputeTypeH261Tez::~XilDeviceComputeTypeH261Tez() = default;

// The H261zv type has its own version with its own table, which doesn't add these paths.
int XilDeviceComputeTypeH261Tez::describeMembers() {
  return tez_older_register(this, kPaths, static_cast<int>(sizeof kPaths / sizeof kPaths[0]));
}

// C linkage keeps the name unmangled; other codec types define the same symbol, so two can't be
// linked into one library.
extern "C" XilDeviceComputeType* XilCreateComputeType() {
  return tez_older_entry<XilDeviceComputeTypeH261Tez>("XilDeviceCompH261Tez", "H261");
}
