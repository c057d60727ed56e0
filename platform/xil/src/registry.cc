// Function registry, device managers, the device-object base and the loading
// of handler plug-ins.
#include "xil_internal.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#ifndef XIL_DEFAULT_HANDLER_DIR
// Defining the macro at build time overrides this path; XILHOME overrides both at run time.
#define XIL_DEFAULT_HANDLER_DIR "/usr/lib/xil/handlers"
#endif

// ---- XilFunctionInfo ----------------------------------------------------------

XilFunctionInfo* XilFunctionInfo::create() { return new XilFunctionInfo; }
// Only for objects made by create(), and the pointer is dead afterwards. Destroying the
// description after addFunction is fine, because the manager stores a copy.
void XilFunctionInfo::destroy() { delete this; }

// Calls add up, so one function can stand for several operations. At least one is needed before
// addFunction accepts the description.
XilStatus XilFunctionInfo::describeOp(int direction, int branch, const char* op_name) {
  if (!op_name) return XIL_FAILURE;
  ops_.push_back({direction, branch, op_name});
  return XIL_SUCCESS;
}

// A later call to either overload replaces the kind and the name, so the last one decides.
// has_name_ keeps a null name distinct from an empty one, as both leave name_ empty.
XilStatus XilFunctionInfo::setFunction(XilIOFunctionPtr function, const char* name) {
  if (!function) return XIL_FAILURE;
  kind_ = FunctionKind::io;
  io_function_ = function;
  has_name_ = name != nullptr;
  name_ = name ? name : "";
  return XIL_SUCCESS;
}

XilStatus XilFunctionInfo::setFunction(XilComputeFunctionPtr function, const char* name) {
  if (!function) return XIL_FAILURE;
  kind_ = FunctionKind::compute;
  compute_function_ = function;
  has_name_ = name != nullptr;
  name_ = name ? name : "";
  return XIL_SUCCESS;
}

// ---- Managers -------------------------------------------------------------------

XilDeviceManager::XilDeviceManager() = default;
XilDeviceManager::~XilDeviceManager() = default;

// Refuses a description that lacks an operation or a function. What is accepted is copied, so
// later changes to info do not reach the manager.
XilStatus XilDeviceManager::addFunction(XilFunctionInfo* info) {
  if (!info || info->ops().empty() || info->kind() == XilFunctionInfo::FunctionKind::none)
    return XIL_FAILURE;
  functions_.push_back(*info);
  return XIL_SUCCESS;
}

// ---- XilDeviceIO base -------------------------------------------------------------

XilDeviceIO::XilDeviceIO(XilDeviceManagerIO* manager) : manager_(manager) {}
XilDeviceIO::~XilDeviceIO() = default;
int XilDeviceIO::getType() { return XIL_DEVICE; }
XilImage* XilDeviceIO::constructControllingImage() { return controlling_image_; }
int XilDeviceIO::isReadable() { return 0; }
int XilDeviceIO::isWritable() { return 0; }
// The base versions refuse, so a caller sees a failure for what a device does not implement
// instead of a silent success.
XilStatus XilDeviceIO::setAttribute(const char*, void*) { return XIL_FAILURE; }
XilStatus XilDeviceIO::getAttribute(const char*, void**) { return XIL_FAILURE; }
XilStatus XilDeviceIO::capture(XilOp*, unsigned, XilRoi*, XilBoxList*) { return XIL_FAILURE; }
void XilDeviceIO::startCapture(XilBox*) {}
void XilDeviceIO::stopCapture() {}
XilStatus XilDeviceIO::display(XilOp*, unsigned, XilRoi*, XilBoxList*) { return XIL_FAILURE; }
XilStatus XilDeviceIO::getPixel(unsigned, unsigned, float*, unsigned, unsigned) { return XIL_FAILURE; }
XilStatus XilDeviceIO::setPixel(unsigned, unsigned, float*, unsigned, unsigned) { return XIL_FAILURE; }
// Only remembers the id for getActiveBuffer; the base class has no buffers of its own to switch.
void XilDeviceIO::setActiveBuffer(XilBufferId id) { active_buffer_ = id; }
XilBufferId XilDeviceIO::getActiveBuffer() { return active_buffer_; }
void XilDeviceIO::swapBuffers() {}
Xil_boolean XilDeviceIO::hasSubPixelCapture() { return 0; }
Xil_boolean XilDeviceIO::hasSubPixelDisplay() { return 0; }

