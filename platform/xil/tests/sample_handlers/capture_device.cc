// Handler plug-in of the test capture device (see capture_device.h). Attributes:
//   WIDTH, HEIGHT    frame size, set on the device before the image exists
//   FAIL_OPEN        on the device: construction fails with XILtestcap-1
//   REFUSE           1: every molecule returns XIL_FAILURE
//   FAIL_CAPTURE     1: the capture atom fails as well
//   THROW            1: the scale molecule throws
//   REPORT           n: reports XILtestcap-n (category 6) at once
//   FRAME            frames captured so far (get)
//   CALLS            functions called so far (get)
//   LAST             name of the function last run: "capture" or the
//                    molecule's name (get, const char*)
//   BOXES            boxes handed to the last function (get)
//   COLORSPACE       "ycc601" of the system state (get)
//   RESIZE           (width << 16) | height: new frame size (set)
//   HOLD             1: capturing functions wait inside, as a board waiting
//                    for its frame does, until HOLD is set to 0 (set)
//   HELD             calls waiting inside for HOLD to go (get)
#include "capture_device.h"

#include <xil/XilDeviceHandler.h>

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

class TestDeviceIO;

// Registers the chains this device can compute and builds a TestDeviceIO for a new device image.
// It keeps no state between devices, so what a test sets on one device stays with that one.
class TestManager : public XilDeviceManagerIO {
 public:
  const char* getDeviceName() override { return "XILtestcap"; }
  XilStatus describeMembers() override;
  ~TestManager() override = default;
  XilDeviceIO* constructFromDevice(XilSystemState* state, XilDevice* device) override;
};

// Computes captured pixels from testcap::pattern, the position and frame_, with no stored frame
// behind them. Most chain functions only check the call, read their parameters and pass a
// per-value mapping to run(). captureDither has its own loop because it turns three bands into one
// index.
class TestDeviceIO : public XilDeviceIO {
 public:
  TestDeviceIO(XilSystemState* state, XilDeviceManagerIO* m, unsigned w, unsigned h)
      : XilDeviceIO(m), state_(state), width_(w), height_(h) {}

  // The image is created at the first call and the same one is returned afterwards. It takes the
  // size the constructor got, with the three bands of the pattern.
  XilImage* constructControllingImage() override {
    if (!image_) image_ = state_->createXilImage(width_, height_, 3, XIL_BYTE);
    return image_;
  }
  int isReadable() override { return 1; }

  // Values are integers carried in the pointer itself. WIDTH and HEIGHT are not accepted here,
  // because constructFromDevice reads them before this object exists. A name that is not known
  // returns XIL_FAILURE.
  XilStatus setAttribute(const char* name, void* value) override {
    long v = reinterpret_cast<intptr_t>(value);
    if (!strcmp(name, "REFUSE")) { refuse_ = v != 0; return XIL_SUCCESS; }
    if (!strcmp(name, "FAIL_CAPTURE")) { fail_capture_ = v != 0; return XIL_SUCCESS; }
    if (!strcmp(name, "THROW")) { throw_ = v != 0; return XIL_SUCCESS; }
    if (!strcmp(name, "HOLD")) {
      // Waiting calls test hold_ under this mutex, so the change and the wake-up cannot slip
      // between their test and their sleep. The notification is also sent when HOLD is set to 1,
      // and the waiters then go back to sleep.
      std::lock_guard<std::mutex> l(hold_mutex_);
      hold_ = v != 0;
      hold_changed_.notify_all();
      return XIL_SUCCESS;
    }
    if (!strcmp(name, "RESIZE")) {
      // The width is in the upper bits and the height in the lower 16. For 80x60 the value is 80 *
      // 65536 + 60 = 5242940, which splits back into 80 and 60.
      unsigned w = static_cast<unsigned>(v >> 16), h = static_cast<unsigned>(v & 0xFFFF);
      XilImageFormat* f = state_->createXilImageFormat(w, h, 3, XIL_BYTE);
      XilStatus st = reinitControllingImage(f);
      // The format only describes the new size and is destroyed whether or not the image accepted
      // it.
      f->destroy();
      if (st != XIL_SUCCESS) return XIL_FAILURE;
      // The size changes only after the image took it, so a refused resize leaves the pattern
      // limits and the image in agreement.
      width_ = w;
      height_ = h;
      return XIL_SUCCESS;
    }
    if (!strcmp(name, "REPORT")) {
      // The number becomes part of the identifier: a value of 5 reports "XILtestcap-5".
      std::string id = "XILtestcap-" + std::to_string(v);
      state_->notifyError(XIL_ERROR_OTHER, id.c_str(), 1, "capture_device.cc", 77);
      return XIL_SUCCESS;
    }
    return XIL_FAILURE;
  }

