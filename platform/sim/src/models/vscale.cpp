// Core of the "vscale" model: it keeps the board controls in its variables,
// takes new settings when the host raises vcp_change_settings or
// update_video_params (and lowers the flag once taken), announces its start
// with alert 0x60/0x60 and serves the monitor's and the host's stream
// requests. Audio and video behaviour join as parts (vscale.h).
#include "models/vscale.h"

#include <map>
#include <mutex>
#include <vector>

namespace tezsim::models {

namespace {

constexpr double kPoll = 0.02;

// The lock and the map are function-local statics, made on first use, so a part that registers
// during static initialisation finds them ready whatever the order.
std::mutex& parts_lock() {
  static std::mutex m;
  return m;
}
std::map<std::string, VscalePartFactory>& parts() {
  static std::map<std::string, VscalePartFactory> p;
  return p;
}

// Runs the parts in name order, the order of the map. They are made afresh for each run, started
// with the controls already read, and then called from one loop for messages, changed settings and
// idle time.
class VscaleProgram final : public BoardProgram {
 public:
  void run(BoardContext& cpu) override {
    RequestServer server;
    BoardStreams streams(cpu, server);
    VscaleContext ctx(cpu, server, streams);
    ctx.vars.load(cpu);
    ctx.dsp_present = ctx.vars.get(cpu, "_vcp_dsp_present");
    ctx.read_controls();
    std::vector<std::unique_ptr<VscalePart>> mine;
    {
      // The factories run under the lock, so they must not call make_vscale_part or
      // register_vscale_part, which take the same non-recursive mutex.
      std::lock_guard<std::mutex> g(parts_lock());
      for (auto& p : parts()) mine.push_back(p.second());
    }
    for (auto& p : mine) p->start(ctx);
    cpu.send_alert(Port::Normal, 0x60, 0x60);
    for (;;) {
      Message m;
      if (server.next(cpu, &m, kPoll)) dispatch(ctx, mine, m);
      while (!streams.others().empty()) {
        Message o = streams.others().front();
        streams.others().pop_front();
        dispatch(ctx, mine, o);
      }
      if (ctx.vars.get(cpu, "vcp_change_settings") != 0) {
        ctx.read_controls();
        for (auto& p : mine) p->settings_changed(ctx);
        // Lowered after the parts have been given the new controls, so a host that finds 0 here
        // knows the change has been passed on.
        ctx.vars.set(cpu, "vcp_change_settings", 0);
      }
      if (ctx.vars.get(cpu, "update_video_params") != 0) {
        ctx.read_controls();
        for (auto& p : mine) p->video_params_changed(ctx);
        ctx.vars.set(cpu, "update_video_params", 0);
      }
      for (auto& p : mine) p->idle(ctx);
    }
  }

 private:
  // The first part that returns true ends the search, so a part can take a stream request before
  // the common stream code sees it.
  static void dispatch(VscaleContext& ctx, std::vector<std::unique_ptr<VscalePart>>& mine,
                       const Message& m) {
    for (auto& p : mine)
      if (p->message(ctx, m)) return;
    if (ctx.streams.serve_host(m)) return;
    ctx.cpu.guest_error("vscale request it does not serve", m.opcode, unsigned(m.port));
  }
};

TEZSIM_REGISTER_PROGRAM("vscale", VscaleProgram);

}  // namespace

// Refreshes the whole snapshot; a variable the program does not define reads as 0.
void VscaleContext::read_controls() {
  VscaleControls& c = controls;
  c.volume_left = vars.get(cpu, "vcp_volume_left");
  c.volume_right = vars.get(cpu, "vcp_volume_right");
  c.gain_left = vars.get(cpu, "vcp_gain_left");
  c.gain_right = vars.get(cpu, "vcp_gain_right");
  c.mixing = vars.get(cpu, "vcp_mixing");
  c.brightness = vars.get(cpu, "video_brightness");
  c.contrast = vars.get(cpu, "video_contrast");
  c.hue = vars.get(cpu, "video_hue");
  c.gain_u = vars.get(cpu, "video_gain_u");
  c.gain_v = vars.get(cpu, "video_gain_v");
  c.input_select = vars.get(cpu, "vcp_input_select");
  c.video_port = vars.get(cpu, "video_port");
  c.echo_cancellation = vars.get(cpu, "vcp_echo_cancellation");
}

// Gives null for a name that was not registered.
std::unique_ptr<VscalePart> make_vscale_part(const std::string& name) {
  std::lock_guard<std::mutex> g(parts_lock());
  auto it = parts().find(name);
  return it == parts().end() ? nullptr : it->second();
}

// A second registration under one name replaces the first; parts already made stay as they are.
void register_vscale_part(const std::string& name, VscalePartFactory factory) {
  std::lock_guard<std::mutex> g(parts_lock());
  parts()[name] = std::move(factory);
}

}  // namespace tezsim::models
