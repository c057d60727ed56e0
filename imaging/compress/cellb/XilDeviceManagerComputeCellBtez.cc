// CellB handler: raw board frames coded into CellB on the host.
#include <xil/XilCis.h>
#include <xil/XilDeviceHandler.h>
#include <xil/XilGlobalState.h>
#include <xil/XilOp.h>
#include <xil/XilSystemState.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "CellBEncoder.h"
#include "CompressPipeline.h"
#include "ComputeManagerSupport.h"
#include "XilDeviceIOtez.h"

namespace {

// The reports of this handler.
constexpr tezcc::Report kNoCompressor{XIL_ERROR_OTHER, "Unable to get CellBCompressor"};
// The file name the failed allocation of a cell state (tezcc::kNoMemory) is
// reported under.
constexpr const char* kNoCellStateFile = "CellBCompressorData";

}  // namespace

// Registers one member function for three chains of operations that end in CellB coding of a board
// capture. CaptureScale8NearestCompress checks the chain and the picture size, then
// dtez_capture_scale_compress_sw finds the device's compressor, captures a raw frame and codes it
// straight into the sequence's buffer.
class XilDeviceManagerComputeCellBtez : public XilDeviceManagerCompute {
 public:
  XilDeviceManagerComputeCellBtez();
  const char* getDeviceName() override { return "CellBtez"; }
  XilStatus describeMembers() override;
  ~XilDeviceManagerComputeCellBtez() override = default;

  XilStatus CaptureScale8NearestCompress(XilOp* op, unsigned op_count, XilRoi* roi,
                                         XilBoxList* boxes);
  WEMCellBTypeCompressorData* getCellBTypeCompressorData();
  CellBCompressor* getCellBCompressor(XilDeviceIOtez* dev, XilCis* cis);

  int scale_nearest_op;

 private:
  XilStatus dtez_capture_scale_compress_sw(XilImage* capture, XilDeviceCompression* dc);
  // Null until the first compressor is wanted. Compressors hold a plain pointer to these tables,
  // so the tables must not be replaced while a compressor exists.
  std::unique_ptr<WEMCellBTypeCompressorData> tables_;
  // The device object keeps only the address of its compressor; the
  // compressors themselves belong to the manager (after the tables they
  // code with) and go with it.
  std::mutex compressors_lock_;
  std::map<XilDeviceIOtez*, std::unique_ptr<CellBCompressor>> compressors_;
};

XilDeviceManagerComputeCellBtez::XilDeviceManagerComputeCellBtez() {
  scale_nearest_op = tezcc::op_number("scale_nearest;8");
}

XilStatus XilDeviceManagerComputeCellBtez::describeMembers() {
  // The same function serves all three molecules, since take_apart_board sorts out which
  // operations lie between the compress and the capture. The names in each list run from the
  // compress back to the capture.
  auto f = static_cast<XilComputeFunctionPtr>(
      &XilDeviceManagerComputeCellBtez::CaptureScale8NearestCompress);
  tezcc::add_function(this, {"compress_CellB", "capture_KVRAtez"}, f,
                      "compress_CellB(capture_KVRAtez())");
  tezcc::add_function(this, {"compress_CellB", "copy;8", "capture_KVRAtez"}, f,
                      "compress_CellB(copy;8(capture_KVRAtez()))");
  tezcc::add_function(this, {"compress_CellB", "scale_nearest;8", "capture_KVRAtez"}, f,
                      "compress_CellB(scale_nearest;8(capture_KVRAtez()))");
  return XIL_SUCCESS;
}

