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

using namespace tezmpeg1;

// Sequence header (352 x 240, aspect code 12, picture rate code 5,
// 2000000 bit/s, VBV 1022, constrained) and a closed group header.
const unsigned char kStreamHeader[20] = {0x00, 0x00, 0x01, 0xB3, 0x16, 0x00, 0xF0,
                                         0xC5, 0x04, 0xE2, 0x3F, 0xF4, 0x00, 0x00,
                                         0x01, 0xB8, 0x00, 0x08, 0x00, 0x40};

using ParseContext = tezcc::ParseContext<ParseMpeg1, Mpeg1HandlerState>;

// The parse thread's splitter calls this once per unit and ignores what it returns, so a unit
// refused here is simply gone. The bytes at `unit` lie in the splitter's store and hold only
// during the call.
int BufferFull(unsigned char* unit, unsigned length, void* context) {
  auto* c = static_cast<ParseContext*>(context);
  Mpeg1HandlerState& s = *c->state;
  // After a cut the splitter puts 00 00 01 00 back at the front of its store, so later units pass
  // as pictures; only the first can start with the sequence header, 00 00 01 B3.
  bool picture = length >= 4 && unit[0] == 0 && unit[1] == 0 && unit[2] == 1 && unit[3] == 0x00;
  bool sequence = length >= 4 && unit[0] == 0 && unit[1] == 0 && unit[2] == 1 && unit[3] == 0xB3;
  if (!picture && !sequence) {
    if (s.debug > 10) printf("BAD FRAME START VAL tossing frame\n");
    return 0;
  }
  const unsigned char* header = nullptr;
  unsigned header_length = 0;
  // The flag is taken after the start code check, so a tossed unit leaves it set for the next good
  // one. A first unit that starts with 00 00 01 00 gets the 20 bytes of kStreamHeader in front;
  // one that brings its own sequence header gets nothing, or the header would stand there twice.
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

// Clearing the value first leaves null behind a failed query. The same void* carries either a
// pointer or a number, and only the caller knows which from the attribute's name.
bool has_attribute(XilDeviceCompression* dc, const char* name, void** value) {
  *value = nullptr;
  return dc->getAttribute(name, value) == XIL_SUCCESS;
}

const tezcc::EncoderSetup kSetup{kEncoder, "setup_mpeg1_compress", BeforeMpeg1Jump, parseBufMpeg1Thread, nullptr,
                                 set_first_picture};

// The set-up for a w x h sequence; 0, or -1 ("setup failed\n").
int setup(Mpeg1HandlerState& s, XilDeviceIOtez* dev, XilDeviceCompression* dc, int w, int h) {
  TezDevice* board = dev->tez_device;
  // The attributes are checked on every call and before any board variable is written, so a
  // refused sequence does not alter the encoder's settings. A refusal is reported twice: the
  // attribute by checkAttributes, then the settings here.
  if (checkAttributes(dc, s) != 0) {
    tezcc::report(dev->getSystemState(), kSettingsRefused, __LINE__);
    if (s.debug) printf("bad checkAttributes\n");
    printf("setup failed\n");
    return -1;
  }
  TezDeviceParamsMpeg1* params = dev->mpeg1_params;
  if (tezcc::needs_full_setup(s, board, kSetup, w, h)) {
    s.debug = tezcc::debug_from_env("TEZ_XIL_DEBUG_MPEG1_C", "TEZ_XIL_DEBUG_Mpeg1_C", s.debug);
    if (params) {
      // These must be in the state before start_encoder, because BeforeMpeg1Jump takes them from
      // there to write them to the board.
      s.rate_control = params->getParam(1, 1);
      s.max_quant = params->getParam(0, 1);
      s.fixed_quant = params->getParam(2, 1);
    }
    // The order matters: the encoder is started only once the picture size has been taken.
    if (!tezcc::take_encoder_picture(s, dev, 352, 352, w, h) || tezcc::start_encoder(dev, kSetup, &s, s.debug) != 0) {
      printf("setup failed\n");
      return -1;
    }
  }
  if (params) {
    // The index is the parameter number, so the order here must match the getParam calls above: 0
    // maximum quantiser, 1 rate buffer, 2 constant quantiser.
    static const char* const kVars[3] = {"vcx_dwMpgEncMaxQuant", "vcx_dwMpgEncRateBuffer",
                                         "vcx_dwMpgEncConstQuant"};
    for (int i = 0; i < 3; ++i)
      if (params->hasParamChanged(i))
        board->setvar(kVars[i], static_cast<unsigned>(params->getParam(i, 1)));
  }
  // The bit rate is written only when it differs from the last one written. A request for 1500000
  // after 2000000 is written once; the next call finds both equal.
  if (s.requested_bit_rate != s.bit_rate) {
    s.bit_rate = s.requested_bit_rate.load();
    board->setvar("vcx_dwMpgEncBitRate", static_cast<unsigned>(s.bit_rate));
  }
  return 0;
}

}  // namespace

Mpeg1HandlerState* XilDeviceManagerComputeMpeg1tez::stateOf(XilDeviceIOtez* dev) {
  // The handler's record is looked up by the address of kStateKey, not by its value.
  return tezcc::board_state<Mpeg1HandlerState>(this, dev, &kStateKey);
}

