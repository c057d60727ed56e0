// H.261 decoding on the board under the older interface: one picture of the
// sequence is fed to the board's decoder, which shows it on the board's own
// output or leaves it in frame memory, whence a display process reads it
// back, colour-converted or dithered, into the destination image.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <new>

#include "CompressPipeline.h"
#include "H261Constants.h"
#include "H261Feed.h"
#include "XilDeviceComputeTypeH261Tez.h"

namespace {

constexpr const char* kFile = tezh261::kDecodeFile;

void* fillBufIP64Thread(void* arg) {
  auto* a = static_cast<TezOlderThreadArg*>(arg);
  tezcc::h261_fill_loop(a->io->tez_device->send_stream(), &static_cast<TezOlderH261State*>(a->state)->debug_decompress);
  return nullptr;
}

// True when the decoder of an earlier set-up still runs on the board.
bool decoder_runs(tezolder::TezDevice* board) {
  TezStream* st = board->send_stream();
  return board->code_loaded("h261") && st && st->sid == tezh261::kDecodeStream && (st->state & TezStream::kStarted);
}

int setup_h261_decompress(TezOlderH261State& s, XilDeviceInputOutputTez* io, int colour, int full) {
  if (!io || !full) return 1;
  s.debug_decompress = tez_older_debug("TEZ_XIL_DEBUG_H261_D", s.debug_decompress);
  tezolder::TezDevice* board = io->tez_device;
  XilSystemState* state = io->getSystemState();
  board->set_pixel_format(colour ? 3 : 6);
  if (!board->code_loaded("h261")) {
    if (!tez_older_load(board, state, "h261", "h261.ini", BeforeH261Jump, H261VideoOutputFunc, &s,
                        tezcc::kNoBoard.id, kFile))
      return -1;
  } else {
    H261VideoOutputFunc(static_cast<TezBoardOwner*>(io));
    // A decoder of an earlier set-up goes first.
    board->send_stream()->close();
    board->send_stream()->freeQueues();
  }
  if (!board->henx()) {
    tez_older_report(state, tezcc::kNoBoard, __LINE__, kFile);
    return -1;
  }
  // (Its reports, as the encoder's set-up's, under "CaptureCompress".)
  if (tezcc::h261_start_decode_stream(board->send_stream(), state, fillBufIP64Thread, &s.thread_arg,
                                      tezcc::StreamIds().file) != 0)
    return -1;
  return 1;
}

// With `consume_later`, the picture fed stays in the sequence and its end
// goes there (see h261_feed_picture).
int TezDecompress(XilDeviceCompression* compression, XilDeviceInputOutputTez* io, TezOlderH261State& s,
                  unsigned char** consume_later = nullptr) {
  if (!io) return 2;
  return tezcc::h261_feed_picture(compression, io->tez_device->send_stream(), io->getSystemState(),
                                  &s.debug_decompress, kFile, consume_later) == XIL_SUCCESS
             ? 0
             : 2;
}

}  // namespace

// --------------------------------------------------------- display processes

