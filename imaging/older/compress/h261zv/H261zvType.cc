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
  XilOp* dither = op;
  if (!tez_step_down(dither, count, kFile)) return 2;
  if (DecompressColorConvert(dither, count) == 2) return 2;
  // The board's device object the decode just used.
  if (!(device && device->videoOut()) && display && display->getDeviceInputOutput())
    display->getDeviceInputOutput()->display(display);
  return 0;
}

// No hand-on to the earlier board: this library never preloads its handler.
extern "C" XilDeviceComputeType* XilCreateComputeType() {
  return tez_older_entry<XilDeviceComputeTypeH261zvTez>("XilDeviceCompH261zvTez", nullptr);
}
