/*
 * Registers the board's H.261 molecules with the imaging library and keeps what their calls share.
 * Construction looks up the operation numbers and starts listening for destroyed devices;
 * describeMembers then ties one capture molecule set and four decompress molecules to two member
 * functions. The remembered device is only borrowed, so the listener must stay registered as long
 * as the manager lives.
 */
#include "XilDeviceManagerComputeH261tez.h"
#include "XilDeviceIOtez.h"

#include "ComputeManagerSupport.h"

#include <xil/XilGlobalState.h>

#include <initializer_list>
#include <new>

XilDeviceManagerComputeH261tez::XilDeviceManagerComputeH261tez()
    : scale_nearest_op(tezcc::op_number("scale_nearest;8")),
      color_convert_op(tezcc::op_number("color_convert;8")),
      rescale_op(tezcc::op_number("rescale;8")),
      ordered_dither_op(tezcc::op_number("ordered_dither;8->8")),
      decompress_op(tezcc::op_number("decompress_H261")) {
  tez_add_device_destroyed_listener(forgetDevice, this);
}

// The device object kept between calls goes with its owner (a capture image
// destroyed, or the system state of the manager's own closed).
void XilDeviceManagerComputeH261tez::forgetDevice(XilDeviceIOtez* device, void* arg) {
  // The argument is the manager given at registration; the comparison keeps last_device when some
  // other device is destroyed.
  auto* m = static_cast<XilDeviceManagerComputeH261tez*>(arg);
  if (m->last_device == device) m->last_device = nullptr;
}

XilDeviceManagerComputeH261tez::~XilDeviceManagerComputeH261tez() {
  // Must name the same function and argument as the constructor, or a device destroyed later would
  // call back into a freed manager.
  tez_remove_device_destroyed_listener(forgetDevice, this);
}

const char* XilDeviceManagerComputeH261tez::getDeviceName() { return "H261tez"; }

namespace {
// This handler's key to its state in a board device.
const char kStateKey = 0;
}  // namespace

H261HandlerState* XilDeviceManagerComputeH261tez::stateOf(XilDeviceIOtez* dev) {
  return tezcc::board_state<H261HandlerState>(this, dev, &kStateKey);
}

XilStatus XilDeviceManagerComputeH261tez::describeMembers() {
  auto compress = static_cast<XilComputeFunctionPtr>(
      &XilDeviceManagerComputeH261tez::CaptureScale8NearestCompress);
  auto decompress =
      static_cast<XilComputeFunctionPtr>(&XilDeviceManagerComputeH261tez::DecompressColorConvert);
  tezcc::add_capture_compress(this, "compress_H261", compress);
  tezcc::add_function(this, {"decompress_H261"}, decompress, nullptr);
  // Operations are listed outermost first, so the dither, which runs last, precedes the
  // decompress, as in the nested name.
  tezcc::add_function(this, {"ordered_dither;8->8", "decompress_H261"}, decompress,
                      "ordered_dither;8->8(decompress_H261())");
  tezcc::add_function(this, {"ordered_dither;8->8", "rescale;8", "decompress_H261"}, decompress,
                      "ordered_dither;8->8(rescale;8(decompress_H261()))");
  tezcc::add_function(this, {"color_convert;8", "decompress_H261"}, decompress,
                      "color_convert;8(decompress_H261())");
  return XIL_SUCCESS;
}

XilDeviceManagerCompute* XilDeviceManagerCompute::create(unsigned major, unsigned,
                                                         unsigned* hmajor, unsigned* hminor) {
  // Major 2 yields a manager and reports version 2.2; majors 1 and 3 yield null and leave both
  // outputs untouched.
  return tezcc::create_manager<XilDeviceManagerComputeH261tez>(major, hmajor, hminor, nullptr, 0);
}