namespace tezolder {

unsigned tez_display_source_line(unsigned row, bool ntsc) {
  if (!ntsc) return row;
  // Six rows from five lines: rows 6k and 6k + 1 show line 5k.
  return 5 * (row / 6) + (row % 6 == 0 ? 0 : row % 6 - 1);
}

DisplayProcess::DisplayProcess(XilDeviceInputOutputTez* dev, XilImage* im, float sx, float sy)
    : image(im), io(dev) {
  if (!io || !image || sx > 1.0f || sy > 1.0f) return;
  if (image->getMemoryStorage(&storage) != XIL_SUCCESS) return;
  ok_ = 1;
}

DisplayProcess::~DisplayProcess() = default;

int DisplayProcess::fullDisplay() {
  scratch = 0;
  return 0;
}

int DisplayProcess::doDisplay(int mode) {
  const unsigned w = image->getWidth(), h = image->getHeight();
  io->setupDisplay(mode, w, h);
  if (w == 352 && h == 240) {
    XilRoi* own = image->getRoi();
    const bool has_roi = own != nullptr;
    if (own) own->destroy();
    if (!has_roi && fullDisplay()) return 0;
  }
  unsigned char* picture = io->finishDisplay(nullptr);
  // A frame memory the board did not deliver is no picture: the library
  // decodes this one itself.
  if (!picture) return 2;
  unsigned cw = 0, bpp = 0;
  io->getCapturedWidth(cw, bpp);
  const size_t line_bytes = static_cast<size_t>(cw) * bpp;
  const bool ntsc = io->tez_device->ntsc() != 0;
  XilRoi* roi = image->getImageSpaceRoi();
  for (const XilRect& r : roi->rects()) {
    x = static_cast<unsigned>(r.x);
    y = static_cast<unsigned>(r.y);
    width = std::min<unsigned>(r.width, cw > x ? cw - x : 0);
    height = r.height;
    copy = nullptr;
    setupRoi();
    if (!copy || width == 0) continue;
    // Every row from its own place of the stretch, whatever rectangle it
    // belongs to.
    for (unsigned row = y; row < y + height; ++row) {
      const unsigned line = tez_display_source_line(row, ntsc);
      if (line >= io->capture_height) break;
      const unsigned char* s = picture + static_cast<size_t>(line) * line_bytes;
      unsigned char* d = storage.data + static_cast<size_t>(row) * storage.scanline_stride +
                         static_cast<size_t>(x) * storage.pixel_stride;
      (this->*copy)(s, d, static_cast<long>(row));
    }
  }
  roi->destroy();
  return 0;
}

DPScaleColorConvert::DPScaleColorConvert(XilDeviceInputOutputTez* dev, XilImage* im, float sx, float sy)
    : DisplayProcess(dev, im, sx, sy) {
  direct = tez_direct_destination(im) ? 1 : 0;
}

int DPScaleColorConvert::fullDisplay() {
  if (direct && !io->rgb16 && storage.scanline_stride == 4 * image->getWidth() &&
      storage.scanline_stride == io->bytes_per_line) {
    io->finishDisplay(storage.data - 1);
    return 1;
  }
  return DisplayProcess::fullDisplay();
}

void DPScaleColorConvert::setupRoi() {
  if (image->getNumBands() < 3 && !direct) return;
  copier.setupRoi(io, static_cast<int>(storage.pixel_stride), static_cast<int>(width), direct);
  copier.x = x;
  copy = static_cast<Copy>(&DPScaleColorConvert::convert);
}

void DPScaleColorConvert::convert(const unsigned char* s, unsigned char* d, long) { copier.copy(s, d); }

DPDither::DPDither(XilDeviceInputOutputTez* dev, XilImage* im, float sx, float sy, int cube)
    : DisplayProcess(dev, im, sx, sy), colorcube(cube) {}

void DPDither::setupRoi() {
  if (!colorcube && !io->dither_tables.band[0]) return;
  XilMemoryStorageByte at = storage;
  at.data = storage.data + static_cast<size_t>(y) * storage.scanline_stride +
            static_cast<size_t>(x) * storage.pixel_stride;
  copier.setupRoi(io, &at, static_cast<int>(width), x, colorcube);
  copy = static_cast<Copy>(&DPDither::dither);
}

void DPDither::dither(const unsigned char* s, unsigned char* d, long row) { copier.copy(s, d, row); }

}  // namespace tezolder

// ------------------------------------------------------------ the operation

