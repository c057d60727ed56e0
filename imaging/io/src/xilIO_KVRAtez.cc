// Entry of the handler plug-in: the factory the imaging library looks up.
#include <new>

#include "TezReport.h"
#include "XilDeviceIOtez.h"

XilDeviceManagerIO* XilDeviceManagerIO::create(unsigned lib_major, unsigned,
                                               unsigned* handler_major,
                                               unsigned* handler_minor) {
  if (lib_major != 2) return nullptr;
  *handler_major = 2;
  *handler_minor = 2;
  XilDeviceManagerIOtez* m = new (std::nothrow) XilDeviceManagerIOtez;
  if (!m) tez_notify(nullptr, 1, "di-1", 1, "xilIO_KVRAtez.cc", __LINE__);
  return m;
}