WEMCellBTypeCompressorData* XilDeviceManagerComputeCellBtez::getCellBTypeCompressorData() {
  if (!tables_) {
    try {
      tables_ = std::make_unique<WEMCellBTypeCompressorData>();
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  // Tables that were built but are not valid stay in tables_, so later calls return null again
  // without building them a second time.
  return tables_->valid() ? tables_.get() : nullptr;
}

CellBCompressor* XilDeviceManagerComputeCellBtez::getCellBCompressor(XilDeviceIOtez* dev,
                                                                     XilCis* cis) {
  // A device keeps its compressor from call to call, because the skip history inside it must span
  // frames: a cell can only be skipped against what was coded before.
  if (dev->cellb_compressor) return static_cast<CellBCompressor*>(dev->cellb_compressor);
  WEMCellBTypeCompressorData* tables = getCellBTypeCompressorData();
  if (!tables) return nullptr;
  auto* c = new (std::nothrow) CellBCompressor(tables, cis);
  if (!c) return nullptr;
  std::lock_guard<std::mutex> g(compressors_lock_);
  compressors_[dev].reset(c);  // a device object at the address of a gone one
  dev->cellb_compressor = c;
  return c;
}

XilStatus XilDeviceManagerComputeCellBtez::dtez_capture_scale_compress_sw(
    XilImage* capture, XilDeviceCompression* dc) {
  XilDeviceIOtez* dev = dynamic_cast<XilDeviceIOtez*>(capture->getDeviceIO());
  // The cast gives null when the captured image belongs to some other kind of device, and the call
  // fails before anything is captured.
  if (!dev) return XIL_FAILURE;
  CellBCompressor* c = getCellBCompressor(dev, dc->getCis());
  if (!c) {
    tezcc::report(dev->getSystemState(), kNoCompressor, __LINE__);
    return XIL_FAILURE;
  }
  XilImageFormat* type = dc->getInputType();
  int w = static_cast<int>(type->getWidth()), h = static_cast<int>(type->getHeight());
  // A nonzero return drops the cell history, so that the next frame is not coded as skips against
  // cells of the earlier capture settings.
  if (dev->updateCaptureParams(0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), 6, 0))
    c->data.clear();
  if (!c->data.sized && !c->data.size(w, h)) {
    tezcc::report(dev->getSystemState(), tezcc::kNoMemory, __LINE__, kNoCellStateFile);
    return XIL_FAILURE;
  }
  XilCisBufferManager* bm = dc->getCisBufferManager();
  if (!bm) return XIL_FAILURE;
  // Worst case is no skipped cell: w * h / 16 cells of 4 bytes each, or w * h / 4. A 320 x 240
  // frame has 4800 cells and needs 19200 bytes, and 16 spare bytes are added. The size_t casts
  // keep the product out of int range limits.
  Xil_unsigned8* out = bm->nextBufferSpace(size_t(w) * size_t(h) / 4 + 16);
  if (!out) return XIL_FAILURE;
  if (dev->captureData(nullptr, 1) < 0 || !dev->current_frame) return XIL_FAILURE;
  // The frame read is the window set above: w pixels a line.
  if (dev->cap_width != static_cast<unsigned>(w) || dev->cap_height != static_cast<unsigned>(h))
    return XIL_FAILURE;
  // dev->sbus picks the byte order the cells are read in. The result is the count of bytes really
  // written, smaller than the worst case once cells are skipped, and only that many are handed to
  // the sequence.
  size_t n = c->encodeFrame(dev->current_frame, w, h, dev->sbus, out);
  return bm->doneBufferSpace(static_cast<int>(n), 0);
}

XilStatus XilDeviceManagerComputeCellBtez::CaptureScale8NearestCompress(XilOp* op,
                                                                        unsigned op_count,
                                                                        XilRoi*, XilBoxList*) {
  tezcc::CaptureCompressCall call;
  if (!tezcc::take_apart_board(op, op_count, scale_nearest_op, call, tezcc::kScaleChecked)) return XIL_FAILURE;
  // The encoder works on whole 4 x 4 cells, so a width of 322 (remainder 2) fails here and the
  // library codes the frame itself. Zero passes the remainder test and therefore needs its own
  // check.
  if (call.width % 4 || call.height % 4 || call.width == 0 || call.height == 0) return XIL_FAILURE;
  return dtez_capture_scale_compress_sw(call.capture, call.dc);
}

XilDeviceManagerCompute* XilDeviceManagerCompute::create(unsigned major, unsigned,
                                                         unsigned* hmajor, unsigned* hminor) {
  return tezcc::create_manager<XilDeviceManagerComputeCellBtez>(
      major, hmajor, hminor, "XilDeviceManagerComputeCellBtez", __LINE__);
}
