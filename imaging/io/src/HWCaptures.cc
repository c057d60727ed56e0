// Capture entries of the device object: the capture atom, the capture
// molecules and getPixel, and the raw frame acquisition with its prefetch
// thread.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "TezReport.h"
#include "XilDeviceIOtez.h"
#include "convert_kernels.h"

namespace {

// A null op gives false, so the entries can test a slot of the chain without checking it first.
bool is_op(XilOp* op, const char* name) { return op && strcmp(op->getOpName(), name) == 0; }

// The capture operation's image parameters: band count and first band of
// the image captured from.
void capture_bands(XilOp* cap, unsigned* nb, unsigned* first) {
  *nb = 3;
  *first = 0;
  // The outputs hold 3 and 0 before the calls, so a getParam that leaves its output alone yields
  // three bands starting at band 0.
  cap->getParam(1, nb);
  cap->getParam(2, first);
}

// Runs `convert` for every box of the destination of the chain's first op,
// with the box's storage and the frame state set, under the capture lock.
template <class F>
XilStatus for_each_box(XilDeviceIOtez* dev, XilOp* op, unsigned count, XilBoxList* boxes,
                       F convert) {
  XilOp** ops = op->getOpList();
  // The capture is the last op of the chain, at count - 1. With a count of 0 the op itself stands
  // in for it.
  XilOp* cap = count > 0 ? ops[count - 1] : op;
  XilImage* dst = ops[0] ? ops[0]->getDstImage(1) : op->getDstImage(1);
  if (!dst || !cap) return XIL_FAILURE;
  bool fetched = false;
  XilBox *box = nullptr, *src_box = nullptr;
  while (boxes->getNext(&box, &src_box)) {
    XilStorage storage(dst);
    // This return comes before the lock is taken, so there is nothing to release on the way out.
    if (dst->getStorage(&storage, op, box, "XilMemory", 0, 1, nullptr) != XIL_SUCCESS)
      return XIL_FAILURE;
    unsigned ps = 0, ss = 0, off = 0;
    void* data = nullptr;
    storage.getStorageInfo(&ps, &ss, &off, &data);
    // The lock is held for one box at a time and covers the frame state as well as the conversion.
    // `convert` therefore runs with capture_mutex held and must not take it again; getPixel uses
    // the same mutex to keep its own capture apart.
    dev->capture_mutex.lock();
    // One new frame per call: the boxes of one call show one frame.
    if (!fetched && (cap->isNewFrame() || !dev->frame_valid)) {
      // The frame counts as invalid until the whole call has succeeded. With three boxes and a new
      // frame due, the first box runs with new_frame 1 and the other two with 0, so those two
      // convert the frame the first one fetched.
      dev->frame_valid = 0;
      dev->new_frame = 1;
      fetched = true;
    } else {
      dev->new_frame = 0;
    }
    XilStatus st = convert(dst, box, src_box, ps, ss, static_cast<unsigned char*>(data));
    // After a failed conversion the next call has to fetch, even if isNewFrame() reports nothing
    // new.
    if (st != XIL_SUCCESS) dev->frame_valid = 0;
    dev->capture_mutex.unlock();
    if (st != XIL_SUCCESS) return XIL_FAILURE;
  }
  // Reached only when no box failed; a later call may then reuse the frame as long as isNewFrame()
  // is false.
  dev->frame_valid = 1;
  return XIL_SUCCESS;
}

}  // namespace

// ----------------------------------------------------------- acquisition

namespace {
// The prefetch's result when it left the frame to the next capture: a
// frame set-up was pending, which runs on the capturing thread.
constexpr int kPrefetchSkipped = 2;
}  // namespace

