// The older interface's board device: the current handler's board device
// with the earlier frame read, whose window has a minimum size, doubles the
// lines of one field on the SBus board and thins a larger window in place.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "TezReport.h"
#include "XilDeviceInputOutputTez.h"
#include "devnode.h"
#include "tez_ioctl.h"

namespace tezolder {

TezDevice::TezDevice(XilDeviceInputOutputTez* owner, const char* path)
    : ::TezDevice(owner, path), io(owner) {
  if (!recv_stream() || !send_stream()) return;  // reported as "KVRAtez-4"
  ok = 1;
}

TezDevice::~TezDevice() = default;

void TezDevice::doubleLines(unsigned char* buffer, unsigned unit) {
  const Record& rec = record();
  const size_t line = static_cast<size_t>(rec.xfer_width) * unit;
  for (unsigned k = rec.xfer_height; k-- > 0;) {
    unsigned char* from = buffer + k * line;
    if (2 * k + 1 < rec.height) memmove(buffer + (2 * k + 1) * line, from, line);
    memmove(buffer + 2 * k * line, from, line);
  }
}

bool TezDevice::windowIsRequest(unsigned w, unsigned h) const {
  const Record& rec = record();
  const unsigned min_w = rec.square_pixels ? (rec.ntsc ? 160 : 192) : 176;
  const unsigned min_h = rec.ntsc ? 120 : 144;
  return w >= min_w && h >= min_h;
}

int TezDevice::start_dma(char* buffer, int sz, int w, int h, int skp) {
  Record& rec = record();
  s_debug_level = io ? io->debug_level : 0;
  if (w <= 0 || h <= 0 || sz <= 0) return 1;
  const bool same = w == setup_width_ && h == setup_height_ && sz == setup_size_ && skp == setup_skip_ &&
                    rec.enx_format == setup_format_ && !rec.enx_format_updated;
  if (!same) {
    rec.enx_format_updated = 0;
    setup_width_ = w;
    setup_height_ = h;
    setup_size_ = sz;
    setup_skip_ = skp;
    setup_format_ = rec.enx_format;
    rec.width = static_cast<unsigned>(w);
    rec.height = static_cast<unsigned>(h);
    size = sz;
    rec.skip = skp;
    if (s_debug_level > 2)
      printf("start_dma %lx s: %d w: %d h: %d f: %d skip %d\n", reinterpret_cast<unsigned long>(buffer), sz,
             w, h, rec.enx_format, skp);
    const unsigned min_w = rec.square_pixels ? (rec.ntsc ? 160 : 192) : 176;
    const unsigned min_h = rec.ntsc ? 120 : 144;
    rec.xfer_width = std::max(rec.width, min_w);
    rec.xfer_height = std::max(rec.height, min_h);
    if (rec.sbus && rec.height == 4 * min_h) {
      if (getenv("XIL_TEZ_FULL_NO_DOUBLE")) {
        if (s_debug_level > 2) printf("XIL_TEZ_FULL_NO_DOUBLE set: no line double for full capture\n");
      } else {
        rec.xfer_height = 2 * min_h;
        if (s_debug_level > 2) printf("line double for full capture\n");
      }
    }
    if (s_debug_level > 2 && (rec.xfer_width != rec.width || rec.xfer_height != rec.height))
      printf("start_dma adjusted w: %d h: %d\n", rec.xfer_width, rec.xfer_height);
    if (rec.video_output_hook) rec.video_output_hook(rec.owner);
    if (rec.bVideoOutBt == 0 && !InitVideoMemDma(static_cast<int>(rec.xfer_width), static_cast<int>(rec.xfer_height))) {
      tez_notify(getSystemState(), 6, kFrameSetupFailed, 1, "TezDevice.cc", __LINE__);
      setup_width_ = -1;  // tried again by the next read
      return 0;
    }
  }
  if (rec.bVideoOutBt == 1) return 1;
  const int bpp = sz / (w * h);
  const bool adjusted = rec.xfer_width != rec.width || rec.xfer_height != rec.height;
  size_t read_size = adjusted ? static_cast<size_t>(rec.xfer_width) * rec.xfer_height * bpp : static_cast<size_t>(sz);
  if (adjusted && s_debug_level > 2) printf("Adjusting Dma : bytes/pixel %d, new dma_size\n", bpp);
  if (rec.fd < 0) {
    // No board connection (a failed program load closed it): no frame.
    tez_notify(getSystemState(), 6, kNoConnection, 1, "TezDevice.cc", __LINE__);
    return 0;
  }
  ssize_t r = dn_pread(rec.fd, buffer, read_size, FRAME_READ_OFFSET);
  if (r < 0 || static_cast<size_t>(r) < read_size) {
    // No frame (a time-out, an abort, a board without a capture buffer, a
    // short read): the caller gets a failure, never a black or half frame
    // as a frame, and the next raw-video set-up loads the program again.
    mark_program_bogus();
    memset(buffer, 0, read_size);
    tez_notify(getSystemState(), 6, kFrameReadFailed, 1, "TezDevice.cc", __LINE__);
    return 0;
  }
  auto* b = reinterpret_cast<unsigned char*>(buffer);
  if (rec.xfer_height < rec.height) {
    unsigned unit = (rec.enx_format == 2 || rec.enx_format == 3 || rec.enx_format == 6) ? 2u
                    : rec.enx_format == 4                                        ? 1u
                                                                             : static_cast<unsigned>(bpp);
    doubleLines(b, unit);
    if (rec.xfer_width > rec.width) {
      // A narrow request of a full height: the doubled lines are thinned
      // to its width as well.
      const unsigned field = rec.xfer_height;
      rec.xfer_height = rec.height;
      shrink(b);
      rec.xfer_height = field;
    }
  } else if (adjusted) {
    shrink(b);
  }
  if (s_debug_level == 30 && !dumped_) {
    dumped_ = true;
    if (FILE* f = fopen("/tmp/image", "w")) {
      fwrite(buffer, 1, read_size, f);
      fclose(f);
    }
  }
  if (s_debug_level > 5) {
    if (frames_ == 0) frames_since_ = TezThread::msec_time();
    if (++frames_ % 91 == 0) {
      double s = (TezThread::msec_time() - frames_since_) / 1000.0;
      printf("%d frames in %g seconds, %g f/second\n", 91, s, s > 0 ? 90 / s : 0.0);
      frames_since_ = TezThread::msec_time();
    }
  }
  return 1;
}

}  // namespace tezolder
