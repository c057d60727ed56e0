// The entry points of the older interface's device library: the device type
// with the board's standard lookups and the hand-on of the earlier board's
// devices, the compute type with its operation trees, and the loading of
// the device's pipeline library.
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <string>

#include "TezReport.h"
#include "XilDeviceInputOutputTez.h"
#include "devnode.h"

namespace {

const char kTypeFile[] = "XilDeviceInputOutputTypeTez";

// The match is on the text of the prefix, so "/dev/tez0" and "/dev/tez12" pass while a relative
// link target such as "tez0" does not.
bool is_tez_target(const char* path) { return strncmp(path, "/dev/tez", 8) == 0; }

}  // namespace

// ------------------------------------------------------------- palette

void tez_palette_rgb(int e, unsigned char bgr[3]) {
  // Entry e shows lattice code n; codes 1..10 and 245..254 are not used.
  unsigned n = e == 0 ? 0u : e == 235 ? 255u : static_cast<unsigned>(e + 10);
  // The bits of n are dealt out to the colours in turn: green takes bits 6, 3, 0, red takes 7, 4,
  // 1, and blue has only 5 and 2. Three bits in steps of 35 reach 245, two bits in steps of 75
  // reach 225. Entry 90 gives n = 100, bits 6, 5 and 2 set, hence blue 225, green 140, red 0.
  auto bit = [n](int k) { return (n >> k) & 1u; };
  bgr[0] = static_cast<unsigned char>(75 * (2 * bit(5) + bit(2)));
  bgr[1] = static_cast<unsigned char>(35 * (4 * bit(6) + 2 * bit(3) + bit(0)));
  bgr[2] = static_cast<unsigned char>(35 * (4 * bit(7) + 2 * bit(4) + bit(1)));
}

// --------------------------------------------------------- device type

XilDeviceInputOutputTypeTez::XilDeviceInputOutputTypeTez() : XilDeviceInputOutputType(nullptr) {
  // Each early return leaves standard_lookups_ready at 0, the one sign of failure that
  // XilCreateInputOutputType looks at.
  XilSystemState* state = xil_global_state->getFirstSystemState();
  if (!state) return;
  const int multipliers[3] = {1, 8, 32};
  const unsigned dimensions[3] = {8, 4, 4};
  // With 8, 4 and 4 levels and offset 10, the cube's indices run from 10 to 10 + 7*1 + 3*8 + 3*32
  // = 137.
  auto* cube = new (std::nothrow) XilLookupColorcube(state, XIL_BYTE, XIL_BYTE, 3, 10, multipliers, dimensions);
  unsigned char palette[236 * 3];
  for (int e = 0; e < 236; ++e) tez_palette_rgb(e, palette + 3 * e);
  auto* lookup = cube ? new (std::nothrow) XilLookup(state, XIL_BYTE, XIL_BYTE, 3, 236, 10, palette) : nullptr;
  if (!cube || !lookup) {
    // The lookup is null whenever this branch is taken, so the cube is all there can be to free.
    delete cube;
    return;
  }
  // No member keeps this lookup; the destructor finds it again by this name, so the two strings
  // must stay the same.
  lookup->setName("tez_yuv_to_rgb");
  cube->setName("tez_colorcube");
  standard_cube = cube;
  // Keeping the version lets isTezColorcube accept the standard cube without comparing its shape.
  cube->getVersion(&recognised_cube_version);
  standard_lookups_ready = 1;
}

// Also runs for a type whose constructor gave up early; standard_cube is then still null and
// deleting it does nothing.
XilDeviceInputOutputTypeTez::~XilDeviceInputOutputTypeTez() {
  delete standard_cube;
  standard_cube = nullptr;
  if (XilSystemState* state = xil_global_state->getFirstSystemState())
    delete state->getObjectByName("tez_yuv_to_rgb", XIL_LOOKUP);
}

int XilDeviceInputOutputTypeTez::isTezColorcube(XilLookup* lookup) {
  if (!lookup) return 0;
  XilVersionNumber v;
  lookup->getVersion(&v);
  // The fast path: one remembered version, either the standard cube's or that of the last cube
  // found equal to it.
  if (v == recognised_cube_version) return 1;
  if (!standard_cube || !lookup->isColorcube() || !standard_cube->isColorcube()) return 0;
  // The casts rely on the isColorcube tests just above. Equality here means three output bands and
  // the same offset, multipliers and dimensions; the table's contents are not compared.
  auto* a = static_cast<XilLookupColorcube*>(lookup);
  auto* b = static_cast<XilLookupColorcube*>(standard_cube);
  if (a->getOutputNBands() != 3 || a->getOffset() != b->getOffset()) return 0;
  for (int i = 0; i < 3; ++i)
    if (a->getMultipliers()[i] != b->getMultipliers()[i] || a->getDimensions()[i] != b->getDimensions()[i])
      return 0;
  // Only one version is remembered, so this displaces the former one. A cube pushed out that way
  // is still recognised, but through the full comparison on its next call.
  recognised_cube_version = v;
  return 1;
}

