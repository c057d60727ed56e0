// Overlay controller calls: thin wrappers around the driver's overlay
// ioctls. A failing ioctl does not end the process here; the driver's own
// refusals (a mask outside its screen, an unknown transfer operation) come
// back as -102.
#include <cstdint>
#include <cstring>

#include "devnode.h"
#include "instance.h"
#include "paths.h"
#include "tez_ioctl.h"
#include "tezusr.h"

namespace tez::usr {
namespace {

constexpr uint16_t kGraphicsFormats = 7;  // formats 0-6
constexpr uint16_t kChannels = 3;         // 1 is screen 1; 0 and 2 address screen 2
constexpr uint16_t kMaskKinds = 3;
constexpr uint16_t kFlagLimit = 0x80;     // transfer flags 0x01-0x40
constexpr int kDrawPolls = 60;

int Ioctl(HENX h, unsigned long code, void* record) {
  return dn_ioctl(board_of(static_cast<int>(h->board)).fd.load(), code, record);
}
int IoctlValue(HENX h, unsigned long code, intptr_t value) {
  return dn_ioctl(board_of(static_cast<int>(h->board)).fd.load(), code, value);
}

}  // namespace

int IN_ENX_VPICPause(HENX h) {
  IoctlValue(h, DEVIOCTL_VPIC_PAUSE, 0);
  return 0;
}

int IN_ENX_VPICDraw(HENX h) {
  IoctlValue(h, DEVIOCTL_VPIC_DRAW, 0);
  // A draw that never finishes is not an error of the call.
  for (int i = 0; i < kDrawPolls; ++i) {
    Sleep(1);
    if (IoctlValue(h, DEVIOCTL_VPIC_DRAWN, 0) > 0) break;
  }
  return 0;
}

int IN_ENX_VPICResume(HENX h) {
  IoctlValue(h, DEVIOCTL_VPIC_RESUME, 0);
  return 0;
}

int IN_ENX_VPICSyncScreen(HENX h, int odd) {
  IoctlValue(h, DEVIOCTL_VPIC_SYNC_SCREEN, odd);
  return 0;
}

int IN_ENX_VPICSetGraphics(HENX h, uint16_t width, uint16_t height, uint16_t format) {
  if (format >= kGraphicsFormats) return ENX_ERR_PARAM;
  enx_graphics_t g{width, height, format};
  Ioctl(h, DEVIOCTL_VPIC_SET_GRAPHICS, &g);
  return 0;
}

int IN_ENX_VPICSetScreen(HENX h, uint16_t channel, uint32_t base, const int32_t* rect) {
  if (channel >= kChannels || !rect) return ENX_ERR_PARAM;
  enx_screen_t s{};
  s.channel = channel;
  s.base = base;
  std::memcpy(s.rect, rect, sizeof s.rect);
  Ioctl(h, DEVIOCTL_VPIC_SET_SCREEN, &s);
  return 0;
}

int IN_ENX_VPICSetMask(HENX h, uint16_t channel, uint16_t kind, const int32_t* rect) {
  if (channel >= kChannels || kind >= kMaskKinds || !rect) return ENX_ERR_PARAM;
  enx_mask_t m{};
  m.channel = channel;
  m.kind = kind;
  std::memcpy(m.rect, rect, sizeof m.rect);
  return Ioctl(h, DEVIOCTL_VPIC_SET_MASK, &m) != 0 ? ENX_ERR_PARAM : 0;
}

int IN_ENX_VPICEnableScreen(HENX h, uint16_t value) {
  if (value >= kFlagLimit) return ENX_ERR_PARAM;
  IoctlValue(h, DEVIOCTL_VPIC_ENABLE_SCREEN, value);
  return 0;
}

int IN_ENX_VPICScreenDma(HENX h, uint16_t operation, uint16_t flags) {
  if (flags >= kFlagLimit) return ENX_ERR_PARAM;
  enx_screen_dma_t d{operation, flags};
  return Ioctl(h, DEVIOCTL_VPIC_SCREEN_DMA, &d) != 0 ? ENX_ERR_PARAM : 0;
}

}  // namespace tez::usr

using namespace tez::usr;

extern "C" {

int ENX_VPICPause(HENX h) { return WithUserLock(h, [&] { return IN_ENX_VPICPause(h); }); }
int ENX_VPICDraw(HENX h) { return WithUserLock(h, [&] { return IN_ENX_VPICDraw(h); }); }
int ENX_VPICResume(HENX h) { return WithUserLock(h, [&] { return IN_ENX_VPICResume(h); }); }
int ENX_VPICSyncScreen(HENX h, int odd) {
  return WithUserLock(h, [&] { return IN_ENX_VPICSyncScreen(h, odd); });
}
int ENX_VPICSetGraphics(HENX h, uint16_t width, uint16_t height, uint16_t format) {
  return WithUserLock(h, [&] { return IN_ENX_VPICSetGraphics(h, width, height, format); });
}
int ENX_VPICSetScreen(HENX h, uint16_t channel, uint32_t base, const int32_t* rect) {
  return WithUserLock(h, [&] { return IN_ENX_VPICSetScreen(h, channel, base, rect); });
}
int ENX_VPICSetMask(HENX h, uint16_t channel, uint16_t kind, const int32_t* rect) {
  return WithUserLock(h, [&] { return IN_ENX_VPICSetMask(h, channel, kind, rect); });
}
int ENX_VPICEnableScreen(HENX h, uint16_t value) {
  return WithUserLock(h, [&] { return IN_ENX_VPICEnableScreen(h, value); });
}
int ENX_VPICScreenDma(HENX h, uint16_t operation, uint16_t flags) {
  return WithUserLock(h, [&] { return IN_ENX_VPICScreenDma(h, operation, flags); });
}

}  // extern "C"