int XilDeviceComputeTypeH261Tez::DecompressColorConvert(XilOp* op, int count) {
  debug_decompress = tez_older_debug("TEZ_XIL_DEBUG_H261_D", debug_decompress);
  if (getenv("TEZ_XIL_H261_HW_DECODE_DISABLE")) {
    if (debug_decompress > 3) printf("failure due to TEZ_XIL_H261_HW_DECODE_DISABLE being true\n");
    return 2;
  }
  if (decompress_op < 0) {
    decompress_op = XilLookupOpNumber("decompress_H261");
    colorconvert_op = XilLookupOpNumber("colorconvert");
    rescale_op = XilLookupOpNumber("rescale8");
  }
  // The board: the one whose device object claimed this sequence, else the
  // first; its own record of the decoder.
  XilOp* source = op;
  for (int k = 1; k < count && source->getSrcCis() == nullptr && source->getOp1(); ++k) source = source->getOp1();
  XilDeviceInputOutputTez* io = getXilDeviceInputOutputTez(source->getSrcCis());
  TezOlderH261State* state = stateOf(io);
  if (!io || !state) return 2;
  TezOlderH261State& s = *state;
  if (tez_older_changed(&s.lookup_version, io)) s.pending_change = 1;
  int changed = 0;
  const int video_out = io->videoOut();
  XilImage* dst = op->getDst();
  XilOp* decode = op;
  int colour = 0, cube_is_board = 0;
  auto step = [&]() { return tez_step_down(decode, count, kFile); };
  if (op->getOp() == decompress_op) {
    if (!video_out) return 2;
  } else if (op->getOp() == colorconvert_op) {
    if (!step()) return 2;
    colour = 1;
  } else {
    auto* lookup = dynamic_cast<XilLookup*>(op->getObjParam(1));
    auto* mask = dynamic_cast<XilDitherMask*>(op->getObjParam(2));
    if (!step()) return 2;
    const float one[3] = {1, 1, 1}, zero[3] = {0, 0, 0};
    const float* factors = one;
    const float* offsets = zero;
    if (decode->getOp() == rescale_op) {
      if (auto* f = static_cast<const float*>(decode->getPtrParam(1))) factors = f;
      if (auto* o = static_cast<const float*>(decode->getPtrParam(2))) offsets = o;
      if (!step()) return 2;
    }
    if (!lookup) return 2;
    cube_is_board = io->device_type->isTezColorcube(lookup);
    if (cube_is_board) {
      io->dither_tables.board_offset = lookup->getOffset();
    } else {
      int r = io->dither_tables.updateDitherTables(lookup, mask, factors, offsets);
      if (r < 0 || r == 2) return 2;
    }
  }
  XilCis* cis = decode->getSrcCis();
  auto* compression = cis ? dynamic_cast<XilDeviceCompressionH261*>(cis->getDeviceCompression()) : nullptr;
  if (!compression || !io->checkValidHWDecompressCis(cis)) return 2;
  if (s.pending_change) changed = 1;
  s.pending_change = 0;
  // A decoder that is not running is set up, whatever made the earlier
  // call stop short of it (a refused first picture cleared the change).
  if (!changed && !decoder_runs(io->tez_device)) changed = 1;
  compression->setInMolecule(1);
  compression->seekToFrame(decode->getLongParam(1), 1);
  XilImageType* out = compression->getOutputType();
  const unsigned w = out ? out->getWidth() & 0xFFFF : 0, h = out ? out->getHeight() & 0xFFFF : 0;
  if (s.debug_decompress > 3) printf("decompress H261 w: %d h: %d\n", w, h);
  if (!video_out && (!dst || dst->getWidth() != w || dst->getHeight() != h)) {
    if (s.debug_decompress > 3) printf("image size %d %d\n", dst ? dst->getWidth() : 0, dst ? dst->getHeight() : 0);
    return 2;
  }
  if (setup_h261_decompress(s, io, colour, changed) == -1) return 2;
  // A picture that is read back stays in the sequence until its read-back
  // succeeded: when it fails, the library decodes that same picture rather
  // than the one after it.
  unsigned char* picture_end = nullptr;
  if (TezDecompress(compression, io, s, video_out ? nullptr : &picture_end) == 2) return 2;
  if (video_out) return 0;
  std::unique_ptr<tezolder::DisplayProcess> process;
  if (colour)
    process.reset(new (std::nothrow) tezolder::DPScaleColorConvert(io, dst, 1.0f, 1.0f));
  else
    process.reset(new (std::nothrow) tezolder::DPDither(io, dst, 1.0f, 1.0f, cube_is_board));
  if (!process || !process->ok()) return 2;
  const int mode = colour ? 1 : (io->hw_dither || cube_is_board) ? 2 : 0;
  const int r = process->doDisplay(mode);
  if (r == 0) tezcc::h261_consume_picture(compression, picture_end);
  return r;
}