XilDeviceInputOutput* XilDeviceInputOutputTypeTez::createDeviceInputOutput(XilImage* image, void* args) {
  if (xil_global_state->findDeviceInputOutputType("QDLTmavu") == this) {
    // Installed under the earlier board's name: a device that leads to a
    // tez board is served here, any other goes to the earlier board's
    // handler.
    const char* path = tez_device_path_of(args, "/dev/mavu0");
    // Room for 100 characters and the terminating NUL that tez_read_link adds.
    char target[101];
    // A path that cannot be read as a link, or has an empty target, gives no device here: without
    // a target there is no telling which handler the board belongs to.
    if (tez_read_link(path, target, sizeof target) <= 0) return nullptr;
    if (!is_tez_target(target)) {
      XilDeviceInputOutputType* earlier = xil_global_state->getDeviceInputOutputType("dvkQDLTmavu");
      xil_global_state->getDeviceComputeType("dvkQDLTmavu");
      return earlier ? earlier->createDeviceInputOutput(image, args) : nullptr;
    }
    xil_global_state->getDeviceInputOutputType("KVRAtez");
  }
  // One device object per board: another request for the same board gets
  // it again, another board gets one of its own.
  if (XilDeviceInputOutputTez* same = findIO(tez_board_path_of(args).c_str())) return same;
  XilSystemState* state = image ? image->getSystemState() : nullptr;
  auto* io = new (std::nothrow) XilDeviceInputOutputTez(image, args, this);
  if (!io) {
    tez_notify(state, 1, "di-1", 1, kTypeFile, __LINE__);
    return nullptr;
  }
  // A constructor cannot return an error, so a missing imageType is taken as the sign that the
  // set-up failed.
  if (!io->imageType) {
    tez_notify(state, 0, "di-188", 0, kTypeFile, __LINE__);
    delete io;
    return nullptr;
  }
  // Added only after the check above, so the searches never return a half-built object. Appending
  // keeps the oldest live board at the front, where getFirstIO takes it.
  ios.push_back(io);
  return io;
}

XilDeviceInputOutputTez* XilDeviceInputOutputTypeTez::findIO(const char* path) {
  for (XilDeviceInputOutputTez* io : ios)
    if (io->device_path && path && strcmp(io->device_path, path) == 0) return io;
  return nullptr;
}

// A null cis must match nothing: a board that is decoding no cis holds a null decompress_cis and
// would otherwise be returned.
XilDeviceInputOutputTez* XilDeviceInputOutputTypeTez::findIOForCis(XilCis* cis) {
  for (XilDeviceInputOutputTez* io : ios)
    if (cis && io->decompress_cis == cis) return io;
  return nullptr;
}

// Drops the pointer without deleting the object and keeps the others in order. A pointer that was
// never listed, as after a failed creation, changes nothing.
void XilDeviceInputOutputTypeTez::deleteIO(XilDeviceInputOutputTez* io) {
  ios.erase(std::remove(ios.begin(), ios.end(), io), ios.end());
}

// -------------------------------------------------------- compute type

