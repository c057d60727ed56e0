// The older handler interface inside the library: loading its libraries,
// its device images, and the execution of chains through its operation
// tree. The engine and the application calls hand over to these where a
// chain or a device belongs to that interface.
#pragma once

#include <xil/older/XilOlder.h>

#include <string>
#include <vector>

#include "xil_internal.h"

namespace xil {

struct CisImpl;

namespace older {

// True when this process uses the older interface (XIL_HANDLER_INTERFACE
// "older", read once).
bool active();
// Directory of the older interface's libraries.
std::string libraryDirectory();

// Device images.
bool servesDevice(const char* name);
XilImage* createImage(XilSystemState* state, const char* name, void* args);
XilImage* createFromDevice(XilSystemState* state, const char* name, XilDevice* device);
// The device image `root` goes: its device object goes with its last image.
void releaseDevice(XilImage* root);

// Chains. chainIsOlder tells whether the pending chain under `top` (an
// operation writing an image or a sequence) belongs to the older interface:
// it captures from an older device, shows on one, or decompresses in a
// process of the older interface. Such chains join whatever their
// operations' parameters.
// With `through_untossed`, intermediates not yet tossed count as joined
// (a compression that a capture device begins, see Engine::compress).
bool chainIsOlder(XilOp* top, bool through_untossed = false);
// Carries out a chain (outermost first, taken from the engine).
void runChain(XilSystemState* state, std::vector<XilOp*>& chain);
// A lone capture into a device image of the older interface.
void capture(XilImage* image);
// A compression of a chain (compress operation first).
void compress(XilSystemState* state, std::vector<XilOp*>& chain);
// The same chain to the compression types' functions alone, over a capture
// of the older interface at its bottom; false when none did it.
bool compressOnDevice(XilSystemState* state, std::vector<XilOp*>& chain);

// Sequences: the compute libraries of the compressor
// ("xilcompute<compressor>*.so.1") are loaded and the sequence gets the older
// compression object of its compressor.
void loadComputeLibraries(const std::string& compressor);
void prepareSequence(CisImpl* cis);

// A system state closes: the types made while it was the first one go, with
// the device images of the older interface that it holds, before its
// objects do.
void stateClosing(XilSystemState* state);

// Functions registered on the path of `names` (outermost first), or none.
std::vector<XilOpTreeNode::Entry> functionsFor(const std::vector<std::string>& names);

}  // namespace older
}  // namespace xil
