// Process-wide state of the imaging library: operation numbers, the loaded
// device handlers and their registered functions, and error delivery for
// reports made without a system state.
#pragma once

#include <xil/XilDefines.h>
#include <string>

class XilDeviceManagerIO;
class XilObject;
class XilDeviceInputOutputType;
class XilDeviceComputeType;
class XilOpTreeNode;

class XilGlobalState {
 public:
  static XilGlobalState* getXilGlobalState();

  // A stable number per operation name (new names get the next number).
  int lookupOpNumber(const char* name);
  const char* getOpName(int number);

  // Open system state created first and still open, or null.
  XilSystemState* getFirstSystemState();

  // Delivered to the first open system state's handlers; printed on standard
  // error when no state is open.
  void notifyError(int category, const char* id, int primary,
                   const char* file, int line, XilObject* object = nullptr);
  void notifyError(int category, const char* id, int primary,
                   int line, const char* file, XilObject* object = nullptr) {
    notifyError(category, id, primary, file, line, object);
  }

  // Directory searched for handler plug-ins: $XILHOME/handlers when XILHOME
  // is set, else the build's library directory.
  std::string getHandlerDirectory();

  // The manager of the I/O handler for `device_name`, loading the plug-in on
  // first use; null after an error report through `state`.
  XilDeviceManagerIO* getDeviceManagerIO(XilSystemState* state,
                                         const char* device_name);

  // ---- The older handler interface (older/XilOlder.h): types by the name
  // of their library "xil<name>.so.1", loading it on first use; null when
  // there is none.
  XilDeviceInputOutputType* getDeviceInputOutputType(const char* name);
  XilDeviceComputeType* getDeviceComputeType(const char* name);
  // The device type registered under `name`, without loading anything.
  XilDeviceInputOutputType* findDeviceInputOutputType(const char* name);
  XilOpTreeNode* getOpTreeBase();

 private:
  XilGlobalState() = default;
};