// The board codes intra pictures of its own video standard only.
int checkAttributes(XilDeviceCompression* dc, Mpeg1HandlerState& s) {
  XilSystemState* state = nullptr;
  if (XilCis* cis = dc->getCis()) state = cis->getSystemState();
  void* v = nullptr;
  // The pattern arrives as an allocated string that must be freed on both ways out, after the
  // debug line has printed it. "iI" passes, "IBBP" fails at its B, and a null or empty pattern
  // passes.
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
    // The number sits in the pointer itself, so there is nothing to free. Zero passes as no
    // demand; otherwise only 8 is taken with `pal` set and only 12 without.
    intptr_t a = reinterpret_cast<intptr_t>(v);
    if (a != 0 && a != (s.pal ? 8 : 12)) {
      if (s.debug) printf("bad aspect ratio %d\n", static_cast<int>(a));
      tezcc::report(state, kAttributeRefused, __LINE__);
      return -1;
    }
  }
  if (has_attribute(dc, "COMPRESSOR_PICTURE_RATE", &v)) {
    intptr_t r = reinterpret_cast<intptr_t>(v);
    // Zero passes here too. With `pal` set only code 3 is taken, without it 4 or 5, so a request
    // for 3 is refused at the default settings.
    if (r != 0 && (s.pal ? r != 3 : (r != 4 && r != 5))) {
      if (s.debug) printf("Bad picture rate %d\n", static_cast<int>(r));
      tezcc::report(state, kAttributeRefused, __LINE__);
      return -1;
    }
  }
  // Only noted here; setup compares it with the last written rate and passes it to the board.
  if (has_attribute(dc, "COMPRESSOR_BITS_PER_SECOND", &v))
    s.requested_bit_rate = static_cast<int>(reinterpret_cast<intptr_t>(v));
  static const struct {
    const char* name;
    const char* message;
  } kTables[] = {{"COMPRESSOR_INTRA_QUANTIZATION_TABLE", "bad getIntraQTable\n"},
                 {"COMPRESSOR_NON_INTRA_QUANTIZATION_TABLE", "bad getNonIntraQTable\n"},
                 {"COMPRESSOR_TIME_CODE", "bad getCTimeCode\n"}};
  // Being set is enough for a refusal, whatever the contents, so the value is freed before it is
  // ever looked at.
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

// Writes all four settings whether or not they changed, unlike setup, which sends only
// differences. Without a state there is nothing to write, and the hook answers -1.
int BeforeMpeg1Jump(void* owner) {
  auto* state = static_cast<Mpeg1HandlerState*>(tezcc::hook_state(owner));
  if (!state) return -1;
  Mpeg1HandlerState& s = *state;
  TezDevice* d = tez_hook_owner(owner)->tez_device;
  d->setvar("vcx_dwMpgEncRateBuffer", static_cast<unsigned>(s.rate_control));
  d->setvar("vcx_dwMpgEncMaxQuant", static_cast<unsigned>(s.max_quant));
  d->setvar("vcx_dwMpgEncConstQuant", static_cast<unsigned>(s.fixed_quant));
  d->setvar("vcx_dwMpgEncBitRate", static_cast<unsigned>(s.requested_bit_rate));
  // Marks the rate as written, so that the comparison in setup does not send it again.
  s.bit_rate = s.requested_bit_rate.load();
  return 0;
}

void* parseBufMpeg1Thread(void* arg) {
  return tezcc::parse_pictures_sized<ParseContext>(arg, BufferFull, "parseBufMpeg1Thread");
}

// Takes the call apart, checks the size, sets the capture, brings the encoder up to date and then
// takes one queued unit. XIL_FAILURE leaves the picture to the library's own codec.
XilStatus XilDeviceManagerComputeMpeg1tez::CaptureScale8NearestCompress(XilOp* op,
                                                                        unsigned op_count,
                                                                        XilRoi*, XilBoxList*) {
  tezcc::CaptureCompressCall call;
  Mpeg1HandlerState* state = tezcc::encoder_call(this, op, op_count, tezcc::kEncoder, call);
  if (!state) {
    // The call came apart but named no board device object.
    if (call.dc && !call.dev) printf("fail 2\n");
    return XIL_FAILURE;
  }
  Mpeg1HandlerState& s = *state;
  // The size is checked before the capture or the encoder is touched, so 352 x 264 is refused
  // without loading the board's program.
  if (call.width != 352) {
    printf("fail 3\n");
    return XIL_FAILURE;
  }
  if (call.height != 240 && call.height != 288) {
    s.cif = 0;
    printf("fail 4\n");
    return XIL_FAILURE;
  }
  s.cif = 1;
  call.dev->updateCaptureParams(0, 0, call.width, call.height, 6, 4);
  // Runs for each picture, but restarts the encoder only when needs_full_setup asks for it;
  // otherwise it just sends changed settings.
  if (setup(s, call.dev, call.dc, static_cast<int>(call.width), static_cast<int>(call.height)) != 0)
    return XIL_FAILURE;
  // Counts image_skip + 1 intervals, as BufferFull does when it queues: 4 with the default skip of
  // 3.
  const int polls = tezcc::poll_budget(kTakePollsPerInterval, s.image_skip + 1);
  return tezcc::compress_queued_frame(call.dc, call.dev, kEncoder.frame_bytes, polls, s.debug, nullptr, 0,
                                      "vcx_dwMpgEncBitRate");
}

XilDeviceManagerCompute* XilDeviceManagerCompute::create(unsigned major, unsigned,
                                                         unsigned* hmajor, unsigned* hminor) {
  return tezcc::create_manager<XilDeviceManagerComputeMpeg1tez>(major, hmajor, hminor, nullptr, 0);
}
