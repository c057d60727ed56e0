// One error notification: the library's own errors have ids "di-<n>", device
// handlers use ids of their own family (for example "KVRAtez-<n>"). The text
// behind an id comes from the library's error table when it knows the id.
#pragma once

#include <xil/XilObject.h>
#include <string>
#include <vector>

class XilError {
 public:
  XilError(XilSystemState* state, int category, const char* id,
           int primary, const char* file, int line, XilObject* object);

  XilSystemState* getSystemState() const { return state_; }
  XilErrorCategory getCategory() const { return category_; }
  const char* getId() const { return id_.c_str(); }
  int isPrimary() const { return primary_; }
  const char* getFile() const { return file_.c_str(); }
  int getLine() const { return line_; }
  XilObject* getObject() const { return object_; }
  // Message text: "<id>: <text of the id>" or "<id>" for an unknown id.
  const char* getString() const { return text_.c_str(); }

  // The handlers installed when the error was raised, and the position in
  // that chain while the error is being delivered.
  std::vector<XilErrorFunc> handlers;
  int handler_level = 0;

 private:
  XilSystemState* state_;
  XilErrorCategory category_;
  std::string id_;
  int primary_;
  std::string file_;
  int line_;
  XilObject* object_;
  std::string text_;
};

// Ids of the library's own errors.
#define XIL_DI_OUT_OF_MEMORY "di-1"
#define XIL_DI_BAD_ARGUMENT "di-2"
#define XIL_DI_UNSUPPORTED_IMAGE "di-3"
#define XIL_DI_UNKNOWN_DEVICE "di-4"
#define XIL_DI_HANDLER_LOAD "di-5"
#define XIL_DI_HANDLER_VERSION "di-6"
#define XIL_DI_DEVICE_CREATE "di-7"
#define XIL_DI_NOT_WRITABLE "di-9"
#define XIL_DI_INTERPOLATION "di-10"
#define XIL_DI_COLOR_CONVERSION "di-11"
#define XIL_DI_NO_COLORSPACE "di-12"
#define XIL_DI_BAD_LOOKUP "di-13"
#define XIL_DI_DEVICE_OPERATION "di-14"
#define XIL_DI_UNKNOWN_NAME "di-15"
