// Compression objects of the older handler interface. In a process of that
// interface XilCis::getDeviceCompression hands out, for a sequence of
// "H261", "CellB", "Mpeg1", "Jpeg" or "UYVY", an object of the class named
// after its compressor below. All of them forward the common operations
// (image types, attributes, buffer manager, in-molecule flag) to the
// sequence.
//
// Their buffer manager reads as the earlier library did: nextFrame gives
// the start of the frame at the read position and the end of the data held
// from there; decompressedFrame(end, ...) consumes the data up to `end`, so
// a frame put in with two pictures is consumed one picture at a time.
#pragma once

#include <xil/older/XilOlder.h>

typedef uint32_t Xil_unsigned32;

class XilDeviceCompressionH261 : public XilDeviceCompression {
 public:
  // The fourth operation of this class in the earlier library: before a
  // board decode the decode operation's first integer parameter (the frame
  // number it was called for) is handed in with 1; the frame becomes the
  // read frame when the sequence holds it.
  virtual void seekToFrame(long frame, int decoding) = 0;
};

// The history and cell coder of a sequence's CellB compressor.
class XilCellBCompressorData {
 public:
  virtual ~XilCellBCompressorData() = default;
  virtual int isInitialized() = 0;
  // For frames of width x height (multiples of 4): 0, or 2.
  virtual int initialize(unsigned width, unsigned height) = 0;
  // Set when the sequence was reset or sought since the history was made.
  virtual int historyOutOfDate() = 0;
  virtual void initializeAtomicHistory() = 0;
  // 1 when the cell `index` (counted over the frame) may be skipped: its new
  // code is close to what the decoder shows there. Otherwise the history
  // takes the code and the answer is 0.
  virtual int skipCell(Xil_unsigned32 code, unsigned index) = 0;
  // The code of one cell: the mean of its 16 luma samples, its chroma sums
  // (upper 16 bits twice the sum of its 8 U samples, lower 16 bits the
  // same for V) and its four rows of luma, one word per row holding the
  // row's four samples from the most significant byte down.
  virtual Xil_unsigned32 encodeCell(unsigned luma_mean, Xil_unsigned32 chroma_sums,
                                    const Xil_unsigned32 rows[4]) = 0;
};

class XilDeviceCompressionCellB : public XilDeviceCompression {
 public:
  virtual XilCellBCompressorData* getCellBCompressorData() = 0;
  Xil_unsigned32 encodeCell(unsigned luma_mean, Xil_unsigned32 chroma_sums,
                            const Xil_unsigned32 rows[4]) {
    return getCellBCompressorData()->encodeCell(luma_mean, chroma_sums, rows);
  }
};

// Picture pattern of an MPEG-1 sequence: one allocation holding the record
// and its string; the caller frees it with free().
struct XilMpeg1Pattern {
  char* pattern;
  int repeat_count;
};

struct XilMpeg1DecompressorData {
  // Changes whenever a setting of the sequence changes.
  Xil_unsigned32 settings_stamp;
};

class XilDeviceCompressionMpeg1 : public XilDeviceCompression {
 public:
  // "COMPRESSOR_PATTERN"; null when none is set.
  virtual XilMpeg1Pattern* getPattern() = 0;
  // "COMPRESSOR_PEL_ASPECT_RATIO", "COMPRESSOR_PICTURE_RATE": 0 when not set.
  virtual int getPelAspectRatio() = 0;
  virtual int getPictureRate() = 0;
  // "COMPRESSOR_BITS_PER_SECOND" (or "BITS_PER_SECOND"); 2000000 when neither
  // is set.
  virtual int getBitsPerSecond() = 0;
  // The 64-entry tables and the time code; null when not set.
  virtual const Xil_unsigned8* getIntraQTable() = 0;
  virtual const Xil_unsigned8* getNonIntraQTable() = 0;
  virtual const Xil_unsigned8* getCTimeCode() = 0;
  virtual XilMpeg1DecompressorData* getMpeg1DecompressorData() = 0;
};

class XilJpegQuantizer {
 public:
  // Quantisation table n (0 luma, 1 chroma) in natural order, scaled for
  // the sequence's quality setting; table 0 always exists.
  const int* Table(int n) const { return n >= 0 && n < 2 ? tables_[n] : nullptr; }
  void setQuality(int quality);

 private:
  int tables_[2][64] = {};
};

struct XilJpegBandTables {
  int quantizer;    // "BAND<b>_QUANTIZER"
  int dc_huffman;   // "BAND<b>_DC_HUFFMAN"
  int ac_huffman;   // "BAND<b>_AC_HUFFMAN"
};

// The settings of a JPEG sequence, as read when getJpegCompressorData is
// called. Defaults: quality 50, no Huffman optimisation, interleaved and
// 4:1:1-interleaved encoding, no temporal filtering, band tables 0/0/0x10
// for band 0 and 1/1/0x11 for bands 1 and 2.
struct XilJpegCompressorData {
  Xil_unsigned32 settings_stamp;
  int quality;                 // "COMPRESSION_QUALITY", 1..100
  int optimize_huffman;        // "OPTIMIZE_HUFFMAN_TABLES"
  int interleaved;             // "ENCODE_INTERLEAVED"
  int encode_411_interleaved;  // "ENCODE_411_INTERLEAVED"
  int temporal_filtering;      // "TEMPORAL_FILTERING"
  XilJpegBandTables band[3];
  XilJpegQuantizer Quantizer;
};

class XilDeviceCompressionJpeg : public XilDeviceCompression {
 public:
  virtual XilJpegCompressorData* getJpegCompressorData() = 0;
};

class XilDeviceCompressionUYVY : public XilDeviceCompression {};
