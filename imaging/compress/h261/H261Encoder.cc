/*
 * Translates encoder settings and parameter changes into named variable writes on the board. A
 * full set-up goes through write_encoder_settings, while a running encoder gets single changes
 * through write_frame_rate and write_parameter. The update flag follows the variables it
 * announces; write_parameter leaves raising it to its caller, so that several changes share one
 * notice.
 */
#include "H261Encoder.h"

#include "TezBoard.h"

namespace tezh261 {

namespace {
// A list of variable writes; false at the first that failed.
struct VarWrite {
  const char* name;
  unsigned value;
};
template <size_t N>
bool write_all(TezDevice* board, const VarWrite (&writes)[N]) {
  // Writes made before a failing one are not undone.
  for (const VarWrite& w : writes)
    if (board->setvar(w.name, w.value) != 0) return false;
  return true;
}
}  // namespace

int write_encoder_settings(TezDevice* board, const EncoderSettings& s, int* cif_written) {
  // No raw program from here on: frame reads use the encoder's minimum width.
  board->set_square_pixels(0);
  const unsigned index = static_cast<unsigned>(s.frame_rate_index);
  const VarWrite rates[] = {
      {"vcx_dwH261EncBitrate", static_cast<unsigned>(s.bit_rate) * 1000},
      {"vcx_dwH261EncFrameRateIndexCif", index},
      {"vcx_dwH261EncFrameRateIndexQcif", index},
  };
  if (!write_all(board, rates)) return -1;
  if (cif_written) *cif_written = s.cif;
  const VarWrite size_and_quantiser[] = {
      {"vcx_dwH261EncCif", static_cast<unsigned>(s.cif)},
      {"vcx_dwH261EncMaxQuantCif", static_cast<unsigned>(s.max_quant)},
      {"vcx_dwH261EncMaxQuantQcif", static_cast<unsigned>(s.max_quant)},
  };
  if (!write_all(board, size_and_quantiser)) return -1;
  // Only PAL is written; for NTSC both variables keep the value they already have.
  const VarWrite pal[] = {{"vcx_dwH261EncNTSC", 0}, {"vcx_dwH261DecNTSC", 0}};
  if (s.pal && !write_all(board, pal)) return -1;
  if (board->video_out() == 0 && board->setvar("vcx_dwVidScnOutputcntl", board->output_control()) != 0)
    return -1;
  if (board->setvar("vcx_dwVidProgramUpdateFlag", 1) != 0) return -1;
  return 0;
}

int write_video_output(TezDevice* board) {
  if (board->video_out() != 0) return 0;
  const VarWrite output[] = {{"vcx_dwVidScnOutputcntl", board->output_control()}, {"vcx_bVidScnUpdate", 1}};
  return write_all(board, output) ? 0 : -1;
}

// The void pointer must have been made from a TezBoardOwner pointer, since a cast from void does
// not adjust the address of a base class.
int video_output_hook(void* owner) {
  return write_video_output(static_cast<TezBoardOwner*>(owner)->boardDevice());
}

void write_frame_rate(TezDevice* board, int index) {
  board->setvar("vcx_dwH261EncFrameRateIndexCif", static_cast<unsigned>(index));
  board->setvar("vcx_dwH261EncFrameRateIndexQcif", static_cast<unsigned>(index));
  program_updated(board);
}

void program_updated(TezDevice* board) { board->setvar("vcx_dwVidProgramUpdateFlag", 1); }

const tezcc::Report* write_parameter(TezDevice* board, int id, int value, int* bit_rate) {
  const unsigned v = static_cast<unsigned>(value);
  switch (id) {
    // The new rate is recorded before the stream steps, so it stays in *bit_rate even when stop or
    // start fails. The stream is stopped first and then started at that rate, in kbit/s, unlike
    // the variable.
    case 0: {
      *bit_rate = value;
      board->setvar("vcx_dwH261EncBitrate", v * 1000);
      TezStream* st = board->recv_stream();
      if (st->stop() != 0) return &kStreamStop;
      if (st->start(*bit_rate, kBlockSize) != 0) return &kStreamRestart;
      break;
    }
    case 1:
      board->setvar("vcx_dwH261EncMaxQuantQcif", v);
      board->setvar("vcx_dwH261EncMaxQuantCif", v);
      break;
    case 2:
      board->setvar("vcx_dwH261EncIRefPeriodCif", v);
      board->setvar("vcx_dwH261EncIRefPeriodQcif", v);
      break;
    // The value passed in is not used: a change of this parameter always requests state 4.
    case 3:
      board->setvar("vcx_dwH261EncStateReq", 4);
      break;
    case 4:
      board->setvar("vcx_dwH261DecPip", v);
      board->setvar("vcx_dwH261DecPipX", 1);
      board->setvar("vcx_dwH261DecPipY", 2);
      board->setvar("vcx_dwH261DecPipBorder", 144);
      break;
  }
  // An id outside 0 to 4 writes nothing and also ends here as a success.
  return nullptr;
}

}  // namespace tezh261
