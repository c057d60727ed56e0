// The older handler interface: type and device-object bases, the operation
// tree, the loading of its libraries by name, its device images and the
// helpers it exports (XilUseEnv, XilLookupOpNumber).
#include "older_internal.h"

#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#ifndef XIL_DEFAULT_HANDLER_DIR
// Used when XILHOME is unset or empty; a build may define another directory.
#define XIL_DEFAULT_HANDLER_DIR "/usr/lib/xil/handlers"
#endif

// ---- Type and device-object bases ---------------------------------------------

XilDeviceType::XilDeviceType(const char* type_name) : name_(type_name ? strdup(type_name) : nullptr) {}
// The name is a strdup copy or null, and free accepts both.
XilDeviceType::~XilDeviceType() { free(name_); }
void XilDeviceType::printStatus() {}
void XilDeviceType::optimizeMemoryUsage() {}

XilDeviceInputOutputType::XilDeviceInputOutputType(const char* type_name) : XilDeviceType(type_name) {}
XilDeviceComputeType::XilDeviceComputeType(const char* type_name) : XilDeviceType(type_name) {}

XilDeviceInputOutput::XilDeviceInputOutput() = default;
XilDeviceInputOutput::~XilDeviceInputOutput() = default;
void XilDeviceInputOutput::printStatus() {}
// These defaults all report failure, so a device object overrides just the operations it supports.
// For capture and display the engine turns the failure into an error report.
int XilDeviceInputOutput::setDeviceAttribute(const char*, void*) { return XIL_FAILURE; }
int XilDeviceInputOutput::getDeviceAttribute(const char*, void**) { return XIL_FAILURE; }
int XilDeviceInputOutput::display(XilImage*) { return XIL_FAILURE; }
int XilDeviceInputOutput::capture(XilImage*) { return XIL_FAILURE; }
int XilDeviceInputOutput::getPixel(unsigned short, unsigned short, unsigned short, unsigned short,
                                   float*) {
  return XIL_FAILURE;
}
int XilDeviceInputOutput::setPixel(unsigned short, unsigned short, unsigned short, unsigned short,
                                   float*) {
  return XIL_FAILURE;
}

// ---- Operation tree --------------------------------------------------------------

XilOpTreeNode::~XilOpTreeNode() {
  // A node owns its children, so deleting one takes down the whole subtree.
  for (auto& c : children_) delete c.second;
}

XilOpTreeNode* XilOpTreeNode::find(const char* name) const {
  if (!name) return nullptr;
  for (const auto& c : children_)
    if (c.first == name) return c.second;
  return nullptr;
}

// Finds or creates the child. Children are separate heap objects, so a returned pointer stays
// valid while the list grows.
XilOpTreeNode* XilOpTreeNode::branch(const char* name) {
  if (!name || !*name) return nullptr;
  if (XilOpTreeNode* n = find(name)) return n;
  children_.emplace_back(name, new XilOpTreeNode);
  return children_.back().second;
}

int XilOpTreeNode::addFunction(XilDeviceComputeType* type, XilOpTreeFunction function) {
  // The base stands for the empty path and takes no functions. A type may register once per node,
  // and the order of registration is the order in which the functions are tried.
  if (base_ || !type || !function) return XIL_FAILURE;
  for (const Entry& e : functions_)
    if (e.type == type) return XIL_FAILURE;
  functions_.push_back({type, function});
  return XIL_SUCCESS;
}

// Goes through the whole subtree. Emptied nodes stay in place, so pointers to them remain usable.
void XilOpTreeNode::removeFunctions(XilDeviceComputeType* type) {
  functions_.erase(std::remove_if(functions_.begin(), functions_.end(),
                                  [type](const Entry& e) { return e.type == type; }),
                   functions_.end());
  for (auto& c : children_) c.second->removeFunctions(type);
}

// A null type counts the functions of all types.
size_t XilOpTreeNode::countFunctions(const XilDeviceComputeType* type) const {
  size_t n = 0;
  for (const Entry& e : functions_)
    if (!type || e.type == type) ++n;
  for (const auto& c : children_) n += c.second->countFunctions(type);
  return n;
}

// ---- Helpers ------------------------------------------------------------------------

XilGlobalState* xil_global_state = XilGlobalState::getXilGlobalState();

short XilLookupOpNumber(const char* name) {
  return static_cast<short>(XilGlobalState::getXilGlobalState()->lookupOpNumber(name));
}

