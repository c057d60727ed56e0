// Compression objects of the older handler interface: the common
// operations forwarded to the sequence, its buffer manager with partial
// consumption, and per compressor the settings and compressor data the
// earlier library offered.
#include "cellb_coder.h"
#include "cis_internal.h"
#include "older_internal.h"

#include <xil/older/XilOlderCompression.h>

#include <cstdio>
#include <cstdlib>

#include "tezcodecs/jpeg_memory.h"

namespace xil {
namespace older {

namespace {

// Changes whenever an attribute of the sequence changes its value.
uint32_t settingsStamp(const CisImpl* c) {
  // The stamp is a 32-bit FNV-1a hash, computed from scratch on each call over the integer, string
  // and table attributes in turn. No state is kept between calls, so a sequence with unchanged
  // attributes gives the same stamp again.
  uint32_t h = 2166136261u;
  auto mix = [&h](const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 16777619u;
  };
  for (const auto& a : c->int_attrs) {
    // The added one takes in the terminating zero, which keeps neighbouring fields apart: name
    // "AB" with value "C" hashes differently from name "A" with value "BC".
    mix(a.first.data(), a.first.size() + 1);
    mix(&a.second, sizeof a.second);
  }
  for (const auto& a : c->string_attrs) {
    mix(a.first.data(), a.first.size() + 1);
    mix(a.second.data(), a.second.size() + 1);
  }
  for (const auto& a : c->table_attrs) {
    mix(a.first.data(), a.first.size() + 1);
    mix(a.second.data(), a.second.size());
  }
  return h;
}

// Passes calls straight to the sequence, which it points to but does not own. Only
// decompressedFrame adds behaviour of its own.
class BufferManager final : public XilCisBufferManager {
 public:
  explicit BufferManager(CisImpl* c) : c_(c) {}
  Xil_unsigned8* nextBufferSpace() override { return c_->nextBufferSpace(); }
  Xil_unsigned8* nextBufferSpace(size_t bytes) override { return c_->nextBufferSpace(bytes); }
  size_t spaceSize() const override { return c_->spaceSize(); }
  XilStatus doneBufferSpace(int length, int flags) override { return c_->doneBufferSpace(length, flags); }
  Xil_unsigned8* nextFrame(int count, Xil_unsigned8** end) override { return c_->nextFrame(count, end); }
  // Consumes the frame at the read position up to `end`: what follows stays
  // as the frame at the read position.
  XilStatus decompressedFrame(Xil_unsigned8* end, int a, void* b, int frames) override {
    // Frames are stored from index first onwards, so with first 10 and read 12 the frame in
    // question is frames[2]. A read position at the write frame has nothing to consume and fails
    // before the index is formed.
    if (c_->read >= c_->writeFrame()) return XIL_FAILURE;
    auto& f = c_->frames[static_cast<size_t>(c_->read - c_->first)];
    // Only an end strictly inside the frame is a partial consumption. Of a 100-byte frame with end
    // at byte 40, the first 40 bytes go and 60 remain, and read does not advance. The remaining
    // bytes move to the front, so pointers obtained earlier no longer match them. A null end, or
    // one at or beyond either edge, takes the ordinary path.
    if (end && end > f.data() && end < f.data() + f.size()) {
      f.erase(f.begin(), f.begin() + (end - f.data()));
      return XIL_SUCCESS;
    }
    return c_->decompressedFrame(end, a, b, frames);
  }

 private:
  CisImpl* c_;
};

// The compressor interfaces are separate base classes with these operations in common, so the
// forwarding is written once as a template over the base. The derived classes reach the sequence
// through c_, which must outlive them.
template <class Base>
class Forwarding : public Base {
 public:
  explicit Forwarding(CisImpl* c) : c_(c), bm_(c) {}
  const char* getCompressor() const override { return c_->getCompressor(); }
  XilImageFormat* getInputType() override { return c_->getInputType(); }
  XilImageFormat* getOutputType() override { return c_->getOutputType(); }
  XilCisBufferManager* getCisBufferManager() override { return &bm_; }
  XilStatus getAttribute(const char* name, void** value) override { return c_->getAttribute(name, value); }
  XilStatus setAttribute(const char* name, void* value) override { return c_->setAttribute(name, value); }
  void setInMolecule(int on) override { c_->setInMolecule(on); }
  int getInMolecule() const override { return c_->getInMolecule(); }
  XilCis* getCis() override { return c_->getCis(); }

