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
#include "ParseMpeg1.h"

namespace tezold_mpeg1 {

constexpr int kStreamId = 0x8F30;
constexpr int kBufferBytes = 16384;
constexpr int kBoardBuffers = 16;
// The largest unit a frame node takes, stored header included: 204790 bytes fit alone but not with
// the 20 header bytes in front.
constexpr int kFrameBytes = 204800;
constexpr int kBlockSize = 8192;
// Polls of 10 ms a compress call waits for a unit, per unit of IMAGE_SKIP + 1.
constexpr int kPollsPerSkip = 10000;

// An MPEG-1 sequence header for 352 x 240 (aspect 12, picture rate 5, 5000 x
// 400 bit/s, buffer 1022, constrained) and a closed group of pictures.
const unsigned char kStoredHeader[20] = {0x00, 0x00, 0x01, 0xB3, 0x16, 0x00, 0xF0, 0xC5, 0x04, 0xE2,
                                         0x3F, 0xF4, 0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x40};

// Module state, one set per process.
std::atomic<int> debug_compress{0};
int desired_framerate = 10;
// Atomic because the parse thread reads it in BufferFull while a compress call may change it.
std::atomic<int> desired_image_skip{3};
int pal_video = 0;
// 1 selects 352 columns and the full height, 0 half of both. The compress call sets it from the
// height before setup uses it.
int cif_on = 1;
std::atomic<int> mpeg1_width{352}, mpeg1_height{240};
// These three are refreshed from the device's parameters at a full setup and written to the board
// by the load hook.
int desired_rate_control = 1;
int desired_max_quant = 32;
int desired_fixed_quant = 4;
int desired_bitrate = 2000000;
// The rate the board was last given. Setup compares the sequence's rate with it and writes only a
// difference.
int bitrate_written = 2000000;
// Set by the callback given to the stream start and cleared by BufferFull on the parse thread,
// hence atomic.
std::atomic<int> first_frame{1};

namespace {

// Back to the TezBoardOwner pointer first, then down to the device, so that the address stays
// right wherever the base lies in the object.
XilDeviceInputOutputTez* io_of(void* owner) {
  return static_cast<XilDeviceInputOutputTez*>(static_cast<TezBoardOwner*>(owner));
}

// Runs during tez_older_load and reads the module's variables, so setup must fill them before it
// loads.
int BeforeMpeg1Jump(void* owner) {
  tezolder::TezDevice* d = io_of(owner)->tez_device;
  d->setvar("vcx_dwMpgEncRateBuffer", static_cast<unsigned>(desired_rate_control));
  d->setvar("vcx_dwMpgEncMaxQuant", static_cast<unsigned>(desired_max_quant));
  d->setvar("vcx_dwMpgEncConstQuant", static_cast<unsigned>(desired_fixed_quant));
  d->setvar("vcx_dwMpgEncBitRate", static_cast<unsigned>(desired_bitrate));
  // Noted here so that the comparison at the end of setup does not write the same rate a second
  // time.
  bitrate_written = desired_bitrate;
  return 0;
}

}  // namespace

// Accepts a unit that begins with a picture start code (00 00 01 00) or a sequence header (00 00
// 01 B3). A unit shorter than four bytes, or one beginning with a group header (00 00 01 B8), is
// dropped with 0.
int BufferFull(unsigned char* frame, unsigned length, void* stream) {
  auto* st = static_cast<TezStream*>(stream);
  const bool picture = length >= 4 && frame[0] == 0 && frame[1] == 0 && frame[2] == 1 && frame[3] == 0x00;
  const bool sequence = length >= 4 && frame[0] == 0 && frame[1] == 0 && frame[2] == 1 && frame[3] == 0xB3;
  if (!picture && !sequence) {
    if (debug_compress > 10) printf("BAD FRAME START VAL tossing frame\n");
    return 0;
  }
  // A first unit with its own sequence header needs nothing in front, yet it also ends the
  // first-unit state once queued.
  const bool header = first_frame && !sequence;
  const unsigned total = length + (header ? sizeof kStoredHeader : 0);
  // The wait for a free node grows with the skip: image_skip 3 allows 4 * 300 - 1 = 1199 polls.
  // Header and unit are passed as two pieces, which spares joining them here.
  int r = tezcc::queue_picture(st, header ? kStoredHeader : nullptr, header ? sizeof kStoredHeader : 0, frame,
                               length, (desired_image_skip + 1) * 300 - 1, debug_compress);
  // The first unit of a run counts as queued only once it is in a node: a
  // unit dropped for want of a node or for its size leaves the header to
  // the next one.
  if (r == 1 && st->worker_run && total <= kFrameBytes) first_frame = 0;
  return r;
}

namespace {

// Gives parseBuffer the form parse_loop calls. The stream passed as context is what BufferFull
// casts back.
void feed(void* splitter, unsigned char* data, int length, TezStream* st) {
  static_cast<ParseMpeg1*>(splitter)->parseBuffer(data, length, BufferFull, st);
}

// The thread owns its splitter and deletes it after the parse loop has ended. The splitter gets
// the size as it is now, so setup stores the size before it starts the stream.
void* parseBufMpeg1Thread(void* pair) {
  auto* a = static_cast<TezOlderThreadArg*>(pair);
  TezStream* st = a->io->tez_device->recv_stream;
  auto* splitter = new ParseMpeg1(mpeg1_width, mpeg1_height);
  tezcc::parse_loop(st, splitter, feed, "parseBufMpeg1Thread", &debug_compress);
  delete splitter;
  return nullptr;
}

// Checks whether the board can honour the sequence's settings. Returns 0 if so, else reports and
// returns 2. A pattern, aspect ratio or picture rate that was not set does not count against it.
int checkAttributes(XilDeviceCompressionMpeg1* c, XilDeviceInputOutputTez* io) {
  XilSystemState* state = io->getSystemState();
  auto fail = [&](int line) {
    tez_older_report(state, 6, "KVRAtez-30", line);
    return 2;
  };
  // The pattern belongs to the caller and is freed on both outcomes, after the debug line has used
  // it. An empty pattern passes as intra, while IBBP fails at its first B.
  if (XilMpeg1Pattern* p = c->getPattern()) {
    bool intra = true;
    for (const char* s = p->pattern; s && *s; ++s)
      if (*s != 'i' && *s != 'I') intra = false;
    if (!intra && debug_compress > 0) printf("bad pattern %s\n", p->pattern);
    free(p);
    if (!intra) return fail(__LINE__);
  }
  const bool pal = io->video_format == 1;
  // 0 means no ratio was set. Otherwise it must be the code for the input's format, 8 for video
  // format 1 and 12 for the rest.
  if (int a = c->getPelAspectRatio(); a != 0 && a != (pal ? 8 : 12)) {
    if (debug_compress > 0) printf("bad aspect ratio %d\n", a);
    return fail(__LINE__);
  }
  // These are the codes of the MPEG-1 sequence header: 3 is 25 pictures per second, 4 is 29.97 and
  // 5 is 30. 0 leaves the rate open.
  if (int r = c->getPictureRate(); r != 0 && (pal ? r != 3 : (r != 4 && r != 5))) {
    if (debug_compress > 0) printf("Bad picture rate %d\n", r);
    return fail(__LINE__);
  }
  // Kept for the load hook, which writes it to the board. The check therefore has to come before
  // the load.
  desired_bitrate = c->getBitsPerSecond();
  // A table or time code set by the application cannot be passed on to the board, so its presence
  // alone refuses the sequence.
  if (c->getIntraQTable()) {
    if (debug_compress > 0) printf("bad getIntraQTable\n");
    return fail(__LINE__);
  }
  if (c->getNonIntraQTable()) {
    if (debug_compress > 0) printf("bad getNonIntraQTable\n");
    return fail(__LINE__);
  }
  if (c->getCTimeCode()) {
    if (debug_compress > 0) printf("bad getCTimeCode\n");
    return fail(__LINE__);
  }
  return 0;
}

// Checks the settings, loads and starts the board if needed, then passes on changed parameters.
// Returns 0 when units can be taken and 2 otherwise.
int setup_mpeg1_compress(XilDeviceComputeTypeMpeg1Tez* type, XilDeviceInputOutputTez* io, int full,
                         unsigned width, unsigned height, XilDeviceCompressionMpeg1* c) {
  tezolder::TezDevice* board = io->tez_device;
  XilSystemState* state = io->getSystemState();
  bool settings_changed = false;
  const int stamp = static_cast<int>(c->getMpeg1DecompressorData()->settings_stamp);
  // The stamp is stored only after the settings passed, so refused settings are checked again at
  // the next call.
  if (stamp != type->settings_stamp) {
    if (checkAttributes(c, io) == 2) {
      if (debug_compress > 0) printf("bad checkAttributes\n");
      tez_older_report(state, 6, "KVRAtez-26", __LINE__);
      return 2;
    }
    type->settings_stamp = stamp;
    settings_changed = true;
  }
  // The board's picture must be the requested one in both directions.
  const bool size_change = static_cast<unsigned>(mpeg1_width) != width || static_cast<unsigned>(mpeg1_height) != height;
  // A different size or another program on the board forces the full path, whatever the caller
  // passed.
  if (size_change || !board->code_loaded("mpegenc.brix")) full = 1;
  if (full) {
    debug_compress = tez_older_debug("TEZ_XIL_DEBUG_MPEG1_C", debug_compress);
    tezolder::TezDeviceParams* params = io->mpeg1_params;
    desired_rate_control = params->getParam(1, 1);
    desired_max_quant = params->getParam(0, 1);
    desired_fixed_quant = params->getParam(2, 1);
    pal_video = io->video_format == 1;
    desired_framerate = pal_video ? 25 : 30;
    if (io->image_skip != 0) desired_framerate /= io->image_skip + 1;
    desired_image_skip = io->image_skip;
    // Gives 352x288 for video format 1 and 352x240 otherwise. A request for 288 lines on a 30 Hz
    // input therefore fails the comparison below.
    mpeg1_width = cif_on ? 352 : 176;
    mpeg1_height = (pal_video ? 288 : 240) / (cif_on ? 1 : 2);
    if (static_cast<unsigned>(mpeg1_width) != width || static_cast<unsigned>(mpeg1_height) != height) {
      tez_older_report(state, 6, "KVRAtez-8", __LINE__);
      return 2;
    }
    // A full setup at an unchanged size does not load over the running program.
    if (board->code_loaded("mpegenc.brix") && !size_change) {
      if (debug_compress > 0) printf("(device=%lx)\n", reinterpret_cast<unsigned long>(io));
      tez_older_report(state, 6, "KVRAtez-10", __LINE__);
      return 2;
    }
    if (!tez_older_load(board, state, "mpegenc.brix", "mpeg.ini", BeforeMpeg1Jump, nullptr)) return 2;
    // Filled before the stream starts and kept in the type, since the thread reads it after this
    // function has returned.
    type->thread_arg = {type, io};
    if (tezcc::start_stream_on(board->recv_stream, state, io->buffers, kStreamId, 0, kBufferBytes, kBoardBuffers,
                               kFrameBytes, parseBufMpeg1Thread, &type->thread_arg, 0, kBlockSize,
                               [](void*) { first_frame = 1; }) != 0)
      return 2;
    if (debug_compress > 0) printf("setup_mpeg1_compress done \n");
  }
  // A full setup runs on into this part too. With no changed parameter and no new settings there
  // is nothing to write.
  tezolder::TezDeviceParams* params = io->mpeg1_params;
  if (params->changedBits() == 0 && !settings_changed) return 0;
  // The index is the parameter's number, in the same order as the getParam calls above: 0, 1 and
  // 2.
  static const char* const kVars[3] = {"vcx_dwMpgEncMaxQuant", "vcx_dwMpgEncRateBuffer", "vcx_dwMpgEncConstQuant"};
  for (int id = 0; id < 3; ++id)
    if (params->hasParamChanged(id)) board->setvar(kVars[id], static_cast<unsigned>(params->getParam(id, 1)));
  const int bps = c->getBitsPerSecond();
  if (bps != bitrate_written) {
    board->setvar("vcx_dwMpgEncBitRate", static_cast<unsigned>(bps));
    desired_bitrate = bps;
    bitrate_written = bps;
  }
  return 0;
}

// With image_skip 3 the wait is at most 4 * 10000 - 1 = 39999 polls, about 400 seconds. No
// substitute data is given.
int xili_tez_capture_scale_compress(XilImage* capture, XilDeviceCompression* compression) {
  auto* io = dynamic_cast<XilDeviceInputOutputTez*>(capture->getDeviceInputOutput());
  if (!io) return 2;
  return tez_older_queued_frame(compression, io, (desired_image_skip + 1) * kPollsPerSkip - 1, debug_compress, nullptr,
                                0);
}

const TezOlderPath kPaths[] = {
    {{"compress_Mpeg1", "scale8nearest", "capture_KVRAtez"},
     static_cast<XilOpTreeFunction>(&XilDeviceComputeTypeMpeg1Tez::CaptureScale8NearestCompress)},
    {{"compress_Mpeg1", "capture_KVRAtez"},
     static_cast<XilOpTreeFunction>(&XilDeviceComputeTypeMpeg1Tez::CaptureScale8NearestCompress)},
};

}  // namespace
}  // namespace tezold_mpeg1

