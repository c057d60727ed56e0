/*
 * Carries a capture-and-compress call from the operation tree to the board and back into the
 * compressed sequence. Registration hangs a type's function on tree paths; when such a call
 * arrives, it is taken apart into compression, capture image, board device object and frame size.
 * A set-up then loads the board's program and starts the encode stream with its worker thread,
 * after which pictures queued on that stream are copied into the sequence's buffer. Settings and
 * thread arguments live in a record per board, which the caller passes in. Most steps answer 0 for
 * success and 2 for a refused call.
 */
#include "OlderCompute.h"

#include <dlfcn.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <xil/xil.h>

#include <cstring>

#include "CompressPipeline.h"
#include "TezReport.h"

XilDeviceComputeTypeTezCodec::XilDeviceComputeTypeTezCodec(const char* type_name, bool looks_up)
    : XilDeviceComputeType(type_name), looks_up_(looks_up) {
  initialize();
}

XilDeviceComputeTypeTezCodec::~XilDeviceComputeTypeTezCodec() {
  // The image is the one object created here, so it is the one destroyed; board_type and device
  // are borrowed pointers.
  if (device_image) xil_destroy(device_image);
  device_image = nullptr;
}

void XilDeviceComputeTypeTezCodec::initialize() {
  board_type = nullptr;
  device = nullptr;
  device_image = nullptr;
  // Runs after the members are cleared because the lookup fills them in. Its result is dropped: a
  // failure here is reported, and a later call tries again.
  getXilDeviceInputOutputTez();
}

XilDeviceInputOutputTez* XilDeviceComputeTypeTezCodec::getXilDeviceInputOutputTez(XilCis* cis) {
  if (!looks_up_) return nullptr;
  const char* file = getDeviceTypeName();
  // Kept after the first success; a failed lookup leaves it null, so the next call asks the
  // library again.
  if (!board_type) {
    board_type = dynamic_cast<XilDeviceInputOutputTypeTez*>(xil_global_state->getDeviceInputOutputType("KVRAtez"));
    if (!board_type) {
      tez_older_report(nullptr, tezcc::kNoMemory, __LINE__, file);
      tez_older_report(nullptr, tezolder::kNoBoardType, __LINE__, file);
      return nullptr;
    }
  }
  XilDeviceInputOutputTez* io = board_type->findIOForCis(cis);
  if (!io) io = board_type->getFirstIO();
  if (!io) {
    XilSystemState* state = xil_global_state->getFirstSystemState();
    // Creating an image on the device brings a device object into being, which is then read back
    // from the image. The image is held in the member so that the destructor can release it.
    device_image = state ? state->createImage("KVRAtez", nullptr) : nullptr;
    io = device_image ? dynamic_cast<XilDeviceInputOutputTez*>(device_image->getDeviceInputOutput()) : nullptr;
    if (!io) {
      tez_older_report(nullptr, tezcc::kNoMemory, __LINE__, file);
      tez_older_report(nullptr, tezolder::kNoDeviceObject, __LINE__, file);
      return nullptr;
    }
  }
  device = io;
  return io;
}

int tez_older_register(XilDeviceComputeType* type, const TezOlderPath* paths, int count) {
  XilOpTreeNode* base = xil_global_state->getOpTreeBase();
  for (int i = 0; i < count; ++i) {
    XilOpTreeNode* node = base;
    // A path shorter than four names ends at its first null; initialising the array with fewer
    // names leaves the rest null.
    for (const char* op : paths[i].ops) {
      if (!op) break;
      node = node ? node->branch(op) : nullptr;
    }
    // One failed path undoes the whole registration, since removal goes by type and not by path.
    // Paths already added in this loop go too.
    if (!node || node->addFunction(type, paths[i].function) == 2) {
      base->removeFunctions(type);
      base->removeFunctions(type);
      return 2;
    }
  }
  return 0;
}

int tez_older_register_capture_compress(XilDeviceComputeType* type, const char* compress_op,
                                        XilOpTreeFunction function) {
  const TezOlderPath paths[] = {{{compress_op, "scale8nearest", "capture_KVRAtez"}, function},
                                {{compress_op, "capture_KVRAtez"}, function}};
  return tez_older_register(type, paths, 2);
}

void tez_older_preload(const char* codec) {
  // The expanded path is owned here and must be freed on the way out, whether or not the library
  // was readable.
  char* path = XilUseEnv("$XILHOME/lib/xilQDLTmavu.so.1");
  if (!path) return;
  if (access(path, R_OK) == 0) {
    xil_global_state->getDeviceComputeType("dvkQDLTmavu");
    std::string name = std::string("dvkcompute") + codec + "_QDLTmavu";
    xil_global_state->getDeviceComputeType(name.c_str());
    dlopen(path, RTLD_LAZY | RTLD_GLOBAL);  // kept for the process's life
  }
  free(path);
}

