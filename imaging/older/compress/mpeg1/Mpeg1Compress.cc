// MPEG-1 capture-and-compress of the older interface: the board's
// "mpegenc.brix" program encodes intra pictures, the parse thread cuts its
// stream into units (the stored sequence header in front of a first unit
// that lacks one), and each call writes one unit, or an empty frame when
// none comes in time.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "CompressPipeline.h"
#include "Mpeg1Compress.h"
#include "Mpeg1Constants.h"
#include "ParseMpeg1.h"

namespace tezold_mpeg1 {

using namespace tezmpeg1;

// An MPEG-1 sequence header for 352 x 240 (aspect 12, picture rate 5, 5000 x
// 400 bit/s, buffer 1022, constrained) and a closed group of pictures.
const unsigned char kStoredHeader[20] = {0x00, 0x00, 0x01, 0xB3, 0x16, 0x00, 0xF0, 0xC5, 0x04, 0xE2,
                                         0x3F, 0xF4, 0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x40};

// A compress that refuses after a failed set-up.
constexpr tezcc::Report kSetupRefused{XIL_ERROR_OTHER, "KVRAtez-32"};

namespace {

// Reads the settings back from the state, so setup_mpeg1_compress must have filled them in before
// it starts the encoder with kSetup. An owner without state gives -1 and nothing is written.
int BeforeMpeg1Jump(void* owner) {
  auto* s = static_cast<TezOlderMpeg1State*>(tezcc::hook_state(owner));
  if (!s) return -1;
  tezolder::TezDevice* d = tez_older_hook_owner(owner)->tez_device;
  d->setvar("vcx_dwMpgEncRateBuffer", static_cast<unsigned>(s->rate_control));
  d->setvar("vcx_dwMpgEncMaxQuant", static_cast<unsigned>(s->max_quant));
  d->setvar("vcx_dwMpgEncConstQuant", static_cast<unsigned>(s->fixed_quant));
  d->setvar("vcx_dwMpgEncBitRate", static_cast<unsigned>(s->bit_rate));
  // Records what the board now holds, so that the comparison at the end of setup_mpeg1_compress
  // does not send the same rate twice.
  s->bit_rate_written = s->bit_rate;
  return 0;
}

}  // namespace

int BufferFull(unsigned char* frame, unsigned length, void* context) {
  auto* c = static_cast<ParseContext*>(context);
  TezStream* st = c->stream;
  TezOlderMpeg1State& s = *c->state;
  // The length test comes first so that a unit under four bytes is never read past its end. Only
  // 00 00 01 00 and 00 00 01 B3 pass; a unit that opens with the group code 00 00 01 B8 is
  // dropped.
  const bool picture = length >= 4 && frame[0] == 0 && frame[1] == 0 && frame[2] == 1 && frame[3] == 0x00;
  const bool sequence = length >= 4 && frame[0] == 0 && frame[1] == 0 && frame[2] == 1 && frame[3] == 0xB3;
  if (!picture && !sequence) {
    if (s.debug > 10) printf("BAD FRAME START VAL tossing frame\n");
    return 0;
  }
  const bool header = s.first_frame && !sequence;
  // The size with the stored header counted in, for the check against frame_bytes below: a first
  // picture of 3000 bytes counts as 3020, a later one as 3000.
  const unsigned total = length + (header ? sizeof kStoredHeader : 0);
  int r = tezcc::queue_picture(st, header ? kStoredHeader : nullptr, header ? sizeof kStoredHeader : 0, frame,
                               length, tezcc::poll_budget(kQueuePollsPerInterval, s.image_skip + 1), s.debug);
  // The first unit of a run counts as queued only once it is in a node: a
  // unit dropped for want of a node or for its size leaves the header to
  // the next one.
  if (r == 1 && st->worker_run && total <= static_cast<unsigned>(kEncoder.frame_bytes)) s.first_frame = 0;
  return r;
}

namespace {

TezOlderMpeg1State& state_of(void* thread_arg) {
  return *static_cast<TezOlderMpeg1State*>(static_cast<TezOlderThreadArg*>(thread_arg)->state);
}

void* parseBufMpeg1Thread(void* arg) {
  return tez_older_parse_sized<ParseContext>(arg, BufferFull, "parseBufMpeg1Thread");
}

// Returns 0 when the board can honour the sequence's attributes, or 2 at the first one it cannot,
// after reporting the line of that check.
int checkAttributes(XilDeviceCompressionMpeg1* c, XilDeviceInputOutputTez* io, TezOlderMpeg1State& s) {
  XilSystemState* state = io->getSystemState();
  const int debug = s.debug;
  auto fail = [&](int line) {
    tez_older_report(state, kAttributeRefused, line);
    return 2;
  };
  // The pattern is this function's to free, on both outcomes and only after the message has
  // printed it; the verdict outlives it in a flag. "IiI" passes, "IBBP" fails at the B, and a null
  // or empty pattern passes. Inside the loop, s is the text cursor and hides the state.
  if (XilMpeg1Pattern* p = c->getPattern()) {
    bool intra = true;
    for (const char* s = p->pattern; s && *s; ++s)
      if (*s != 'i' && *s != 'I') intra = false;
    if (!intra && debug > 0) printf("bad pattern %s\n", p->pattern);
    free(p);
    if (!intra) return fail(__LINE__);
  }
  const bool pal = io->video_format == 1;
  // Zero passes under either video format, here and for the picture rate below. Otherwise the
  // value must match the format: rate 3 is accepted only for PAL, 4 and 5 only without it.
  if (int a = c->getPelAspectRatio(); a != 0 && a != (pal ? 8 : 12)) {
    if (debug > 0) printf("bad aspect ratio %d\n", a);
    return fail(__LINE__);
  }
  if (int r = c->getPictureRate(); r != 0 && (pal ? r != 3 : (r != 4 && r != 5))) {
    if (debug > 0) printf("Bad picture rate %d\n", r);
    return fail(__LINE__);
  }
  s.bit_rate = c->getBitsPerSecond();
  // A quantiser table or time code of the caller's own is refused, since the set-up has no board
  // variable to pass one through.
  if (c->getIntraQTable()) {
    if (debug > 0) printf("bad getIntraQTable\n");
    return fail(__LINE__);
  }
  if (c->getNonIntraQTable()) {
    if (debug > 0) printf("bad getNonIntraQTable\n");
    return fail(__LINE__);
  }
  if (c->getCTimeCode()) {
    if (debug > 0) printf("bad getCTimeCode\n");
    return fail(__LINE__);
  }
  return 0;
}

// The closing lambda raises first_frame again, so that a new run's first unit gets the stored
// header even though an earlier run had cleared the flag.
const TezOlderEncoderSetup kSetup{kEncoder, "setup_mpeg1_compress", BeforeMpeg1Jump, parseBufMpeg1Thread, nullptr,
                                  [](void* arg) { state_of(arg).first_frame = 1; }};

int setup_mpeg1_compress(TezOlderMpeg1State& s, XilDeviceInputOutputTez* io, int full, unsigned width,
                         unsigned height, XilDeviceCompressionMpeg1* c) {
  tezolder::TezDevice* board = io->tez_device;
  XilSystemState* state = io->getSystemState();
  bool settings_changed = false;
  const int stamp = static_cast<int>(c->getMpeg1DecompressorData()->settings_stamp);
  // The stamp is stored only after the attributes pass, so a refused sequence is checked and
  // refused again on every call until its settings change.
  if (stamp != s.settings_stamp) {
    if (checkAttributes(c, io, s) == 2) {
      if (s.debug > 0) printf("bad checkAttributes\n");
      tez_older_report(state, kSettingsRefused, __LINE__);
      return 2;
    }
    s.settings_stamp = stamp;
    settings_changed = true;
  }
  // The board's picture must be the requested one in both directions.
  const bool size_change = static_cast<unsigned>(s.width) != width || static_cast<unsigned>(s.height) != height;
  if (size_change || !board->code_loaded(kEncoder.program)) full = 1;
  if (full) {
    s.debug = tez_older_debug("TEZ_XIL_DEBUG_MPEG1_C", s.debug);
    tezolder::TezDeviceParams* params = io->mpeg1_params;
    s.rate_control = params->getParam(1, 1);
    s.max_quant = params->getParam(0, 1);
    s.fixed_quant = params->getParam(2, 1);
    tez_older_take_video(s, io, 352, 352);
    // Compared afresh because tez_older_take_video may have altered the state's size; size_change
    // still describes the size before that.
    const bool fits = static_cast<unsigned>(s.width) == width && static_cast<unsigned>(s.height) == height;
    if (tez_older_start_encoder(s, io, kSetup, fits, size_change, s.debug) != 0) return 2;
  }
  tezolder::TezDeviceParams* params = io->mpeg1_params;
  if (params->changedBits() == 0 && !settings_changed) return 0;
  // The index is the parameter id used with getParam above (0 maximum quantiser, 1 rate control, 2
  // constant quantiser), so the order must not change.
  static const char* const kVars[3] = {"vcx_dwMpgEncMaxQuant", "vcx_dwMpgEncRateBuffer", "vcx_dwMpgEncConstQuant"};
  for (int id = 0; id < 3; ++id)
    if (params->hasParamChanged(id)) board->setvar(kVars[id], static_cast<unsigned>(params->getParam(id, 1)));
  const int bps = c->getBitsPerSecond();
  // Compared with the rate last written, not with s.bit_rate, which checkAttributes has already
  // overwritten. Going from 2000000 to 1500000, s.bit_rate is 1500000 by now while
  // bit_rate_written is still 2000000, so the board is told.
  if (bps != s.bit_rate_written) {
    board->setvar("vcx_dwMpgEncBitRate", static_cast<unsigned>(bps));
    s.bit_rate = bps;
    s.bit_rate_written = bps;
  }
  return 0;
}

int xili_tez_capture_scale_compress(XilDeviceInputOutputTez* io, XilDeviceCompression* compression,
                                    const TezOlderMpeg1State& s) {
  return tez_older_capture_frame(io, compression, s, kTakePollsPerInterval, "vcx_dwMpgEncBitRate");
}

}  // namespace
}  // namespace tezold_mpeg1

