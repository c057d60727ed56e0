// Operations as handed to device handlers.
#include "cis_internal.h"
#include "xil_internal.h"

XilOp::XilOp(const char* name, int number) : name_(name ? name : ""), number_(number) {}
XilOp::~XilOp() {
  // A sequence knows the pending decompressions that read it.
  if (src_cis_) {
    // Without this, the compressed stream's readers list would keep a pointer to an operation that
    // no longer exists.
    auto& r = src_cis_->impl()->readers;
    r.erase(std::remove(r.begin(), r.end(), this), r.end());
  }
}

// Images are numbered from 1, so n = 1 returns dsts_[0]. Zero and numbers past the last image give
// null.
XilImage* XilOp::getDstImage(unsigned n) const {
  return n >= 1 && n <= dsts_.size() ? dsts_[n - 1] : nullptr;
}

XilImage* XilOp::getSrcImage(unsigned n) const {
  // A capture reads the device image it captures into: compression
  // handlers take the capture image as the capture operation's source.
  if (srcs_.empty() && n == 1 && !dsts_.empty() && name_.compare(0, 8, "capture_") == 0)
    return dsts_[0];
  return n >= 1 && n <= srcs_.size() ? srcs_[n - 1] : nullptr;
}

XilStatus XilOp::splitOnTileBoundaries(XilBoxList* boxes) {
  return boxes ? XIL_SUCCESS : XIL_FAILURE;
}

// Slot 0 is never used. Growing the vector fills skipped slots with zeroed values: setting
// parameter 3 on a fresh operation makes four slots, and 1 and 2 then read back as zero with
// XIL_SUCCESS.
void XilOp::setParam(unsigned n, XilParam value) {
  if (n == 0) return;
  if (params_.size() < n + 1) params_.resize(n + 1, XilParam{});
  params_[n] = value;
}

void XilOp::setFloatParam(unsigned n, float v) {
  XilParam p{};
  p.f = v;
  setParam(n, p);
}

void XilOp::setUnsignedParam(unsigned n, unsigned v) {
  XilParam p{};
  p.u = v;
  setParam(n, p);
}

void XilOp::setPointerParam(unsigned n, void* ptr) {
  XilParam p{};
  p.p = ptr;
  setParam(n, p);
}

// The operation keeps its own copy, so the caller may free v at once. A count of 0 still yields a
// non-null pointer, and a null v leaves the copy zeroed. Setting the same parameter again keeps
// the older copy in arrays_ too.
void XilOp::setFloatArrayParam(unsigned n, const float* v, unsigned count) {
  std::unique_ptr<unsigned char[]> a(new unsigned char[sizeof(float) * (count ? count : 1)]());
  if (v) memcpy(a.get(), v, sizeof(float) * count);
  setPointerParam(n, a.get());
  arrays_.push_back(std::move(a));
}

void XilOp::setByteArrayParam(unsigned n, const Xil_unsigned8* v, unsigned count) {
  std::unique_ptr<unsigned char[]> a(new unsigned char[count ? count : 1]());
  if (v) memcpy(a.get(), v, count);
  setPointerParam(n, a.get());
  arrays_.push_back(std::move(a));
}

namespace {
const XilParam* param(const std::vector<XilParam>& params, unsigned n) {
  return n >= 1 && n < params.size() ? &params[n] : nullptr;
}
}  // namespace

// No type is stored beside a value, so read a parameter with the type it was set with. On failure
// *value is left untouched, which lets callers preset a default.
XilStatus XilOp::getParam(unsigned n, float* value) const {
  const XilParam* p = param(params_, n);
  if (!p || !value) return XIL_FAILURE;
  *value = p->f;
  return XIL_SUCCESS;
}

XilStatus XilOp::getParam(unsigned n, unsigned* value) const {
  const XilParam* p = param(params_, n);
  if (!p || !value) return XIL_FAILURE;
  *value = p->u;
  return XIL_SUCCESS;
}

XilStatus XilOp::getParam(unsigned n, int* value) const {
  const XilParam* p = param(params_, n);
  if (!p || !value) return XIL_FAILURE;
  *value = p->i;
  return XIL_SUCCESS;
}

XilStatus XilOp::getParam(unsigned n, void** value) const {
  const XilParam* p = param(params_, n);
  if (!p || !value) return XIL_FAILURE;
  *value = p->p;
  return XIL_SUCCESS;
}
