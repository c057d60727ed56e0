// Lookups, colour cubes and dither masks.
//
// A colour cube is a lookup whose entry index encodes one level per band:
// index = offset + sum(level[b] x multipliers[b]) with 0 <= level[b] <
// dimensions[b]; the entry holds, per band, level[b] x 255 / (dimensions[b]-1).
#pragma once

#include <xil/XilObject.h>
#include <vector>

class XilLookup : public XilObject {
 public:
  // `data` holds count x output-band entries of the output type (bytes).
  XilLookup(XilSystemState* state, XilDataType input_type,
            XilDataType output_type, unsigned output_bands, unsigned count,
            short offset, const void* data);
  XilDataType getInputDataType() const { return input_type_; }
  XilDataType getOutputDataType() const { return output_type_; }
  unsigned getOutputNBands() const { return output_bands_; }
  unsigned getNumEntries() const { return count_; }
  short getOffset() const { return offset_; }
  void setOffset(short offset);
  // Entries [start, start + count) in index terms (start counts from the
  // offset); false when outside the lookup.
  bool getValues(short start, unsigned count, Xil_unsigned8* out) const;
  bool setValues(short start, unsigned count, const Xil_unsigned8* in);
  const Xil_unsigned8* data() const { return data_.data(); }
  virtual bool isColorcube() const { return false; }
  virtual XilLookup* createCopy() const;

 protected:
  XilDataType input_type_, output_type_;
  unsigned output_bands_;
  unsigned count_;
  short offset_;
  std::vector<Xil_unsigned8> data_;
};

class XilLookupColorcube : public XilLookup {
 public:
  XilLookupColorcube(XilSystemState* state, XilDataType input_type,
                     XilDataType output_type, unsigned nbands, short offset,
                     const int* multipliers, const unsigned* dimensions);
  // Per band; null never (a colour cube always has both).
  const int* getMultipliers() const { return multipliers_.data(); }
  const unsigned* getDimensions() const { return dimensions_.data(); }
  bool isColorcube() const override { return true; }
  XilLookup* createCopy() const override;

 private:
  std::vector<int> multipliers_;
  std::vector<unsigned> dimensions_;
};

// Thresholds of an ordered dither, one width x height plane of floats per
// band (row-major), each in 0.0 .. 1.0.
class XilDitherMask : public XilObject {
 public:
  XilDitherMask(XilSystemState* state, unsigned width, unsigned height,
                unsigned nbands, const float* data);
  unsigned getWidth() const { return width_; }
  unsigned getHeight() const { return height_; }
  unsigned getNumBands() const { return nbands_; }
  // Plane of band `band`; null when the mask has no such band.
  const float* getMatrixValues(unsigned band = 0) const;

 private:
  unsigned width_, height_, nbands_;
  std::vector<float> data_;
};
