// Internal state of compressed image sequences and the library's own codecs.
#pragma once

#include "xil_internal.h"

#include <xil/XilCis.h>

#include <deque>

namespace xil {

struct CisImpl;

// One of the library's own codecs. Images are 8-bit, bands interleaved.
class Codec {
 public:
  virtual ~Codec() = default;
  // Bands of the images the codec takes and gives.
  virtual unsigned bands() const { return 3; }
  // Codes one image into one frame; false when the image cannot be coded.
  virtual bool compress(CisImpl& cis, const uint8_t* pixels, unsigned width, unsigned height,
                        std::vector<uint8_t>* frame) = 0;
  // Decodes one frame; false for damaged data.
  virtual bool decompress(CisImpl& cis, const uint8_t* data, size_t n, std::vector<uint8_t>* pixels,
                          unsigned* width, unsigned* height) = 0;
  // Picture size of a coded frame, false when it cannot be told.
  virtual bool frameSize(CisImpl& cis, const uint8_t* data, size_t n, unsigned* width,
                         unsigned* height) = 0;
  // Ends of the complete frames in data (bytes after the last end are an
  // incomplete frame).
  virtual std::vector<size_t> frameEnds(CisImpl& cis, const uint8_t* data, size_t n) = 0;
  // Forgets the inter-frame history of both sides (a reset of the sequence).
  virtual void reset() {}
  // Forgets the decoder's reference picture only (a seek away from the
  // frame it would decode next): the encoder keeps coding against its own.
  virtual void resetDecoder() {}
};

std::unique_ptr<Codec> makeCodec(const std::string& compressor);
// The "Cell" codec (cell_codec.cc) and the size of its colormap.
std::unique_ptr<Codec> makeCellCodec();
unsigned cellColormapSize();
// Compressor names the library knows.
bool knownCompressor(const std::string& compressor);

struct CisImpl final : XilDeviceCompression, XilCisBufferManager {
  XilCis* self = nullptr;
  XilSystemState* state = nullptr;
  std::string compressor;
  std::unique_ptr<Codec> codec;

  // Frames numbered from 0 since the last reset; frames[0] is number `first`.
  std::deque<std::vector<uint8_t>> frames;
  int first = 0;
  int read = 0;
  int max_frames = 0;   // 0: no limit
  int keep_frames = 0;  // frames kept behind the read position
  std::vector<uint8_t> partial;  // bytes of an incomplete frame put in
  bool write_invalid = false;    // a compression into the sequence failed
  // Size of the pictures the frames code, as the sequence last learnt it:
  // from the WIDTH and HEIGHT attributes or from the images compressed
  // into it (0 while unknown). Codecs whose frames do not tell their size
  // (CellB, UYVY) decode with it.
  unsigned picture_w = 0, picture_h = 0;
  // The frame the library's own decoder would decode next: a seek to it
  // keeps the decoder's reference picture.
  int decoded_next = 0;

  std::map<std::string, intptr_t> int_attrs;
  std::map<std::string, std::string> string_attrs;
  std::map<std::string, std::vector<uint8_t>> table_attrs;

  std::unique_ptr<XilImageFormat> input_type, output_type;
  std::vector<uint8_t> space;
  bool space_out = false;
  std::vector<uint8_t> bits;  // what xil_cis_get_bits_ptr handed out
  int in_molecule = 0;
  // Compressions called and not yet carried out (readers of their sources).
  std::vector<XilOp*> pending;
  // Decompressions called and not yet carried out (they read this sequence).
  std::vector<XilOp*> readers;
  // The compression object handed out in a process of the older interface.
  std::unique_ptr<XilDeviceCompression> older;

  int writeFrame() const { return first + static_cast<int>(frames.size()); }
  int available() const { return writeFrame() - read; }
  void addFrame(std::vector<uint8_t> frame);
  void trim();
  // Attribute helpers.
  bool intAttr(const char* name, intptr_t* v) const;
  void setTypes(unsigned w, unsigned h);
  // The sequence learnt the size of its pictures.
  void setPictureSize(unsigned w, unsigned h);

  // XilDeviceCompression
  const char* getCompressor() const override { return compressor.c_str(); }
  XilImageFormat* getInputType() override;
  XilImageFormat* getOutputType() override;
  XilCisBufferManager* getCisBufferManager() override { return this; }
  XilStatus getAttribute(const char* name, void** value) override;
  XilStatus setAttribute(const char* name, void* value) override;
  void setInMolecule(int on) override { in_molecule = on; }
  int getInMolecule() const override { return in_molecule; }
  XilCis* getCis() override { return self; }

  // XilCisBufferManager
  Xil_unsigned8* nextBufferSpace() override { return nextBufferSpace(spaceSize()); }
  Xil_unsigned8* nextBufferSpace(size_t bytes) override;
  size_t spaceSize() const override;
  XilStatus doneBufferSpace(int length, int flags) override;
  Xil_unsigned8* nextFrame(int count, Xil_unsigned8** data_end) override;
  XilStatus decompressedFrame(Xil_unsigned8* frame_end, int, void*, int frames) override;
};

// Loads the compute plug-ins of a compressor (once per file).
void loadComputeHandlers(XilSystemState* state, const std::string& compressor);
// Registered compute functions whose operations equal chain[start..].
struct ComputeMatch {
  XilDeviceManagerCompute* manager = nullptr;
  XilComputeFunctionPtr function = nullptr;
};
std::vector<ComputeMatch> findComputeFunctions(const std::vector<XilOp*>& chain, size_t start);

// The software side of the two operations.
bool softwareCompress(XilSystemState* state, XilImage* src, XilCis* cis);
bool softwareDecompress(XilSystemState* state, XilCis* cis, XilImage* dst);

}  // namespace xil