// Returns 1 with current_frame and timestamp set, or -1 with no new frame to convert. The callers
// here hold capture_mutex, which keeps the buffer index and the prefetch state consistent. The
// buffers form a ring: with two of them, a fresh read fills buffer 0 and the prefetch fills 1; the
// next call hands out 1 while the prefetch refills 0.
int XilDeviceIOtez::captureData(unsigned char* buffer, int prefetch) {
  // The buffers are allocated on the first capture and kept. Buffer 0 alone tells whether that has
  // happened, so allocation must be all or nothing.
  if (!capture_buffers[0]) {
    for (int i = 0; i < num_capture_buffers; ++i) {
      void* p = nullptr;
      if (posix_memalign(&p, 4096, kCaptureBufferSize) != 0) p = nullptr;
      capture_buffers[i] = static_cast<unsigned char*>(p);
      if (!p) {
        // Release every buffer, including those already obtained, and null the pointers. Slot 0 is
        // then empty again and the next capture retries the allocation; free accepts the slots
        // that are still null.
        for (auto& b : capture_buffers) {
          free(b);
          b = nullptr;
        }
        tez_notify(system_state, 1, "di-215", 1, "HWCaptures.cc", 447);
        return -1;
      }
    }
  }
  // The prefetch must have ended before buffer_index, the capture times or the buffers are touched
  // below, because the thread uses all of them. When a prefetched frame is used, this result
  // stands in for that of a direct read.
  int result = prefetch_thread->stop();
  if (!prefetch_thread->done) {
    // Still running after the bounded wait: it owns a buffer until it ends.
    prefetch_thread->join();
    prefetched_once_ = false;
    current_frame = nullptr;
    buffer_index = 0;
    tez_notify(system_state, 6, TezDevice::kFrameReadFailed, 1, "HWCaptures.cc", __LINE__);
    return -1;
  }
  if (!prefetch || !prefetched_once_ || result == kPrefetchSkipped) {
    // No prefetched frame of the current set-up: read afresh into buffer 0
    // (a prefetching capture discards the first, possibly stale, frame
    // after a set-up change).
    if (prefetch && !prefetched_once_)
      tez_device->start_dma2(reinterpret_cast<char*>(capture_buffers[0]), kCaptureBufferSize);
    buffer_index = 0;
    // This read goes into the same buffer as the discarded one and overwrites it; only this result
    // and this time count.
    result = tez_device->start_dma2(reinterpret_cast<char*>(capture_buffers[0]), kCaptureBufferSize);
    capture_times[0] = TezStream::now_ns();
  }
  // Cleared on every path and set again only once a new prefetch has started, so a failed read or
  // a failed thread start makes the next capture read afresh.
  prefetched_once_ = false;
  if (result != 1) {
    // The board delivered no frame into this buffer: nothing to convert,
    // the next capture reads afresh, and the application hears of it.
    current_frame = nullptr;
    buffer_index = 0;
    const char* why = tez_device->take_failure();
    tez_notify(system_state, 6, why ? why : TezDevice::kFrameReadFailed, 1, "HWCaptures.cc", __LINE__);
    return -1;
  }
  // buffer_index still names the buffer just filled: 0 after a fresh read, otherwise the one the
  // prefetch wrote.
  current_frame = capture_buffers[buffer_index];
  timestamp = capture_times[buffer_index];
  // Advance before the prefetch starts, since the thread takes its target from buffer_index.
  // Without this step it would overwrite the frame that current_frame points to while the caller
  // converts it.
  buffer_index = (buffer_index + 1) % num_capture_buffers;
  if (buffer) {
    // Raw frames take two bytes per pixel; the copy is also capped at the size of a capture
    // buffer. Callers that pass null read current_frame in place.
    size_t n = static_cast<size_t>(cap_width) * cap_height * 2;
    memcpy(buffer, current_frame, std::min<size_t>(n, kCaptureBufferSize));
  }
  // Started last, when current_frame, timestamp and the index are settled. From here until the
  // next stop() the thread owns the buffer at buffer_index.
  if (prefetch && prefetch_thread->start(capThrd, this) == 0) prefetched_once_ = true;
  return result;
}

// Prefetch thread body: reads one frame into the next buffer of the ring and hands the board's
// result over through finish(). It writes only that buffer and its capture time, and it leaves
// current_frame, timestamp and buffer_index to captureData.
void* XilDeviceIOtez::capThrd(void* arg) {
  XilDeviceIOtez* d = static_cast<XilDeviceIOtez*>(arg);
  TezThread* t = d->prefetch_thread;
  t->running();
  // A pending frame set-up (a new size, format or skip) is left to the
  // capturing thread, which reports what goes wrong in it.
  if (d->tez_device->setup_pending()) {
    t->finish(kPrefetchSkipped);
    return nullptr;
  }
  // The index stays put while the thread runs, because captureData changes it only after the
  // thread has ended.
  int i = d->buffer_index;
  int r = d->tez_device->start_dma2(reinterpret_cast<char*>(d->capture_buffers[i]), kCaptureBufferSize);
  // The time is stored before finish(), so it is in place when the capturing thread takes over the
  // result.
  d->capture_times[i] = TezStream::now_ns();
  t->finish(r);
  return nullptr;
}

