/*
 * Runs the "audio" part of the vscale model inside another program: attach() loads the variables
 * and starts the part, then message() and idle() pass it the same context.
 */
#include "models/codec_audio.h"

#include "models/vscale.h"

namespace tezsim::models {

std::unique_ptr<CodecAudio> CodecAudio::attach(BoardContext& cpu, RequestServer& server,
                                               BoardStreams& streams) {
  std::unique_ptr<CodecAudio> a(new CodecAudio);
  a->ctx_ = std::make_unique<VscaleContext>(cpu, server, streams);
  a->ctx_->vars.load(cpu);
  if (!a->ctx_->vars.has("vcp_data_format")) return nullptr;
  a->part_ = make_vscale_part("audio");
  if (!a->part_) return nullptr;
  a->ctx_->read_controls();
  a->part_->start(*a->ctx_);
  return a;
}

// Defined here because destroying the members needs their complete types, which the header only
// declares.
CodecAudio::~CodecAudio() = default;

bool CodecAudio::message(const Message& m) { return part_->message(*ctx_, m); }

void CodecAudio::idle() {
  if (ctx_->vars.get(ctx_->cpu, "vcp_change_settings") != 0) {
    ctx_->read_controls();
    part_->settings_changed(*ctx_);
    // Clearing the flag keeps the same request from being applied again on the next pass.
    ctx_->vars.set(ctx_->cpu, "vcp_change_settings", 0);
  }
}

}  // namespace tezsim::models
