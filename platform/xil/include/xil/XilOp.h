// One imaging operation of an application's chain, as a device handler sees
// it when the library calls one of its functions: the operation's name
// ("scale_nearest;8", "capture_KVRAtez", ...), its images and its numbered
// parameters (numbered from 1, in the order of the application call).
//
// Parameters of the operations the library records:
//   copy;8, color_convert;8          none
//   scale_nearest;8                  1 x scale (float), 2 y scale (float)
//   rescale;8                        1 multipliers, 2 offsets (float[bands])
//   add_const;8                      1 constants (Xil_unsigned8[bands])
//   threshold;8                      1 low, 2 high, 3 map (Xil_unsigned8[bands])
//   ordered_dither;8->8              1 colour cube (XilLookupColorcube*),
//                                    2 dither mask (XilDitherMask*)
// add_const;8 also carries the constants as given (2, float[bands]) and
// threshold;8 its low, high and map as given (4, 5, 6, float[bands]), for the
// library's own computation.
//   lookup;8                         1 lookup (XilLookup*)
//   capture_<device>                 1 band count (unsigned), 2 first band
//                                    (unsigned) of the image captured into
#pragma once

#include <xil/XilObject.h>
#include <memory>
#include <string>
#include <vector>

class XilBoxList;
namespace xil { struct Engine; }

union XilParam {
  float f;
  unsigned u;
  int i;
  void* p;
};

class XilOp {
 public:
  XilOp(const char* name, int number);
  ~XilOp();
  XilOp(const XilOp&) = delete;
  XilOp& operator=(const XilOp&) = delete;

  const char* getOpName() const { return name_.c_str(); }
  int getOpNumber() const { return number_; }

  // The operations of the chain the current call carries out, outermost
  // first, ended by a null entry; this operation is element 0 of its own
  // call.
  XilOp** getOpList() { return op_list_.data(); }

  // Images, numbered from 1; null when there is no such image. The source
  // of a capture operation is the device image it captures into.
  XilImage* getDstImage(unsigned n) const;
  XilImage* getSrcImage(unsigned n) const;
  // Sequences of compress and decompress operations, numbered from 1.
  XilCis* getDstCis(unsigned n) const { return n == 1 ? dst_cis_ : nullptr; }
  XilCis* getSrcCis(unsigned n) const { return n == 1 ? src_cis_ : nullptr; }
  void setDstCis(XilCis* cis) { dst_cis_ = cis; }
  void setSrcCis(XilCis* cis) { src_cis_ = cis; }
  unsigned getNumSrcImages() const { return static_cast<unsigned>(srcs_.size()); }
  unsigned getNumDstImages() const { return static_cast<unsigned>(dsts_.size()); }

  // True for the first call of an evaluation: a capture must fetch a frame.
  Xil_boolean isNewFrame() const { return new_frame_; }

  // Boxes never cross tiles here: the library already splits them.
  XilStatus splitOnTileBoundaries(XilBoxList* boxes);

  XilStatus getParam(unsigned n, float* value) const;
  XilStatus getParam(unsigned n, unsigned* value) const;
  XilStatus getParam(unsigned n, int* value) const;
  XilStatus getParam(unsigned n, void** value) const;
  template <class T>
  XilStatus getParam(unsigned n, T** value) const {
    void* p = nullptr;
    XilStatus s = getParam(n, &p);
    *value = static_cast<T*>(p);
    return s;
  }

  // Set up by the library.
  void addSrc(XilImage* image) { srcs_.push_back(image); }
  void addDst(XilImage* image) { dsts_.push_back(image); }
  void setParam(unsigned n, XilParam value);
  void setFloatParam(unsigned n, float v);
  void setUnsignedParam(unsigned n, unsigned v);
  void setPointerParam(unsigned n, void* p);
  // Copies `count` elements into storage owned by the operation.
  void setFloatArrayParam(unsigned n, const float* v, unsigned count);
  void setByteArrayParam(unsigned n, const Xil_unsigned8* v, unsigned count);
  // The list ends with a null entry.
  void setOpList(std::vector<XilOp*> list) {
    op_list_ = std::move(list);
    op_list_.push_back(nullptr);
  }
  void setNewFrame(bool on) { new_frame_ = on; }
  // False when a parameter cannot be given to a device handler in the form
  // above (for example a negative constant of add_const;8): the library then
  // computes the operation itself.
  bool fusable = true;

  // ---- The older handler interface (older/XilOlder.h) sees an operation
  // through these: its number, the operation below it on the matched path
  // (the one that made its first source; null below the last), its first
  // source and destination, and parameters by kind.
  short getOp() const { return static_cast<short>(number_); }
  XilOp* getOp1() const { return op1_; }
  void setOp1(XilOp* op) { op1_ = op; }
  XilImage* getSrc1() const { return getSrcImage(1); }
  XilImage* getDst() const { return getDstImage(1); }
  XilCis* getDstCis() const { return dst_cis_; }
  XilCis* getSrcCis() const { return src_cis_; }
  float getFloatParam(unsigned n) const {
    float v = 0;
    getParam(n, &v);
    return v;
  }
  XilObject* getObjParam(unsigned n) const { return static_cast<XilObject*>(getPtrParam(n)); }
  void* getPtrParam(unsigned n) const {
    void* v = nullptr;
    getParam(n, &v);
    return v;
  }
  long getLongParam(unsigned n) const {
    int v = 0;
    getParam(n, &v);
    return v;
  }

 private:
  XilOp* op1_ = nullptr;
  friend struct xil::Engine;
  std::string name_;
  int number_;
  std::vector<XilImage*> srcs_, dsts_;
  std::vector<XilParam> params_;
  std::vector<std::unique_ptr<unsigned char[]>> arrays_;
  std::vector<XilOp*> op_list_;
  bool new_frame_ = false;
  XilCis* dst_cis_ = nullptr;
  XilCis* src_cis_ = nullptr;
};