// ---------------------------------------------------------- conversion

CaptureProcess::CaptureProcess(XilDeviceIOtez* dev, XilOp* o, XilRoi* r, XilBoxList* b,
                               XilImage* im, XilBox* bx, unsigned ps, unsigned ss,
                               unsigned char* d, int nf, float xs, float ys, int raw_format)
    : device(dev), op(o), roi(r), boxes(b), image(im), pixel_stride(ps), scanline_stride(ss),
      box(bx), data(d), new_frame(nf) {
  // Each early return skips the assignment to ok, which the entries test before they call
  // direct_capture.
  if (tez_scale_ok(im, xs, ys) != XIL_SUCCESS) return;
  // The raw window is the scaled frame: a destination larger than it gets
  // the frame and no more.
  int w = 0, h = 0;
  tez_scale_size(dev, xs, ys, &w, &h);
  if (w <= 0 || h <= 0) return;
  // A true result means the frame at hand no longer matches the requested window or format, so a
  // new one is forced even for a later box of the same call.
  if (dev->updateCaptureParams(0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h),
                               static_cast<unsigned>(raw_format), 0))
    new_frame = 1;
  ok = 1;
}

// Converts one box: gets a frame if needed, then walks the rectangles of the region within the
// box, clips each to the frame and runs the line routine that setupProcessScanline chose for it.
// Destination pixels outside the frame are left as they were.
XilStatus CaptureProcess::direct_capture() {
  if (new_frame || !device->current_frame) {
    if (device->captureData(nullptr, 1) == -1) {
      printf("captureData failure\n");
      return XIL_FAILURE;
    }
  }
  frame = device->current_frame;
  if (!frame) return XIL_FAILURE;
  const unsigned fw = device->cap_width, fh = device->cap_height;
  const size_t line_bytes = static_cast<size_t>(fw) * 2;
  int bx, by;
  unsigned bw, bh;
  box->getAsRect(&bx, &by, &bw, &bh);
  XilRectList rects(roi, box);
  int x, y;
  unsigned w, h;
  while (rects.getNext(&x, &y, &w, &h)) {
    // Rectangles are relative to the box, and the box's position is added to get frame
    // coordinates. Signed longs let a negative position be seen and skipped instead of wrapping to
    // a large unsigned value.
    long col = static_cast<long>(bx) + x, row = static_cast<long>(by) + y;
    if (col < 0 || row < 0 || col >= static_cast<long>(fw) || row >= static_cast<long>(fh)) continue;
    // The start is inside the frame here, so the subtraction cannot wrap. In a 640 wide frame, a
    // rectangle at column 620 that is 50 wide is cut to 20.
    w = std::min<unsigned>(w, fw - static_cast<unsigned>(col));
    h = std::min<unsigned>(h, fh - static_cast<unsigned>(row));
    rect_x = static_cast<int>(col);
    rect_y = static_cast<int>(row);
    rect_width = w;
    rect_height = h;
    src_x_offset = rect_x;
    // Reset for each rectangle, so a routine chosen for the previous one cannot carry over. If it
    // is still null after the set-up, the rectangle is skipped, whereas `refused` fails the whole
    // box.
    routine = nullptr;
    setupProcessScanline();
    if (refused) return XIL_FAILURE;
    if (!routine || h == 0 || w == 0) continue;
    // The destination is addressed relative to the box, whose storage starts at `data`, while the
    // source is addressed by frame row.
    unsigned char* dst = data + static_cast<size_t>(y) * scanline_stride +
                         static_cast<size_t>(x) * pixel_stride;
    // Points at the start of the frame line, not at the rectangle's column; the column is kept in
    // src_x_offset.
    unsigned char* src = frame + static_cast<size_t>(row) * line_bytes;
    convert_lines(src, line_bytes, dst, rect_y, h);
    rect_y += static_cast<int>(h);
  }
  return XIL_SUCCESS;
}

