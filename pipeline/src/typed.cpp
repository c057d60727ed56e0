// Typed handles: each operation asks the instance for the interface by name.
// An instance that does not offer the interface answers -1 rather than
// crashing the application.
#include "xvek.h"

namespace {
// A null handle and an unknown name both end as nullptr, which the forwarding methods turn into
// -1. The static_cast makes no run-time check: what getType returns for a name must really point
// to the interface of that name, or the call goes through the wrong table of virtual functions.
template <typename I>
I* iface(XVEKDeviceInstance* impl, const char* name) {
  if (!impl) return nullptr;
  return static_cast<I*>(impl->getType(name));
}
}  // namespace

// The class name of the interface is also its lookup key, since #Iface turns it into a string;
// renaming an interface class therefore changes what an instance has to recognise. Example:
// setFrameRate(30) on a VEKCaptureDeviceVideo asks for "XVEKCaptureDeviceVideo" and returns
// whatever its setFrameRate(30) returns. A -1 from the interface method itself looks the same as a
// missing interface.
#define VEK_FORWARD(Handle, Iface, method, params, args)                      \
  int Handle::method params {                                                  \
    Iface* i = iface<Iface>(impl, #Iface);                                     \
    return i ? i->method args : -1;                                            \
  }

// The parameter list and the argument list carry their own parentheses, so that commas inside
// them, as in getG2Raw, do not split the macro's arguments; a method without parameters passes ()
// twice. Both must agree with the method's declaration. H261 and H261P share method names such as
// setPIP but ask for different interfaces, so an instance must answer to each name it means to
// support.
VEK_FORWARD(VEKCaptureDeviceVideo, XVEKCaptureDeviceVideo, setFrameRate, (int v), (v))
VEK_FORWARD(VEKCaptureDeviceVideo, XVEKCaptureDeviceVideo, getFrameRate, (), ())
VEK_FORWARD(VEKCaptureDeviceVideo, XVEKCaptureDeviceVideo, setOverlayRate, (int v), (v))
VEK_FORWARD(VEKCaptureDeviceVideo, XVEKCaptureDeviceVideo, getOverlayRate, (), ())
VEK_FORWARD(VEKCaptureDeviceAudio, XVEKCaptureDeviceAudio, setSampleRate, (int v), (v))
VEK_FORWARD(VEKCaptureDeviceAudio, XVEKCaptureDeviceAudio, getSampleRate, (), ())
VEK_FORWARD(VEKCaptureDeviceAudio, XVEKCaptureDeviceAudio, setChannels, (int v), (v))
VEK_FORWARD(VEKCaptureDeviceAudio, XVEKCaptureDeviceAudio, getChannels, (), ())
VEK_FORWARD(VEKOutputDeviceAudio, XVEKOutputDeviceAudio, setSampleRate, (int v), (v))
VEK_FORWARD(VEKOutputDeviceAudio, XVEKOutputDeviceAudio, getSampleRate, (), ())
VEK_FORWARD(VEKOutputDeviceAudio, XVEKOutputDeviceAudio, setChannels, (int v), (v))
VEK_FORWARD(VEKOutputDeviceAudio, XVEKOutputDeviceAudio, getChannels, (), ())
VEK_FORWARD(VEKCompressionDeviceVideo, XVEKCompressionDeviceVideo, setQuality, (int v), (v))
VEK_FORWARD(VEKCompressionDeviceVideo, XVEKCompressionDeviceVideo, getQuality, (), ())
VEK_FORWARD(VEKCompressionDeviceVideo, XVEKCompressionDeviceVideo, setBitRate, (int v), (v))
VEK_FORWARD(VEKCompressionDeviceVideo, XVEKCompressionDeviceVideo, getBitRate, (), ())
VEK_FORWARD(VEKCompressionDeviceVideo, XVEKCompressionDeviceVideo, requestFastPictureUpdate, (), ())
VEK_FORWARD(VEKCompressionDeviceAudio, XVEKCompressionDeviceAudio, getSampleBlockSize, (), ())
VEK_FORWARD(VEKDecompressionDeviceAudio, XVEKDecompressionDeviceAudio, getSampleBlockSize, (), ())
VEK_FORWARD(VEKCompressionDeviceH261, XVEKCompressionDeviceH261, setBlockRefreshPeriod, (int v), (v))
VEK_FORWARD(VEKCompressionDeviceH261, XVEKCompressionDeviceH261, getBlockRefreshPeriod, (), ())
VEK_FORWARD(VEKCompressionDeviceH261, XVEKCompressionDeviceH261, setPIP, (int v), (v))
VEK_FORWARD(VEKCompressionDeviceH261, XVEKCompressionDeviceH261, getPIP, (), ())
VEK_FORWARD(VEKCompressionDeviceH261, XVEKCompressionDeviceH261, setPIPLocation, (int v), (v))
VEK_FORWARD(VEKCompressionDeviceH261, XVEKCompressionDeviceH261, getPIPLocation, (), ())
VEK_FORWARD(VEKCompressionDeviceH261P, XVEKCompressionDeviceH261P, setBlockRefreshPeriod, (int v), (v))
VEK_FORWARD(VEKCompressionDeviceH261P, XVEKCompressionDeviceH261P, getBlockRefreshPeriod, (), ())
VEK_FORWARD(VEKCompressionDeviceH261P, XVEKCompressionDeviceH261P, setPIP, (int v), (v))
VEK_FORWARD(VEKCompressionDeviceH261P, XVEKCompressionDeviceH261P, getPIP, (), ())
VEK_FORWARD(VEKCompressionDeviceH261P, XVEKCompressionDeviceH261P, setPIPLocation, (int v), (v))
VEK_FORWARD(VEKCompressionDeviceH261P, XVEKCompressionDeviceH261P, setMaxPacketSize, (int v), (v))
VEK_FORWARD(VEKCompressionDeviceH261P, XVEKCompressionDeviceH261P, getMaxPacketSize, (), ())
VEK_FORWARD(VEKCompressionDeviceG2, XVEKCompressionDeviceG2, generateG2KeyFrame, (int v), (v))
VEK_FORWARD(VEKCompressionDeviceG2, XVEKCompressionDeviceG2, setG2RateControlParams,
            (G2RateControlParams * p), (p))
VEK_FORWARD(VEKCompressionDeviceG2, XVEKCompressionDeviceG2, waitG2KeyFrame, (), ())
VEK_FORWARD(VEKCompressionDeviceG2, XVEKCompressionDeviceG2, setG2Reconstruct, (int v), (v))
VEK_FORWARD(VEKCompressionDeviceG2, XVEKCompressionDeviceG2, setG2BufferSize, (int v), (v))
VEK_FORWARD(VEKCompressionDeviceG2, XVEKCompressionDeviceG2, getG2Raw,
            (uint8_t * *y, uint8_t * *u, uint8_t * *v), (y, u, v))

char* VEKCompressionDevice::getCompType() {
  // The type is found by dynamic_cast on the instance, not by name through getType, so it depends
  // on the class the instance is derived from. A handle without an instance, or with one of
  // another class, answers IP64 rather than null. Callers must treat the result as read-only: the
  // fallback array is shared by all calls, and the other string was const before the cast.
  static char ip64[] = "IP64";
  XVEKCompressionDevice* c = impl ? dynamic_cast<XVEKCompressionDevice*>(impl) : nullptr;
  return c ? const_cast<char*>(c->getCompType()) : ip64;
}
