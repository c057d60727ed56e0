// Device manager of the board's imaging handler: the device name, the
// capture atom and the capture molecules.
#include <new>

#include "TezReport.h"
#include "XilDeviceIOtez.h"

#define CAP "capture_KVRAtez"
#define SN "scale_nearest;8"
#define CP "copy;8"
#define OD "ordered_dither;8->8"
#define RS "rescale;8"
#define AC "add_const;8"
#define TH "threshold;8"
#define CC "color_convert;8"

// The casts turn pointers to members of the derived class into the type the table stores. A call
// through one is valid only on an object that really is an XilDeviceIOtez, which is what
// constructFromDevice creates.
#define SCALE static_cast<XilIOFunctionPtr>(&XilDeviceIOtez::captureScale8Nearest)
#define DITHER static_cast<XilIOFunctionPtr>(&XilDeviceIOtez::captureDither8)
#define THRESH static_cast<XilIOFunctionPtr>(&XilDeviceIOtez::captureThreshold)
#define CCONV static_cast<XilIOFunctionPtr>(&XilDeviceIOtez::captureScaleColorConvert)

// A row holds the molecule's name, its operations and the entry that computes the whole chain. The
// operations stand in the order of the name, outermost first, so they run from right to left: {AC,
// TH, CAP} captures, thresholds, then adds the constant. Name and list spell the same chain twice
// and must be changed together. The plain capture has no name, being a single operation.
const TezMolecule tez_molecules[] = {
    {nullptr, {CAP}, &XilDeviceIO::capture},
    {"scale_nearest;8(capture_KVRAtez())", {SN, CAP}, SCALE},
    {"copy;8(capture_KVRAtez())", {CP, CAP}, SCALE},
    {"ordered_dither;8->8(capture_KVRAtez())", {OD, CAP}, DITHER},
    {"ordered_dither;8->8(rescale;8(capture_KVRAtez()))", {OD, RS, CAP}, DITHER},
    {"ordered_dither;8->8(scale_nearest;8(capture_KVRAtez()))", {OD, SN, CAP}, DITHER},
    {"ordered_dither;8->8(copy;8(capture_KVRAtez()))", {OD, CP, CAP}, DITHER},
    {"ordered_dither;8->8(scale_nearest;8(rescale;8(capture_KVRAtez())))", {OD, SN, RS, CAP}, DITHER},
    {"ordered_dither;8->8(copy;8(rescale;8(capture_KVRAtez())))", {OD, CP, RS, CAP}, DITHER},
    {"ordered_dither;8->8(rescale;8(scale_nearest;8(capture_KVRAtez())))", {OD, RS, SN, CAP}, DITHER},
    {"ordered_dither;8->8(rescale;8(copy;8(capture_KVRAtez())))", {OD, RS, CP, CAP}, DITHER},
    {"add_const;8(scale_nearest;8(capture_KVRAtez()))", {AC, SN, CAP}, THRESH},
    {"add_const;8(add_const;8(scale_nearest;8(capture_KVRAtez())))", {AC, AC, SN, CAP}, THRESH},
    {"add_const;8(add_const;8(add_const;8(scale_nearest;8(capture_KVRAtez()))))", {AC, AC, AC, SN, CAP}, THRESH},
    {"threshold;8(scale_nearest;8(capture_KVRAtez()))", {TH, SN, CAP}, THRESH},
    {"threshold;8(threshold;8(scale_nearest;8(capture_KVRAtez())))", {TH, TH, SN, CAP}, THRESH},
    {"add_const;8(threshold;8(scale_nearest;8(capture_KVRAtez())))", {AC, TH, SN, CAP}, THRESH},
    {"add_const;8(threshold;8(threshold;8(scale_nearest;8(capture_KVRAtez()))))", {AC, TH, TH, SN, CAP}, THRESH},
    {"add_const;8(copy;8(capture_KVRAtez()))", {AC, CP, CAP}, THRESH},
    {"add_const;8(add_const;8(copy;8(capture_KVRAtez())))", {AC, AC, CP, CAP}, THRESH},
    {"add_const;8(add_const;8(add_const;8(copy;8(capture_KVRAtez()))))", {AC, AC, AC, CP, CAP}, THRESH},
    {"threshold;8(copy;8(capture_KVRAtez()))", {TH, CP, CAP}, THRESH},
    {"threshold;8(threshold;8(copy;8(capture_KVRAtez())))", {TH, TH, CP, CAP}, THRESH},
    {"add_const;8(threshold;8(copy;8(capture_KVRAtez())))", {AC, TH, CP, CAP}, THRESH},
    {"add_const;8(threshold;8(threshold;8(copy;8(capture_KVRAtez()))))", {AC, TH, TH, CP, CAP}, THRESH},
    {"add_const;8(capture_KVRAtez())", {AC, CAP}, THRESH},
    {"add_const;8(add_const;8(capture_KVRAtez()))", {AC, AC, CAP}, THRESH},
    {"add_const;8(add_const;8(add_const;8(capture_KVRAtez())))", {AC, AC, AC, CAP}, THRESH},
    {"threshold;8(capture_KVRAtez())", {TH, CAP}, THRESH},
    {"threshold;8(threshold;8(capture_KVRAtez()))", {TH, TH, CAP}, THRESH},
    {"add_const;8(threshold;8(capture_KVRAtez()))", {AC, TH, CAP}, THRESH},
    {"add_const;8(threshold;8(threshold;8(capture_KVRAtez())))", {AC, TH, TH, CAP}, THRESH},
    {"color_convert;8(scale_nearest;8(capture_KVRAtez()))", {CC, SN, CAP}, CCONV},
    {"color_convert;8(copy;8(capture_KVRAtez()))", {CC, CP, CAP}, CCONV},
    {"color_convert;8(capture_KVRAtez())", {CC, CAP}, CCONV},
};
const int tez_molecule_count = sizeof tez_molecules / sizeof tez_molecules[0];