void CaptureProcess::convert_lines(unsigned char* src, size_t src_stride, unsigned char* dst,
                                   long line, unsigned count) {
  // The routine receives the frame's line number, not the index within the rectangle: three lines
  // from row 100 are passed as 100, 101 and 102.
  for (unsigned i = 0; i < count; ++i) {
    (this->*routine)(src, dst, line + i);
    dst += scanline_stride;
    src += src_stride;
  }
}

// The scale molecule's direct converters: bands [first, first + nb) of
// Y, U, V per pixel, pixels packed.
void tez_copy_yuv_rect(const unsigned char* frame, unsigned frame_width, long col, long row,
                       unsigned rw, unsigned rh, unsigned char* data, unsigned ps, unsigned ss,
                       unsigned nb, unsigned first, int sbus) {
  const size_t lb = static_cast<size_t>(frame_width) * 2;
  // The packed one- and three-band forms go through the line converters.
  tezcv::LineFn fn = nullptr;
  // For other band selections or pixel strides `fn` stays null, and the loop at the end copies
  // pixel by pixel.
  if (first == 0 && nb == 1 && ps == 1) fn = tezcv::luma_line(sbus);
  if (first == 0 && nb == 3 && ps == 3) fn = tezcv::pix3_line(sbus);
  const unsigned char* s0 = frame + static_cast<size_t>(row) * lb;
  // Whole frame lines end to end in the destination: one run.
  if (fn && col == 0 && rw == frame_width && !(rw & 1) && ss == rw * ps) {
    fn(s0, data, static_cast<size_t>(rw / 2) * rh);
    return;
  }
  // Two neighbouring pixels share four bytes: one luma each and a common U and V. Column 5 lies in
  // pair 2, at byte 8, and takes the second luma. The caller must keep first + nb within 3, the
  // size of `v`.
  auto pixel = [&](const unsigned char* s, long c, unsigned char* o) {
    YuvPair p = tez_read_pair(s + (c >> 1) * 4, sbus);
    uint8_t v[3] = {(c & 1) ? p.y1 : p.y0, p.u, p.v};
    for (unsigned b = 0; b < nb; ++b) o[b] = v[first + b];
  };
  for (unsigned j = 0; j < rh; ++j) {
    const unsigned char* s = s0 + j * lb;
    unsigned char* o = data + static_cast<size_t>(j) * ss;
    unsigned i = 0;
    if (fn) {
      // Line converters work on whole pairs, so an odd first column is copied singly. For column 3
      // and width 6, column 3 goes alone, two pairs cover columns 4 to 7, and the loop below
      // copies column 8.
      if (col & 1) pixel(s, col + i++, o);
      const unsigned pairs = (rw - i) / 2;
      fn(s + ((col + i) >> 1) * 4, o + static_cast<size_t>(i) * ps, pairs);
      i += 2 * pairs;
    }
    for (; i < rw; ++i) pixel(s, col + i, o + static_cast<size_t>(i) * ps);
  }
}

namespace {
// Converts one box straight from the raw frame without a CaptureProcess. Parameters it cannot
// serve, and failed captures, return XIL_FAILURE; captureScale8Nearest then tries the same box
// with CPScale.
XilStatus direct_yuv(XilDeviceIOtez* d, XilRoi* roi, XilImage* src, XilBox* box,
                     unsigned char* data, unsigned ps, unsigned ss, unsigned nb, unsigned first,
                     float xs, float ys) {
  // Only Y, U and V exist: three bands starting at band 1 would reach index 3 and are refused.
  if (nb == 0 || first + nb > 3) return XIL_FAILURE;
  if (tez_scale_ok(src, xs, ys) != XIL_SUCCESS) return XIL_FAILURE;
  int w = 0, h = 0;
  tez_scale_size(d, xs, ys, &w, &h);
  if (w <= 0 || h <= 0) return XIL_FAILURE;
  // The flag is set on the device, not in a local, so a CPScale attempt that follows for the same
  // box also sees that a new frame is needed.
  if (d->updateCaptureParams(0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), 6, 0))
    d->new_frame = 1;
  if (d->new_frame || !d->current_frame) {
    if (d->captureData(nullptr, 1) == -1) return XIL_FAILURE;
  }
  const unsigned char* frame = d->current_frame;
  int bx, by;
  unsigned bw, bh;
  box->getAsRect(&bx, &by, &bw, &bh);
  XilRectList rects(roi, box);
  int x, y;
  unsigned rw, rh;
  while (rects.getNext(&x, &y, &rw, &rh)) {
    long col = static_cast<long>(bx) + x, row = static_cast<long>(by) + y;
    if (col < 0 || row < 0 || col >= static_cast<long>(d->cap_width) ||
        row >= static_cast<long>(d->cap_height))
      continue;
    rw = std::min<unsigned>(rw, d->cap_width - static_cast<unsigned>(col));
    rh = std::min<unsigned>(rh, d->cap_height - static_cast<unsigned>(row));
    tez_copy_yuv_rect(frame, d->cap_width, col, row, rw, rh,
                      data + static_cast<size_t>(y) * ss + static_cast<size_t>(x) * ps, ps, ss, nb,
                      first, d->sbus);
  }
  return XIL_SUCCESS;
}
}  // namespace

