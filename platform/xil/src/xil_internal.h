// Internal state of the library's objects; not installed for handlers.
#pragma once

#include <xil/XilDeviceHandler.h>
#include <xil/older/XilOlder.h>
#include <xil/xil.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace xil {

// Reports an error of the library itself (primary) through `state`, or
// through the global state when there is none.
void report(XilSystemState* state, XilErrorCategory category, const char* id,
            const char* file, int line, XilObject* object = nullptr);
#define XIL_REPORT(state, category, id) \
  ::xil::report((state), (category), (id), __FILE__, __LINE__)

struct ImageImpl;

// The engine lock of a system state: recursive, and able to leave the engine
// to other threads while a device handler does a chain's work (waits for its
// board's frame, converts it into the chain's images). The images such a
// call works on are lent to it: the roots of their families are marked as
// lent to the calling thread, and another thread that needs one of them
// waits (awaitImages) until the call has given them back. The marks and the
// owner are guarded by `m`; everything the engine lock guards is touched
// only by the owner, or, for a lent image's memory, by the thread it is lent
// to.
class EngineMutex {
 public:
  void lock();
  void unlock();
  // Held by the calling thread, which owns the engine: waits, with the
  // engine left to others, until none of `roots` is lent to another thread.
  void awaitImages(const std::vector<ImageImpl*>& roots);
  // Held by the calling thread: lends `roots` to it, leaves the engine (every
  // level of its hold) while `work` runs, then takes the engine back and
  // returns the images.
  template <class F>
  void handOff(const std::vector<ImageImpl*>& roots, F&& work);

 private:
  bool lentToOther(const std::vector<ImageImpl*>& roots) const;
  unsigned leave(std::unique_lock<std::mutex>& l);          // depth held before
  void retake(std::unique_lock<std::mutex>& l, unsigned depth);

  std::mutex m;
  std::condition_variable changed;  // owner left, or images given back
  std::thread::id owner;            // [m]
  unsigned depth = 0;               // [m] levels of the owner's hold
  struct Loan {
    ImageImpl* root;
    std::thread::id to;
  };
  std::vector<Loan> lent;  // [m]
};

template <class F>
void EngineMutex::handOff(const std::vector<ImageImpl*>& roots, F&& work) {
  unsigned held;
  {
    std::unique_lock<std::mutex> l(m);
    for (ImageImpl* r : roots) lent.push_back({r, std::this_thread::get_id()});
    held = leave(l);
  }
  struct Back {
    EngineMutex* e;
    const std::vector<ImageImpl*>& roots;
    unsigned held;
    ~Back() {
      std::unique_lock<std::mutex> l(e->m);
      e->retake(l, held);
      const auto me = std::this_thread::get_id();
      for (ImageImpl* r : roots) {
        for (auto it = e->lent.begin(); it != e->lent.end(); ++it) {
          if (it->root == r && it->to == me) {
            e->lent.erase(it);
            break;
          }
        }
      }
      e->changed.notify_all();
    }
  } back{this, roots, held};
  work();
}

struct StateImpl {
  std::vector<XilErrorFunc> handlers;
  std::vector<XilObject*> objects;  // every live object, in creation order
  // Guards objects and handlers: device handlers create objects and report
  // errors on threads of their own.
  std::mutex objects_mutex;
  // Held by every call that reads or changes pending operations or images:
  // applications may call from several threads. A device handler carrying a
  // chain out runs with it released (see EngineMutex::handOff).
  EngineMutex engine_mutex;
  unsigned tile_width = 0, tile_height = 0;  // 0: one box per operation
  std::vector<XilImage*> displays;  // display images with a pending write
  bool closing = false;
  bool show_action = false;  // every operation carried out is printed
};

struct ImageImpl {
  XilImage* self = nullptr;
  unsigned width = 0, height = 0, nbands = 0;
  XilDataType type = XIL_BYTE;

  // Memory: the root owns it; a child points into its root.
  std::vector<unsigned char> buffer;
  XilImage* root = nullptr;
  std::vector<XilImage*> children;  // on the root only
  unsigned off_x = 0, off_y = 0, off_band = 0;  // of a child within its root

  XilColorspace* colorspace = nullptr;  // not owned
  XilDeviceIO* device = nullptr;        // root of a device image only
  std::unique_ptr<XilRoi, void (*)(XilRoi*)> roi{nullptr, [](XilRoi* r) { r->destroy(); }};

  XilOp* producer = nullptr;         // pending operation writing this image
  std::vector<XilOp*> consumers;     // pending operations reading it
  bool tossed = false;

  // Older handler interface: the device object of a device image (root
  // only; one object may serve several images of its type) and the name of
  // the device type that made it.
  XilDeviceInputOutput* older_device = nullptr;
  std::string older_device_name;

