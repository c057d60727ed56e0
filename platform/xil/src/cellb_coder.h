// The encoder side of the library's own CellB codec, which the older
// interface's compressor data drives as well: the cell history of
// tezcodecs::cellb with a refresh generator of its own (the cell codes are
// tezcodecs::cellb::encodeCell's).
#pragma once

#include <cstddef>
#include <cstdint>

#include "tezcodecs/cellb_coder.h"

namespace xil {

class Codec;

struct CellBCoder {
  // True when cell k may be skipped; otherwise the history takes the code.
  bool skipCell(uint32_t code, size_t k) { return history.skipCell(code, k, refresh); }
  // A history of `cells` cells, none sent yet.
  void resize(size_t cells) { history.resize(cells); }
  size_t cells() const { return history.cells(); }
  void clear() { history.clear(); }

  tezcodecs::cellb::CellHistory history;
  tezcodecs::cellb::RefreshGenerator refresh;
};

// The coder of the library's own CellB codec; null for other codecs.
CellBCoder* cellbCoderOf(Codec* codec);

}  // namespace xil