  // Numbers are returned in the pointer itself. LAST points into last_, so the string holds only
  // until the next function is noted. For an unknown name the caller's value is left untouched.
  XilStatus getAttribute(const char* name, void** value) override {
    if (!strcmp(name, "WIDTH")) *value = reinterpret_cast<void*>(static_cast<intptr_t>(width_));
    else if (!strcmp(name, "HEIGHT")) *value = reinterpret_cast<void*>(static_cast<intptr_t>(height_));
    else if (!strcmp(name, "FRAME")) *value = reinterpret_cast<void*>(static_cast<intptr_t>(frame_));
    else if (!strcmp(name, "CALLS")) *value = reinterpret_cast<void*>(static_cast<intptr_t>(calls_));
    else if (!strcmp(name, "BOXES")) *value = reinterpret_cast<void*>(static_cast<intptr_t>(boxes_));
    else if (!strcmp(name, "LAST")) *value = const_cast<char*>(last_.c_str());
    else if (!strcmp(name, "COLORSPACE")) *value = state_->getObjectByName("ycc601", XIL_COLORSPACE);
    else if (!strcmp(name, "REFUSE")) *value = reinterpret_cast<void*>(static_cast<intptr_t>(refuse_));
    else if (!strcmp(name, "HELD")) {
      // held_ is changed by capturing calls in other threads, so it is read under their mutex.
      std::lock_guard<std::mutex> l(hold_mutex_);
      *value = reinterpret_cast<void*>(static_cast<intptr_t>(held_));
    }
    else return XIL_FAILURE;
    return XIL_SUCCESS;
  }

  // The failure comes before note and run, so a failed capture raises neither CALLS nor FRAME.
  // Otherwise the pattern is written unmapped and unscaled.
  XilStatus capture(XilOp* op, unsigned count, XilRoi* roi, XilBoxList* boxes) override {
    if (fail_capture_) return XIL_FAILURE;
    note("capture");
    return run(op, count, roi, boxes, [](unsigned, unsigned, uint8_t v) { return v; }, 1.0f, 1.0f);
  }

  // scale_nearest;8 or copy;8 over the capture.
  XilStatus captureScale(XilOp* op, unsigned count, XilRoi* roi, XilBoxList* boxes) {
    // The chain must be exactly the outer operation and the capture. A refusal leaves before
    // anything is counted, so CALLS and FRAME show only work that was accepted.
    if (refuse_ || count != 2) return XIL_FAILURE;
    // REFUSE is tested first, so with both set the molecule refuses and does not throw.
    if (throw_) throw std::runtime_error("scale molecule broken");
    // A copy has no factors to read and runs as a scale by 1.
    float xs = 1, ys = 1;
    if (!strcmp(op->getOpName(), "scale_nearest;8")) {
      op->getParam(1, &xs);
      op->getParam(2, &ys);
    }
    note(op);
    return run(op, count, roi, boxes, [](unsigned, unsigned, uint8_t v) { return v; }, xs, ys);
  }

  // Values from lo to hi, both included, are replaced by map, each band with its own three
  // numbers. The lambda copies the pointers, which are used only while run is working.
  XilStatus captureThreshold(XilOp* op, unsigned count, XilRoi* roi, XilBoxList* boxes) {
    if (refuse_ || count != 2) return XIL_FAILURE;
    Xil_unsigned8 *lo, *hi, *map;
    op->getParam(1, &lo);
    op->getParam(2, &hi);
    op->getParam(3, &map);
    note(op);
    return run(op, count, roi, boxes,
               [=](unsigned, unsigned b, uint8_t v) {
                 // With lo 100, hi 150 and map 255, a value of 150 becomes 255 and 151 stays 151.
                 return (v >= lo[b] && v <= hi[b]) ? map[b] : v;
               },
               1.0f, 1.0f);
  }

