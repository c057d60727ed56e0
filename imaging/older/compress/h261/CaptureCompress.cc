// H.261 capture-and-compress of the older interface: the board's "h261"
// program encodes, the encode stream's parse thread cuts the bitstream into
// pictures and queues them, and each call writes one queued picture (or the
// stored blank picture when none comes in time) into the sequence.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "CompressPipeline.h"
#include "H261Blank.h"
#include "H261Constants.h"
#include "H261Encoder.h"
#include "ParseH261.h"
#include "XilDeviceComputeTypeH261Tez.h"

namespace {

using namespace tezh261;

// The encoder's settings written before the program starts (the "h261"
// program's hook, and a new set-up of the program already running).
int before_jump(XilDeviceInputOutputTez* io, TezOlderH261State& s) {
  s.pal = io->video_format == 1;
  return write_encoder_settings(io->tez_device, {s.bit_rate, s.frame_rate_index, s.cif, s.max_quant, s.pal != 0},
                                &s.cif_written);
}

using ParseContext = tezcc::ParseContext<ParseH261, TezOlderH261State>;

constexpr auto BufferFull = tezh261::queue_picture<ParseContext>;

void* parseBufIP64Thread(void* arg) {
  auto* a = static_cast<TezOlderThreadArg*>(arg);
  TezOlderH261State& s = *static_cast<TezOlderH261State*>(a->state);
  tezcc::run_parse_thread<ParseContext>(a->io->tez_device->recv_stream(), &s, BufferFull, "parseBufIP64Thread", 0);
  if (s.debug > 1) printf("  Parse ThreadV Exiting\n");
  return nullptr;
}

// True when the encoder of an earlier set-up still runs on the board.
bool encoder_runs(tezolder::TezDevice* board) {
  TezStream* st = board->recv_stream();
  return board->code_loaded("h261") && st && st->sid == kEncodeStream && (st->state & TezStream::kStarted);
}

int setup_h261_compress(TezOlderH261State& s, XilDeviceInputOutputTez* io, int full) {
  tezolder::TezDevice* board = io->tez_device;
  XilSystemState* state = io->getSystemState();
  tezolder::TezDeviceParams* params = io->h261_params;
  if (full) {
    s.debug = tez_older_debug("TEZ_XIL_DEBUG_H261_C", s.debug);
    s.bit_rate = params->getParam(0, 1);
    s.max_quant = params->getParam(1, 1);
    s.frame_rate_index = io->image_skip + 1;
    s.pal = io->video_format == 1;
    if (s.debug > 0)
      printf("Bitrate %d mquant %d frateindex %d cif %d pal %d\n", s.bit_rate, s.max_quant,
             s.frame_rate_index.load(), s.cif.load(), s.pal);
    if (board->code_loaded("h261")) {
      before_jump(io, s);
      // The encoder of an earlier set-up of this program goes first.
      board->recv_stream()->close();
      board->recv_stream()->freeQueues();
    } else if (!tez_older_load(board, state, "h261", "h261.ini", BeforeH261Jump, H261VideoOutputFunc, &s)) {
      return -1;
    }
    if (!board->henx()) {
      tez_older_report(state, tezcc::kNoBoard, __LINE__);
      return -1;
    }
    if (tezcc::start_stream_on(board->recv_stream(), state, io->buffers, kEncodeStream, 1, kBlockSize, kBoardBuffers,
                               kFrameBytes, parseBufIP64Thread, &s.thread_arg, s.bit_rate,
                               kBlockSize) != 0)
      return -1;
    if (s.debug > 0) printf("setup_h261_compress done \n");
  }
  if (s.frame_rate_index != io->image_skip + 1) {
    s.frame_rate_index = io->image_skip + 1;
    write_frame_rate(board, s.frame_rate_index);
  }
  // A sequence of the other size gets pictures of its own size.
  if (s.cif != s.cif_written) {
    s.cif_written = s.cif;
    board->setvar("vcx_dwH261EncCif", static_cast<unsigned>(s.cif));
    program_updated(board);
  }
  if (params->changedBits() == 0) return 1;
  if (const tezcc::Report* failed = write_changed_parameters(board, params, &s.bit_rate)) {
    tez_older_report(state, *failed, __LINE__);
    return -1;
  }
  return 1;
}

int xili_tez_capture_scale_compress(XilDeviceInputOutputTez* io, XilDeviceCompression* compression,
                                    const TezOlderH261State& s) {
  const PictureWait w = picture_wait(s);
  return tez_older_queued_frame(compression, io, w.polls, w.debug, w.blank, w.blank_length, nullptr, kProbeVariable);
}

}  // namespace

int BeforeH261Jump(void* owner) { return before_jump_hook(owner, before_jump); }

int H261VideoOutputFunc(void* owner) { return video_output_hook(owner); }

int XilDeviceComputeTypeH261Tez::CaptureScale8NearestCompress(XilOp* op, int count) {
  // The opening refuses no size the test below lets through (all are
  // multiples of 4).
  TezOlderEncoderCall<TezOlderH261State, XilDeviceCompression> call;
  if (!tez_older_encoder_call(this, op, count, "compress_H261", 0, false, &call)) return 2;
  TezOlderH261State& s = *call.state;
  if ((call.width != 352 && call.width != 176) || (call.height != 288 && call.height != 144)) return 2;
  s.cif = call.width == 352 ? 1 : 0;
  int changed = tez_older_changed(&s.molecule_version, call.io);
  // A set-up that failed, or an encoder that another codec's program has
  // replaced since, is set up again rather than waited on.
  if (!changed && !encoder_runs(call.io->tez_device)) changed = 1;
  if (setup_h261_compress(s, call.io, changed) == -1) return 2;
  return xili_tez_capture_scale_compress(call.io, call.dc, s);
}
