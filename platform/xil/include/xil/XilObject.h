// Base of every object the imaging library hands to applications and device
// handlers: the owning system state, the object type, an optional name and a
// version that changes whenever the object's contents change (handlers cache
// tables built from lookups and dither masks by version).
#pragma once

#include <xil/XilDefines.h>

struct XilVersion {
  uint64_t object_id = 0;  // unique per object in the process
  uint64_t change = 0;     // bumped by every change of the contents
};

class XilObject {
 public:
  XilObject(XilSystemState* state, XilObjectType type);
  virtual ~XilObject();
  XilObject(const XilObject&) = delete;
  XilObject& operator=(const XilObject&) = delete;

  XilSystemState* getSystemState() const { return state_; }
  XilObjectType getType() const { return type_; }

  // Name under which the system state finds the object; null when unnamed.
  const char* getName() const;
  void setName(const char* name);

  void getVersion(XilVersion* version) const;
  // True when `version` was taken from this object and nothing changed since.
  Xil_boolean isSameAs(const XilVersion* version) const;

  // Marks the contents changed (new version).
  void newVersion();

 private:
  XilSystemState* state_;
  XilObjectType type_;
  char* name_ = nullptr;
  XilVersion version_;
};
