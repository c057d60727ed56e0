// MPEG-1 capture-and-compress: the board's "mpegenc.brix" program encodes
// intra pictures, the parse thread cuts its stream into units and queues
// them (the first with the stream headers in front), and each compress call
// hands one unit (or an empty frame when none comes in time) to the
// sequence.
#include "XilDeviceManagerComputeMpeg1tez.h"

#include <xil/XilCis.h>
#include <xil/XilGlobalState.h>
#include <xil/XilOp.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "CompressPipeline.h"
#include "ComputeManagerSupport.h"
#include "Mpeg1Constants.h"
#include "ParseMpeg1.h"
#include "TezBoard.h"
#include "XilDeviceIOtez.h"

namespace {

constexpr int kStreamId = 0x8F30;
constexpr int kBufferBytes = 16384;
constexpr int kBuffers = 16;
constexpr int kFrameBytes = 204800;
constexpr int kBlockSize = 8192;

using namespace tezmpeg1;

// Sequence header (352 x 240, aspect code 12, picture rate code 5,
// 2000000 bit/s, VBV 1022, constrained) and a closed group header.
const unsigned char kStreamHeader[20] = {0x00, 0x00, 0x01, 0xB3, 0x16, 0x00, 0xF0,
                                         0xC5, 0x04, 0xE2, 0x3F, 0xF4, 0x00, 0x00,
                                         0x01, 0xB8, 0x00, 0x08, 0x00, 0x40};

using ParseContext = tezcc::ParseContext<ParseMpeg1, Mpeg1HandlerState>;

int BufferFull(unsigned char* unit, unsigned length, void* context) {
  auto* c = static_cast<ParseContext*>(context);
  Mpeg1HandlerState& s = *c->state;
  bool picture = length >= 4 && unit[0] == 0 && unit[1] == 0 && unit[2] == 1 && unit[3] == 0x00;
  bool sequence = length >= 4 && unit[0] == 0 && unit[1] == 0 && unit[2] == 1 && unit[3] == 0xB3;
  if (!picture && !sequence) {
    if (s.debug > 10) printf("BAD FRAME START VAL tossing frame\n");
    return 0;
  }
  const unsigned char* header = nullptr;
  unsigned header_length = 0;
  if (s.first_picture.exchange(0)) {
    if (!sequence) {
      header = kStreamHeader;
      header_length = sizeof kStreamHeader;
    }
  }
  return tezcc::queue_picture(c->stream, header, header_length, unit, length,
                              tezcc::poll_budget(kQueuePollsPerInterval, s.image_skip + 1),
                              s.debug);
}

// Before the stream starts: its first unit gets the stream header.
void set_first_picture(void* thread_arg) { static_cast<Mpeg1HandlerState*>(thread_arg)->first_picture = 1; }

// This handler's key to its state in a board device.
const char kStateKey = 0;

bool has_attribute(XilDeviceCompression* dc, const char* name, void** value) {
  *value = nullptr;
  return dc->getAttribute(name, value) == XIL_SUCCESS;
}

int setup(Mpeg1HandlerState& s, XilDeviceIOtez* dev, XilDeviceCompression* dc, int w, int h) {
  TezDevice* board = dev->tez_device;
  XilSystemState* state = dev->getSystemState();
  if (checkAttributes(dc, s) != 0) {
    tezcc::report(state, kSettingsRefused, __LINE__);
    if (s.debug) printf("bad checkAttributes\n");
    return -1;
  }
  bool size_change = s.width != w && s.width != h;
  if (size_change && s.debug)
    printf("setup_mpeg1_compress size change w %d h %d x %d y %d\n", w, h, s.width.load(), s.height.load());
  TezDeviceParamsMpeg1* params = dev->mpeg1_params;
  if (size_change || !board->code_loaded("mpegenc.brix")) {
    s.debug = tezcc::debug_from_env("TEZ_XIL_DEBUG_MPEG1_C", "TEZ_XIL_DEBUG_Mpeg1_C", s.debug);
    if (params) {
      s.rate_control = params->getParam(1, 1);
      s.max_quant = params->getParam(0, 1);
      s.fixed_quant = params->getParam(2, 1);
    }
    s.pal = dev->video_format == 1;
    s.image_skip = dev->image_skip.load();
    s.width = 352;
    s.height = s.pal ? 288 : 240;
    if (!s.cif) {
      s.width = s.width / 2;
      s.height = s.height / 2;
    }
    if (s.width != w && s.width != h) {
      tezcc::report(state, tezcc::kSizeNotTheBoards, __LINE__);
      return -1;
    }
    if (!tezcc::load_program(board, state, "mpegenc.brix", "mpeg.ini", BeforeMpeg1Jump, nullptr, &s,
                             s.debug ? "setup_mpeg1_compress: previous code loaded, resetting board\n" : nullptr))
      return -1;
    // Not automatic: the encoder writes the stream into the lent buffers
    // itself; rate 0 and block 8192 are only recorded.
    if (tezcc::start_stream(dev, kStreamId, 0, kBufferBytes, kBuffers, kFrameBytes,
                            parseBufMpeg1Thread, &s, 0, kBlockSize,
                            set_first_picture) != 0)
      return -1;
  }
  if (params) {
    static const char* const kVars[3] = {"vcx_dwMpgEncMaxQuant", "vcx_dwMpgEncRateBuffer",
                                         "vcx_dwMpgEncConstQuant"};
    for (int i = 0; i < 3; ++i)
      if (params->hasParamChanged(i))
        board->setvar(kVars[i], static_cast<unsigned>(params->getParam(i, 1)));
  }
  if (s.requested_bit_rate != s.bit_rate) {
    s.bit_rate = s.requested_bit_rate.load();
    board->setvar("vcx_dwMpgEncBitRate", static_cast<unsigned>(s.bit_rate));
  }
  return 0;
}

}  // namespace