XilStatus XilDeviceIO::reinitControllingImage(XilImageFormat* format) {
  XilImage* image = controlling_image_;
  if (!image || !format) return XIL_FAILURE;
  xil::EngineLock lock(image);
  xil::ImageImpl* im = image->impl();
  // Only an image that is its own root can be given new memory here; a child image is refused.
  if (im->root != image) return XIL_FAILURE;
  // Children keep their place in the new memory when they still fit.
  for (XilImage* c : im->children) {
    // A child at off_x 100 with width 50 needs a new width of at least 150. With any child present
    // the data type must also stay the same. All children are checked before anything changes, so
    // this refusal leaves the image as it was.
    const xil::ImageImpl* ci = c->impl();
    if (ci->off_x + ci->width > format->getWidth() ||
        ci->off_y + ci->height > format->getHeight() ||
        ci->off_band + ci->nbands > format->getNumBands() ||
        format->getDataType() != im->type)
      return XIL_FAILURE;
  }
  // Must come before allocate, while the image still has its old memory.
  xil::Engine::runConsumers(image);
  if (!im->allocate(format->getWidth(), format->getHeight(),
                    format->getNumBands(), format->getDataType()))
    return XIL_FAILURE;
  image->newVersion();
  return XIL_SUCCESS;
}

// XilOp::getSrcImage recognises capture operations by this prefix, so the two must change
// together. Without a device, manager or name the result is just the prefix.
std::string xil::captureOpName(XilDeviceIO* device) {
  const char* name = device && device->getManager() ? device->getManager()->getDeviceName() : nullptr;
  return std::string("capture_") + (name ? name : "");
}

// ---- XilGlobalState -----------------------------------------------------------------

namespace {

// Mangled name of XilDeviceManagerIO::create(unsigned, unsigned, unsigned*, unsigned*).
constexpr const char* kIOFactorySymbol = "_ZN18XilDeviceManagerIO6createEjjPjS0_";

using IOFactory = XilDeviceManagerIO* (*)(unsigned, unsigned, unsigned*, unsigned*);

// The manager's code lives in the library behind handle, so the handle has to stay open as long as
// the manager can be called.
struct LoadedHandler {
  std::string path;
  void* handle;
  XilDeviceManagerIO* manager;
};

struct Registry {
  std::mutex mutex;
  // A name's position is its operation number, so entries must not be removed or reordered.
  std::vector<std::string> op_names;
  std::vector<LoadedHandler> handlers;      // kept for the process's life
  std::vector<std::string> tried_paths;     // loaded or refused
  std::vector<XilSystemState*> states;
  // Recursive because plug-in code runs while it is held and may ask for another device on the
  // same thread.
  std::recursive_mutex load_mutex;  // guards handlers and tried_paths
};

Registry& registry() {
  static Registry* r = new Registry;  // outlives every static destructor
  return *r;
}

// Loads one plug-in; null (with a line on standard error, or a report for a
// version refusal) when it is not a usable I/O handler.
XilDeviceManagerIO* loadHandler(XilSystemState* state, const std::string& path,
                                Registry& r) {
  // Recorded before the attempt, so a file that fails is not tried again in this process. The
  // caller must hold load_mutex.
  r.tried_paths.push_back(path);
  // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a later call, and
  // RTLD_LOCAL keeps the plug-in's symbols from being used to resolve those of other libraries.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    fprintf(stderr, "XIL: skipping device handler %s: %s\n", path.c_str(), dlerror());
    return nullptr;
  }
  // The lookup goes by mangled name and the cast is unchecked, so the symbol string and the
  // IOFactory signature have to be changed together.
  auto factory = reinterpret_cast<IOFactory>(dlsym(handle, kIOFactorySymbol));
  if (!factory) {
    fprintf(stderr, "XIL: skipping device handler %s: no I/O device manager factory\n",
            path.c_str());
    dlclose(handle);
    return nullptr;
  }
  unsigned major = 0, minor = 0;
  XilDeviceManagerIO* manager = nullptr;
  try {
    // The plug-in receives the library's version and reports its own through the two pointers. An
    // exception counts as a refusal, like a null result.
    manager = factory(XIL_HANDLER_MAJOR_VERSION, XIL_HANDLER_MINOR_VERSION, &major, &minor);
  } catch (...) {
    manager = nullptr;
  }
  if (!manager) {
    fprintf(stderr, "XIL: skipping device handler %s: its factory refused interface %u.%u\n",
            path.c_str(), XIL_HANDLER_MAJOR_VERSION, XIL_HANDLER_MINOR_VERSION);
    dlclose(handle);
    return nullptr;
  }
  // Only the major number has to match; a different minor number is accepted.
  if (major != XIL_HANDLER_MAJOR_VERSION) {
    XIL_REPORT(state, XIL_ERROR_CONFIGURATION, XIL_DI_HANDLER_VERSION);
    // The manager goes first, because its destructor is code inside the library that dlclose may
    // unmap.
    delete manager;
    dlclose(handle);
    return nullptr;
  }
  try {
    // A failure here is only logged: the manager stays in use with the functions it had added up
    // to that point.
    manager->describeMembers();
  } catch (...) {
    fprintf(stderr, "XIL: device handler %s failed to describe its functions\n", path.c_str());
  }
  r.handlers.push_back({path, handle, manager});
  return manager;
}

