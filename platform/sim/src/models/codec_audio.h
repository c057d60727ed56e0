// The board's audio in the codec programs: a program whose variables
// include the audio format ("vcp_data_format") serves the record and play
// streams as "vscale" does, beside its pictures. The streams move at the
// host's paced requests only (the audio library paces both): the program's
// loop also codes pictures, and a request of the board's own that crosses a
// paced one of the host would leave both ends waiting for data.
#pragma once

#include <memory>

#include "models/model_support.h"

namespace tezsim::models {

class VscaleContext;
class VscalePart;

class CodecAudio {
 public:
  // Null when the program has no audio variables.
  static std::unique_ptr<CodecAudio> attach(BoardContext& cpu, RequestServer& server, BoardStreams& streams);
  ~CodecAudio();
  CodecAudio(const CodecAudio&) = delete;
  CodecAudio& operator=(const CodecAudio&) = delete;
  // A message the audio takes before the program's own stream service.
  bool message(const Message& m);
  // Once per main-loop pass: new settings (vcp_change_settings).
  void idle();

 private:
  CodecAudio() = default;
  std::unique_ptr<VscaleContext> ctx_;
  std::unique_ptr<VscalePart> part_;
};

}  // namespace tezsim::models
