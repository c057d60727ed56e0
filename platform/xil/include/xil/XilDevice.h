// A device description built by the application before the device image
// exists (xil_device_create / xil_device_set_value): the device type name and
// the attributes to apply, in the order they were first set. Values are
// integers or pointers carried in a void*; pointed-to data (a DEVICE_NAME
// string) must live until the device image is created.
#pragma once

#include <xil/XilObject.h>
#include <string>
#include <utility>
#include <vector>

class XilDevice : public XilObject {
 public:
  XilDevice(XilSystemState* state, const char* device_name);
  const char* getDeviceName() const { return device_name_.c_str(); }
  // A second set of the same name replaces the value in place.
  void setValue(const char* attribute, void* value);
  using Attributes = std::vector<std::pair<std::string, void*>>;
  const Attributes& getAttributes() const { return attributes_; }
  unsigned getNumAttributes() const { return static_cast<unsigned>(attributes_.size()); }
  const char* getAttributeName(unsigned i) const;
  void* getAttributeValue(unsigned i) const;
  // Value of `attribute` in *value; false when it was never set.
  bool getValue(const char* attribute, void** value) const;

 private:
  std::string device_name_;
  Attributes attributes_;
};
