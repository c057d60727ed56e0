// Variable tables of the generated board programs.
//
// Addresses: the monitor's data sits just above the mini-monitor's area;
// every other program links its data at kProgramDataBase, so that it never
// overlaps the monitor that runs while it is loaded. The download puts the
// first program after a reset (the monitor) at the top of SRAM and every
// later one directly after its own bss.
#include "program_table.h"

namespace tez::boardsw {

namespace {

constexpr uint32_t kMonitorDataBase = 0x200;
constexpr uint32_t kProgramDataBase = 0x1000;

// Stored forms (value << shift) of the control defaults, as the control
// database holds them and the board program expects them.
constexpr uint32_t kVolumeDefault = 255u << 8;
constexpr uint32_t kGainDefault = 63u << 8;
constexpr uint32_t kMixingDefault = 128u << 8;
constexpr uint32_t kContrastDefault = 216;
constexpr uint32_t kGainUDefault = 254;
constexpr uint32_t kGainVDefault = 180;

// Variables every program started by ENXJump has.
void AddProgramBasics(std::vector<Variable>& v, uint32_t standard) {
  v.push_back({"_vcp_dsp_present", Section::kBss, 4});
  v.push_back({"vcx_standard", Section::kData, 4, 1, standard});
}

// The board controls the control layer writes by name, and the two flags
// raised after them. VideoFormatNtsc, VideoOutBt and DramSize are host
// settings and have no board variable.
void AddControls(std::vector<Variable>& v) {
  v.push_back({"vcp_volume_left", Section::kData, 4, 1, kVolumeDefault});
  v.push_back({"vcp_volume_right", Section::kData, 4, 1, kVolumeDefault});
  v.push_back({"vcp_gain_left", Section::kData, 4, 1, kGainDefault});
  v.push_back({"vcp_gain_right", Section::kData, 4, 1, kGainDefault});
  v.push_back({"vcp_mixing", Section::kData, 4, 1, kMixingDefault});
  v.push_back({"video_brightness", Section::kData, 4, 1, 0});
  v.push_back({"video_contrast", Section::kData, 4, 1, kContrastDefault});
  v.push_back({"video_hue", Section::kData, 4, 1, 0});
  v.push_back({"video_gain_u", Section::kData, 4, 1, kGainUDefault});
  v.push_back({"video_gain_v", Section::kData, 4, 1, kGainVDefault});
  v.push_back({"vcp_input_select", Section::kData, 4, 1, 0});
  v.push_back({"video_port", Section::kData, 4, 1, 0});
  v.push_back({"vcp_echo_cancellation", Section::kData, 4, 1, 0});
  v.push_back({"vcp_change_settings", Section::kBss, 4});
  v.push_back({"update_video_params", Section::kBss, 4});
}

// The audio format and buffer variables of the programs that serve the
// board's audio streams beside their video.
void AddAudio(std::vector<Variable>& v) {
  v.push_back({"vcp_clock_rate", Section::kData, 4, 1, 0});
  v.push_back({"vcp_data_format", Section::kData, 4, 1, 1});
  v.push_back({"vcp_channels", Section::kData, 4, 1, 1});
  v.push_back({"vcx_low_latency_val", Section::kData, 4, 1, 240});
  v.push_back({"vcp_send_data", Section::kBss, 4});
  v.push_back({"audio_buf_size", Section::kData, 4, 1, 240});
  v.push_back({"silence_buf_size", Section::kData, 4, 1, 240});
  v.push_back({"play_buf_size", Section::kData, 4, 1, 240});
  v.push_back({"vcx_audio_silence_cnt", Section::kBss, 4});
}

ProgramTable Monitor() {
  ProgramTable p{"monitor", "monitor", kMonitorDataBase, {}, {}};
  p.vars.push_back({"mon_version", Section::kData, 4, 1, 0x00010000});
  p.vars.push_back({"mon_requests", Section::kBss, 4});
  p.vars.push_back({"mon_buffer", Section::kBss, 1, 0x400});
  return p;
}

// A program for the library's own tests: variables of every width, with and
// without a width, an array, a character buffer, a pointer, bss, and
// subroutines for calls.
ProgramTable Test() {
  ProgramTable p{"test", "test", kProgramDataBase, {}, {"test_sub", "test_sub2"}};
  AddProgramBasics(p.vars, 0);
  p.vars.push_back({"test_byte", Section::kData, 1, 1, 0x11});
  p.vars.push_back({"test_byte2", Section::kData, 1, 1, 0x22});
  p.vars.push_back({"test_word", Section::kData, 2, 1, 0x3344});
  p.vars.push_back({"test_dword", Section::kData, 4, 1, 0x55667788});
  p.vars.push_back({"test_nowidth", Section::kData, 0, 1, 0x99AABBCC});
  p.vars.push_back({"test_words", Section::kData, 2, 8, 0x0101});
  p.vars.push_back({"test_array", Section::kData, 4, 8, 0});
  p.vars.push_back({"test_bytes", Section::kData, 1, 16, 0});
  p.vars.push_back({"test_string", Section::kData, 1, 32, 0, "test program"});
  p.vars.push_back({"test_target", Section::kData, 4, 1, 0});
  p.vars.push_back({"test_ptr", Section::kData, 4, 1, 0, nullptr, "test_target"});
  p.vars.push_back({"test_section", Section::kData, 4, 1, 0});
  p.vars.push_back({"test_vidout", Section::kData, 4, 1, 0});
  p.vars.push_back({"test_vidout_std", Section::kData, 4, 1, 0});
  p.vars.push_back({"test_vidin", Section::kData, 4, 1, 0});
  p.vars.push_back({"test_bss_dword", Section::kBss, 4});
  p.vars.push_back({"test_bss_buffer", Section::kBss, 1, 256});
  // What the model of the test program does on a call of test_sub.
  p.vars.push_back({"test_call_count", Section::kBss, 4});
  p.vars.push_back({"test_call_arg", Section::kBss, 4});
  p.vars.push_back({"test_call_result", Section::kBss, 4});
  AddControls(p.vars);
  return p;
}

// The raw video and audio program that the audio library and the imaging
// device load.
ProgramTable Vscale() {
  ProgramTable p{"vscale", "vscale", kProgramDataBase, {}, {}};
  AddProgramBasics(p.vars, 0);
  AddControls(p.vars);
  AddAudio(p.vars);
  // Raw video.
  p.vars.push_back({"vcx_video_pci", Section::kData, 4, 1, 1});
  p.vars.push_back({"video_pal", Section::kData, 4, 1, 0});
  p.vars.push_back({"vcx_fields_alert", Section::kData, 4, 1, 0});
  p.vars.push_back({"vcx_field_skip", Section::kData, 4, 1, 0});
  p.vars.push_back({"vcx_video_width", Section::kData, 4, 1, 640});
  p.vars.push_back({"vcx_video_height", Section::kData, 4, 1, 480});
  p.vars.push_back({"vcx_video_size_update", Section::kBss, 4});
  p.vars.push_back({"scn_outputcntl", Section::kData, 4, 1, 0x2180});
  // Switch of the board's fixed test image, written by the self-test.
  p.vars.push_back({"gen_fixed_image", Section::kData, 4, 1, 0});
  return p;
}

// The board diagnostic program that the maintenance tools and the self-test
// load: it tests the board memory and reports phases, errors and completion
// by alerts.
ProgramTable Diag() {
  ProgramTable p{"diag", "diag", kProgramDataBase, {}, {}};
  AddProgramBasics(p.vars, 0);
  AddControls(p.vars);
  p.vars.push_back({"USE_DIAG_ALERTS", Section::kData, 4, 1, 1});
  p.vars.push_back({"diag_errors", Section::kBss, 4});
  p.vars.push_back({"diag_done", Section::kBss, 4});
  return p;
}

// The board's codec programs. The host writes their settings before the
// jump (pre-jump hooks) and while they run, then raises the program's
// update flag where it has one.
ProgramTable H261() {
  ProgramTable p{"h261", "h261", kProgramDataBase, {}, {}};
  AddProgramBasics(p.vars, 0);
  AddControls(p.vars);
  p.vars.push_back({"vcx_dwH261EncBitrate", Section::kData, 4, 1, 256000});
  p.vars.push_back({"vcx_dwH261EncFrameRateIndexCif", Section::kData, 4, 1, 3});
  p.vars.push_back({"vcx_dwH261EncFrameRateIndexQcif", Section::kData, 4, 1, 3});
  p.vars.push_back({"vcx_dwH261EncCif", Section::kData, 4, 1, 1});
  p.vars.push_back({"vcx_dwH261EncMaxQuantCif", Section::kData, 4, 1, 10});
  p.vars.push_back({"vcx_dwH261EncMaxQuantQcif", Section::kData, 4, 1, 10});
  p.vars.push_back({"vcx_dwH261EncNTSC", Section::kData, 4, 1, 1});
  p.vars.push_back({"vcx_dwH261DecNTSC", Section::kData, 4, 1, 1});
  p.vars.push_back({"vcx_dwH261EncIRefPeriodCif", Section::kData, 4, 1, 1500});
  p.vars.push_back({"vcx_dwH261EncIRefPeriodQcif", Section::kData, 4, 1, 1500});
  p.vars.push_back({"vcx_dwH261EncStateReq", Section::kBss, 4});
  p.vars.push_back({"vcx_dwH261DecPip", Section::kData, 4, 1, 0});
  p.vars.push_back({"vcx_dwH261DecPipX", Section::kData, 4, 1, 1});
  p.vars.push_back({"vcx_dwH261DecPipY", Section::kData, 4, 1, 2});
  p.vars.push_back({"vcx_dwH261DecPipBorder", Section::kData, 4, 1, 144});
  p.vars.push_back({"vcx_dwVidScnOutputcntl", Section::kData, 4, 1, 0x2180});
  p.vars.push_back({"vcx_bVidScnUpdate", Section::kBss, 4});
  p.vars.push_back({"vcx_dwVidProgramUpdateFlag", Section::kBss, 4});
  // What the decoder has shown: pictures decoded and the size of the last.
  p.vars.push_back({"vcx_dwH261DecFrames", Section::kBss, 4});
  p.vars.push_back({"vcx_dwH261DecWidth", Section::kBss, 4});
  p.vars.push_back({"vcx_dwH261DecHeight", Section::kBss, 4});
  // A call's sound runs beside its pictures.
  AddAudio(p.vars);
  return p;
}

ProgramTable MpegEncoder() {
  ProgramTable p{"mpegenc.brix", "mpegenc", kProgramDataBase, {}, {}};
  AddProgramBasics(p.vars, 0);
  AddControls(p.vars);
  p.vars.push_back({"vcx_dwMpgEncRateBuffer", Section::kData, 4, 1, 1});
  p.vars.push_back({"vcx_dwMpgEncMaxQuant", Section::kData, 4, 1, 31});
  p.vars.push_back({"vcx_dwMpgEncConstQuant", Section::kData, 4, 1, 4});
  p.vars.push_back({"vcx_dwMpgEncBitRate", Section::kData, 4, 1, 2000000});
  p.vars.push_back({"video_pal", Section::kData, 4, 1, 0});
  return p;
}

ProgramTable Jpeg() {
  ProgramTable p{"jpeg", "jpeg", kProgramDataBase, {}, {}};
  AddProgramBasics(p.vars, 0);
  AddControls(p.vars);
  p.vars.push_back({"vcx_video_width", Section::kData, 4, 1, 320});
  p.vars.push_back({"vcx_video_height", Section::kData, 4, 1, 240});
  p.vars.push_back({"vcp_jpeg_quality", Section::kData, 4, 1, 50});
  p.vars.push_back({"vcx_field_skip", Section::kData, 4, 1, 3});
  p.vars.push_back({"video_pal", Section::kData, 4, 1, 0});
  AddAudio(p.vars);
  return p;
}

ProgramTable CellB() {
  ProgramTable p{"cellb", "cellb", kProgramDataBase, {}, {}};
  AddProgramBasics(p.vars, 0);
  AddControls(p.vars);
  p.vars.push_back({"vcx_cellb_cmd", Section::kBss, 4});
  p.vars.push_back({"vcx_cellb_open", Section::kData, 4, 1, 0});
  p.vars.push_back({"video_pal", Section::kData, 4, 1, 0});
  p.vars.push_back({"vcx_cellb_width", Section::kData, 4, 1, 320});
  p.vars.push_back({"vcx_cellb_height", Section::kData, 4, 1, 240});
  p.vars.push_back({"scn_width", Section::kData, 4, 1, 320});
  p.vars.push_back({"scn_height", Section::kData, 4, 1, 240});
  p.vars.push_back({"vcx_cellb_frame_rate", Section::kData, 4, 1, 10});
  return p;
}

}  // namespace

const std::vector<ProgramTable>& AllPrograms() {
  static const std::vector<ProgramTable> programs = {Monitor(), Test(), Vscale(), Diag(),
                                                     H261(),    MpegEncoder(), Jpeg(), CellB()};
  return programs;
}

}  // namespace tez::boardsw