XilStatus XilDeviceIOtez::capture_to_one_band(XilRoi* roi, XilImage* src, XilBox* box,
                                              unsigned char* data, unsigned, unsigned,
                                              unsigned ps, unsigned ss, float xs, float ys, int,
                                              int, int) {
  // One band starting at band 0 is the luma; the image size and the trailing integers play no
  // part.
  return direct_yuv(this, roi, src, box, data, ps, ss, 1, 0, xs, ys);
}

XilStatus XilDeviceIOtez::capture_yuv(XilRoi* roi, XilImage* src, XilBox* box, unsigned char* data,
                                      unsigned, unsigned, unsigned ps, unsigned ss, unsigned nbands,
                                      unsigned first_band, float xs, float ys) {
  return direct_yuv(this, roi, src, box, data, ps, ss, nbands, first_band, xs, ys);
}

// -------------------------------------------------------------- entries

XilStatus XilDeviceIOtez::capture(XilOp* op, unsigned count, XilRoi* roi, XilBoxList* boxes) {
  if (op->splitOnTileBoundaries(boxes) != XIL_SUCCESS) return XIL_FAILURE;
  unsigned nb, first;
  capture_bands(op, &nb, &first);
  // A count of 0 is passed on as 1, so the first op of the list is taken as the capture.
  XilStatus st_all = for_each_box(this, op, count ? count : 1, boxes,
                      [&](XilImage* dst, XilBox* box, XilBox*, unsigned ps, unsigned ss,
                          unsigned char* data) -> XilStatus {
                        CPScale p(this, op, roi, boxes, dst, box, ps, ss, data, new_frame, 1.0f,
                                  1.0f, first);
                        if (!p.ok) return XIL_FAILURE;
                        return p.direct_capture();
                      });
  if (st_all == XIL_SUCCESS) last_entry = "capture";
  return st_all;
}

XilStatus XilDeviceIOtez::captureScale8Nearest(XilOp* op, unsigned count, XilRoi* roi,
                                               XilBoxList* boxes) {
  if (count != 2) return XIL_FAILURE;
  if (op->splitOnTileBoundaries(boxes) != XIL_SUCCESS) return XIL_FAILURE;
  XilOp** ops = op->getOpList();
  float xs = 1.0f, ys = 1.0f;
  // The chain must be a scale or a copy followed by the capture. A copy leaves both factors at
  // 1.0.
  if (is_op(ops[0], "scale_nearest;8")) {
    ops[0]->getParam(1, &xs);
    ops[0]->getParam(2, &ys);
  } else if (!is_op(ops[0], "copy;8")) {
    return XIL_FAILURE;
  }
  unsigned nb, first;
  capture_bands(ops[1], &nb, &first);
  XilImage* src = ops[0]->getSrcImage(1);
  if (!src) return XIL_FAILURE;
  XilStatus st_all = for_each_box(this, op, count, boxes,
                      [&](XilImage* dst, XilBox* box, XilBox*, unsigned ps, unsigned ss,
                          unsigned char* data) -> XilStatus {
                        // The number of bands written follows the destination; the capture
                        // operation supplies the first band.
                        unsigned dnb = dst->getNumBands();
                        XilStatus st;
                        if (dnb == 1 && nb == 1 && first == 0)
                          st = capture_to_one_band(roi, src, box, data, src->getWidth(),
                                                   src->getHeight(), ps, ss, xs, ys, -1, 1, 0);
                        else
                          st = capture_yuv(roi, src, box, data, src->getWidth(), src->getHeight(),
                                           ps, ss, dnb, first, xs, ys);
                        // If the direct converter fails, the whole box is done again by CPScale,
                        // at the same scale and into the same storage.
                        if (st == XIL_SUCCESS) return st;
                        CPScale p(this, op, roi, boxes, dst, box, ps, ss, data, new_frame, xs, ys,
                                  first);
                        if (!p.ok) return XIL_FAILURE;
                        return p.direct_capture();
                      });
  if (st_all == XIL_SUCCESS) last_entry = "scale";
  return st_all;
}

