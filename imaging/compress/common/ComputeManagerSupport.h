// What the compute managers of the board codec handlers share: how they
// register their capture-and-compress molecules, look up operation
// numbers, take a capture-and-compress call apart and are created by the
// library.
#pragma once

#include <xil/XilDeviceHandler.h>
#include <xil/XilGlobalState.h>

#include <initializer_list>
#include <new>

#include "CompressPipeline.h"

class XilDeviceCompression;
class XilImage;
class XilOp;

namespace tezcc {

// Registers one function for a chain of operations (outermost first).
void add_function(XilDeviceManager* m, std::initializer_list<const char*> ops,
                  XilComputeFunctionPtr f, const char* name);

// Registers f for compress_op on a capture, on a copied capture and on a
// nearest-neighbour scaled capture ("compress_Jpeg" and so on).
void add_capture_compress(XilDeviceManager* m, const char* compress_op, XilComputeFunctionPtr f);

// The library's number of an operation, or -1.
int op_number(const char* name);

// One capture-and-compress call taken apart: the sequence's compressor
// (already told it runs in a molecule), the scale factors (1 unless the
// chain scales) and the captured image, which may be null.
struct CaptureCompressCall {
  XilOp** ops = nullptr;
  XilDeviceCompression* dc = nullptr;
  float sx = 1.0f, sy = 1.0f;
  XilImage* capture = nullptr;
};
// False when the call has no operations or no compressor.
bool take_apart(XilOp* op, unsigned op_count, int scale_nearest_op, CaptureCompressCall& call);

// The library's entry point of a handler: a Manager for interface
// version 2 (which is also the version reported), null otherwise. When
// report_as is given, a failed allocation is reported under that name.
template <class Manager>
XilDeviceManagerCompute* create_manager(unsigned major, unsigned* hmajor, unsigned* hminor,
                                        const char* report_as, int line) {
  if (major != 2) return nullptr;
  XilDeviceManagerCompute* m = new (std::nothrow) Manager;
  if (!m) {
    if (report_as) report_global(kNoMemory, line, report_as);
    return nullptr;
  }
  if (hmajor) *hmajor = 2;
  if (hminor) *hminor = 2;
  return m;
}

}  // namespace tezcc