bool tez_older_take_apart(XilOp* op, int count, const char* file, TezOlderCall* call) {
  if (!op) return false;
  XilCis* cis = op->getDstCis();
  call->dc = cis ? cis->getDeviceCompression() : nullptr;
  if (!call->dc) return false;
  call->dc->setInMolecule(1);
  XilOp* cur = op;
  auto step = [&]() { return tez_step_down(cur, count, file); };
  // Three operations mean compress, scale, capture, so one extra step down passes the scale; with
  // two, the single step below already reaches the capture.
  if (count == 3) {
    if (!step()) return false;
    // The scale factors are read and not used: the capture runs at the
    // size of the sequence.
    (void)cur->getFloatParam(1);
    (void)cur->getFloatParam(2);
  }
  if (!step()) return false;
  call->capture = cur->getSrc1();
  call->io = call->capture ? dynamic_cast<XilDeviceInputOutputTez*>(call->capture->getDeviceInputOutput()) : nullptr;
  if (!call->io) return false;
  XilImageType* type = call->dc->getInputType();
  if (!type) return false;
  call->width = type->getWidth();
  call->height = type->getHeight();
  unsigned x = 0, y = 0, band = 0;
  call->capture->getChildOffsets(&x, &y, &band);  // read and not used
  return true;
}

bool tez_older_load(tezolder::TezDevice* board, XilSystemState* state, const char* program, const char* ini,
                    int (*before_jump)(void*), int (*video_output)(void*), void* hook_state,
                    const char* no_handle_id, const char* file) {
  return tezcc::load_program(board, state, program, ini, before_jump, video_output, hook_state, nullptr, file,
                             no_handle_id, tez_older_report);
}

int tez_older_queued_frame(XilDeviceCompression* dc, XilDeviceInputOutputTez* io, int polls, int debug,
                           const unsigned char* fallback, size_t fallback_length, bool* timed_out,
                           const char* probe) {
  // Space is claimed before a picture is taken off the stream, so a sequence without room fails
  // the call while the picture stays queued.
  XilCisBufferManager* bm = dc->getCisBufferManager();
  Xil_unsigned8* space = bm ? bm->nextBufferSpace() : nullptr;
  if (!space) return 2;
  int length = tezcc::take_frame_stamped(io->tez_device->recv_stream(), nullptr, space, bm->spaceSize(), polls, debug);
  // Set before the probe, so the caller learns of the timeout even when the call then fails with
  // 2.
  if (timed_out) *timed_out = length < 0;
  if (length < 0 && probe && !tezcc::board_answers(io->tez_device, probe)) {
    if (debug > 1) printf("compress: the board does not answer\n");
    return 2;
  }
  if (length < 0) {
    if (fallback_length) memcpy(space, fallback, fallback_length);
    length = static_cast<int>(fallback_length);
    if (debug > 1) printf("compress: timed_out\n");
  }
  bm->doneBufferSpace(length, 0);
  return 0;
}

int tez_older_frame_rate(XilDeviceInputOutputTez* io) {
  // Integer division rounds down: with image_skip 3, 30 becomes 30 / 4 = 7 and 25 becomes 6.
  int rate = io->video_format == 1 ? 25 : 30;
  return io->image_skip != 0 ? rate / (io->image_skip + 1) : rate;
}

int tez_older_start_encoder(TezOlderDeviceState& s, XilDeviceInputOutputTez* io, const TezOlderEncoderSetup& e,
                            bool fits, bool size_change, int debug) {
  tezolder::TezDevice* board = io->tez_device;
  XilSystemState* state = io->getSystemState();
  if (!fits) {
    tez_older_report(state, tezcc::kSizeNotTheBoards, __LINE__);
    return 2;
  }
  // A size change goes past this refusal, so the same program is loaded again for the new size.
  if (board->code_loaded(e.stream.program) && !size_change) {
    if (debug > 0) printf("(device=%lx)\n", reinterpret_cast<unsigned long>(io));
    tez_older_report(state, tezolder::kAlreadyLoaded, __LINE__);
    return 2;
  }
  if (!tez_older_load(board, state, e.stream.program, e.stream.ini, e.before_jump, nullptr, &s)) return 2;
  if (e.after_load) e.after_load(board, &s);
  // The thread is handed a pointer into the record, not a copy, so the record must outlive the
  // thread and its thread_arg must be filled in beforehand.
  if (tezcc::start_encoder_stream(board->recv_stream(), state, io->buffers, e.stream, e.thread, &s.thread_arg, 0,
                                  e.before_start) != 0)
    return 2;
  if (debug > 0) printf("%s done \n", e.name);
  return 0;
}

int tez_older_changed(XilVersionNumber* seen, XilDeviceInputOutputTez* io) {
  // A change is reported once per `seen`: the new version is stored at once, so the caller must
  // act on the 1 it gets. Users that need to notice the same change independently keep separate
  // version fields.
  XilVersionNumber v = io->getVersion();
  if (v == *seen) return 0;
  *seen = v;
  return 1;
}

void tez_older_report(XilSystemState* state, int category, const char* id, int line, const char* file,
                      int primary) {
  tez_notify(state, category, id, primary, file, line);
}

int tez_older_debug(const char* name, int current) {
  const char* e = getenv(name);
  // A variable that is set but holds no number gives 0, not `current`, because atoi answers 0 for
  // such text.
  return e ? atoi(e) : current;
}

int wait_for_frame() {
  // With no descriptors to watch, poll just waits out its timeout, though a signal can end it
  // sooner. The constant result lets the call stand inside a loop condition.
  poll(nullptr, 0, 10);
  return 1;
}

bool tez_older_free_node(TezStream* st) {
  st->lockQueueB();
  // The answer is a snapshot: once the lock is released another thread may take or return a node,
  // so a true result reserves nothing.
  bool any = st->freeF.head != nullptr;
  st->releaseQueueB();
  return any;
}
