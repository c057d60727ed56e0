// Devices, device instances and their named attributes.
#include <cstdio>
#include <cstring>

#include "xvek.h"

// Keeps a device's instances in a name list and gives access to their attributes. The public
// VEKDevice and VEKDeviceInstance forward to an XVEK object held in impl, and lookups go the other
// way, from a list entry to the public object in its owner field. Names are first resolved to list
// indexes, and the index then selects the entry. Attribute calls also check the attribute's
// description before they reach the implementation.
XVEKDevice::XVEKDevice(VEKDevice* o, const char* n, int cnt) : owner(o), instances(nullptr), name(n) {
  int capacity = cnt;
  // A negative count marks the list as dynamic and its size gives the capacity: -8 means dynamic
  // with room for 8.
  if (cnt < 0) {
    dynamicInstances = 1;
    capacity = -cnt;
  }
  instances = new XVEKNameList(o ? &o->instances : nullptr, capacity);
}

XVEKDevice::~XVEKDevice() { delete instances; }

XVEKDeviceInstance* XVEKDevice::getDeviceInstance(int index) {
  return static_cast<XVEKDeviceInstance*>(instances->getItemInfo(index));
}

VEKDeviceInstance* XVEKDevice::getInstanceByName(const char* n) {
  int i = instances->nameNdx(n);
  if (i < 0) return nullptr;
  XVEKDeviceInstance* x = getDeviceInstance(i);
  return x ? x->owner : nullptr;
}

// The range is checked here because getDeviceInstance passes its index on unchecked.
VEKDeviceInstance* XVEKDevice::getInstanceByIndex(int index) {
  if (index < 0 || index >= instances->getNumItems()) return nullptr;
  XVEKDeviceInstance* x = getDeviceInstance(index);
  return x ? x->owner : nullptr;
}

int XVEKDevice::instanceInUse(const char* n) { return instanceInUse(instances->nameNdx(n)); }

int XVEKDevice::instanceInUse(int index) {
  XVEKDeviceInstance* x = getDeviceInstance(index);
  if (!x) {
    printf("XVEKDevice::instanceInUse: no xdi(%d)\n", index);
    return 0;
  }
  return x->inUse;
}

void XVEKDevice::setInstanceInUse(const char* n, int flag) {
  setInstanceInUse(instances->nameNdx(n), flag);
}

void XVEKDevice::setInstanceInUse(int index, int flag) {
  if (XVEKDeviceInstance* x = getDeviceInstance(index)) x->inUse = flag;
}

void XVEKDevice::getCoreVersion(char* buffer) { strcpy(buffer, "2.2"); }
void XVEKDevice::getVersion(char* buffer) { strcpy(buffer, "0.0"); }

VEKDevice::VEKDevice() {}

// Deleting impl also deletes its name list, which was given a pointer to the owner's instances
// member. Doing it in the destructor body means that member still exists at that point.
VEKDevice::~VEKDevice() {
  delete impl;
  impl = nullptr;
}

const char* VEKDevice::getName() { return impl ? impl->name : nullptr; }
VEKDeviceInstance* VEKDevice::getInstanceByName(const char* n) { return impl->getInstanceByName(n); }
VEKDeviceInstance* VEKDevice::getInstanceByIndex(int i) { return impl->getInstanceByIndex(i); }
int VEKDevice::getVideoCapabilities() { return impl->getVideoCapabilities(); }
int VEKDevice::getAudioCapabilities() { return impl->getAudioCapabilities(); }
void VEKDevice::getCoreVersion(char* b) { impl->getCoreVersion(b); }
void VEKDevice::getVersion(char* b) { impl->getVersion(b); }

XVEKDeviceInstance::XVEKDeviceInstance(XVEKDevice* d) : device(d) {}

XVEKDeviceInstance::XVEKDeviceInstance(XVEKDevice* d, XStage* s) : device(d) { connectToPipe(s); }

VEKDevice* XVEKDeviceInstance::getDevice() { return device ? device->owner : nullptr; }

// The first stage connected stays in stage, but each later one still gets its back pointer to this
// instance.
void XVEKDeviceInstance::connectToPipe(XStage* s) {
  if (!s) return;
  if (!stage) stage = s;
  s->instance = this;
}

int XVEKDeviceInstance::getAttributeInfo(int index, VEKAttributeInfo** out) {
  if (!attributes) throw VEKUserError();
  *out = static_cast<VEKAttributeInfo*>(attributes->getItemInfo(index));
  return 1;
}

// Static entry point for a callback; instance must be the XVEKDeviceInstance pointer itself, since
// the cast from void* cannot adjust or check it.
void XVEKDeviceInstance::dataReadyCallBack(VEKBuffer* buffer, void* instance) {
  static_cast<XVEKDeviceInstance*>(instance)->processBuffer(buffer);
}

char* VEKDeviceInstance::getName() { return impl ? impl->name : nullptr; }
VEKDevice* VEKDeviceInstance::getDevice() { return impl ? impl->getDevice() : nullptr; }

// Returns 0 for an unknown name, a missing impl, a read-only attribute or a value out of range.
// The index found in this object's list is used unchanged on impl, so both must number attributes
// alike.
int VEKDeviceInstance::setAttribute(const char* n, VEKAttribute value) {
  int i = attributes.nameNdx(n);
  if (i < 0 || !impl) return 0;
  VEKAttributeInfo* info = nullptr;
  impl->getAttributeInfo(i, &info);
  if (!info || !info->settable) return 0;
  // Both bounds are allowed values, and attributes of other types go to impl without a range
  // check.
  if (info->type == VEK_ATTRIBUTE_RANGE &&
      (value.word0 < info->min.word0 || value.word0 > info->max.word0))
    return 0;
  return impl->setAttribute(i, value);
}

int VEKDeviceInstance::getAttribute(const char* n, VEKAttribute* out) {
  int i = attributes.nameNdx(n);
  if (i < 0 || !impl) return 0;
  VEKAttributeInfo* info = nullptr;
  impl->getAttributeInfo(i, &info);
  if (!info || !info->gettable) return 0;
  return impl->getAttribute(i, out);
}

int VEKDeviceInstance::getAttributeInfo(const char* n, VEKAttributeInfo** out) {
  int i = attributes.nameNdx(n);
  if (i < 0 || !impl) {
    *out = nullptr;
    return 0;
  }
  impl->getAttributeInfo(i, out);
  return 1;
}