  // Adds one constant per band to the captured values and stops at the top of the byte range.
  XilStatus captureAddConst(XilOp* op, unsigned count, XilRoi* roi, XilBoxList* boxes) {
    if (refuse_ || count != 2) return XIL_FAILURE;
    Xil_unsigned8* c;
    op->getParam(1, &c);
    note(op);
    return run(op, count, roi, boxes,
               [=](unsigned, unsigned b, uint8_t v) {
                 // The sum is formed as an int and so cannot wrap before the limit is applied: 250
                 // + 10 gives 260 and is stored as 255.
                 return static_cast<uint8_t>(std::min(255, v + c[b]));
               },
               1.0f, 1.0f);
  }

  // ordered_dither;8->8 over scale_nearest;8 over the capture.
  XilStatus captureDither(XilOp* op, unsigned count, XilRoi* roi, XilBoxList* boxes) {
    if (refuse_ || count != 3) return XIL_FAILURE;
    // The list runs from the outermost operation inwards: 0 is the dither, 1 the scale and 2 the
    // capture.
    XilOp** ops = op->getOpList();
    XilLookupColorcube* cube;
    XilDitherMask* mask;
    op->getParam(1, &cube);
    op->getParam(2, &mask);
    float xs = 1, ys = 1;
    // The cube and the mask belong to the dither, but the factors are parameters of the scale
    // inside it.
    ops[1]->getParam(1, &xs);
    ops[1]->getParam(2, &ys);
    XilImage* dst = op->getDstImage(1);
    note(op);
    // The frame moves on only when the capture asks for a new one. A further call for the same
    // frame then computes from the same pattern.
    if (ops[2]->isNewFrame()) ++frame_;
    XilBox *box, *src_box;
    boxes_ = 0;
    while (boxes->getNext(&box, &src_box)) {
      ++boxes_;
      XilStorage storage(dst);
      if (dst->getStorage(&storage, op, box, "XilMemory", 0, 1, nullptr) != XIL_SUCCESS)
        return XIL_FAILURE;
      unsigned ps, ss, off;
      void* data;
      storage.getStorageInfo(&ps, &ss, &off, &data);
      XilRectList rl(roi, box);
      int rx, ry;
      unsigned rw, rh;
      while (rl.getNext(&rx, &ry, &rw, &rh)) {
        for (unsigned y = ry; y < ry + rh; ++y) {
          for (unsigned x = rx; x < rx + rw; ++x) {
            // x and y count from the corner of the box. The pattern and the dither matrix need
            // positions in the image, or the result would depend on how the image was cut into
            // boxes.
            unsigned ix = box->x() + x, iy = box->y() + y;
            // Nearest sampling at pixel centres: at factor 0.5, column 3 gives 3.5 / 0.5 = 7. The
            // limit keeps the position inside the frame.
            unsigned sx = std::min(static_cast<unsigned>((ix + 0.5) / xs), width_ - 1);
            unsigned sy = std::min(static_cast<unsigned>((iy + 0.5) / ys), height_ - 1);
            long index = cube->getOffset();
            for (unsigned b = 0; b < 3; ++b) {
              unsigned d = cube->getDimensions()[b];
              // Maps a byte to the d levels of this band. With d = 6 a value of 100 becomes 100 *
              // 5 / 255 = 1.96, which is level 1 with 0.96 left over.
              float scale = static_cast<float>((d - 1) / 255.0);
              float f = testcap::pattern(sx, sy, b, frame_) * scale;
              int level = static_cast<int>(f);
              // A mask with too few bands lends its first matrix to the bands it lacks.
              const float* m = mask->getMatrixValues(mask->getNumBands() > b ? b : 0);
              float t = m[(iy % mask->getHeight()) * mask->getWidth() + ix % mask->getWidth()];
              // The part left over is compared with the threshold at this position, and the level
              // rises by one if it is larger. The top level d - 1 cannot be passed, so the index
              // stays within this band's range.
              if (f - level > t && level < static_cast<int>(d) - 1) ++level;
              // The multipliers combine the three levels into one cube index, which started at the
              // cube's offset.
              index += level * cube->getMultipliers()[b];
            }
            static_cast<uint8_t*>(data)[y * ss + x * ps] = static_cast<uint8_t>(index & 0xFF);
          }
        }
      }
    }
    return XIL_SUCCESS;
  }