 protected:
  // The fallback applies only when the sequence reports no such attribute; a stored zero is
  // returned as zero.
  intptr_t intAttr(const char* name, intptr_t fallback) const {
    intptr_t v = 0;
    return c_->intAttr(name, &v) ? v : fallback;
  }
  // Points into the stored attribute itself, without a copy, so the pointer holds only as long as
  // that table is neither replaced nor removed. Null means that the attribute is not set.
  const Xil_unsigned8* table(const char* name) const {
    auto it = c_->table_attrs.find(name);
    return it == c_->table_attrs.end() ? nullptr : it->second.data();
  }
  CisImpl* c_;
  BufferManager bm_;
};

class H261Compression final : public Forwarding<XilDeviceCompressionH261> {
 public:
  using Forwarding::Forwarding;
  void seekToFrame(long frame, int) override {
    // Requests outside the stored frames are dropped silently: with first 5 and write frame 9,
    // only 5 to 8 are accepted. Seeking to the current position must not disturb the decoder
    // either.
    if (frame < c_->first || frame >= c_->writeFrame() || frame == c_->read) return;
    c_->read = static_cast<int>(frame);
    // The decoder's state carries on only into the frame it expects next. Any other target needs a
    // reset, or the frame would be decoded against the wrong predecessor.
    if (frame != c_->decoded_next && c_->codec) c_->codec->resetDecoder();
  }
};

class CellBData final : public XilCellBCompressorData {
 public:
  explicit CellBData(CisImpl* c) : c_(c) {}
  int isInitialized() override { return cells_ != 0; }
  int initialize(unsigned width, unsigned height) override {
    CellBCoder* coder = cellbCoderOf(c_->codec.get());
    // Cells are 4 by 4 pixels, so both sides must be multiples of four: 352 by 240 gives 88 * 60 =
    // 5280 cells. A failure leaves the earlier cell count as it was.
    if (!coder || width == 0 || height == 0 || width % 4 || height % 4) return XIL_FAILURE;
    cells_ = size_t(width / 4) * (height / 4);
    coder->resize(cells_);
    return XIL_SUCCESS;
  }
  // A reset or seek of the sequence forgets the history.
  int historyOutOfDate() override {
    CellBCoder* coder = cellbCoderOf(c_->codec.get());
    return !coder || coder->cells() != cells_;
  }
  void initializeAtomicHistory() override {
    if (CellBCoder* coder = cellbCoderOf(c_->codec.get())) coder->resize(cells_);
  }
  int skipCell(Xil_unsigned32 code, unsigned index) override {
    CellBCoder* coder = cellbCoderOf(c_->codec.get());
    // The bound is the coder's present cell count rather than cells_, since the two differ once
    // the history is out of date. A missing coder or an index out of range answers 0, the same as
    // a cell not skipped.
    if (!coder || index >= coder->cells()) return 0;
    return coder->skipCell(code, index) ? 1 : 0;
  }
  // The argument sums packs two 16-bit values, halved separately: 0x08000400 yields 2048 / 2 =
  // 1024 and 1024 / 2 = 512.
  Xil_unsigned32 encodeCell(unsigned mean, Xil_unsigned32 sums, const Xil_unsigned32 rows[4]) override {
    const uint32_t cell_rows[4] = {rows[0], rows[1], rows[2], rows[3]};
    // Twice the sums of the eight samples: the sums over the 16 pixels.
    return tezcodecs::cellb::encodeCellRows(cell_rows, static_cast<int>(mean), static_cast<int>((sums >> 16) / 2),
                                            static_cast<int>((sums & 0xFFFF) / 2));
  }

 private:
  CisImpl* c_;
  size_t cells_ = 0;
};

class CellBCompression final : public Forwarding<XilDeviceCompressionCellB> {
 public:
  explicit CellBCompression(CisImpl* c) : Forwarding(c), data_(c) {}
  XilCellBCompressorData* getCellBCompressorData() override { return &data_; }

