// The older interface's board device and parameter records. They are the
// board classes of the current I/O handler (imaging/io/TezBoard.h) with the
// differences of the earlier build: the board device reads frames with its
// own window, line doubling and thinning (start_dma), and the parameter
// records order their operations index form, name form, operation after
// operation. Both live in namespace tezolder so that they never meet the
// current handler's classes of the same names.
#pragma once

#include <stdint.h>

#include "TezBoard.h"

class XilDeviceInputOutputTez;

namespace tezolder {

class TezDevice : public ::TezDevice {
 public:
  TezDevice(XilDeviceInputOutputTez* owner, const char* path);
  ~TezDevice() override;

  // The capture window is set by start_dma alone in this build.
  int input_size(int, int, int, int) { return 0; }
  int output_size(int, int) { return 0; }
  // Reads one frame of width x height (size bytes) into buffer, after the
  // window set-up when anything changed; 1 when read or nothing had to be
  // read, 0 when the frame-memory set-up failed.
  int start_dma(char* buffer, int size, int width, int height, int skip);
  // True when a request of width x height is read as exactly that window
  // (it is not below the minimum window).
  bool windowIsRequest(unsigned width, unsigned height) const;

  XilDeviceInputOutputTez* io;  // the owning device object
  int size = 0;                 // bytes of the last frame request
  int ok = 0;                   // 1 when construction succeeded

 private:
  void doubleLines(unsigned char* buffer, unsigned unit);
  // The last set-up: request, skip and pixel format.
  int setup_width_ = -1, setup_height_ = -1, setup_size_ = -1, setup_skip_ = -1,
      setup_format_ = -1;
  bool dumped_ = false;
  unsigned frames_ = 0;
  double frames_since_ = 0;
};

// Parameter records in the earlier slot order.
class TezDeviceParams {
 public:
  virtual int setParam(int id, void* value) = 0;
  virtual int setParam(const char* name, void* value) = 0;
  virtual int getParam(int id, int consume) = 0;
  virtual int getParam(const char* name, int consume) = 0;
  virtual int isParam(int id) = 0;
  virtual int isParam(const char* name) = 0;
  virtual int hasParamChanged(int id) = 0;
  virtual int hasParamChanged(const char* name) = 0;
  // Bits of the parameters set since they were last taken.
  virtual uint32_t changedBits() = 0;

 protected:
  ~TezDeviceParams() = default;
};

// A record over the current handler's record `Core`, whose values and
// rules it shares.
template <class Core>
class TezDeviceParamsOf : public TezDeviceParams {
 public:
  int setParam(int id, void* value) override { return core_.setParam(id, value); }
  int setParam(const char* name, void* value) override { return setParam(core_.idFromString(name), value); }
  int getParam(int id, int consume) override { return core_.getParam(id, consume); }
  int getParam(const char* name, int consume) override {
    return getParam(core_.idFromString(name), consume);
  }
  int isParam(int id) override { return core_.isParam(id); }
  int isParam(const char* name) override { return isParam(core_.idFromString(name)); }
  int hasParamChanged(int id) override { return core_.hasParamChanged(id); }
  int hasParamChanged(const char* name) override { return hasParamChanged(core_.idFromString(name)); }
  uint32_t changedBits() override { return core_.changed; }

 private:
  Core core_;
};

class TezDeviceParamsH261 final : public TezDeviceParamsOf<::TezDeviceParamsH261> {};
class TezDeviceParamsMpeg1 final : public TezDeviceParamsOf<::TezDeviceParamsMpeg1> {};

}  // namespace tezolder