// Replaces $NAME and ${NAME} by their environment values: with HOME set to /u, "$HOME/lib" becomes
// "/u/lib". An unset variable or a missing closing brace gives null for the whole text. The result
// comes from strdup, so the caller frees it.
char* XilUseEnv(const char* text) {
  if (!text) return nullptr;
  std::string out;
  for (const char* p = text; *p;) {
    if (*p != '$') {
      out += *p++;
      continue;
    }
    ++p;
    std::string name;
    if (*p == '{') {
      const char* end = strchr(p + 1, '}');
      if (!end) return nullptr;
      name.assign(p + 1, end);
      p = end + 1;
    } else {
      while (*p == '_' || isalnum(static_cast<unsigned char>(*p))) name += *p++;
    }
    // A dollar sign without a name stays literal, as in "a$/b"; "${}" shrinks to "$". The position
    // is already past it, so the loop advances.
    if (name.empty()) {
      out += '$';
      continue;
    }
    const char* value = getenv(name.c_str());
    if (!value) return nullptr;
    out += value;
  }
  return strdup(out.c_str());
}

// ---- Registry ------------------------------------------------------------------------

namespace xil {
namespace older {

namespace {

using IOFactory = XilDeviceInputOutputType* (*)();
using ComputeFactory = XilDeviceComputeType* (*)();

// One mutex guards all of this. It is recursive because factories and type destructors run while
// it is held and may call back into the registry. The order lists decide what is deleted; the maps
// only serve lookup.
struct Registry {
  std::recursive_mutex mutex;
  std::map<std::string, XilDeviceInputOutputType*> io_types;
  std::map<std::string, XilDeviceComputeType*> compute_types;
  // In order of creation: types go in reverse order.
  std::vector<XilDeviceInputOutputType*> io_order;
  std::vector<XilDeviceComputeType*> compute_order;
  std::set<std::string> loaded;  // names whose factories ran
  XilSystemState* owner = nullptr;  // first system state when they ran
  // Number of device images sharing each device object; the object is deleted when its count
  // reaches zero.
  std::map<XilDeviceInputOutput*, int> device_refs;
};

Registry& registry() {
  static Registry* r = new Registry;  // outlives every static destructor
  return *r;
}

std::string libraryPath(const std::string& name) {
  return libraryDirectory() + "/xil" + name + ".so.1";
}

// Loads the library of `name` and runs its factories once.
void load(Registry& r, const std::string& name) {
  if (r.loaded.count(name)) return;
  const std::string path = libraryPath(name);
  // A missing or unreadable file is not recorded, so a later request looks for it again.
  if (access(path.c_str(), R_OK) != 0) return;
  // RTLD_NOW makes unresolved symbols fail here instead of during a later call. The handle is not
  // closed, since the types created from the library need its code as long as they live.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    fprintf(stderr, "XIL: skipping handler library %s: %s\n", path.c_str(), dlerror());
    return;
  }
  r.loaded.insert(name);  // before the factories, which may ask for more
  if (!r.owner) r.owner = XilGlobalState::getXilGlobalState()->getFirstSystemState();
  // Each factory is optional, and one library may provide both. One that throws or returns null
  // adds no type, and because the name is already in loaded it is not run again until the owner
  // state closes.
  if (auto f = reinterpret_cast<IOFactory>(dlsym(handle, "XilCreateInputOutputType"))) {
    XilDeviceInputOutputType* t = nullptr;
    try {
      t = f();
    } catch (...) {
      t = nullptr;
    }
    if (t) {
      r.io_types[name] = t;
      r.io_order.push_back(t);
    }
  }
  if (auto f = reinterpret_cast<ComputeFactory>(dlsym(handle, "XilCreateComputeType"))) {
    XilDeviceComputeType* t = nullptr;
    try {
      t = f();
    } catch (...) {
      t = nullptr;
    }
    if (t) {
      r.compute_types[name] = t;
      r.compute_order.push_back(t);
    }
  }
}

}  // namespace

bool active() {
  static const bool on = [] {
    const char* e = getenv("XIL_HANDLER_INTERFACE");
    return e && strcmp(e, "older") == 0;
  }();
  return on;
}

std::string libraryDirectory() {
  const char* home = getenv("XILHOME");
  if (home && *home) return std::string(home) + "/lib";
  return XIL_DEFAULT_HANDLER_DIR;
}

// A slash is refused because the name becomes part of a file path. The library is only checked for
// presence, not loaded, so true does not promise that its factory will deliver a type.
bool servesDevice(const char* name) {
  if (!active() || !name || !*name || strchr(name, '/')) return false;
  Registry& r = registry();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  return r.io_types.count(name) || access(libraryPath(name).c_str(), R_OK) == 0;
}

// Walks one tree level per name, and a missing level means no functions. The list is returned by
// value, so the caller can run the functions after the lock is released.
std::vector<XilOpTreeNode::Entry> functionsFor(const std::vector<std::string>& names) {
  Registry& r = registry();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  XilOpTreeNode* node = XilGlobalState::getXilGlobalState()->getOpTreeBase();
  for (const std::string& n : names) {
    node = node->find(n.c_str());
    if (!node) return {};
  }
  return node->functions();
}

void loadComputeLibraries(const std::string& compressor) {
  Registry& r = registry();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  const std::string dir = libraryDirectory();
  const std::string prefix = "xilcompute" + compressor;
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string f = e->d_name;
      // For Jpeg the prefix has 14 characters. "xilcomputeJpeg_a.so.1" has 21, which exceeds 14 +
      // 5, and substr(3, 13) leaves "computeJpeg_a", to which libraryPath adds "xil" and ".so.1"
      // again.
      if (f.size() > prefix.size() + 5 && f.compare(0, prefix.size(), prefix) == 0 &&
          f.compare(f.size() - 5, 5, ".so.1") == 0)
        names.push_back(f.substr(3, f.size() - 8));
    }
    closedir(d);
  }
  // readdir promises no order; sorting fixes the load order and with it the order in which
  // functions register.
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) load(r, n);
}

