// Device managers and the function registry.
//
// A device handler plug-in is a shared library "xilIO_<device>.so[.2]" in the
// library's handler directory. It defines the factory
//   XilDeviceManagerIO* XilDeviceManagerIO::create(unsigned lib_major,
//       unsigned lib_minor, unsigned* handler_major, unsigned* handler_minor)
// which the library looks up by name after loading it. The manager names its
// device (getDeviceName) and describes its members (describeMembers): for
// every function one XilFunctionInfo with the chain of operations it carries
// out, outermost first, the device-object member function that does it, and a
// descriptive name. A chain of one capture operation is the device's capture
// atom; longer chains are molecules.
//
// Later generations add compute and compression managers whose functions are
// members of the manager itself; they register through the same XilFunctionInfo
// with a function pointer of their own kind (an extension of FunctionKind).
#pragma once

#include <xil/XilDefines.h>
#include <string>
#include <vector>

class XilOp;
class XilRoi;
class XilBoxList;
class XilDeviceIO;
class XilDevice;

typedef XilStatus (XilDeviceIO::*XilIOFunctionPtr)(XilOp* op, unsigned op_count,
                                                   XilRoi* roi, XilBoxList* boxes);
class XilDeviceManagerCompute;
// Functions of compute and compression managers are members of the manager.
typedef XilStatus (XilDeviceManagerCompute::*XilComputeFunctionPtr)(XilOp* op, unsigned op_count,
                                                                    XilRoi* roi, XilBoxList* boxes);

struct XilOpDescription {
  int direction;  // 2: the operation's result flows towards the outermost op
  int branch;     // source branch the chain follows (1: the first source)
  std::string name;
};

class XilFunctionInfo {
 public:
  enum class FunctionKind { none, io, compute };

  static XilFunctionInfo* create();
  void destroy();

  XilStatus describeOp(int direction, int branch, const char* op_name);
  XilStatus setFunction(XilIOFunctionPtr function, const char* name);
  XilStatus setFunction(XilComputeFunctionPtr function, const char* name);

  const std::vector<XilOpDescription>& ops() const { return ops_; }
  FunctionKind kind() const { return kind_; }
  XilIOFunctionPtr ioFunction() const { return io_function_; }
  XilComputeFunctionPtr computeFunction() const { return compute_function_; }
  // Null for an unnamed function (the capture atom).
  const char* name() const { return has_name_ ? name_.c_str() : nullptr; }

 private:
  XilFunctionInfo() = default;
  std::vector<XilOpDescription> ops_;
  FunctionKind kind_ = FunctionKind::none;
  XilIOFunctionPtr io_function_ = nullptr;
  XilComputeFunctionPtr compute_function_ = nullptr;
  std::string name_;
  bool has_name_ = false;
};

class XilDeviceManager {
 public:
  XilDeviceManager();
  virtual const char* getDeviceName() = 0;
  virtual XilStatus describeMembers() = 0;
  virtual ~XilDeviceManager();

  // Registers a copy of `info`; the caller may destroy it afterwards.
  XilStatus addFunction(XilFunctionInfo* info);
  // Registered functions, in registration order.
  const std::vector<XilFunctionInfo>& getFunctions() const { return functions_; }

 private:
  std::vector<XilFunctionInfo> functions_;
};

class XilDeviceManagerIO : public XilDeviceManager {
 public:
  // Factory of an I/O handler plug-in; each plug-in defines it, the library
  // does not.
  static XilDeviceManagerIO* create(unsigned lib_major, unsigned lib_minor,
                                    unsigned* handler_major,
                                    unsigned* handler_minor);
  // A device object for `device` (null: the handler's default device), or
  // null after the handler reported why.
  virtual XilDeviceIO* constructFromDevice(XilSystemState* state,
                                           XilDevice* device) = 0;
};

// A compute or compression handler plug-in: a shared library
// "xilCompute_<name>.so" in the handler directory with the factory below.
// The library loads the plug-ins whose name starts with a compressor's name
// when the first sequence of that compressor is created (xilCompute_H261*.so
// for "H261"); their functions are preferred for chains they match, and a
// function answering 2 leaves the chain to the library.
class XilDeviceManagerCompute : public XilDeviceManager {
 public:
  static XilDeviceManagerCompute* create(unsigned lib_major, unsigned lib_minor,
                                         unsigned* handler_major,
                                         unsigned* handler_minor);
};
