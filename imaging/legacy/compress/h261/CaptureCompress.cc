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
#include "ParseH261.h"
#include "XilDeviceComputeTypeH261Tez.h"

namespace {

using namespace tezh261;

// Each call takes the op apart, chooses the picture size from the width, sets up or updates the
// encoder and then hands out one queued picture. The calling thread and the parse thread share the
// TezOlderH261State and the board's receive stream, and the state also holds the argument the
// thread starts with, so it must outlive the thread. Settings reach the encoder as named board
// variables, followed by an update flag.
constexpr int kStreamId = 0x8F01;
constexpr int kBlockSize = 2048;
constexpr int kBoardBuffers = 8;
constexpr int kFrameBytes = 57344;

XilDeviceInputOutputTez* io_of(void* owner) {
  // The cast goes back through TezBoardOwner because a void pointer may only be turned back into
  // the type it was made from; going straight to the derived class could give a wrong address.
  return static_cast<XilDeviceInputOutputTez*>(static_cast<TezBoardOwner*>(owner));
}

// Shared by before_jump and H261VideoOutputFunc so that both write the same control word.
unsigned output_control(TezDevice* d) { return d->enx_format == 6 ? 8576u : 8208u; }

// The encoder's settings written before the program starts (the "h261"
// program's hook, and a new set-up of the program already running).
int before_jump(XilDeviceInputOutputTez* io, TezOlderH261State& s) {
  tezolder::TezDevice* d = io->tez_device;
  d->square_pixels = 0;
  // The state keeps the rate in thousands: 256 is written as 256000. The change of rate in
  // setup_h261_compress must scale the same way.
  const unsigned rate = static_cast<unsigned>(s.bit_rate) * 1000, index = static_cast<unsigned>(s.frame_rate_index);
  // The first write that fails ends the chain and the function. cif_written is stored on the way,
  // so that setup_h261_compress later writes the size only when it has changed since.
  if (d->setvar("vcx_dwH261EncBitrate", rate) != 0 || d->setvar("vcx_dwH261EncFrameRateIndexCif", index) != 0 ||
      d->setvar("vcx_dwH261EncFrameRateIndexQcif", index) != 0 ||
      d->setvar("vcx_dwH261EncCif", static_cast<unsigned>(s.cif_written = s.cif)) != 0 ||
      d->setvar("vcx_dwH261EncMaxQuantCif", static_cast<unsigned>(s.max_quant)) != 0 ||
      d->setvar("vcx_dwH261EncMaxQuantQcif", static_cast<unsigned>(s.max_quant)) != 0)
    return -1;
  s.pal = io->video_format == 1;
  if (s.pal && (d->setvar("vcx_dwH261EncNTSC", 0) != 0 || d->setvar("vcx_dwH261DecNTSC", 0) != 0)) return -1;
  if (d->bVideoOutBt == 0 && d->setvar("vcx_dwVidScnOutputcntl", output_control(d)) != 0) return -1;
  // Comes last, after the values it announces.
  if (d->setvar("vcx_dwVidProgramUpdateFlag", 1) != 0) return -1;
  return 0;
}

using ParseContext = tezcc::ParseContext<ParseH261, TezOlderH261State>;

// Called by the parser for each finished picture, on the parse thread. The polling budget depends
// on the frame rate index, which the calling thread may change meanwhile.
int BufferFull(unsigned char* picture, unsigned length, void* context) {
  auto* c = static_cast<ParseContext*>(context);
  return tezcc::queue_picture(c->stream, nullptr, 0, picture, length,
                              tezcc::poll_budget(kQueuePollsPerInterval, c->state->frame_rate_index),
                              c->state->debug);
}

void* parseBufIP64Thread(void* arg) {
  auto* a = static_cast<TezOlderThreadArg*>(arg);
  TezOlderH261State& s = *static_cast<TezOlderH261State*>(a->state);
  // The thread makes and deletes its own context; the state it points to belongs to the caller and
  // is not freed here.
  auto* context = new ParseContext(a->io->tez_device->recv_stream, &s, BufferFull, 0);
  context->run("parseBufIP64Thread");
  if (s.debug > 1) printf("  Parse ThreadV Exiting\n");
  delete context;
  return nullptr;
}

// True when the encoder of an earlier set-up still runs on the board.
bool encoder_runs(tezolder::TezDevice* board) {
  TezStream* st = board->recv_stream;
  // The stream is tested for null before its fields are read. The stream id matters as well as the
  // loaded program, since only a started stream with this id delivers H.261 pictures.
  return board->code_loaded("h261") && st && st->sid == kStreamId && (st->state & TezStream::kStarted);
}

// Returns -1 on failure and 1 otherwise. A full set-up runs on into the update part below, so
// changed parameters that it does not handle itself are still delivered in the same call.
int setup_h261_compress(TezOlderH261State& s, XilDeviceInputOutputTez* io, int full) {
  tezolder::TezDevice* board = io->tez_device;
  XilSystemState* state = io->getSystemState();
  tezolder::TezDeviceParams* params = io->h261_params;
  if (full) {
    s.debug = tez_older_debug("TEZ_XIL_DEBUG_H261_C", s.debug);
    // Read with second argument 1, like the reads in the update loop, so a value taken here is not
    // sent a second time there.
    s.bit_rate = params->getParam(0, 1);
    s.max_quant = params->getParam(1, 1);
    // The index is one more than the number of skipped images: a skip of 0 gives 1, a skip of 2
    // gives 3.
    s.frame_rate_index = io->image_skip + 1;
    s.pal = io->video_format == 1;
    if (s.debug > 0)
      printf("Bitrate %d mquant %d frateindex %d cif %d pal %d\n", s.bit_rate, s.max_quant,
             s.frame_rate_index.load(), s.cif.load(), s.pal);
    if (board->code_loaded("h261")) {
      before_jump(io, s);
      // The encoder of an earlier set-up of this program goes first.
      board->recv_stream->close();
      // The queues are released only after the stream has been closed.
      board->recv_stream->freeQueues();
    } else if (!tez_older_load(board, state, "h261", "h261.ini", BeforeH261Jump, H261VideoOutputFunc, &s)) {
      return -1;
    }
    if (!board->henx) {
      tez_older_report(state, tezcc::kNoBoard, __LINE__);
      return -1;
    }
    if (tezcc::start_stream_on(board->recv_stream, state, io->buffers, kStreamId, 1, kBlockSize, kBoardBuffers,
                               kFrameBytes, parseBufIP64Thread, &s.thread_arg, s.bit_rate,
                               kBlockSize) != 0)
      return -1;
    if (s.debug > 0) printf("setup_h261_compress done \n");
  }
  // Catches a new image skip between full set-ups; right after a full one the two are equal and
  // nothing is written.
  if (s.frame_rate_index != io->image_skip + 1) {
    s.frame_rate_index = io->image_skip + 1;
    board->setvar("vcx_dwH261EncFrameRateIndexCif", static_cast<unsigned>(s.frame_rate_index));
    board->setvar("vcx_dwH261EncFrameRateIndexQcif", static_cast<unsigned>(s.frame_rate_index));
    board->setvar("vcx_dwVidProgramUpdateFlag", 1);
  }
  // A sequence of the other size gets pictures of its own size.
  if (s.cif != s.cif_written) {
    // Remembered so that the size goes to the board once per change: a 176 wide sequence after a
    // 352 wide one finds 0 against 1 and writes 0.
    s.cif_written = s.cif;
    board->setvar("vcx_dwH261EncCif", static_cast<unsigned>(s.cif));
    board->setvar("vcx_dwVidProgramUpdateFlag", 1);
  }
  if (params->changedBits() == 0) return 1;
  bool written = false;
  for (int id = 0; id < 5; ++id) {
    // Parameters without a real change are passed over and their values are not consumed.
    if (!params->hasParamChanged(id)) continue;
    const int value = params->getParam(id, 1);
    written = true;
    switch (id) {
      case 0:
        s.bit_rate = value;
        board->setvar("vcx_dwH261EncBitrate", static_cast<unsigned>(value) * 1000);
        // The stream takes the bit rate when it starts, so a new rate needs a stop and a start
        // besides the board variable.
        if (board->recv_stream->stop() != 0) {
          tez_older_report(state, kStreamStop, __LINE__);
          return -1;
        }
        if (board->recv_stream->start(s.bit_rate, kBlockSize) != 0) {
          tez_older_report(state, kStreamRestart, __LINE__);
          return -1;
        }
        break;
      case 1:
        board->setvar("vcx_dwH261EncMaxQuantQcif", static_cast<unsigned>(value));
        board->setvar("vcx_dwH261EncMaxQuantCif", static_cast<unsigned>(value));
        break;
      case 2:
        board->setvar("vcx_dwH261EncIRefPeriodCif", static_cast<unsigned>(value));
        board->setvar("vcx_dwH261EncIRefPeriodQcif", static_cast<unsigned>(value));
        break;
      case 3:
        // The value itself is not used: any change of this parameter sends the same request.
        board->setvar("vcx_dwH261EncStateReq", 4);
        break;
      case 4:
        // Only this variable follows the parameter; position and border are fixed.
        board->setvar("vcx_dwH261DecPip", static_cast<unsigned>(value));
        board->setvar("vcx_dwH261DecPipX", 1);
        board->setvar("vcx_dwH261DecPipY", 2);
        board->setvar("vcx_dwH261DecPipBorder", 144);
        break;
    }
  }
  // One flag covers all the changes of this call.
  if (written) board->setvar("vcx_dwVidProgramUpdateFlag", 1);
  return 1;
}

int xili_tez_capture_scale_compress(XilImage* capture, XilDeviceCompression* compression,
                                    const TezOlderH261State& s) {
  auto* io = dynamic_cast<XilDeviceInputOutputTez*>(capture->getDeviceInputOutput());
  if (!io) return 2;
  size_t n = 0;
  // The substitute must have the size of the sequence it goes into, so it is chosen by the same
  // cif flag as the encoder's size.
  const unsigned char* blank = h261_blank_picture(s.cif, &n);
  return tez_older_queued_frame(compression, io, tezcc::poll_budget(kTakePollsPerInterval, s.frame_rate_index),
                                s.debug, blank, n, nullptr, "vcx_dwH261EncBitrate");
}

}  // namespace