void stateClosing(XilSystemState* state) {
  Registry& r = registry();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  if (r.owner == state) {
    // Compute types first: they may destroy device images of their own,
    // whose device objects tell their device type.
    XilOpTreeNode* base = XilGlobalState::getXilGlobalState()->getOpTreeBase();
    for (size_t i = r.compute_order.size(); i-- > 0;) {
      // The functions leave the tree before their type is deleted, or a later lookup would hand
      // out entries with a dangling type pointer.
      base->removeFunctions(r.compute_order[i]);
      delete r.compute_order[i];
    }
    r.compute_order.clear();
    r.compute_types.clear();
  }
  // The device images of the older interface go while their types live.
  std::vector<XilImage*> images;
  {
    // The images are collected under this mutex and deleted after it is released, so a destructor
    // that takes the mutex or alters the object list cannot upset the walk.
    std::lock_guard<std::mutex> objects(state->impl()->objects_mutex);
    for (XilObject* o : state->impl()->objects) {
      if (o->getType() != XIL_IMAGE) continue;
      auto* im = static_cast<XilImage*>(o);
      // Only root images carry the device object, so children are passed over.
      if (im->impl()->root == im && im->impl()->older_device) images.push_back(im);
    }
  }
  for (XilImage* im : images) delete im;
  if (r.owner == state) {
    for (size_t i = r.io_order.size(); i-- > 0;) delete r.io_order[i];
    r.io_order.clear();
    r.io_types.clear();
    // With the names forgotten, a later system state can load the same libraries and run their
    // factories anew.
    r.loaded.clear();
    r.owner = nullptr;
  }
}

// ---- Device images ----------------------------------------------------------------

XilImage* createImage(XilSystemState* state, const char* name, void* args) {
  if (!state) return nullptr;
  XilDeviceInputOutputType* type =
      name ? XilGlobalState::getXilGlobalState()->getDeviceInputOutputType(name) : nullptr;
  if (!type) {
    XIL_REPORT(state, XIL_ERROR_CONFIGURATION, XIL_DI_UNKNOWN_DEVICE);
    return nullptr;
  }
  // The factory needs an image before the real size is known, so it gets a 1 by 1 byte image,
  // which is allocated to the size, bands and type of the device's imageType afterwards.
  auto* image = new XilImage(state, 1, 1, 1, XIL_BYTE);
  XilDeviceInputOutput* io = nullptr;
  try {
    io = type->createDeviceInputOutput(image, args);
  } catch (...) {
    io = nullptr;
  }
  XilImageType* t = io ? io->imageType : nullptr;
  if (!t || !image->impl()->allocate(t->getWidth(), t->getHeight(), t->getNumBands(),
                                     t->getDataType())) {
    delete image;
    state->notifyError(XIL_ERROR_OTHER, XIL_DI_DEVICE_CREATE, 0, __FILE__, __LINE__);
    return nullptr;
  }
  Registry& r = registry();
  {
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    // A type may return the same device object for several images, so uses are counted rather than
    // assuming one image each.
    ++r.device_refs[io];
  }
  image->impl()->older_device = io;
  image->impl()->older_device_name = name;
  // A capture device's three bands are video: Y, Cb, Cr of ITU-R BT.601,
  // as the current interface's board device names them.
  if (!io->isDisplayDevice() && t->getNumBands() == 3)
    image->impl()->colorspace =
        static_cast<XilColorspace*>(state->getObjectByName("ycc601", XIL_COLORSPACE));
  return image;
}

