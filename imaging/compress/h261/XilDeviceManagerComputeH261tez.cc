#include "XilDeviceManagerComputeH261tez.h"

#include <xil/XilGlobalState.h>

#include <initializer_list>
#include <new>

namespace {

void add(XilDeviceManager* m, std::initializer_list<const char*> ops, XilComputeFunctionPtr f,
         const char* name) {
  XilFunctionInfo* info = XilFunctionInfo::create();
  if (!info) return;
  for (const char* o : ops) info->describeOp(2, 1, o);
  info->setFunction(f, name);
  m->addFunction(info);
  info->destroy();
}

int opNumber(const char* name) {
  XilGlobalState* g = XilGlobalState::getXilGlobalState();
  return g ? g->lookupOpNumber(name) : -1;
}

}  // namespace

XilDeviceManagerComputeH261tez::XilDeviceManagerComputeH261tez()
    : scale_nearest_op(opNumber("scale_nearest;8")),
      color_convert_op(opNumber("color_convert;8")),
      rescale_op(opNumber("rescale;8")),
      ordered_dither_op(opNumber("ordered_dither;8->8")),
      decompress_op(opNumber("decompress_H261")) {}

XilDeviceManagerComputeH261tez::~XilDeviceManagerComputeH261tez() = default;

const char* XilDeviceManagerComputeH261tez::getDeviceName() { return "H261tez"; }

XilStatus XilDeviceManagerComputeH261tez::describeMembers() {
  auto compress = static_cast<XilComputeFunctionPtr>(
      &XilDeviceManagerComputeH261tez::CaptureScale8NearestCompress);
  auto decompress =
      static_cast<XilComputeFunctionPtr>(&XilDeviceManagerComputeH261tez::DecompressColorConvert);
  add(this, {"compress_H261", "capture_KVRAtez"}, compress, "compress_H261(capture_KVRAtez;8())");
  add(this, {"compress_H261", "copy;8", "capture_KVRAtez"}, compress,
      "compress_H261(copy;8(capture_KVRAtez()))");
  add(this, {"compress_H261", "scale_nearest;8", "capture_KVRAtez"}, compress,
      "compress_H261(scale_nearest;8(capture_KVRAtez()))");
  add(this, {"decompress_H261"}, decompress, nullptr);
  add(this, {"ordered_dither;8->8", "decompress_H261"}, decompress,
      "ordered_dither;8->8(decompress_H261())");
  add(this, {"ordered_dither;8->8", "rescale;8", "decompress_H261"}, decompress,
      "ordered_dither;8->8(rescale;8(decompress_H261()))");
  add(this, {"color_convert;8", "decompress_H261"}, decompress,
      "color_convert;8(decompress_H261())");
  return XIL_SUCCESS;
}

XilDeviceManagerCompute* XilDeviceManagerCompute::create(unsigned major, unsigned,
                                                         unsigned* hmajor, unsigned* hminor) {
  if (major != 2) return nullptr;
  XilDeviceManagerCompute* m = new (std::nothrow) XilDeviceManagerComputeH261tez;
  if (!m) return nullptr;
  if (hmajor) *hmajor = 2;
  if (hminor) *hminor = 2;
  return m;
}
