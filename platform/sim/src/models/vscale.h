// The "vscale" board program model: its core (variables of the control
// layer, the settings handshakes, the start alert, the host's stream
// requests) and the interface through which its audio and video behaviour,
// kept in files of their own, take part.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "models/model_support.h"

namespace tezsim::models {

// The board controls as the program holds them (stored forms: the five
// audio levels shifted left by 8).
struct VscaleControls {
  uint32_t volume_left = 0, volume_right = 0, gain_left = 0, gain_right = 0, mixing = 0;
  uint32_t brightness = 0, contrast = 0, hue = 0, gain_u = 0, gain_v = 0;
  uint32_t input_select = 0, video_port = 0, echo_cancellation = 0;
};

class VscaleContext {
 public:
  VscaleContext(BoardContext& c, RequestServer& s, BoardStreams& st) : cpu(c), server(s), streams(st) {}
  BoardContext& cpu;
  RequestServer& server;
  BoardStreams& streams;
  ProgramVars vars;
  VscaleControls controls;
  uint32_t dsp_present = 0;
  // Re-reads the controls from board memory.
  void read_controls();
};

// One behaviour of the program. Every hook runs on the board CPU thread.
class VscalePart {
 public:
  virtual ~VscalePart() = default;
  virtual void start(VscaleContext&) {}
  // vcp_change_settings was raised (the controls are read again first).
  virtual void settings_changed(VscaleContext&) {}
  // update_video_params was raised.
  virtual void video_params_changed(VscaleContext&) {}
  // A message that neither the request service nor the host stream service
  // took; true when the part handled it.
  virtual bool message(VscaleContext&, const Message&) { return false; }
  // Once per main-loop pass.
  virtual void idle(VscaleContext&) {}
};

using VscalePartFactory = std::function<std::unique_ptr<VscalePart>()>;
// Parts register at load time; each run of the program makes a fresh set.
void register_vscale_part(const std::string& name, VscalePartFactory factory);

// A fresh part registered under that name, or null. Other programs that
// serve the same behaviour (the codec programs' audio) run it too.
std::unique_ptr<VscalePart> make_vscale_part(const std::string& name);

#define TEZSIM_VSCALE_PART(name, type)                                                  \
  static const bool TEZSIM_REGISTER_PROGRAM_CAT(tezsim_vscale_part_, __LINE__) = [] {   \
    ::tezsim::models::register_vscale_part(name, [] { return std::make_unique<type>(); }); \
    return true;                                                                        \
  }()

}  // namespace tezsim::models
