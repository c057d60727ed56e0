// Handler plug-in of the test display device "XILtestdisp": a writable
// device image whose contents the device "shows" by summing them.
// Attributes (get): SHOWN (display calls so far), CHECKSUM (sum of every
// value shown last), OP (name of the operation last handed to display).
#include <xil/XilDeviceHandler.h>

#include <cstring>
#include <string>

namespace {

// Makes a DisplayIO for a new display image. No chains are registered, since the device works only
// through the virtual display().
class DisplayManager : public XilDeviceManagerIO {
 public:
  const char* getDeviceName() override { return "XILtestdisp"; }
  XilStatus describeMembers() override { return XIL_SUCCESS; }
  XilDeviceIO* constructFromDevice(XilSystemState* state, XilDevice* device) override;
};

class DisplayIO : public XilDeviceIO {
 public:
  DisplayIO(XilSystemState* state, XilDeviceManagerIO* m, unsigned w, unsigned h)
      : XilDeviceIO(m), state_(state), w_(w), h_(h) {}
  // A new three-band image is created at each call and handed over, with no pointer kept here.
  XilImage* constructControllingImage() override {
    return state_->createXilImage(w_, h_, 3, XIL_BYTE);
  }
  int isWritable() override { return 1; }

  // Numbers are returned in the pointer itself. OP points into op_, so the string holds only until
  // the next display call.
  XilStatus getAttribute(const char* name, void** value) override {
    if (!strcmp(name, "SHOWN")) *value = reinterpret_cast<void*>(static_cast<intptr_t>(shown_));
    else if (!strcmp(name, "CHECKSUM")) *value = reinterpret_cast<void*>(static_cast<intptr_t>(sum_));
    else if (!strcmp(name, "OP")) *value = const_cast<char*>(op_.c_str());
    else return XIL_FAILURE;
    return XIL_SUCCESS;
  }

  // The sum starts again at each call, so CHECKSUM covers the last call alone, while SHOWN keeps
  // counting. What is shown is the operation's source image, read box by box.
  XilStatus display(XilOp* op, unsigned, XilRoi* roi, XilBoxList* boxes) override {
    XilImage* image = op->getSrcImage(1);
    op_ = op->getOpName();
    ++shown_;
    sum_ = 0;
    XilBox* box;
    while (boxes->getNext(&box)) {
      XilStorage storage(image);
      if (image->getStorage(&storage, op, box, "XilMemory", 0, 1, nullptr) != XIL_SUCCESS)
        return XIL_FAILURE;
      unsigned ps, ss, off;
      void* data;
      storage.getStorageInfo(&ps, &ss, &off, &data);
      // Only the part of the box inside the region is summed. The positions are relative to the
      // box, as is the data pointer they index.
      XilRectList rl(roi, box);
      int x, y;
      unsigned w, h;
      while (rl.getNext(&x, &y, &w, &h))
        for (unsigned j = y; j < y + h; ++j)
          for (unsigned i = x; i < x + w; ++i)
            for (unsigned b = 0; b < image->getNumBands(); ++b)
              sum_ += static_cast<uint8_t*>(data)[j * ss + i * ps + b];
    }
    return XIL_SUCCESS;
  }

 private:
  XilSystemState* state_;
  unsigned w_, h_;
  unsigned shown_ = 0;
  long sum_ = 0;
  std::string op_;
};

// Width and height are replaced separately, so a device may set just one and keep 32 or 24 for the
// other. A null device gives 32x24.
XilDeviceIO* DisplayManager::constructFromDevice(XilSystemState* state, XilDevice* device) {
  unsigned w = 32, h = 24;
  void* v;
  if (device && device->getValue("WIDTH", &v)) w = static_cast<unsigned>(reinterpret_cast<intptr_t>(v));
  if (device && device->getValue("HEIGHT", &v)) h = static_cast<unsigned>(reinterpret_cast<intptr_t>(v));
  return new DisplayIO(state, this, w, h);
}

}  // namespace

XilDeviceManagerIO* XilDeviceManagerIO::create(unsigned lib_major, unsigned,
                                               unsigned* handler_major,
                                               unsigned* handler_minor) {
  // A library of another major version gets null before the version outputs are written.
  if (lib_major != 2) return nullptr;
  *handler_major = 2;
  *handler_minor = 2;
  return new DisplayManager;
}