 private:
  // Counts the call and records its name together, so CALLS and LAST describe the same call.
  void note(const char* what) {
    ++calls_;
    last_ = what;
  }
  void note(XilOp* op) {
    // The molecule's name as registered: rebuilt from the chain.
    XilOp** ops = op->getOpList();
    std::string name;
    unsigned n = 0;
    // Works inwards to the capture and opens a parenthesis after each operation passed. For the
    // dither chain n ends at 2, and the same number of closing ones is added after the capture.
    while (ops[n] && strncmp(ops[n]->getOpName(), "capture_", 8) != 0) {
      name += ops[n]->getOpName();
      name += "(";
      ++n;
    }
    name += "capture_XILtestcap()";
    name += std::string(n, ')');
    note(name.c_str());
  }

  // Writes the pattern of the (new) frame, scaled and mapped, into the boxes
  // of the outermost operation's destination.
  template <class Map>
  XilStatus run(XilOp* op, unsigned count, XilRoi* roi, XilBoxList* boxes, Map map,
                float xs, float ys) {
    // The wait comes before the frame is advanced, so a call held by HOLD has not changed FRAME
    // yet.
    waitWhileHeld();
    XilOp** ops = op->getOpList();
    // The capture is the last operation of the chain. Its own parameters tell how many bands are
    // wanted and which is the first.
    XilOp* cap = ops[count - 1];
    unsigned nbands = 3, first = 0;
    cap->getParam(1, &nbands);
    cap->getParam(2, &first);
    if (cap->isNewFrame()) ++frame_;
    XilImage* dst = op->getDstImage(1);
    // The loop writes nbands bytes for each pixel, so a destination with another band count is
    // refused before it is touched.
    if (dst->getNumBands() != nbands) return XIL_FAILURE;
    XilBox *box, *src_box;
    boxes_ = 0;
    while (boxes->getNext(&box, &src_box)) {
      ++boxes_;
      XilStorage storage(dst);
      if (dst->getStorage(&storage, op, box, "XilMemory", 0, 1, nullptr) != XIL_SUCCESS)
        return XIL_FAILURE;
      unsigned ps, ss, off;
      void* data;
      storage.getStorageInfo(&ps, &ss, &off, &data);
      XilRectList rl(roi, box);
      int rx, ry;
      unsigned rw, rh;
      // Yields the parts of the region that lie in this box, with positions relative to the box.
      // Pixels outside the region are not written.
      while (rl.getNext(&rx, &ry, &rw, &rh)) {
        for (unsigned y = ry; y < ry + rh; ++y) {
          for (unsigned x = rx; x < rx + rw; ++x) {
            unsigned ix = box->x() + x, iy = box->y() + y;
            unsigned sx = std::min(static_cast<unsigned>((ix + 0.5) / xs), width_ - 1);
            unsigned sy = std::min(static_cast<unsigned>((iy + 0.5) / ys), height_ - 1);
            for (unsigned b = 0; b < nbands; ++b) {
              // The pattern takes the band of the device, but the mapping below takes the band of
              // the destination. With first = 1, destination band 0 holds pattern band 1.
              uint8_t v = testcap::pattern(sx, sy, first + b, frame_);
              static_cast<uint8_t*>(data)[y * ss + x * ps + b] = map(x, b, v);
            }
          }
        }
      }
    }
    return XIL_SUCCESS;
  }

  // Every call passes through here, and with HOLD at 0 it leaves at once. held_ is raised before
  // the sleep, so a test can wait for HELD to show the call inside. The wait gives up the mutex
  // while asleep, which lets setAttribute clear hold_, and the condition is tested again after
  // each wake-up.
  void waitWhileHeld() {
    std::unique_lock<std::mutex> l(hold_mutex_);
    ++held_;
    hold_changed_.notify_all();
    hold_changed_.wait(l, [&] { return !hold_; });
    --held_;
  }