// Without a state there is nothing to write, and the -1 tells the loader that the hook failed.
int BeforeH261Jump(void* owner) {
  auto* s = static_cast<TezOlderH261State*>(tezcc::hook_state(owner));
  return s ? before_jump(io_of(owner), *s) : -1;
}

int H261VideoOutputFunc(void* owner) {
  tezolder::TezDevice* d = io_of(owner)->tez_device;
  // Nothing is written and success is returned when this field is not 0; before_jump makes the
  // same test.
  if (d->bVideoOutBt != 0) return 0;
  if (d->setvar("vcx_dwVidScnOutputcntl", output_control(d)) != 0) return -1;
  // Follows the control word, so that the update finds the new value.
  if (d->setvar("vcx_bVidScnUpdate", 1) != 0) return -1;
  return 0;
}

// The value 2 stands for every refusal or failure found here, whether it comes from the arguments,
// a missing state or the set-up.
int XilDeviceComputeTypeH261Tez::CaptureScale8NearestCompress(XilOp* op, int count) {
  TezOlderCall call;
  if (!tez_older_take_apart(op, count, "CaptureCompress", &call)) return 2;
  TezOlderH261State* state = stateOf(call.io);
  if (!state) {
    tez_older_report(call.io->getSystemState(), tezcc::kNoMemory, __LINE__);
    return 2;
  }
  TezOlderH261State& s = *state;
  if (s.debug > 0) printf("compress_H261: w: %d h: %d\n", call.width, call.height);
  if ((call.width != 352 && call.width != 176) || (call.height != 288 && call.height != 144)) return 2;
  // Must be stored before the set-up, which compares it with cif_written and passes it to the
  // board.
  s.cif = call.width == 352 ? 1 : 0;
  int changed = tez_older_changed(&s.molecule_version, call.io);
  // A set-up that failed, or an encoder that another codec's program has
  // replaced since, is set up again rather than waited on.
  if (!changed && !encoder_runs(call.io->tez_device)) changed = 1;
  // changed decides between a full set-up and an update of single settings; only -1 stops the
  // call.
  if (setup_h261_compress(s, call.io, changed) == -1) return 2;
  return xili_tez_capture_scale_compress(call.capture, call.dc, s);
}