XilImage* createFromDevice(XilSystemState* state, const char* name, XilDevice* device) {
  // The device's attributes, in the order they were set.
  std::vector<XilKeyValuePairs> pairs;
  // The pointers are taken only once pairs is complete, because a growing vector would move its
  // elements. Both arrays end with this call, so a factory must copy whatever it wants to keep.
  // Without attributes it receives null instead of an empty list.
  std::vector<XilKeyValuePairs*> list;
  if (device) {
    for (const auto& a : device->getAttributes())
      pairs.push_back({const_cast<char*>(a.first.c_str()), a.second});
    for (auto& p : pairs) list.push_back(&p);
  }
  XilKeyValueList args{static_cast<int>(list.size()), list.data()};
  return createImage(state, name, list.empty() ? nullptr : &args);
}

void releaseDevice(XilImage* root) {
  XilDeviceInputOutput* io = root->impl()->older_device;
  if (!io) return;
  // Cleared first, so a second release of the same image does nothing.
  root->impl()->older_device = nullptr;
  Registry& r = registry();
  bool last;
  {
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    auto it = r.device_refs.find(io);
    // With two images on one device, the first release lowers the count to 1 and keeps the object,
    // and the second reaches 0 and deletes it. An object without a count is treated as being at
    // its last use.
    last = it == r.device_refs.end() || --it->second <= 0;
    if (last && it != r.device_refs.end()) r.device_refs.erase(it);
  }
  // Deleted after this function has given up its lock, as the destructor is the device library's
  // code.
  if (last) delete io;
}

}  // namespace older
}  // namespace xil

// ---- XilGlobalState and XilSystemState ----------------------------------------------

XilDeviceInputOutputType* XilGlobalState::getDeviceInputOutputType(const char* name) {
  if (!name || !*name || strchr(name, '/')) return nullptr;
  auto& r = xil::older::registry();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  auto it = r.io_types.find(name);
  if (it != r.io_types.end()) return it->second;
  // The factories run inside this call with the lock held. The second lookup is what tells whether
  // they produced a type.
  xil::older::load(r, name);
  it = r.io_types.find(name);
  return it != r.io_types.end() ? it->second : nullptr;
}

XilDeviceComputeType* XilGlobalState::getDeviceComputeType(const char* name) {
  if (!name || !*name || strchr(name, '/')) return nullptr;
  auto& r = xil::older::registry();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  auto it = r.compute_types.find(name);
  if (it != r.compute_types.end()) return it->second;
  // Names here are without "xil" and the suffix, as loadComputeLibraries forms them, so both
  // routes share one entry in loaded.
  xil::older::load(r, name);
  it = r.compute_types.find(name);
  return it != r.compute_types.end() ? it->second : nullptr;
}

// Looks only among types already created and never triggers a load; null may simply mean that the
// library has not been asked for yet.
XilDeviceInputOutputType* XilGlobalState::findDeviceInputOutputType(const char* name) {
  if (!name) return nullptr;
  auto& r = xil::older::registry();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  auto it = r.io_types.find(name);
  return it != r.io_types.end() ? it->second : nullptr;
}

XilOpTreeNode* XilGlobalState::getOpTreeBase() {
  // Built on first use and never deleted, so the tree is there whenever a type registers or
  // removes functions. The base_ mark makes addFunction refuse this node.
  static XilOpTreeNode* base = [] {
    auto* n = new XilOpTreeNode;
    n->base_ = true;
    return n;
  }();
  return base;
}

XilImage* XilSystemState::createImage(const char* device, void* args) {
  return xil::older::createImage(this, device, args);
}