  XilSystemState* state_;
  unsigned width_, height_;
  // HOLD and the calls waiting for it; set and read from any thread.
  std::mutex hold_mutex_;
  std::condition_variable hold_changed_;
  bool hold_ = false;  // [hold_mutex_]
  unsigned held_ = 0;  // [hold_mutex_]
  // Null until constructControllingImage has run.
  XilImage* image_ = nullptr;
  bool refuse_ = false, fail_capture_ = false, throw_ = false;
  unsigned frame_ = 0, calls_ = 0, boxes_ = 0;
  std::string last_;
};

// One chain to register: its operations from the outermost inwards, the function that computes it
// and the name it is registered under. The plain capture has no name.
struct Row {
  std::vector<const char*> ops;
  XilIOFunctionPtr fn;
  const char* name;
};

// Registers one function for each row. Scale and copy share captureScale, which tells them apart
// by the operation's name.
XilStatus TestManager::describeMembers() {
  const Row rows[] = {
      {{"capture_XILtestcap"}, &XilDeviceIO::capture, nullptr},
      {{"scale_nearest;8", "capture_XILtestcap"},
       static_cast<XilIOFunctionPtr>(&TestDeviceIO::captureScale),
       "scale_nearest;8(capture_XILtestcap())"},
      {{"copy;8", "capture_XILtestcap"},
       static_cast<XilIOFunctionPtr>(&TestDeviceIO::captureScale), "copy;8(capture_XILtestcap())"},
      {{"threshold;8", "capture_XILtestcap"},
       static_cast<XilIOFunctionPtr>(&TestDeviceIO::captureThreshold),
       "threshold;8(capture_XILtestcap())"},
      {{"add_const;8", "capture_XILtestcap"},
       static_cast<XilIOFunctionPtr>(&TestDeviceIO::captureAddConst),
       "add_const;8(capture_XILtestcap())"},
      {{"ordered_dither;8->8", "scale_nearest;8", "capture_XILtestcap"},
       static_cast<XilIOFunctionPtr>(&TestDeviceIO::captureDither),
       "ordered_dither;8->8(scale_nearest;8(capture_XILtestcap()))"},
  };
  for (const Row& r : rows) {
    XilFunctionInfo* info = XilFunctionInfo::create();
    // The order of these calls describes the chain, so they must follow the row from the outermost
    // operation to the capture.
    for (const char* op : r.ops) info->describeOp(2, 1, op);
    info->setFunction(r.fn, r.name);
    addFunction(info);
    info->destroy();
  }
  return XIL_SUCCESS;
}

// FAIL_OPEN is looked at first, then the size, and the remaining attributes are set on the
// finished object. Without a device the defaults of 64x48 apply.
XilDeviceIO* TestManager::constructFromDevice(XilSystemState* state, XilDevice* device) {
  unsigned w = testcap::kDefaultWidth, h = testcap::kDefaultHeight;
  void* v = nullptr;
  // The attribute must be present and not zero, so FAIL_OPEN set to 0 does not fail the
  // construction.
  if (device && device->getValue("FAIL_OPEN", &v) && v) {
    state->notifyError(XIL_ERROR_OTHER, "XILtestcap-1", 1, "capture_device.cc", 250);
    return nullptr;
  }
  if (device && device->getValue("WIDTH", &v)) w = static_cast<unsigned>(reinterpret_cast<intptr_t>(v));
  if (device && device->getValue("HEIGHT", &v)) h = static_cast<unsigned>(reinterpret_cast<intptr_t>(v));
  auto* io = new TestDeviceIO(state, this, w, h);
  if (device) {
    for (const auto& a : device->getAttributes()) {
      // The size has already gone to the constructor, and setAttribute does not know these names.
      // The results are not looked at, so an attribute it refuses does not stop the creation.
      if (a.first != "WIDTH" && a.first != "HEIGHT") io->setAttribute(a.first.c_str(), a.second);
    }
  }
  return io;
}

}  // namespace

XilDeviceManagerIO* XilDeviceManagerIO::create(unsigned lib_major, unsigned,
                                               unsigned* handler_major,
                                               unsigned* handler_minor) {
  // Another major version of the library gets no manager, and the two version outputs stay
  // unwritten.
  if (lib_major != 2) return nullptr;
  // Tests of the version handshake make the handler claim another version.
  const char* claim = getenv("XILTESTCAP_MAJOR");
  *handler_major = claim ? static_cast<unsigned>(atoi(claim)) : 2;
  *handler_minor = 2;
  return new TestManager;
}