// The same text ends CAP and stands inside the molecule names above, so a change here has to be
// made there too.
const char* XilDeviceManagerIOtez::getDeviceName() { return "KVRAtez"; }

XilDeviceManagerIOtez::~XilDeviceManagerIOtez() = default;

// Turns the rows of the table into function descriptions and hands them to the base class one by
// one, so a new molecule needs only a new row.
XilStatus XilDeviceManagerIOtez::describeMembers() {
  for (int i = 0; i < tez_molecule_count; ++i) {
    const TezMolecule& m = tez_molecules[i];
    XilFunctionInfo* info = XilFunctionInfo::create();
    // A row whose description can't be created is left out, and the rows after it are still
    // registered.
    if (!info) continue;
    // A null ends a chain shorter than the array; a chain that fills it ends with the loop itself.
    for (const char* op : m.ops) {
      if (!op) break;
      info->describeOp(2, 1, op);
    }
    info->setFunction(m.entry, m.name);
    addFunction(info);
    info->destroy();
  }
  return XIL_SUCCESS;
}

// Gives the caller a device object that has its board device, or null after reporting di-1.
// Allocation doesn't throw, so running out of memory also ends in the null return.
XilDeviceIO* XilDeviceManagerIOtez::constructFromDevice(XilSystemState* state, XilDevice* device) {
  XilDeviceIOtez* d = new (std::nothrow) XilDeviceIOtez(state, device, this);
  if (!d) {
    tez_notify(state, 1, "di-1", 1, "XilDeviceManagerIOtez.cc", __LINE__);
    return nullptr;
  }
  // The constructor can't return a failure, so a missing board device is the sign of one. The
  // half-made object is still owned here and has to be deleted before returning.
  if (!d->tez_device) {
    tez_notify(state, 1, "di-1", 1, "XilDeviceManagerIOtez.cc", __LINE__);
    delete d;
    return nullptr;
  }
  return d;
}
