// The H261zv compute type: the board decoder's dither paths shown on the
// graphics accelerator's display device.
#include <new>

#include "XilDeviceComputeTypeH261zvTez.h"

namespace {

const char kFile[] = "DecompressDither";

const TezOlderPath kPaths[] = {
    {{"display_ioQDLTzv", "ordereddither8_8", "decompress_H261"},
     static_cast<XilOpTreeFunction>(&XilDeviceComputeTypeH261zvTez::DecompressDither)},
    {{"display_ioQDLTzv", "ordereddither8_8", "rescale8", "decompress_H261"},
     static_cast<XilOpTreeFunction>(&XilDeviceComputeTypeH261zvTez::DecompressDither)},
};

}  // namespace

XilDeviceComputeTypeH261zvTez::XilDeviceComputeTypeH261zvTez()
    : XilDeviceComputeTypeH261Tez("XilDeviceCompH261zvTez") {}

int XilDeviceComputeTypeH261zvTez::describeMembers() {
  return tez_older_register(this, kPaths, static_cast<int>(sizeof kPaths / sizeof kPaths[0]));
}

int XilDeviceComputeTypeH261zvTez::DecompressDither(XilOp* op, int count) {
  XilImage* display = op->getDst();
  if (count <= 0 || !op->getOp1()) {
    tez_older_report(nullptr, 0, "di-95", __LINE__, kFile);
    return 2;
  }
  XilOp* dither = op->getOp1();
  if (DecompressColorConvert(dither, count - 1) == 2) return 2;
  // The board's device object the decode just used.
  if (!(device && device->videoOut()) && display && display->getDeviceInputOutput())
    display->getDeviceInputOutput()->display(display);
  return 0;
}

// No hand-on to the earlier board: this library never preloads its handler.
extern "C" XilDeviceComputeType* XilCreateComputeType() {
  auto* type = new (std::nothrow) XilDeviceComputeTypeH261zvTez;
  if (!type) {
    tez_older_report(nullptr, 1, "di-1", __LINE__, "XilDeviceCompH261zvTez");
    return nullptr;
  }
  type->describeMembers();
  return type;
}