using namespace tezold_mpeg1;

int XilDeviceComputeTypeMpeg1Tez::describeMembers() {
  return tez_older_register(this, kPaths, static_cast<int>(sizeof kPaths / sizeof kPaths[0]));
}

// Sends the call to the board or returns 2 to leave it undone. Only 352x240 and 352x288 get as far
// as setup, which then holds the height against the input's format.
int XilDeviceComputeTypeMpeg1Tez::CaptureScale8NearestCompress(XilOp* op, int count) {
  // Being set is enough, whatever the value.
  bool software = getenv("TEZ_XIL_MPEG1_SW_ENCODE") != nullptr;
  TezOlderCall call;
  if (!tez_older_take_apart(op, count, "CaptureCompress", &call)) return 2;
  auto* c = dynamic_cast<XilDeviceCompressionMpeg1*>(call.dc);
  if (!c) return 2;
  const unsigned w = call.width, h = call.height;
  if (debug_compress > 0) printf("compress_Mpeg1: w: %d h: %d\n", w, h);
  if (w % 4 || h % 4) {
    tez_older_report(call.io->getSystemState(), 6, "KVRAtez-22", __LINE__);
    return 2;
  }
  if (w != 352) software = true;
  if (h == 240 || h == 288) {
    cif_on = 1;
  } else {
    cif_on = 0;
    software = true;
  }
  // Asked before the return for software, so the stored version is handed over on that path as
  // well.
  int changed = tez_older_changed(&molecule_version, call.io);
  if (software) {
    if (debug_compress > 0) printf("sw_compress\n");
    return 2;
  }
  if (setup_mpeg1_compress(this, call.io, changed, w, h, c) != 0) {
    tez_older_report(call.io->getSystemState(), 6, "KVRAtez-32", __LINE__, "CaptureCompress", 0);
    return 2;
  }
  return xili_tez_capture_scale_compress(call.capture, c);
}

// The unmangled C name lets the library be looked up by symbol.
extern "C" XilDeviceComputeType* XilCreateComputeType() {
  return tez_older_entry<XilDeviceComputeTypeMpeg1Tez>("XilDeviceCompMpeg1Tez", "Mpeg1");
}