// The board codes intra pictures of its own video standard only.
int checkAttributes(XilDeviceCompression* dc, Mpeg1HandlerState& s) {
  XilSystemState* state = nullptr;
  if (XilCis* cis = dc->getCis()) state = cis->getSystemState();
  void* v = nullptr;
  if (has_attribute(dc, "COMPRESSOR_PATTERN", &v)) {
    const char* p = static_cast<const char*>(v);
    bool ok = true;
    for (const char* c = p; c && *c; ++c)
      if (*c != 'i' && *c != 'I') ok = false;
    if (!ok) {
      if (s.debug) printf("bad pattern %s\n", p);
      free(v);
      tezcc::report(state, kAttributeRefused, __LINE__);
      return -1;
    }
    free(v);
  }
  if (has_attribute(dc, "COMPRESSOR_PEL_ASPECT_RATIO", &v)) {
    intptr_t a = reinterpret_cast<intptr_t>(v);
    if (a != 0 && a != (s.pal ? 8 : 12)) {
      if (s.debug) printf("bad aspect ratio %d\n", static_cast<int>(a));
      tezcc::report(state, kAttributeRefused, __LINE__);
      return -1;
    }
  }
  if (has_attribute(dc, "COMPRESSOR_PICTURE_RATE", &v)) {
    intptr_t r = reinterpret_cast<intptr_t>(v);
    if (r != 0 && (s.pal ? r != 3 : (r != 4 && r != 5))) {
      if (s.debug) printf("Bad picture rate %d\n", static_cast<int>(r));
      tezcc::report(state, kAttributeRefused, __LINE__);
      return -1;
    }
  }
  if (has_attribute(dc, "COMPRESSOR_BITS_PER_SECOND", &v))
    s.requested_bit_rate = static_cast<int>(reinterpret_cast<intptr_t>(v));
  static const struct {
    const char* name;
    const char* message;
  } kTables[] = {{"COMPRESSOR_INTRA_QUANTIZATION_TABLE", "bad getIntraQTable\n"},
                 {"COMPRESSOR_NON_INTRA_QUANTIZATION_TABLE", "bad getNonIntraQTable\n"},
                 {"COMPRESSOR_TIME_CODE", "bad getCTimeCode\n"}};
  for (const auto& t : kTables) {
    if (has_attribute(dc, t.name, &v)) {
      free(v);
      if (s.debug) printf("%s", t.message);
      tezcc::report(state, kAttributeRefused, __LINE__);
      return -1;
    }
  }
  return 0;
}

