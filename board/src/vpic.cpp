// Overlay controller calls: argument checks around the driver interface
// layer's overlay ioctls. A failing ioctl does not end the process here; the
// driver's own refusals (a mask outside its screen, an unknown transfer
// operation) come back as -102.
#include <cstdint>
#include <cstring>

#include "drvif.h"
#include "instance.h"
#include "paths.h"
#include "tez_ioctl.h"
#include "tezusr.h"

namespace tez::usr {
namespace {

// Each limit is the first value refused, so a check reads value >= limit: format 6 passes and 7 is
// refused.
constexpr uint16_t kGraphicsFormats = 7;  // formats 0-6
constexpr uint16_t kChannels = 3;         // 1 is screen 1; 0 and 2 address screen 2
constexpr uint16_t kMaskKinds = 3;
constexpr uint16_t kFlagLimit = 0x80;     // transfer flags 0x01-0x40
constexpr int kDrawPolls = 60;

// Reads through the handle with no null test, so h must be valid before an IN_ function runs.
int board_of_handle(HENX h) { return static_cast<int>(h->board); }

}  // namespace

int IN_ENX_VPICPause(HENX h) {
  EnxDrv_VpicPause(board_of_handle(h));
  return 0;
}

// Starts a draw, then polls for its completion. The result is 0 whether the loop ended by a
// finished draw or by running out of polls, so a caller can't take 0 as proof that the draw is
// done.
int IN_ENX_VPICDraw(HENX h) {
  EnxDrv_VpicDraw(board_of_handle(h));
  // A draw that never finishes is not an error of the call.
  for (int i = 0; i < kDrawPolls; ++i) {
    // The pause comes before the check, so even a draw that finishes at once costs one Sleep(1);
    // the longest wait is 60 of them.
    Sleep(1);
    if (EnxDrv_VpicDrawn(board_of_handle(h)) > 0) break;
  }
  return 0;
}

int IN_ENX_VPICResume(HENX h) {
  EnxDrv_VpicResume(board_of_handle(h));
  return 0;
}

int IN_ENX_VPICSyncScreen(HENX h, int odd) {
  EnxDrv_VpicSyncScreen(board_of_handle(h), odd);
  return 0;
}

int IN_ENX_VPICSetGraphics(HENX h, uint16_t width, uint16_t height, uint16_t format) {
  if (format >= kGraphicsFormats) return ENX_ERR_PARAM;
  // Filled by position: the order here must follow the member order of enx_graphics_t. Width and
  // height go to the driver unchecked.
  enx_graphics_t g{width, height, format};
  EnxDrv_VpicSetGraphics(board_of_handle(h), &g);
  return 0;
}

int IN_ENX_VPICSetScreen(HENX h, uint16_t channel, uint32_t base, const int32_t* rect) {
  if (channel >= kChannels || !rect) return ENX_ERR_PARAM;
  enx_screen_t s{};
  s.channel = channel;
  s.base = base;
  // The length comes from the driver structure, not from the caller, so rect must point to at
  // least sizeof s.rect bytes.
  std::memcpy(s.rect, rect, sizeof s.rect);
  EnxDrv_VpicSetScreen(board_of_handle(h), &s);
  return 0;
}

int IN_ENX_VPICSetMask(HENX h, uint16_t channel, uint16_t kind, const int32_t* rect) {
  if (channel >= kChannels || kind >= kMaskKinds || !rect) return ENX_ERR_PARAM;
  enx_mask_t m{};
  m.channel = channel;
  m.kind = kind;
  std::memcpy(m.rect, rect, sizeof m.rect);
  // ENX_ERR_PARAM has two sources here: the checks above, and any nonzero result of the driver
  // call.
  return EnxDrv_VpicSetMask(board_of_handle(h), &m) != 0 ? ENX_ERR_PARAM : 0;
}

int IN_ENX_VPICEnableScreen(HENX h, uint16_t value) {
  // Values 0 to 0x7F pass, so any mix of the seven low bits is accepted, none included.
  if (value >= kFlagLimit) return ENX_ERR_PARAM;
  EnxDrv_VpicEnableScreen(board_of_handle(h), value);
  return 0;
}

int IN_ENX_VPICScreenDma(HENX h, uint16_t operation, uint16_t flags) {
  // Only the flags are checked on this side; operation goes through as given, and a refusal by the
  // driver becomes ENX_ERR_PARAM below.
  if (flags >= kFlagLimit) return ENX_ERR_PARAM;
  enx_screen_dma_t d{operation, flags};
  return EnxDrv_VpicScreenDma(board_of_handle(h), &d) != 0 ? ENX_ERR_PARAM : 0;
}

}  // namespace tez::usr

using namespace tez::usr;

extern "C" {

// The exported calls run their IN_ counterparts through WithUserLock. The IN_ functions take no
// lock themselves, so code that calls them directly has to see to that.
int ENX_VPICPause(HENX h) { return WithUserLock(h, [&] { return IN_ENX_VPICPause(h); }); }
// The whole polling loop runs inside the WithUserLock call, up to 60 pauses.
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