// Accepts a dither at the head of the chain, optional rescale and scale or copy steps, and the
// capture at the end. Any other chain is refused before a frame is touched.
XilStatus XilDeviceIOtez::captureDither8(XilOp* op, unsigned count, XilRoi* roi,
                                         XilBoxList* boxes) {
  XilOp** ops = op->getOpList();
  if (count < 2 || !is_op(ops[0], "ordered_dither;8->8")) return XIL_FAILURE;
  XilLookupColorcube* cube = nullptr;
  XilDitherMask* mask = nullptr;
  ops[0]->getParam(1, &cube);
  ops[0]->getParam(2, &mask);
  if (!cube || !mask) return XIL_FAILURE;
  float one[3] = {1.0f, 1.0f, 1.0f}, zero[3] = {0.0f, 0.0f, 0.0f};
  const float* mult = one;
  const float* offs = zero;
  unsigned k = 1;
  auto take_rescale = [&](XilOp* r) {
    float *m = nullptr, *o = nullptr;
    r->getParam(1, &m);
    r->getParam(2, &o);
    if (m && o) {
      mult = m;
      offs = o;
    }
  };
  if (count > 1 && is_op(ops[1], "rescale;8")) {
    take_rescale(ops[1]);
    k = 2;
  }
  float xs = 1.0f, ys = 1.0f;
  // `k` is the index of the next op not yet accounted for; it moves only past ops recognised here.
  if (k < count) {
    if (is_op(ops[k], "scale_nearest;8")) {
      ops[k]->getParam(1, &xs);
      ops[k]->getParam(2, &ys);
      ++k;
    } else if (is_op(ops[k], "copy;8")) {
      ++k;
    }
  }
  if (k < count && is_op(ops[k], "rescale;8")) {
    take_rescale(ops[k]);
    ++k;
  }
  // Every op before the capture must have been consumed. Dither, rescale, scale and capture give a
  // count of 4 and bring k to 3; an unknown op stops k short and the chain is refused.
  if (k != count - 1) return XIL_FAILURE;
  unsigned nb, first;
  capture_bands(ops[count - 1], &nb, &first);
  if (nb != 3 || first != 0) return XIL_FAILURE;
  // The tables are brought up to date before the first box, and only results 0 and 1 let the
  // conversion go on.
  int r = dither_tables.updateDitherTables(cube, mask, mult, offs);
  if (r != 0 && r != 1) return XIL_FAILURE;
  XilStatus st_all = for_each_box(this, op, count, boxes,
                      [&](XilImage* dst, XilBox* box, XilBox*, unsigned ps, unsigned ss,
                          unsigned char* data) -> XilStatus {
                        if (dst->getNumBands() != 1) return XIL_FAILURE;
                        CPDither p(this, op, roi, boxes, dst, box, ps, ss, data, new_frame, xs, ys);
                        if (!p.ok) return XIL_FAILURE;
                        return p.direct_capture();
                      });
  if (st_all == XIL_SUCCESS) last_entry = "dither";
  return st_all;
}