int BeforeMpeg1Jump(void* owner) {
  auto* state = static_cast<Mpeg1HandlerState*>(tezcc::hook_state(owner));
  if (!state) return -1;
  Mpeg1HandlerState& s = *state;
  TezDevice* d = tez_hook_owner(owner)->tez_device;
  d->setvar("vcx_dwMpgEncRateBuffer", static_cast<unsigned>(s.rate_control));
  d->setvar("vcx_dwMpgEncMaxQuant", static_cast<unsigned>(s.max_quant));
  d->setvar("vcx_dwMpgEncConstQuant", static_cast<unsigned>(s.fixed_quant));
  d->setvar("vcx_dwMpgEncBitRate", static_cast<unsigned>(s.requested_bit_rate));
  s.bit_rate = s.requested_bit_rate.load();
  return 0;
}

void* parseBufMpeg1Thread(void* arg) {
  auto* s = static_cast<Mpeg1HandlerState*>(arg);
  tezcc::run_parse_thread<ParseContext>(s->device->tez_device->recv_stream(), s, BufferFull, "parseBufMpeg1Thread",
                                        s->width.load(), s->height.load());
  return nullptr;
}

XilDeviceManagerComputeMpeg1tez::XilDeviceManagerComputeMpeg1tez() {
  scale_nearest_op = tezcc::op_number("scale_nearest;8");
}

XilDeviceManagerComputeMpeg1tez::~XilDeviceManagerComputeMpeg1tez() = default;

Mpeg1HandlerState* XilDeviceManagerComputeMpeg1tez::stateOf(XilDeviceIOtez* dev) {
  return tezcc::board_state<Mpeg1HandlerState>(this, dev, &kStateKey);
}

const char* XilDeviceManagerComputeMpeg1tez::getDeviceName() { return "Mpeg1tez"; }

XilStatus XilDeviceManagerComputeMpeg1tez::describeMembers() {
  return tezcc::describe_capture_compress(this, "compress_Mpeg1");
}

XilStatus XilDeviceManagerComputeMpeg1tez::CaptureScale8NearestCompress(XilOp* op,
                                                                        unsigned op_count,
                                                                        XilRoi*, XilBoxList*) {
  tezcc::CaptureCompressCall call;
  if (!tezcc::take_apart_board(op, op_count, scale_nearest_op, call, tezcc::kEncoder)) {
    // The call came apart but named no board device object.
    if (call.dc && !call.dev) printf("fail 2\n");
    return XIL_FAILURE;
  }
  XilDeviceCompression* dc = call.dc;
  XilDeviceIOtez* dev = call.dev;
  Mpeg1HandlerState* state = tezcc::call_state(this, call);
  if (!state) return XIL_FAILURE;
  Mpeg1HandlerState& s = *state;
  const int w = static_cast<int>(call.width), h = static_cast<int>(call.height);
  if (w != 352) {
    printf("fail 3\n");
    return XIL_FAILURE;
  }
  if (h != 240 && h != 288) {
    s.cif = 0;
    printf("fail 4\n");
    return XIL_FAILURE;
  }
  s.cif = 1;
  dev->updateCaptureParams(0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), 6, 4);
  if (setup(s, dev, dc, w, h) != 0) {
    printf("setup failed\n");
    return XIL_FAILURE;
  }
  return tezcc::compress_queued_frame(dc, dev, kFrameBytes,
                                      tezcc::poll_budget(kTakePollsPerInterval, s.image_skip + 1),
                                      s.debug, nullptr, 0, "vcx_dwMpgEncBitRate");
}

XilDeviceManagerCompute* XilDeviceManagerCompute::create(unsigned major, unsigned,
                                                         unsigned* hmajor, unsigned* hminor) {
  return tezcc::create_manager<XilDeviceManagerComputeMpeg1tez>(major, hmajor, hminor, nullptr, 0);
}
