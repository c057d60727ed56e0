// Compressed image sequences (CIS) as compression handlers see them.
//
// A sequence holds frames of one compressor ("H261", "Mpeg1", "Jpeg",
// "CellB", "UYVY"). Its compressor (XilDeviceCompression) knows the image
// type it takes and gives (getInputType, getOutputType), its attributes, and
// the buffer manager through which frames are written and read:
//   writing   nextBufferSpace() gives room for one frame; doneBufferSpace(n, 0)
//             commits the first n bytes of it as the next frame.
//   reading   nextFrame(1, &end) gives the start of the frame at the read
//             position and the end of the data available from there (the end
//             of that frame); decompressedFrame(end, 0, null, 1) consumes it.
#pragma once

#include <xil/XilObject.h>
#include <xil/XilImage.h>

#include <cstddef>

namespace xil { struct CisImpl; }

class XilCis;

class XilCisBufferManager {
 public:
  virtual ~XilCisBufferManager() = default;
  // Room for one frame of at least spaceSize() bytes; null when none.
  virtual Xil_unsigned8* nextBufferSpace() = 0;
  // Room for one frame of at least `bytes` bytes; null when none.
  virtual Xil_unsigned8* nextBufferSpace(size_t bytes) = 0;
  virtual size_t spaceSize() const = 0;
  // Commits `length` bytes of the space as one frame (flags: 0).
  virtual XilStatus doneBufferSpace(int length, int flags) = 0;
  // Start of the next unread frame (count: 1) and the end of its data; null
  // when no frame is there.
  virtual Xil_unsigned8* nextFrame(int count, Xil_unsigned8** data_end) = 0;
  // The frame from nextFrame ends at `frame_end`: it is consumed.
  virtual XilStatus decompressedFrame(Xil_unsigned8* frame_end, int, void*, int frames) = 0;
  // The older interface's argument order.
  Xil_unsigned8* nextFrame(Xil_unsigned8** data_end, int count) { return nextFrame(count, data_end); }
};

class XilDeviceCompression {
 public:
  virtual ~XilDeviceCompression() = default;
  virtual const char* getCompressor() const = 0;
  // Image types: owned by the compressor.
  virtual XilImageFormat* getInputType() = 0;
  virtual XilImageFormat* getOutputType() = 0;
  virtual XilCisBufferManager* getCisBufferManager() = 0;
  // Attributes of the sequence (xil_cis_set_attribute); 0 and the value, or 2
  // when the compressor does not have the attribute. A string value handed
  // out is a copy the caller frees.
  virtual XilStatus getAttribute(const char* name, void** value) = 0;
  virtual XilStatus setAttribute(const char* name, void* value) = 0;
  // Set by a handler's molecule while it writes the sequence.
  virtual void setInMolecule(int on) = 0;
  virtual int getInMolecule() const = 0;
  virtual XilCis* getCis() = 0;
};

class XilCis : public XilObject {
 public:
  XilCis(XilSystemState* state, xil::CisImpl* impl);
  ~XilCis() override;
  XilDeviceCompression* getDeviceCompression();
  xil::CisImpl* impl() const { return impl_; }

 private:
  xil::CisImpl* impl_;
};