const TezOpTree tez_op_trees[] = {
    {{"scale8nearest", "capture_KVRAtez"}, &XilDeviceComputeTypeTez::CaptureScale8Nearest},
    {{"colorconvert", "scale8nearest", "capture_KVRAtez"}, &XilDeviceComputeTypeTez::CaptureScaleColorConvert},
    {{"colorconvert", "capture_KVRAtez"}, &XilDeviceComputeTypeTez::CaptureScaleColorConvert},
    {{"ordereddither8_8", "capture_KVRAtez"}, &XilDeviceComputeTypeTez::CaptureDither8},
    {{"ordereddither8_8", "rescale8", "capture_KVRAtez"}, &XilDeviceComputeTypeTez::CaptureDither8},
    {{"ordereddither8_8", "scale8nearest", "capture_KVRAtez"}, &XilDeviceComputeTypeTez::CaptureDither8},
    {{"ordereddither8_8", "scale8nearest", "rescale8", "capture_KVRAtez"}, &XilDeviceComputeTypeTez::CaptureDither8},
    {{"ordereddither8_8", "rescale8", "scale8nearest", "capture_KVRAtez"}, &XilDeviceComputeTypeTez::CaptureDither8},
    {{"addconst8", "scale8nearest", "capture_KVRAtez"}, &XilDeviceComputeTypeTez::CaptureThreshold},
    {{"addconst8", "addconst8", "scale8nearest", "capture_KVRAtez"}, &XilDeviceComputeTypeTez::CaptureThreshold},
    {{"addconst8", "addconst8", "addconst8", "scale8nearest", "capture_KVRAtez"},
     &XilDeviceComputeTypeTez::CaptureThreshold},
    {{"threshold8", "scale8nearest", "capture_KVRAtez"}, &XilDeviceComputeTypeTez::CaptureThreshold},
    {{"threshold8", "threshold8", "scale8nearest", "capture_KVRAtez"}, &XilDeviceComputeTypeTez::CaptureThreshold},
    {{"addconst8", "threshold8", "scale8nearest", "capture_KVRAtez"}, &XilDeviceComputeTypeTez::CaptureThreshold},
    {{"addconst8", "threshold8", "threshold8", "scale8nearest", "capture_KVRAtez"},
     &XilDeviceComputeTypeTez::CaptureThreshold},
    {{"addconst8", "capture_KVRAtez"}, &XilDeviceComputeTypeTez::CaptureThreshold},
    {{"addconst8", "addconst8", "capture_KVRAtez"}, &XilDeviceComputeTypeTez::CaptureThreshold},
    {{"addconst8", "addconst8", "addconst8", "capture_KVRAtez"}, &XilDeviceComputeTypeTez::CaptureThreshold},
    {{"threshold8", "capture_KVRAtez"}, &XilDeviceComputeTypeTez::CaptureThreshold},
    {{"threshold8", "threshold8", "capture_KVRAtez"}, &XilDeviceComputeTypeTez::CaptureThreshold},
    {{"addconst8", "threshold8", "capture_KVRAtez"}, &XilDeviceComputeTypeTez::CaptureThreshold},
    {{"addconst8", "threshold8", "threshold8", "capture_KVRAtez"}, &XilDeviceComputeTypeTez::CaptureThreshold},
};
const int tez_op_tree_count = static_cast<int>(sizeof tez_op_trees / sizeof tez_op_trees[0]);

XilDeviceComputeTypeTez::XilDeviceComputeTypeTez() : XilDeviceComputeType("XilDeviceComputeTez") {}
XilDeviceComputeTypeTez::~XilDeviceComputeTypeTez() = default;

int XilDeviceComputeTypeTez::describeMembers() {
  XilOpTreeNode* base = xil_global_state->getOpTreeBase();
  bool failed = false;
  for (int i = 0; i < tez_op_tree_count && !failed; ++i) {
    XilOpTreeNode* node = base;
    // Names are followed from the last operation down to the capture. The longest chains have five
    // names in six slots, so a null ends each row; a chain that filled all six would end with the
    // array.
    for (const char* op : tez_op_trees[i].ops) {
      if (!op) break;
      // Once a branch fails, node stays null through the remaining names, and the test after the
      // loop catches it.
      node = node ? node->branch(op) : nullptr;
    }
    if (!node || node->addFunction(this, static_cast<XilOpTreeFunction>(tez_op_trees[i].function)) != 0) {
      // Takes off the functions of the earlier rows too, so a failure does not leave part of the
      // table registered.
      base->removeFunctions(this);
      failed = true;
    }
  }
  if (!failed) return 0;
  base->removeFunctions(this);
  return 2;
}

// ------------------------------------------------------------- entries

extern "C" XilDeviceInputOutputType* XilCreateInputOutputType() {
  auto* type = new (std::nothrow) XilDeviceInputOutputTypeTez;
  // A type without its standard lookups is not handed out; the caller sees the same null as when
  // memory runs out.
  if (type && !type->standard_lookups_ready) {
    delete type;
    return nullptr;
  }
  return type;
}

extern "C" XilDeviceComputeType* XilCreateComputeType() {
  auto* type = new (std::nothrow) XilDeviceComputeTypeTez;
  if (!type) {
    tez_notify(nullptr, 1, "di-1", 1, "XilDeviceComputeTypeTez", __LINE__);
    return nullptr;
  }
  type->describeMembers();
  return type;
}

// -------------------------------------------------------------- helpers