// Folds a run of add_const and threshold ops into at most three saturating additions, applied in
// slot order. Returns false if the run holds another op or needs more slots; *slots and *next are
// then not written. On success *next is the index of the scale, copy or capture that ended the
// run.
bool tez_fold_offsets(XilOp** ops, unsigned count, int o[3], int* slots, unsigned* next) {
  o[0] = o[1] = o[2] = 0;
  // The ops between the first one and the scale, copy or capture.
  unsigned end = 0;
  while (end < count && !is_op(ops[end], "scale_nearest;8") && !is_op(ops[end], "copy;8") &&
         !is_op(ops[end], "capture_KVRAtez"))
    ++end;
  if (end == count) return false;
  int s = 0;
  // Additions of one sign merge, since saturating at the end gives the same result: +10 then +20
  // is +30. A change of sign needs a new slot, because the clamping in between loses information.
  // Slot 0 starts at zero and counts as non-negative, so a leading -40 goes to slot 1.
  auto add = [&](int a) {
    bool neg_o = o[s] < 0, neg_a = a < 0;
    if (neg_o != neg_a) ++s;
    if (s >= 3) return false;
    o[s] += a;
    return true;
  };
  // Innermost first: the offsets are applied in slot order, so the chain's
  // result is the one of its operations applied from the capture outwards.
  for (unsigned k = end; k-- > 0;) {
    XilOp* op = ops[k];
    if (is_op(op, "add_const;8")) {
      Xil_unsigned8* c = nullptr;
      op->getParam(1, &c);
      if (!c || !add(c[0])) return false;
    } else if (is_op(op, "threshold;8")) {
      Xil_unsigned8 *lo = nullptr, *hi = nullptr, *map = nullptr;
      op->getParam(1, &lo);
      op->getParam(2, &hi);
      op->getParam(3, &map);
      if (!lo || !hi || !map) return false;
      int l = lo[0], h = hi[0], m = map[0];
      // A range from 0 whose values map to its upper end, or one above, acts as max(v, m).
      // Subtracting and adding m with saturation does the same: with m = 100, 40 becomes 0 and
      // then 100, while 150 becomes 50 and then 150 again.
      if (l == 0 && (m == h || m == h + 1)) {
        if (!add(-m) || !add(m)) return false;
      } else if (h == 255 && (m == l || m == l - 1)) {
        // With m = 200 this adds 55 and takes it off again: 230 saturates at 255 and ends at 200,
        // while 120 goes to 175 and back to 120.
        if (!add(255 - m) || !add(-(255 - m))) return false;
      } else {
        return false;
      }
    } else {
      return false;
    }
  }
  // On 8-bit values an offset of 255 already saturates everything, so clamping a sum such as 400
  // changes no result. The slot count below includes leading zero slots: a lone -40 gives 2, a
  // lone +10 gives 1, and no offset gives 0.
  for (int i = 0; i < 3; ++i) o[i] = std::clamp(o[i], -255, 255);
  *slots = s + (o[s] != 0 ? 1 : 0);
  *next = end;
  return true;
}

XilStatus XilDeviceIOtez::captureThreshold(XilOp* op, unsigned count, XilRoi* roi,
                                           XilBoxList* boxes) {
  XilOp** ops = op->getOpList();
  int offsets[3];
  int slots = 0;
  unsigned k = 0;
  // On success `k` is below count and names the op that ended the run, so ops[k] can be read
  // below.
  if (!tez_fold_offsets(ops, count, offsets, &slots, &k)) return XIL_FAILURE;
  float xs = 1.0f, ys = 1.0f;
  if (is_op(ops[k], "scale_nearest;8")) {
    ops[k]->getParam(1, &xs);
    ops[k]->getParam(2, &ys);
    ++k;
  } else if (is_op(ops[k], "copy;8")) {
    ++k;
  }
  if (k != count - 1) return XIL_FAILURE;
  unsigned nb, first;
  capture_bands(ops[count - 1], &nb, &first);
  XilStatus st_all = for_each_box(this, op, count, boxes,
                      [&](XilImage* dst, XilBox* box, XilBox*, unsigned ps, unsigned ss,
                          unsigned char* data) -> XilStatus {
                        if (nb != 1 || first != 0 || dst->getNumBands() != 1) return XIL_FAILURE;
                        // The constructor takes the index of the last used slot, or 0 if there is
                        // none; the number of slots is set separately afterwards.
                        CPThreshold p(this, op, roi, boxes, dst, box, ps, ss, data, new_frame, xs,
                                      ys, offsets, slots > 0 ? slots - 1 : 0);
                        if (!p.ok) return XIL_FAILURE;
                        p.count = slots;
                        return p.direct_capture();
                      });
  if (st_all == XIL_SUCCESS) last_entry = "threshold";
  return st_all;
}