  ImageImpl* rootImpl() const { return root->impl(); }
  XilDeviceIO* deviceIO() const { return rootImpl()->device; }
  XilDeviceInputOutput* olderDevice() const { return rootImpl()->older_device; }
  bool isDeviceImage() const { return deviceIO() != nullptr || olderDevice() != nullptr; }
  // A device image read by capturing from the device.
  bool isCaptureSource() const {
    return (deviceIO() && deviceIO()->isReadable()) ||
           (olderDevice() && !olderDevice()->isDisplayDevice());
  }
  // A device image whose contents the device shows (a window).
  bool isDisplay() const {
    return (deviceIO() && deviceIO()->isWritable()) ||
           (olderDevice() && olderDevice()->isDisplayDevice());
  }

  // Byte and short images: element strides and the address of band b of
  // pixel (0, 0) of this image.
  unsigned elemSize() const { return type == XIL_SHORT ? 2 : 1; }
  unsigned pixelStride() const;
  unsigned scanlineStride() const;  // elements; bytes for bit images
  unsigned planeSize() const;       // bit images: bytes per band plane
  unsigned char* bandBase(unsigned band) const;  // bit images: plane line 0
  unsigned bitOffset() const { return type == XIL_BIT ? off_x % 8 : 0; }

  // Byte images only: value access.
  unsigned char* at(unsigned x, unsigned y, unsigned band) const {
    return bandBase(band) + static_cast<size_t>(y) * scanlineStride() +
           static_cast<size_t>(x) * pixelStride();
  }
  // Generic value access as float (all types).
  float get(unsigned x, unsigned y, unsigned band) const;
  void set(unsigned x, unsigned y, unsigned band, float v) const;

  bool allocate(unsigned w, unsigned h, unsigned nb, XilDataType t);
};

// Locks the engine of the image's system state for one application call;
// with an image, also waits until that image's family is not lent to a
// device call of another thread.
class EngineLock {
 public:
  explicit EngineLock(XilSystemState* state) : lock_(state->impl()->engine_mutex) {}
  explicit EngineLock(XilImage* image);

 private:
  std::lock_guard<EngineMutex> lock_;
};

// The roots of the images that the operations of `chain` read and write
// (a capture operation's device image among them), without repeats.
std::vector<ImageImpl*> chainRoots(const std::vector<XilOp*>& chain);
// Waits, holding the engine, until none of the images is lent to a device
// call of another thread.
void awaitImages(XilSystemState* state, std::initializer_list<XilImage*> images);
void awaitChain(XilSystemState* state, const std::vector<XilOp*>& chain);

// Deferred execution of operations (see xil.h).
struct Engine {
  static void record(XilSystemState* state, XilOp* op);
  // Carries out the pending operation writing `image`, with the chain of
  // tossed intermediates below it.
  static void evaluate(XilImage* image);
  // Carries out every pending write of the image's family (root, children).
  static void materialize(XilImage* image);
  // Carries out every pending operation that reads the image's family.
  static void runConsumers(XilImage* image);
  // Forgets the pending write of `image` without carrying it out.
  static void dropProducer(XilImage* image);
  static void forgetAll(XilImage* image);
  // Captures a new frame into a device image.
  static void capture(XilImage* image);
  // Carries out the pending writes of display images, whose result is
  // wanted as soon as their chains are complete.
  static void flushDisplays(XilSystemState* state);
  // Compresses the source of `op` (compress_<compressor>, a pending reader
  // of its source) with the chain that makes it into the operation's
  // sequence; takes `op`.
  static void compress(XilSystemState* state, XilOp* op);
  // Carries out the pending compressions into a sequence, in call order.
  static void flushCompressions(XilCis* cis);
  // Forgets a pending operation without carrying it out.
  static void discard(XilOp* op);
  // Carries out a chain over a decompress operation (innermost); true when
  // the chain was one.
  static bool runDecompress(XilSystemState* state, std::vector<XilOp*>& chain);

 private:
  static void unlink(XilOp* op);
  // The pending chain that ends in `top`, outermost first: below each
  // operation, the producer of its one source joins while that source is an
  // intermediate of this chain alone (no other reader, no children, not a
  // child itself); an older chain joins whatever its parameters. With
  // `firstUntossed` null only tossed intermediates join; otherwise an
  // untossed one joins too and *firstUntossed is the index of the first
  // operation whose result is one (kNoIndex when none is).
  static std::vector<XilOp*> pendingChain(XilOp* top, bool olderChain, size_t* firstUntossed);
  static void show(XilImage* display);
  static void run(XilSystemState* state, std::vector<XilOp*>& chain);
};

// Software operations (ops_software.cc). Each returns false after reporting.
bool runSoftware(XilSystemState* state, XilOp* op);

// Family of an image: its root and the root's children.
std::vector<XilImage*> family(XilImage* image);

// Output extent of a chain's outermost result given its innermost source.
void chainExtent(const std::vector<XilOp*>& chain, size_t start, unsigned* w,
                 unsigned* h);

// Capture operation name of a device.
std::string captureOpName(XilDeviceIO* device);
// The device's capture operation into `image`, the innermost of a chain.
std::unique_ptr<XilOp> makeCaptureOp(XilImage* image);
// Whether a function's operations are those of chain[start..].
bool sameOps(const XilFunctionInfo& function, const std::vector<XilOp*>& chain, size_t start);

constexpr size_t kNoIndex = static_cast<size_t>(-1);

int clampByte(double v);

}  // namespace xil
