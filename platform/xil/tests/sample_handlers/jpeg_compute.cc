// Compute handler plug-in of the tests ("xilCompute_JpegXILtest"): JPEG
// molecules over the test capture device and a decompress molecule.
//   compress_Jpeg(capture_XILtestcap())                  one frame "TESTCOMPUTE <n> <w>x<h>"
//   compress_Jpeg(scale_nearest;8(capture_XILtestcap())) the same, n the op count
//   decompress_Jpeg()                                    band 0 of the destination = 77,
//                                                        only with XILTESTCOMPUTE_DECOMPRESS set
// With XILTESTCOMPUTE_REFUSE set every molecule answers 2. The calls made
// are counted in xiltestcompute_calls (the tests look the symbol up).
#include <xil/XilDeviceHandler.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
// C linkage keeps the name plain and the default visibility exports it, so dlsym can find the
// counter by this name.
__attribute__((visibility("default"))) int xiltestcompute_calls = 0;
}

namespace {

// The environment is read at each call, so a test can switch refusal on while the plug-in is
// already loaded.
bool refused() { return getenv("XILTESTCOMPUTE_REFUSE") != nullptr; }

class TestComputeManager : public XilDeviceManagerCompute {
 public:
  const char* getDeviceName() override { return "JpegXILtest"; }

  // Both compress chains lead to the same function, which tells them apart by the operation count
  // it is given.
  XilStatus describeMembers() override {
    add({"compress_Jpeg", "capture_XILtestcap"}, "compress_Jpeg(capture_XILtestcap())",
        static_cast<XilComputeFunctionPtr>(&TestComputeManager::captureCompress));
    add({"compress_Jpeg", "scale_nearest;8", "capture_XILtestcap"},
        "compress_Jpeg(scale_nearest;8(capture_XILtestcap()))",
        static_cast<XilComputeFunctionPtr>(&TestComputeManager::captureCompress));
    add({"decompress_Jpeg"}, nullptr, static_cast<XilComputeFunctionPtr>(&TestComputeManager::decompress));
    return XIL_SUCCESS;
  }

  // The call is counted before the refusal, so a test can see that the molecule was asked even
  // when the library did the work. The frame written is a line of text in place of JPEG data.
  XilStatus captureCompress(XilOp* op, unsigned count, XilRoi*, XilBoxList*) {
    ++xiltestcompute_calls;
    if (refused()) return XIL_FAILURE;
    XilOp** ops = op->getOpList();
    XilDeviceCompression* dc = op->getDstCis(1)->getDeviceCompression();
    dc->setInMolecule(1);
    // The image is taken from the last operation, the capture. Its size is the device's, so a
    // chain scaled to 32x24 still reports 64x48.
    XilImage* capture = ops[count - 1]->getSrcImage(1);
    if (!capture || !capture->getDeviceIO()) return XIL_FAILURE;
    XilCisBufferManager* bm = dc->getCisBufferManager();
    Xil_unsigned8* space = bm->nextBufferSpace();
    if (!space) return XIL_FAILURE;
    int n = snprintf(reinterpret_cast<char*>(space), 64, "TESTCOMPUTE %u %ux%u", count,
                     capture->getWidth(), capture->getHeight());
    // n leaves out the terminating zero, so the frame is the bare text: 19 bytes for "TESTCOMPUTE
    // 2 64x48".
    return bm->doneBufferSpace(n, 0);
  }

  XilStatus decompress(XilOp* op, unsigned, XilRoi*, XilBoxList* boxes) {
    // Without the variable the molecule declines before it counts, so ordinary decompressions do
    // not disturb the call counter.
    if (!getenv("XILTESTCOMPUTE_DECOMPRESS")) return XIL_FAILURE;
    ++xiltestcompute_calls;
    if (refused()) return XIL_FAILURE;
    XilDeviceCompression* dc = op->getSrcCis(1)->getDeviceCompression();
    XilCisBufferManager* bm = dc->getCisBufferManager();
    Xil_unsigned8* end = nullptr;
    // The frame's bytes are not decoded. Only its end is needed, to consume it below.
    if (!bm->nextFrame(1, &end)) return XIL_FAILURE;
    XilImage* dst = op->getDstImage(1);
    XilBox* box = nullptr;
    if (!boxes->getNext(&box) || !box) return XIL_FAILURE;
    XilStorage storage(dst);
    if (dst->getStorage(&storage, op, box, "XilMemory", 0, 1, nullptr) != XIL_SUCCESS) return XIL_FAILURE;
    unsigned ps = 0, ss = 0, off = 0;
    void* data = nullptr;
    storage.getStorageInfo(&ps, &ss, &off, &data);
    auto* p = static_cast<Xil_unsigned8*>(data);
    for (unsigned y = 0; y < dst->getHeight(); ++y)
      for (unsigned x = 0; x < dst->getWidth(); ++x) p[y * ss + x * ps] = 77;
    // The frame is consumed after the pixels are written. An earlier failure leaves it in place
    // for the library's own codec.
    bm->decompressedFrame(end, 0, nullptr, 1);
    return XIL_SUCCESS;
  }

 private:
  // Describes the chain from the outermost operation inwards, registers it and destroys the
  // description. A null name is passed on as it is.
  void add(std::initializer_list<const char*> ops, const char* name, XilComputeFunctionPtr f) {
    XilFunctionInfo* info = XilFunctionInfo::create();
    for (const char* o : ops) info->describeOp(2, 1, o);
    info->setFunction(f, name);
    addFunction(info);
    info->destroy();
  }
};

}  // namespace

XilDeviceManagerCompute* XilDeviceManagerCompute::create(unsigned major, unsigned, unsigned* hmajor,
                                                         unsigned* hminor) {
  // Another major version of the library gets no manager, and the version outputs stay unwritten.
  if (major != 2) return nullptr;
  *hmajor = 2;
  *hminor = 2;
  return new TestComputeManager;
}
