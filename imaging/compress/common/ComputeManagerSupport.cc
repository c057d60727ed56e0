/*
 * Turns operation chains into registered compute functions, and later turns a call on such a chain
 * back into its compressor, scale factors, capture and board. Registration and dissection share
 * one layout: the compressor comes first, an optional copy or scale second, the capture last.
 * Encoder start-up is separate and runs in a fixed order, program first and stream second.
 */
#include "ComputeManagerSupport.h"

#include <xil/XilCis.h>
#include <xil/XilImage.h>
#include <xil/XilOp.h>

#include <string>

namespace tezcc {

void add_function(XilDeviceManager* m, std::initializer_list<const char*> ops,
                  XilComputeFunctionPtr f, const char* name) {
  XilFunctionInfo* info = XilFunctionInfo::create();
  if (!info) return;
  for (const char* o : ops) info->describeOp(2, 1, o);
  info->setFunction(f, name);
  m->addFunction(info);
  info->destroy();
}

void add_capture_compress(XilDeviceManager* m, const char* compress_op, XilComputeFunctionPtr f) {
  std::string c = compress_op;
  // The joined string is a temporary that lives until add_function returns, so the name pointer is
  // valid only during the call.
  add_function(m, {compress_op, "capture_KVRAtez"}, f, (c + "(capture_KVRAtez;8())").c_str());
  add_function(m, {compress_op, "copy;8", "capture_KVRAtez"}, f,
               (c + "(copy;8(capture_KVRAtez()))").c_str());
  add_function(m, {compress_op, "scale_nearest;8", "capture_KVRAtez"}, f,
               (c + "(scale_nearest;8(capture_KVRAtez()))").c_str());
}

int start_encoder(XilDeviceIOtez* dev, const EncoderSetup& e, void* state, int debug) {
  TezDevice* board = dev->tez_device;
  std::string note = std::string(e.name) + ": previous code loaded, resetting board\n";
  if (!load_program(board, dev->getSystemState(), e.stream.program, e.stream.ini, e.before_jump, nullptr, state,
                    debug ? note.c_str() : nullptr))
    return -1;
  // Reached only once the program load has succeeded, and before the stream starts.
  if (e.after_load) e.after_load(board, state);
  return start_encoder_stream(board->recv_stream(), dev->getSystemState(), dev->max_buffers, e.stream, e.thread,
                              state, 0, e.before_start);
}

int op_number(const char* name) {
  XilGlobalState* g = XilGlobalState::getXilGlobalState();
  return g ? g->lookupOpNumber(name) : -1;
}

bool take_apart(XilOp* op, unsigned op_count, int scale_nearest_op, CaptureCompressCall& call) {
  if (!op || op_count < 2) return false;
  call.ops = op->getOpList();
  XilCis* cis = op->getDstCis(1);
  call.dc = cis ? cis->getDeviceCompression() : nullptr;
  if (!call.dc) return false;
  // Stays set even when take_apart_board later refuses the call.
  call.dc->setInMolecule(1);
  call.sx = call.sy = 1.0f;
  // A copy chain also has three operations, so the count alone is not enough: with "copy;8" in the
  // middle the numbers differ and both factors stay 1.
  if (op_count == 3 && call.ops[1]->getOpNumber() == scale_nearest_op) {
    call.ops[1]->getParam(1, &call.sx);
    call.ops[1]->getParam(2, &call.sy);
  }
  call.capture = call.ops[op_count - 1]->getSrcImage(1);
  return true;
}

bool take_apart_board(XilOp* op, unsigned op_count, int scale_nearest_op, CaptureCompressCall& call,
                      int needs) {
  if (!take_apart(op, op_count, scale_nearest_op, call)) return false;
  XilDeviceIOtez* dev = call.capture ? dynamic_cast<XilDeviceIOtez*>(call.capture->getDeviceIO()) : nullptr;
  if (!dev || ((needs & kEncoder) && (!dev->tez_device || !dev->tez_device->recv_stream()))) return false;
  // Assigned only after the encoder check, so a missing board or stream also leaves call.dev null,
  // while a refused scale or missing input type leaves it set.
  call.dev = dev;
  if ((needs & kScaleChecked) && tez_scale_ok(call.capture, call.sx, call.sy) != XIL_SUCCESS) return false;
  XilImageFormat* type = call.dc->getInputType();
  if (!type) return false;
  call.width = type->getWidth();
  call.height = type->getHeight();
  return true;
}

}  // namespace tezcc
