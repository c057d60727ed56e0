// Test double of the earlier video board's handler of the older interface:
// the device type "dvkQDLTmavu", which records every device request and
// answers with one marker device object, and its compute type. Nothing of a
// real handler is in here.
#include "earlier_board.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

// Guards the request count, last path, compute counts and g_device. It is not recursive, so code
// holding it must not call the dvk_test functions or delete a MarkerDevice, since both lock it
// again.
std::mutex g_mutex;
int g_requests = 0;
std::string g_last_path;
std::map<std::string, int> g_compute;

class MarkerDevice : public XilDeviceInputOutput {
 public:
  explicit MarkerDevice(XilImage* image) {
    imageType = image->getSystemState()->createXilImageFormat(64, 48, 3, XIL_BYTE);
  }
  ~MarkerDevice() override;
  int capture(XilImage*) override { return XIL_SUCCESS; }
};

MarkerDevice* g_device = nullptr;

// Clearing g_device makes the next request build a new marker instead of returning a deleted one.
MarkerDevice::~MarkerDevice() {
  if (imageType) imageType->destroy();
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_device == this) g_device = nullptr;
}

class EarlierBoardType : public XilDeviceInputOutputType {
 public:
  EarlierBoardType() : XilDeviceInputOutputType("dvkQDLTmavu") {}
  XilDeviceInputOutput* createDeviceInputOutput(XilImage* image, void* args) override {
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_requests;
    const char* a = static_cast<const char*>(args);
    // The argument may be a path or an attribute list, so only a "/dev" prefix counts as a path:
    // "/dev/x" is kept, while a list or null leaves "".
    g_last_path = a && strncmp(a, "/dev", 4) == 0 ? a : "";
    // Only the first image shapes the marker; later requests share that object until it is
    // deleted.
    if (!g_device) g_device = new MarkerDevice(image);
    return g_device;
  }
};

class EarlierComputeType : public XilDeviceComputeType {
 public:
  EarlierComputeType() : XilDeviceComputeType("dvkQDLTmavu") {}
};

}  // namespace

extern "C" {

int dvk_test_device_requests(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_requests;
}

const char* dvk_test_last_path(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // The pointer stays valid only until the next device request or reset changes the string.
  return g_last_path.c_str();
}

XilDeviceInputOutput* dvk_test_device(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_device;
}

int dvk_test_compute_types(const char* name) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Using find keeps a query from adding an entry; a null name counts as "".
  auto it = g_compute.find(name ? name : "");
  return it == g_compute.end() ? 0 : it->second;
}

void dvk_test_note_compute_type(const char* name) {
  std::lock_guard<std::mutex> lock(g_mutex);
  ++g_compute[name ? name : ""];
}

// The marker device survives a reset, so later requests still return the same object.
void dvk_test_reset(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_requests = 0;
  g_last_path.clear();
  g_compute.clear();
}

XilDeviceInputOutputType* XilCreateInputOutputType() { return new EarlierBoardType; }

XilDeviceComputeType* XilCreateComputeType() {
  dvk_test_note_compute_type("dvkQDLTmavu");
  return new EarlierComputeType;
}

}  // extern "C"
