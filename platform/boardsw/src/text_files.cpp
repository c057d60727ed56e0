// The .ini files of the generated programs and the DSP program text.
#include "program_table.h"

namespace tez::boardsw {

namespace {

// Sections in the order the download applies them; each assignment leaves a
// trace in a test variable, so that tests can tell which sections ran.
constexpr const char kTestIni[] =
    "; Settings of the test program\n"
    "[VCP] settings of every load\n"
    "test_dword = 0x01020304\n"
    "test_word 0x0506\n"
    "test_byte = 7 ; a comment\n"
    "test_array[2] = 0x22\n"
    "test_bytes.3:1 = 0x33\n"
    "test_string:32 = \"from ini\"\n"
    "*test_ptr = 0x0BADF00D\n"
    "test_bss_dword = *test_dword\n"
    "test_byte2 = 1 2\n"
    "stream 0x8F01 = test_video.bit\n"
    "str 0xCF01 test_in.bit\n"
    "vcx_standard = 5\n"
    "\n"
    "[MPEG]\n"
    "test_section = 1\n"
    "[H.261]\n"
    "test_section = 5\n"
    "[Nonstandard]\n"
    "test_section = 0x100\n"
    "[VIDOUT.PCI]\n"
    "test_vidout = 1\n"
    "[VIDOUT.BT]\n"
    "test_vidout = 2\n"
    "[VIDOUT.PCI.NTSC]\n"
    "test_vidout_std = 0x11\n"
    "[VIDOUT.PCI.PAL]\n"
    "test_vidout_std = 0x12\n"
    "[VIDOUT.BT.NTSC]\n"
    "test_vidout_std = 0x21\n"
    "[VIDOUT.BT.PAL]\n"
    "test_vidout_std = 0x22\n"
    "[VIDIN.NTSC]\n"
    "test_vidin = 1\n"
    "[VIDIN.PAL]\n"
    "test_vidin = 2\n";

constexpr const char kVscaleIni[] =
    "; vscale: raw video and audio\n"
    "[VCP]\n"
    "vcx_standard = 0\n"
    "vcx_low_latency_val = 240\n"
    "play_buf_size = 240\n"
    "vcx_fields_alert = 0\n"
    "\n"
    "[Nonstandard]\n"
    "vcx_field_skip = 0\n"
    "\n"
    "[VIDOUT.PCI]\n"
    "; frames go to the host\n"
    "vcx_video_pci = 1\n"
    "scn_outputcntl = 0x2180\n"
    "[VIDOUT.BT]\n"
    "; the board shows the video on its own output\n"
    "vcx_video_pci = 0\n"
    "[VIDOUT.PCI.NTSC]\n"
    "[VIDOUT.PCI.PAL]\n"
    "[VIDOUT.BT.NTSC]\n"
    "[VIDOUT.BT.PAL]\n"
    "\n"
    "[VIDIN.NTSC]\n"
    "video_pal = 0\n"
    "vcx_video_width = 640\n"
    "vcx_video_height = 480\n"
    "[VIDIN.PAL]\n"
    "video_pal = 1\n"
    "vcx_video_width = 768\n"
    "vcx_video_height = 576\n";

// ESC line, a program block at 0 (its first word is written last by the
// loader), a data block, closing ESC line. Upper-case hex, LF line ends.
constexpr const char kDspProgram[] =
    "\x1b" "tez DSP program\n"
    "@PA\n"
    "0000\n"
    "0A0040\n"
    "123456\n"
    "ABCDEF\n"
    "000000\n"
    "#\n"
    "@DA\n"
    "0010\n"
    "0001\n"
    "0002\n"
    "FFFF\n"
    "#\n"
    "\x1b\n";

// Start-up settings of the codec programs. The sections for the video
// standard and the output set what the host's hooks may change later.
constexpr const char kH261Ini[] =
    "; h261: H.261 encoder and decoder\n"
    "[VCP]\n"
    "vcx_standard = 5\n"
    "[H.261]\n"
    "vcx_dwH261EncCif = 1\n"
    "vcx_dwH261EncMaxQuantCif = 10\n"
    "vcx_dwH261EncMaxQuantQcif = 10\n"
    "[VIDOUT.PCI]\n"
    "vcx_dwVidScnOutputcntl = 0x2180\n"
    "[VIDOUT.BT]\n"
    "vcx_dwVidScnOutputcntl = 0\n"
    "[VIDIN.NTSC]\n"
    "vcx_dwH261EncNTSC = 1\n"
    "vcx_dwH261DecNTSC = 1\n"
    "[VIDIN.PAL]\n"
    "vcx_dwH261EncNTSC = 0\n"
    "vcx_dwH261DecNTSC = 0\n";

constexpr const char kMpegIni[] =
    "; mpegenc.brix: MPEG-1 encoder, intra pictures\n"
    "[VCP]\n"
    "vcx_standard = 1\n"
    "[MPEG]\n"
    "vcx_dwMpgEncRateBuffer = 1\n"
    "vcx_dwMpgEncMaxQuant = 31\n"
    "vcx_dwMpgEncConstQuant = 4\n"
    "vcx_dwMpgEncBitRate = 2000000\n"
    "[VIDIN.NTSC]\n"
    "video_pal = 0\n"
    "[VIDIN.PAL]\n"
    "video_pal = 1\n";

constexpr const char kJpegIni[] =
    "; jpeg: JPEG encoder\n"
    "[VCP]\n"
    "vcx_standard = 2\n"
    "vcp_jpeg_quality = 50\n"
    "[JPEG]\n"
    "vcx_field_skip = 3\n"
    "[VIDIN.NTSC]\n"
    "video_pal = 0\n"
    "vcx_video_width = 320\n"
    "vcx_video_height = 240\n"
    "[VIDIN.PAL]\n"
    "video_pal = 1\n"
    "vcx_video_width = 384\n"
    "vcx_video_height = 288\n";

constexpr const char kCellBIni[] =
    "; cellb: CellB encoder\n"
    "[VCP]\n"
    "vcx_standard = 0\n"
    "vcx_cellb_open = 1\n"
    "[VIDIN.NTSC]\n"
    "video_pal = 0\n"
    "vcx_cellb_width = 320\n"
    "vcx_cellb_height = 240\n"
    "[VIDIN.PAL]\n"
    "video_pal = 1\n"
    "vcx_cellb_width = 384\n"
    "vcx_cellb_height = 288\n";

}  // namespace

const std::vector<TextFile>& AllTextFiles() {
  static const std::vector<TextFile> files = {
      {"test.ini", kTestIni},
      {"vscale.ini", kVscaleIni},
      {"diag.ini", "; Settings of the diagnostic program\n[VCP]\nUSE_DIAG_ALERTS = 1\n"},
      {"h261.ini", kH261Ini},
      {"mpeg.ini", kMpegIni},
      {"jpeg.ini", kJpegIni},
      {"cellb.ini", kCellBIni},
      {"dsp.exe", kDspProgram},
  };
  return files;
}

}  // namespace tez::boardsw
