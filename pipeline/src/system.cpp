// The entry object: reads the device list file, loads the plug-ins and keeps
// their devices in a registry by name.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "xvek.h"

XVEKStateInfo* XVEKStateInfo::current = nullptr;

namespace {
// The scan widths of 1023 in registerAllDevices are this size less the terminator, so both have to
// change together.
const int kPathMax = 1024;
const int kRegistryCapacity = 10;
const char kCoreVersion[] = "2.2";
const char kVersionMinor[] = "0";

bool readable(const char* path) { return access(path, R_OK) == 0; }

typedef VEKDevice* (*Factory)();
}  // namespace

// VEKHOME wins whenever it is set, without a check that the directory exists. The last path is
// returned unchecked too, as the final fallback.
const char* XVEKSystem::homeDirectory() {
  const char* home = getenv("VEKHOME");
  if (home) return home;
  if (readable("/opt/KVRAvek")) return "/opt/KVRAvek";
  return "/opt/QDLTvek";
}

// Text without a final newline gets one, so "abc" and "abc\n" print alike; an empty string prints
// an empty line.
void OutputDebugStringVEK(const char* text) {
  if (!text) return;
  size_t n = strlen(text);
  if (n > 0 && text[n - 1] == '\n')
    printf("%s", text);
  else
    printf("%s\n", text);
}

XVEKSystem::XVEKSystem(VEKSystem* o) : owner(o), devices(nullptr) {
  // The list is attached to the owner's devices handle, so the application reads the same registry
  // that the library fills.
  devices = new XVEKNameList(&owner->devices, kRegistryCapacity);
}

XVEKSystem::~XVEKSystem() {
  // Devices go in reverse order of registration, and while the list still exists. The list frees
  // only its names, so the devices must be deleted here.
  for (int i = devices->getNumItems() - 1; i >= 0; i--)
    delete static_cast<VEKDevice*>(devices->getItemInfo(i));
  delete devices;
}

void XVEKSystem::registerDevice(VEKDevice* device) {
  if (!device) return;
  devices->addName(device->getName(), device);
}

// A plug-in that cannot be found, loaded or asked for its device adds no
// device, silently: the system works with whatever the others gave.
VEKDevice* XVEKSystem::loadDevice(const char* library, const char* prefix) {
  const char* home = homeDirectory();
  char path[kPathMax];
  // The name is tried as a path first, then as a library under the home directory: cam becomes
  // /opt/QDLTvek/lib/libcam.so if that is the home. snprintf returns the length it needed, so a
  // result of kPathMax or more means the path was cut.
  if (snprintf(path, sizeof path, "%s", library) >= kPathMax) return nullptr;
  if (!readable(path)) {
    if (snprintf(path, sizeof path, "%s/lib/lib%s.so", home, library) >= kPathMax) return nullptr;
    if (!readable(path)) return nullptr;
  }
  void* lib = dlopen(path, RTLD_LAZY);
  if (!lib) return nullptr;
  char symbol[kPathMax];
  // The prefix completes the factory's symbol name: Cam gives CamCreateVEKDevice. The plug-in must
  // export it unmangled.
  if (snprintf(symbol, sizeof symbol, "%sCreateVEKDevice", prefix) >= kPathMax) {
    dlclose(lib);
    return nullptr;
  }
  Factory factory = reinterpret_cast<Factory>(dlsym(lib, symbol));
  if (!factory) {
    dlclose(lib);
    return nullptr;
  }
  // The library stays loaded for the life of the process from here on.
  return factory();
}

// Each line holds the prefix and then the library, parted by white space; further words are
// ignored. A missing file leaves the registry empty without an error.
void XVEKSystem::registerAllDevices() {
  char path[kPathMax];
  if (snprintf(path, sizeof path, "%s/config/vek.devices", homeDirectory()) >= kPathMax) return;
  FILE* f = fopen(path, "r");
  if (!f) return;
  char line[kPathMax];
  while (fgets(line, sizeof line, f)) {
    size_t n = strlen(line);
    if (n == sizeof line - 1 && line[n - 1] != '\n') {
      // An over-long line is refused whole rather than read as two lines.
      int c;
      while ((c = fgetc(f)) != EOF && c != '\n') {
      }
      fprintf(stderr, "vek: line too long in %s, skipped\n", path);
      continue;
    }
    // A comment needs its # in the first column. Blank lines pass this test but fall out below,
    // where sscanf does not find two words.
    if (line[0] == '\0' || line[0] == '#') continue;
    char prefix[kPathMax], library[kPathMax];
    if (sscanf(line, "%1023s %1023s", prefix, library) != 2) continue;
    registerDevice(loadDevice(library, prefix));
  }
  fclose(f);
}

// The first device that accepts the stage wins, so the order of lines in the device file decides
// between devices that could both take it.
int XVEKSystem::mapPipelineToDevice(XStage* stage) {
  for (int i = 0; i < devices->getNumItems(); i++) {
    VEKDevice* d = static_cast<VEKDevice*>(devices->getItemInfo(i));
    if (d && d->impl && d->impl->mapToPipe(stage)) return 1;
  }
  return 0;
}

// Only the children are mapped, not the stage itself. The first failure ends the loop and leaves
// earlier children mapped; XVEKPipeline::unmap releases them later. A stage without children
// succeeds.
int XVEKSystem::mapToAdditionalDevices(XStage* stage) {
  if (!stage) return 0;
  for (int i = 0; i < stage->childCount; i++)
    if (!mapPipelineToDevice(stage->children[i])) return 0;
  return 1;
}

VEKDevice* XVEKSystem::getDeviceByName(const char* name) {
  int i = devices->nameNdx(name);
  return i < 0 ? nullptr : static_cast<VEKDevice*>(devices->getItemInfo(i));
}

VEKSystem::VEKSystem() : impl(nullptr) {
  // The system is created in the body, when the devices member it attaches its list to is already
  // constructed.
  impl = new XVEKSystem(this);
  impl->registerAllDevices();
  // The state is one per process, so a new system replaces it and a debug level set before is
  // lost.
  delete XVEKStateInfo::current;
  XVEKStateInfo::current = new XVEKStateInfo;
}

VEKSystem::~VEKSystem() {
  // This runs while the devices handle is still alive, because the list's destructor writes to it
  // when detaching.
  delete impl;
  impl = nullptr;
  delete XVEKStateInfo::current;
  XVEKStateInfo::current = nullptr;
}

VEKDevice* VEKSystem::getDeviceByName(const char* name) { return impl->getDeviceByName(name); }

VEKDeviceInstance* VEKSystem::getControlInstance(const char* device, const char* instance) {
  VEKDevice* d = impl->getDeviceByName(device);
  return d ? d->getInstanceByName(instance) : nullptr;
}

void VEKSystem::setDebugLevel(int level) {
  if (XVEKStateInfo::current) XVEKStateInfo::current->debugLevel = level;
}

// The caller's buffer must hold 6 bytes: the five characters of 2.2.0 and the terminator.
void VEKSystem::getVersion(char* buffer) {
  snprintf(buffer, 6, "%s.%s", kCoreVersion, kVersionMinor);
}
