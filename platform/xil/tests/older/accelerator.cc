// Test double of the graphics accelerator's display device "ioQDLTzv" under
// the older interface: a display image (352 x 288 of one band, or what the
// attributes "WIDTH", "HEIGHT" and "BANDS" of its device ask) that the
// device "shows" by counting and summing it.
#include "accelerator.h"

#include <atomic>
#include <cstring>

namespace {

std::atomic<int> g_calls{0};
std::atomic<unsigned long> g_sum{0};

class AcceleratorDisplay : public XilDeviceInputOutput {
 public:
  AcceleratorDisplay(XilImage* image, unsigned w, unsigned h, unsigned bands) {
    imageType = image->getSystemState()->createXilImageFormat(w, h, bands, XIL_BYTE);
    setDisplayDevice(true);
  }
  ~AcceleratorDisplay() override {
    if (imageType) imageType->destroy();
  }
  int display(XilImage* image) override {
    XilMemoryStorageByte m{};
    if (image->getMemoryStorage(&m) != XIL_SUCCESS) return XIL_FAILURE;
    unsigned long sum = 0;
    for (unsigned y = 0; y < image->getHeight(); ++y)
      for (unsigned x = 0; x < image->getWidth(); ++x)
        for (unsigned b = 0; b < image->getNumBands(); ++b)
          sum += m.data[size_t(y) * m.scanline_stride + size_t(x) * m.pixel_stride + b];
    g_sum = sum;
    ++g_calls;
    return XIL_SUCCESS;
  }
};

class AcceleratorType : public XilDeviceInputOutputType {
 public:
  AcceleratorType() : XilDeviceInputOutputType("ioQDLTzv") {}
  XilDeviceInputOutput* createDeviceInputOutput(XilImage* image, void* args) override {
    unsigned size[3] = {352, 288, 1};
    const char* const names[3] = {"WIDTH", "HEIGHT", "BANDS"};
    if (args && strncmp(static_cast<const char*>(args), "/dev", 4) != 0) {
      auto* list = static_cast<XilKeyValueList*>(args);
      for (int i = 0; i < list->count; ++i)
        for (int k = 0; k < 3; ++k)
          if (strcmp(list->pairs[i]->key, names[k]) == 0 && list->pairs[i]->value)
            size[k] = static_cast<unsigned>(reinterpret_cast<intptr_t>(list->pairs[i]->value));
    }
    return new AcceleratorDisplay(image, size[0], size[1], size[2]);
  }
};

}  // namespace

extern "C" {
int zv_test_display_calls(void) { return g_calls; }
unsigned long zv_test_display_checksum(void) { return g_sum; }
XilDeviceInputOutputType* XilCreateInputOutputType() { return new AcceleratorType; }
}