XilStatus XilDeviceIOtez::captureScaleColorConvert(XilOp* op, unsigned count, XilRoi* roi,
                                                   XilBoxList* boxes) {
  if (op->splitOnTileBoundaries(boxes) != XIL_SUCCESS) return XIL_FAILURE;
  XilOp** ops = op->getOpList();
  if (count < 2 || !is_op(ops[0], "color_convert;8")) return XIL_FAILURE;
  XilImage* dst = ops[0]->getDstImage(1);
  XilImage* src = ops[0]->getSrcImage(1);
  if (!dst || !src) return XIL_FAILURE;
  XilColorspace* dcs = dst->getColorspace();
  XilColorspace* scs = src->getColorspace();
  char* dn = dcs ? dcs->getColorspaceName() : nullptr;
  char* sn = scs ? scs->getColorspaceName() : nullptr;
  bool fits = dn && sn && !strcmp(dn, "rgb709") && !strcmp(sn, "ycc601");
  // The names and the colorspace objects are released here, before `fits` is tested, so a refused
  // chain gives them back too.
  free(dn);
  free(sn);
  if (dcs) dcs->destroy();
  if (scs) scs->destroy();
  if (!fits) return XIL_FAILURE;
  float xs = 1.0f, ys = 1.0f;
  // With a scale or copy in the middle the chain has exactly three ops, without one exactly two;
  // either way the capture is at count - 1.
  if (is_op(ops[1], "scale_nearest;8")) {
    ops[1]->getParam(1, &xs);
    ops[1]->getParam(2, &ys);
    if (count != 3) return XIL_FAILURE;
  } else if (is_op(ops[1], "copy;8")) {
    if (count != 3) return XIL_FAILURE;
  } else if (count != 2) {
    return XIL_FAILURE;
  }
  unsigned nb, first;
  capture_bands(ops[count - 1], &nb, &first);
  if (nb != 3 || first != 0) return XIL_FAILURE;
  // Only the 16-bit raw form reaches the host whole (frames are read at two
  // bytes per pixel); without it the library converts.
  if (!rgb16) return XIL_FAILURE;
  XilStatus st_all = for_each_box(this, op, count, boxes,
                      [&](XilImage* d, XilBox* box, XilBox*, unsigned ps, unsigned ss,
                          unsigned char* data) -> XilStatus {
                        if (d->getNumBands() != 3) return XIL_FAILURE;
                        CPScaleColorConvert p(this, op, roi, boxes, d, box, ps, ss, data, new_frame,
                                              xs, ys);
                        if (!p.ok) return XIL_FAILURE;
                        return p.direct_capture();
                      });
  if (st_all == XIL_SUCCESS) last_entry = "color_convert";
  return st_all;
}

// Reads one pixel from a newly captured, unscaled frame and returns its raw Y, U and V as floats.
// Since captureData replaces current_frame, all of this runs under the capture lock.
XilStatus XilDeviceIOtez::getPixel(unsigned x, unsigned y, float* values, unsigned,
                                   unsigned nbands) {
  if (!controlling_image || !values) return XIL_FAILURE;
  capture_mutex.lock();
  XilStatus st = XIL_FAILURE;
  int w = 0, h = 0;
  tez_scale_size(this, 1.0f, 1.0f, &w, &h);
  if (w > 0 && h > 0) {
    // The result is not needed, because a capture follows whether or not the parameters changed.
    updateCaptureParams(0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), 6, 0);
    // The bounds are checked against the size just set, before the capture, so a position outside
    // the frame costs no read.
    if (x < cap_width && y < cap_height && captureData(nullptr, 1) != -1 && current_frame) {
      // Rounding x down to even gives the start of its pair. For x = 5, y = 2 and a width of 640
      // the offset is (1280 + 4) * 2 = 2568, and the odd x then selects the second luma.
      const unsigned char* p = current_frame + (static_cast<size_t>(y) * cap_width + (x & ~1u)) * 2;
      YuvPair yp = tez_read_pair(p, sbus);
      float luma = (x & 1) ? yp.y1 : yp.y0;
      if (nbands == 1) {
        values[0] = luma;
      } else if (nbands == 2) {
        values[0] = luma;
        values[1] = yp.u;
      } else if (nbands == 3) {
        values[0] = luma;
        values[1] = yp.u;
        values[2] = yp.v;
      }
      st = XIL_SUCCESS;
    }
  }
  capture_mutex.unlock();
  return st;
}