using namespace tezold_mpeg1;

int XilDeviceComputeTypeMpeg1Tez::CaptureScale8NearestCompress(XilOp* op, int count) {
  // The variable only has to exist; even an empty value selects software.
  bool software = getenv("TEZ_XIL_MPEG1_SW_ENCODE") != nullptr;
  TezOlderEncoderCall<TezOlderMpeg1State, XilDeviceCompressionMpeg1> call;
  if (!tez_older_encoder_call(this, op, count, "compress_Mpeg1", 0, true, &call)) return 2;
  TezOlderMpeg1State& s = *call.state;
  const unsigned w = call.width, h = call.height;
  // The board takes 352 x 240 and 352 x 288 only. A 320 x 240 request sets cif to 1 yet still goes
  // to software because of its width.
  if (w != 352) software = true;
  if (h == 240 || h == 288) {
    s.cif = 1;
  } else {
    s.cif = 0;
    software = true;
  }
  // A nonzero result becomes the full argument of the set-up and forces a complete restart of the
  // encoder.
  int changed = tez_older_changed(&s.molecule_version, call.io);
  if (software) {
    if (s.debug > 0) printf("sw_compress\n");
    return 2;
  }
  if (setup_mpeg1_compress(s, call.io, changed, w, h, call.compression) != 0) {
    tez_older_report(call.io->getSystemState(), kSetupRefused, __LINE__, "CaptureCompress", 0);
    return 2;
  }
  return xili_tez_capture_scale_compress(call.io, call.compression, s);
}

extern "C" XilDeviceComputeType* XilCreateComputeType() {
  return tez_older_entry<XilDeviceComputeTypeMpeg1Tez>("XilDeviceCompMpeg1Tez", "Mpeg1");
}
