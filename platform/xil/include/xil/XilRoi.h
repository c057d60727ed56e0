// Regions of interest, boxes and box lists: the geometry handed to device
// handlers with every operation they carry out.
#pragma once

#include <xil/XilObject.h>
#include <vector>

struct XilRect {
  int x, y;
  unsigned width, height;
};

class XilRoi : public XilObject {
 public:
  explicit XilRoi(XilSystemState* state);
  void addRect(int x, int y, unsigned width, unsigned height);
  const std::vector<XilRect>& rects() const { return rects_; }
  bool empty() const { return rects_.empty(); }
  XilRoi* copy() const;
  void destroy() { delete this; }

 private:
  std::vector<XilRect> rects_;
};

// A rectangle of an image that an operation works on in one call; the
// storage of a box starts at the box's origin.
class XilBox {
 public:
  XilBox() = default;
  XilBox(int x, int y, unsigned width, unsigned height)
      : x_(x), y_(y), w_(width), h_(height) {}
  void getAsRect(int* x, int* y, unsigned* width, unsigned* height) const {
    *x = x_; *y = y_; *width = w_; *height = h_;
  }
  void setAsRect(int x, int y, unsigned width, unsigned height) {
    x_ = x; y_ = y; w_ = width; h_ = height;
  }
  int x() const { return x_; }
  int y() const { return y_; }
  unsigned width() const { return w_; }
  unsigned height() const { return h_; }

 private:
  int x_ = 0, y_ = 0;
  unsigned w_ = 0, h_ = 0;
};

// Boxes of one operation call: pairs of a destination box and the matching
// box of the operation's source (the source box equals the destination box
// for operations without geometry change).
class XilBoxList {
 public:
  void add(const XilBox& dst, const XilBox& src);
  // Next pair; false when the list is done.
  Xil_boolean getNext(XilBox** dst_box, XilBox** src_box = nullptr);
  unsigned getNumBoxes() const { return static_cast<unsigned>(dst_.size()); }
  void rewind() { next_ = 0; }

 private:
  std::vector<XilBox> dst_, src_;
  size_t next_ = 0;
};

// The rectangles of `roi` that fall inside `box`, in coordinates relative to
// the box's origin.
class XilRectList {
 public:
  XilRectList(XilRoi* roi, XilBox* box);
  Xil_boolean getNext(int* x, int* y, unsigned* width, unsigned* height);

 private:
  std::vector<XilRect> rects_;
  size_t next_ = 0;
};