int findAttribute(const char* name, XilKeyValuePairs** pairs, int count) {
  if (!name || !pairs) return -1;
  // Searching from the end lets a later pair override an earlier one: with the key at 0 and 2, the
  // result is 2. Empty slots and pairs without a key are skipped.
  for (int i = count - 1; i >= 0; --i)
    if (pairs[i] && pairs[i]->key && strcmp(pairs[i]->key, name) == 0) return i;
  return -1;
}

const char* tez_device_path_of(void* args, const char* fallback) {
  if (!args) return fallback;
  const char* text = static_cast<const char*>(args);
  // args carries no type mark, so its first bytes decide: "/dev" means a string, anything else is
  // read as a XilKeyValueList. A path that starts differently must therefore not be passed as a
  // bare string.
  if (strncmp(text, "/dev", 4) == 0) return text;
  auto* list = static_cast<XilKeyValueList*>(args);
  int i = findAttribute("DEVICE_NAME", list->pairs, list->count);
  if (i < 0 || !list->pairs[i]->value) return fallback;
  return static_cast<const char*>(list->pairs[i]->value);
}

int tez_read_link(const char* path, char* target, int size) {
  if (!path || !target || size < 2) return -1;
  ssize_t n = -1;
  if (strncmp(path, "/dev/", 5) == 0) {
    // The device nodes of this machine's boards live in the device
    // directory; links beside them stand for links in /dev.
    std::string local = std::string(dn_devdir()) + "/" + (path + 5);
    // readlink writes no NUL, so one byte is held back for it; a target longer than size - 1 is
    // cut to fit.
    n = readlink(local.c_str(), target, static_cast<size_t>(size - 1));
    // Only a missing entry leads on to the path itself. An entry that exists but is no link fails
    // with EINVAL and ends the search here.
    if (n < 0 && errno != ENOENT) return -1;
  }
  if (n < 0) n = readlink(path, target, static_cast<size_t>(size - 1));
  if (n < 0) return -1;
  target[n] = '\0';
  return static_cast<int>(n);
}

std::string tez_link_suffix() {
  const char* debug = getenv("XIL_DEBUG");
  const char* link = debug ? strstr(debug, "link") : nullptr;
  if (!link) return "";
  // At most two characters, never past the end of the value.
  return std::string(link + 4, strnlen(link + 4, 2));
}

void* TezdlopenPipelineLibrary(const char* name, int earlierBoard) {
  // The loader's error text that tez_print_dlerror shows is this call's
  // own: an earlier failed open elsewhere in the process must not show as
  // the reason this library is missing.
  dlerror();
  const std::string suffix = tez_link_suffix();
  const std::string dir = std::string("$XILHOME/lib/pipelines/") + (earlierBoard ? "xildvk" : "xil") + name;
  // Each path is a string of this call (no buffer shared between calls).
  char* path = XilUseEnv((dir + suffix + ".so.1").c_str());
  if (!path) return nullptr;
  // A readable library with the suffix settles the matter even if dlopen fails: the plain one is
  // not tried, and the loader's error text stays that of the library asked for.
  if (access(path, R_OK) == 0) {
    void* handle = dlopen(path, RTLD_LAZY);
    free(path);
    return handle;
  }
  free(path);
  path = XilUseEnv((dir + ".so.1").c_str());
  if (!path) return nullptr;
  // When neither file is readable dlopen is not called, so dlerror has nothing to report and
  // tez_print_dlerror prints its short form.
  void* handle = access(path, R_OK) == 0 ? dlopen(path, RTLD_LAZY) : nullptr;
  free(path);
  return handle;
}

void tez_print_dlerror(const char* name) {
  const std::string suffix = tez_link_suffix();
  // dlerror clears the text as it returns it, so it is called once and the result kept for both
  // the test and the message.
  const char* err = dlerror();
  char message[512];
  if (err)
    snprintf(message, sizeof message, "Error opening %s%s.so.1:  %s", name, suffix.c_str(), err);
  else
    snprintf(message, sizeof message, "Error opening %s%s.so.1", name, suffix.c_str());
  tez_notify(nullptr, 5, message, 1, "TezdlopenPipelineLibrary", __LINE__);
}

int tez_board_port(int port) {
  // S-video (0) becomes board input 1 and composite 1 becomes input 0, while 2 stays 2. A value
  // out of range falls back to input 0, the same as composite 1.
  static const int kBoardPort[3] = {1, 0, 2};
  return port >= 0 && port <= 2 ? kBoardPort[port] : 0;
}