// Handlers are searched in loading order and the first with this name wins. A manager with a null
// name is passed over. load_mutex must be held.
XilDeviceManagerIO* findLoaded(Registry& r, const char* name) {
  for (auto& h : r.handlers) {
    const char* n = h.manager->getDeviceName();
    if (n && strcmp(n, name) == 0) return h.manager;
  }
  return nullptr;
}

bool tried(Registry& r, const std::string& path) {
  return std::find(r.tried_paths.begin(), r.tried_paths.end(), path) != r.tried_paths.end();
}

}  // namespace

namespace xil {
// Closing removes the state and keeps the order of the others, so getFirstSystemState returns the
// one opened earliest among those still open.
void registerState(XilSystemState* state, bool open) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (open) {
    r.states.push_back(state);
  } else {
    r.states.erase(std::remove(r.states.begin(), r.states.end(), state), r.states.end());
  }
}
}  // namespace xil

XilGlobalState* XilGlobalState::getXilGlobalState() {
  static XilGlobalState* g = new XilGlobalState;
  return g;
}

// An unknown name is registered on the spot: the first name gets 0, the next 1, and asking for the
// first again returns 0. Only a null name gives -1. Search and insertion share one lock, so two
// threads cannot give the same name two numbers.
int XilGlobalState::lookupOpNumber(const char* name) {
  if (!name) return -1;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (size_t i = 0; i < r.op_names.size(); ++i)
    if (r.op_names[i] == name) return static_cast<int>(i);
  r.op_names.push_back(name);
  return static_cast<int>(r.op_names.size() - 1);
}

const char* XilGlobalState::getOpName(int number) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (number < 0 || static_cast<size_t>(number) >= r.op_names.size()) return nullptr;
  return r.op_names[number].c_str();
}

XilSystemState* XilGlobalState::getFirstSystemState() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.states.empty() ? nullptr : r.states.front();
}

void XilGlobalState::notifyError(int category, const char* id,
                                 int primary, const char* file, int line,
                                 XilObject* object) {
  // The registry lock is released again before the state is notified, so an error handler may call
  // back into the registry.
  XilSystemState* state = getFirstSystemState();
  if (state) {
    state->notifyError(category, id, primary, file, line, object);
    return;
  }
  // With no open state the error carries a null state and goes straight to the handler chain. It
  // lives on the stack, so it is valid only during that call.
  XilError e(nullptr, category, id, primary, file, line, object);
  xil_call_next_error_handler(&e);
}

// The variable is read on every call, and an empty value counts as unset. A value of /opt/xil
// gives /opt/xil/handlers.
std::string XilGlobalState::getHandlerDirectory() {
  const char* home = getenv("XILHOME");
  if (home && *home) return std::string(home) + "/handlers";
  return XIL_DEFAULT_HANDLER_DIR;
}

XilDeviceManagerIO* XilGlobalState::getDeviceManagerIO(XilSystemState* state,
                                                       const char* device_name) {
  // The name becomes part of a file name, so a slash is refused to keep the search inside the
  // handler directory.
  if (!device_name || !*device_name || strchr(device_name, '/')) {
    XIL_REPORT(state, XIL_ERROR_USER, XIL_DI_UNKNOWN_DEVICE);
    return nullptr;
  }
  Registry& r = registry();
  // Loading runs plug-in code that may report errors or ask for operation
  // numbers: it holds the loading lock only, never the registry's own lock.
  std::lock_guard<std::recursive_mutex> lock(r.load_mutex);
  if (XilDeviceManagerIO* m = findLoaded(r, device_name)) return m;

  // Plug-ins are found by name only, so that looking a device up never runs
  // the code of another device's handler.
  const std::string dir = getHandlerDirectory();
  // The versioned file is preferred; the plain .so is tried only when the first is absent, was
  // tried before, fails to load or serves another device.
  const std::vector<std::string> candidates = {
      dir + "/xilIO_" + device_name + ".so.2",
      dir + "/xilIO_" + device_name + ".so",
  };
  for (const std::string& path : candidates) {
    // A path that already loaded under the requested name was found by findLoaded above, so a
    // tried path has nothing more to offer.
    if (tried(r, path) || access(path.c_str(), F_OK) != 0) continue;
    XilDeviceManagerIO* manager = loadHandler(state, path, r);
    if (!manager) continue;
    const char* n = manager->getDeviceName();
    // On a mismatch the handler stays loaded and can still be found later under the name it
    // reports, while the search goes on to the next candidate.
    if (n && strcmp(n, device_name) == 0) return manager;
    fprintf(stderr, "XIL: device handler %s serves device \"%s\", not \"%s\"\n",
            path.c_str(), n ? n : "", device_name);
  }
  XIL_REPORT(state, XIL_ERROR_CONFIGURATION, XIL_DI_UNKNOWN_DEVICE);
  return nullptr;
}
