// The earlier generation of the imaging library's handler interface.
//
// A handler library of this generation is a shared library
// "xil<name>.so.1" in the library directory ($XILHOME/lib, or the build's
// library directory when XILHOME is not set). It exports, with C linkage,
//   XilDeviceInputOutputType* XilCreateInputOutputType();  (device libraries)
//   XilDeviceComputeType*     XilCreateComputeType();
// The library calls both after loading it. A device type creates the device
// object of a device image (createDeviceInputOutput); a compute type registers
// member functions on paths of the operation tree, each path a chain of
// operation names from the outermost operation down to the innermost one.
//
// When an application's chain matches a registered path the function is
// called with the outermost operation and the number of operations; 0 means
// it did the work of the whole path, 2 leaves the chain to the library. A
// chain that no function carries out whole is tried again without its
// outermost operations (the library computes those), down to a lone capture,
// which the library does with the device object's capture().
//
// Which generation serves a device is decided once per process by the
// setting XIL_HANDLER_INTERFACE: "older" selects this one for every device
// whose library is installed (and its compute libraries
// "xilcompute<compressor>*.so.1" for compressed sequences); any other value,
// or none, selects the current interface (XilDeviceManager.h).
#pragma once

#include <xil/XilDeviceHandler.h>

// Versions of objects: equal when taken from the same object without a
// change in between.
typedef XilVersion XilVersionNumber;
inline bool operator==(const XilVersion& a, const XilVersion& b) {
  return a.object_id == b.object_id && a.change == b.change;
}
inline bool operator!=(const XilVersion& a, const XilVersion& b) { return !(a == b); }

// Attributes handed to createDeviceInputOutput: the device's attributes in
// the order they were set. The args of createDeviceInputOutput are null (no
// attributes), a device path beginning with "/dev", or an XilKeyValueList.
struct XilKeyValuePairs {
  char* key;
  void* value;
};
struct XilKeyValueList {
  int count;  // first, so that the list never reads as a "/dev" path
  XilKeyValuePairs** pairs;
};

// Memory of a byte image: the first byte of band 0 of pixel (0, 0).
struct XilMemoryStorageByte {
  Xil_unsigned8* data;
  unsigned scanline_stride;
  unsigned pixel_stride;
};

typedef XilImageFormat XilImageType;

class XilDeviceType {
 public:
  explicit XilDeviceType(const char* type_name = nullptr);
  virtual void printStatus();
  virtual void optimizeMemoryUsage();
  virtual ~XilDeviceType();
  const char* getDeviceTypeName() const { return name_; }

 private:
  char* name_ = nullptr;
};

class XilDeviceInputOutput;

class XilDeviceInputOutputType : public XilDeviceType {
 public:
  explicit XilDeviceInputOutputType(const char* type_name = nullptr);
  // The device object of `image` (the device image the library made), or
  // null. args: see XilKeyValueList.
  virtual XilDeviceInputOutput* createDeviceInputOutput(XilImage* image, void* args) = 0;
};

class XilDeviceComputeType : public XilDeviceType {
 public:
  explicit XilDeviceComputeType(const char* type_name = nullptr);
};

// Functions of the operation tree: members of a compute type.
typedef int (XilDeviceComputeType::*XilOpTreeFunction)(XilOp* op, int count);

// Base of a device object. The library sizes the device image from the
// image type the object names (imageType) once the object is made, and owns
// the object with its image; every image the type hands the same object to
// shares it.
class XilDeviceInputOutput {
 public:
  XilDeviceInputOutput();
  virtual void printStatus();
  virtual ~XilDeviceInputOutput();
  // 0 success, 2 failure.
  virtual int setDeviceAttribute(const char* name, void* value);
  virtual int getDeviceAttribute(const char* name, void** value);
  // Display devices: shows the image (the device image holding the result).
  virtual int display(XilImage* image);
  // Capture devices: fills `image` (the device image) with a new frame.
  virtual int capture(XilImage* image);
  virtual int getPixel(unsigned short x, unsigned short y, unsigned short band,
                       unsigned short nbands, float* values);
  virtual int setPixel(unsigned short x, unsigned short y, unsigned short band,
                       unsigned short nbands, float* values);

  // Size, bands and type of the device image; null when the object could not
  // be made.
  XilImageType* imageType = nullptr;
  // A display device's image is written by operations and shown with
  // display() (operation "display_<device>"); other devices are captured
  // from.
  bool isDisplayDevice() const { return display_device_; }
  void setDisplayDevice(bool on) { display_device_ = on; }

 private:
  bool display_device_ = false;
};

// One node of the operation tree; the base node is the library's
// (XilGlobalState::getOpTreeBase).
class XilOpTreeNode {
 public:
  XilOpTreeNode() = default;
  ~XilOpTreeNode();
  XilOpTreeNode(const XilOpTreeNode&) = delete;
  XilOpTreeNode& operator=(const XilOpTreeNode&) = delete;

  // The node below this one for the operation `name`, made on first use.
  XilOpTreeNode* branch(const char* name);
  // Registers `function` of `type` for the path that ends at this node: 0,
  // or 2 on the base node, for a null type or function, and when the type
  // holds a function here already.
  int addFunction(XilDeviceComputeType* type, XilOpTreeFunction function);
  // Takes every function of `type` off this node and all nodes below.
  void removeFunctions(XilDeviceComputeType* type);

  // Library side.
  struct Entry {
    XilDeviceComputeType* type;
    XilOpTreeFunction function;
  };
  XilOpTreeNode* find(const char* name) const;
  const std::vector<Entry>& functions() const { return functions_; }
  // Number of functions registered on this node and below.
  size_t countFunctions(const XilDeviceComputeType* type = nullptr) const;

 private:
  bool base_ = false;
  std::vector<std::pair<std::string, XilOpTreeNode*>> children_;
  std::vector<Entry> functions_;
  friend class XilGlobalState;
};

// The library's process-wide state (XilGlobalState.h).
extern XilGlobalState* xil_global_state;

// Number of an operation name.
short XilLookupOpNumber(const char* name);

// `text` with every $NAME or ${NAME} replaced by the environment variable's
// value, as a new string the caller frees; null when a named variable is
// not set.
char* XilUseEnv(const char* text);