 private:
  CellBData data_;
};

class Mpeg1Compression final : public Forwarding<XilDeviceCompressionMpeg1> {
 public:
  using Forwarding::Forwarding;
  XilMpeg1Pattern* getPattern() override {
    auto it = c_->string_attrs.find("COMPRESSOR_PATTERN");
    if (it == c_->string_attrs.end()) return nullptr;
    const std::string& p = it->second;
    // Record and text share one block, the text directly behind the record, so a single free
    // releases both. Every successful call allocates a new block that is not kept here, which
    // leaves its release to the caller.
    auto* rec = static_cast<XilMpeg1Pattern*>(malloc(sizeof(XilMpeg1Pattern) + p.size() + 1));
    if (!rec) return nullptr;
    rec->pattern = reinterpret_cast<char*>(rec + 1);
    memcpy(rec->pattern, p.c_str(), p.size() + 1);
    rec->repeat_count = 1;
    return rec;
  }
  int getPelAspectRatio() override { return static_cast<int>(intAttr("COMPRESSOR_PEL_ASPECT_RATIO", 0)); }
  int getPictureRate() override { return static_cast<int>(intAttr("COMPRESSOR_PICTURE_RATE", 0)); }
  int getBitsPerSecond() override {
    // The compressor's own attribute wins, then the general BITS_PER_SECOND, then the constant.
    return static_cast<int>(intAttr("COMPRESSOR_BITS_PER_SECOND", intAttr("BITS_PER_SECOND", 2000000)));
  }
  const Xil_unsigned8* getIntraQTable() override { return table("COMPRESSOR_INTRA_QUANTIZATION_TABLE"); }
  const Xil_unsigned8* getNonIntraQTable() override {
    return table("COMPRESSOR_NON_INTRA_QUANTIZATION_TABLE");
  }
  const Xil_unsigned8* getCTimeCode() override { return table("COMPRESSOR_TIME_CODE"); }
  XilMpeg1DecompressorData* getMpeg1DecompressorData() override {
    // The same record is returned on every call with only the stamp refreshed, so whatever a
    // handler stored in it stays and can be checked against the new stamp.
    data_.settings_stamp = settingsStamp(c_);
    return &data_;
  }

 private:
  XilMpeg1DecompressorData data_{};
};

class JpegCompression final : public Forwarding<XilDeviceCompressionJpeg> {
 public:
  using Forwarding::Forwarding;
  XilJpegCompressorData* getJpegCompressorData() override {
    XilJpegCompressorData& d = data_;
    d.settings_stamp = settingsStamp(c_);
    intptr_t q = intAttr("COMPRESSION_QUALITY", 50);
    // Quality is held to 1 through 100: 0 becomes 1 and 250 becomes 100.
    d.quality = static_cast<int>(q < 1 ? 1 : q > 100 ? 100 : q);
    d.optimize_huffman = intAttr("OPTIMIZE_HUFFMAN_TABLES", 0) != 0;
    d.interleaved = intAttr("ENCODE_INTERLEAVED", 1) != 0;
    d.encode_411_interleaved = intAttr("ENCODE_411_INTERLEAVED", 1) != 0;
    d.temporal_filtering = intAttr("TEMPORAL_FILTERING", 0) != 0;
    // Without attributes, band 0 gets quantizer 0 and Huffman values 0 and 0x10, while bands 1 and
    // 2 share 1, 1 and 0x11.
    for (int b = 0; b < 3; ++b) {
      char name[32];
      snprintf(name, sizeof name, "BAND%d_QUANTIZER", b);
      d.band[b].quantizer = static_cast<int>(intAttr(name, b ? 1 : 0));
      snprintf(name, sizeof name, "BAND%d_DC_HUFFMAN", b);
      d.band[b].dc_huffman = static_cast<int>(intAttr(name, b ? 1 : 0));
      snprintf(name, sizeof name, "BAND%d_AC_HUFFMAN", b);
      d.band[b].ac_huffman = static_cast<int>(intAttr(name, b ? 0x11 : 0x10));
    }
    // Must follow the clamping above, as the tables are computed from the quality stored in the
    // record.
    d.Quantizer.setQuality(d.quality);
    return &d;
  }

 private:
  XilJpegCompressorData data_{};
};

class UyvyCompression final : public Forwarding<XilDeviceCompressionUYVY> {
 public:
  using Forwarding::Forwarding;
};

}  // namespace

// Libraries are loaded first, whatever the compressor. A name that matches none of the cases,
// compared exactly, leaves the older object of the sequence untouched.
void prepareSequence(CisImpl* cis) {
  loadComputeLibraries(cis->compressor);
  const std::string& c = cis->compressor;
  if (c == "H261") cis->older = std::make_unique<H261Compression>(cis);
  else if (c == "CellB") cis->older = std::make_unique<CellBCompression>(cis);
  else if (c == "Mpeg1") cis->older = std::make_unique<Mpeg1Compression>(cis);
  else if (c == "Jpeg") cis->older = std::make_unique<JpegCompression>(cis);
  else if (c == "UYVY") cis->older = std::make_unique<UyvyCompression>(cis);
}

}  // namespace older
}  // namespace xil

// The library's quantisation tables for a quality: libjpeg's scaling of the
// standard tables.
void XilJpegQuantizer::setQuality(int quality) { tezcodecs::jpeg::qualityTables(quality, tables_); }
