// Writes the seed corpus of every fuzz target, one folder per target, from
// the build's own board software files and control databases and from the
// system's own writers (.au and .VCR headers, datagrams). Run by the build:
//   tez_fuzz_seeds CORPUS QUILBY_DIR DBM_DIR

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "au_file.h"
#include "tez_udp.h"
#include "tezdb.h"
#include "vcr_header.h"

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

namespace {

// Set by main before the first Seed call, which builds its paths from it.
fs::path g_root;

// An unreadable input ends the program with status 1, so a corpus is not quietly built without it.
Bytes FileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "tez_fuzz_seeds: cannot read %s\n", p.c_str());
    std::exit(1);
  }
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Writes one seed as CORPUS/target/name. A second seed of the same name replaces the first, so
// names must differ within a target.
void Seed(const char* target, const std::string& name, const Bytes& bytes) {
  const fs::path dir = g_root / target;
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "tez_fuzz_seeds: cannot write %s/%s\n", target, name.c_str());
    std::exit(1);
  }
}

// Takes its first argument by value, so the caller's bytes stay unchanged and a braced list of
// leading control bytes can be passed.
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void BoardSeeds(const fs::path& quilby) {
  for (const char* p : {"monitor", "test", "vscale", "diag", "h261", "mpegenc.brix", "jpeg", "cellb"})
    Seed("aout", p, FileBytes(quilby / p));
  int n = 0;
  for (const char* p : {"test.ini", "vscale.ini", "diag.ini", "h261.ini", "mpeg.ini", "jpeg.ini", "cellb.ini"}) {
    const Bytes ini = FileBytes(quilby / p);
    // The ini target takes the first byte modulo 12 as the board's standard, so these four stay as
    // they are; their top two bits are clear, so board reads and writes do not fail. The counter
    // runs on across files, giving names 0 to 27.
    for (unsigned char standard : {0, 1, 5, 10}) Seed("ini", std::to_string(n++), Cat({standard}, ini));
    // Every line of the file as an expression, and its two sides apart.
    std::string lines;
    std::istringstream in(std::string(ini.begin(), ini.end()));
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '[' || line[0] == ';') continue;
      const size_t eq = line.find('=');
      // Without an equals sign, eq is npos and substr gives the whole line. Only the first sign
      // splits: "a=b=c" gives "a" and "b=c".
      lines += line.substr(0, eq) + "\n";
      if (eq != std::string::npos) lines += line.substr(eq + 1) + "\n";
    }
    Seed("expr", p, Text(lines));
  }
  Seed("expr", "forms",
       Text("test_dword\n*test_ptr\n**test_ptr.4:2\ntest_array[2]\ntest_bytes.3:1\n"
            "test_string:32\n\"a \\\"quoted\\\" text\\n\"\n#0\n# 3.2\n0x1F\n017\n42:2\n"
            "(test_dword).8\n*(#1.4):1[3]\ntest_array[test_byte]\n((((x))))\n"));
  const Bytes dsp = FileBytes(quilby / "dsp.exe");
  Seed("dsp", "dsp", Cat({0}, dsp));
  // The dsp target reads the first byte as the busy setting. Below 0xF0 the port is never busy;
  // 0xF3 gives a period of 16 + 3 * 7 = 37 reads, 12 of them busy.
  Seed("dsp", "dsp_busy", Cat({0xF3}, dsp));
  // The zero control byte is built apart, because a plain literal starting with it would convert
  // to an empty string.
  Seed("dsp", "blocks", Text(std::string(1, '\0') + "\x1b\n@PA\n0000\n123456\nABCDEF\n#\n@DA\n0010\n1234\n#\n\x1b\n"));
}

void DatabaseSeeds(const fs::path& dbm) {
  Seed("tezdb", "tezctl_0", FileBytes(dbm / "tezctl_0"));
  Bytes named(TEZ_DB_FILE_SIZE, 0);
  for (int i = 0; i < 16; ++i) {
    // Records of 44 bytes follow a 24-byte header, so record 3 starts at 24 + 132 = 156.
    unsigned char* r = named.data() + 24 + 44 * i;
    std::memset(r, 'a' + i, i == 3 ? 40 : 8);  // record 3 fills its name field
    r[43] = static_cast<unsigned char>(i);
  }
  Seed("tezdb", "names", named);
  // 700 bytes end inside the last of the sixteen records, which spans bytes 684 to 727.
  Seed("tezdb", "short", Bytes(700, 0));
}

Bytes AuHeader(unsigned rate, unsigned channels, unsigned encoding, unsigned bytes, const char* info) {
  return tezfuzz::AuFile(rate, channels, encoding, bytes, info, 64);
}

void AudioSeeds() {
  Seed("au", "ulaw", AuHeader(8000, 1, AUDIO_ENCODING_ULAW, 1, "recorded.au"));
  Seed("au", "stereo", AuHeader(48000, 2, AUDIO_ENCODING_LINEAR, 2, nullptr));
  Seed("au", "g722", AuHeader(16000, 1, AUDIO_ENCODING_G722, 1, "a longer information text for the header"));
  Bytes huge = AuHeader(8000, 1, AUDIO_ENCODING_ULAW, 1, "x");
  // Byte 4 is the highest byte of the big-endian header size, so the size becomes at least
  // 0xFF000000.
  huge[4] = 0xFF;  // header size beyond the file
  Seed("au", "huge", huge);
  Bytes odd = AuHeader(8000, 1, AUDIO_ENCODING_ULAW, 1, nullptr);
  // Bytes 12 to 15 hold the encoding, high byte first, so the u-law code 1 becomes 0x1201.
  odd[14] = 0x12;  // a file code outside the table
  Seed("au", "code", odd);
}

void VcrSeeds() {
  videotool::RecordingSummary rec;
  rec.type = videotool::kH261;
  rec.frames = 30;
  rec.seconds = 3.0;
  rec.width = 352;
  rec.height = 288;
  rec.hasVideo = true;
  rec.videoName = "movie.H261";
  auto header = [](const videotool::RecordingSummary& r) {
    char* text = nullptr;
    size_t len = 0;
    std::FILE* f = open_memstream(&text, &len);
    videotool::writeVcrHeader(f, r);
    std::fclose(f);
    // The buffer and length of open_memstream are complete only after fclose, and the buffer is
    // the caller's to free. The copy is therefore made between the two.
    std::string s(text, len);
    std::free(text);
    return s;
  };
  const std::string video = header(rec);
  Seed("vcr", "video", Text(video));
  // The first zero ends the header text and the rest drives playback. Here 1 sets the load flag,
  // and from the third control byte on each is a clock step of 40 ms units: 9 is 360 ms.
  Seed("vcr", "video_play", Cat(Text(video), Bytes{0, 1, 3, 9, 25, 0, 200, 4, 4, 4}));
  rec.hasAudio = true;
  rec.audioName = "tone.au";
  // Matches the tone.au that the vcr target writes: 16000 samples of one byte each.
  rec.audioBytes = 16000;
  const std::string with_audio = header(rec);
  Seed("vcr", "audio", Text(with_audio));
  // The second control byte, 17, asks for an audio restart at frame 17 * 97 = 1649, far beyond the
  // 30 recorded.
  Seed("vcr", "audio_play", Cat(Text(with_audio), Bytes{0, 0, 17, 2, 2, 30, 1, 255, 0, 9}));
  Seed("vcr", "stereo",
       Text("VCR\naudio\nFPS = 15\nOffset = 3\nName = stereo.au\nend\nVideo\nType = MPEG\n"
            "Frames = 10\nX = 320\nY = 240\nName = movie.H261\nEND\nEND\n"));
  Seed("vcr", "other", Text("VCR\nAUDIO\nfps=25\noffset=0\nname=other.au\nEND\nVIDEO\ntype=jpeg\nname=movie.H261\nEND\nEND\n"));
}

void SplitterSeeds() {
  // H.261: pictures opened by byte-aligned start codes 00 01 0x, GOB codes
  // between them, blocks of a few sizes.
  Bytes h261;
  for (int pic = 0; pic < 4; ++pic) {
    for (unsigned char b : {0x00, 0x01, 0x00 | (pic & 0x0F), 0x88, 0x00, 0x01, 0x10, 0x5A})
      h261.push_back(b);
    // The filler stays within 0x11 to 0xFE, so it holds no zero byte and cannot form a start code
    // by chance.
    for (int i = 0; i < 200 + 37 * pic; ++i) h261.push_back(static_cast<unsigned char>(0x11 + (i * 13) % 0xEE));
  }
  Seed("h261", "small_blocks", Cat({12, 1}, h261));
  Seed("h261", "large_blocks", Cat({200, 7}, h261));
  // The explicit lengths keep the zero bytes, at which a plain literal would be cut.
  Seed("h261", "split_code", Text(std::string("\x02\x00", 2) + std::string(12, '\xFF') +
                                  std::string("\x00\x01\x00\x00\x10\x33\x44", 7)));

  // The sequence header gives 0x160 by 0x0F0, the 352 x 240 the mpeg1 target passes to its parser.
  // These headers come once, so only the first unit starts with something other than a picture
  // code.
  Bytes mpeg = {0x00, 0x00, 0x01, 0xB3, 0x16, 0x00, 0xF0, 0x15, 0xFF, 0xFF, 0xE0, 0xA0,
                0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x00};
  for (int pic = 0; pic < 4; ++pic) {
    for (unsigned char b : {0x00, 0x00, 0x01, 0x00, 0x00, 0x0F, 0xFF, 0xF8, 0x00, 0x00, 0x01, 0x01})
      mpeg.push_back(b);
    for (int i = 0; i < 300; ++i) mpeg.push_back(static_cast<unsigned char>(0x21 + (i * 7) % 0xD0));
  }
  Seed("mpeg1", "small_blocks", Cat({9, 3}, mpeg));
  Seed("mpeg1", "large_blocks", Cat({160, 3}, mpeg));

  Bytes jpeg;
  for (int pic = 0; pic < 4; ++pic) {
    for (unsigned char b : {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00}) jpeg.push_back(b);
    // The filler stays within 0x10 to 0xEF. With no 0xFF in it, the FF D9 pushed below is the
    // image's only end marker.
    for (int i = 0; i < 250; ++i) jpeg.push_back(static_cast<unsigned char>(0x10 + (i * 11) % 0xE0));
    jpeg.push_back(0xFF);
    jpeg.push_back(0xD9);
  }
  Seed("jpeg", "small_blocks", Cat({5, 9}, jpeg));
  Seed("jpeg", "large_blocks", Cat({140, 9}, jpeg));
}

void CellBSeeds() {
  Bytes b = {0};
  for (int frame = 0; frame < 3; ++frame) {
    b.push_back(63);  // 64 x 16 pixels
    b.push_back(15);
    // The multiplier makes the frames differ: bytes rise by 1 in the first frame, by 2 in the
    // second and by 3 in the third.
    for (int i = 0; i < 64 * 16 * 2; ++i) b.push_back(static_cast<unsigned char>((i * (frame + 1)) & 0xFF));
  }
  Seed("cellb", "pci", b);
  b[0] = 1;
  Seed("cellb", "sbus", b);
  Seed("cellb", "resize", Bytes{0, 31, 7, 1, 2, 3, 4, 15, 3, 9, 8, 7});
}

void DatagramSeeds() {
  Bytes stream;
  auto packet = [&](uint32_t session, uint32_t frame, int index, bool last, int length,
                    unsigned char how) {
    PacketType p;
    std::memset(&p, 0, sizeof p);
    PacketHeader h{session, frame, 0, static_cast<uint16_t>(length), tez_packet_mask(index, last)};
    tez_put_header(&p, h);
    for (int i = 0; i < length && i < kTezPayloadSize; ++i) p.payload[i] = static_cast<unsigned char>(i);
    stream.push_back(how);
    // Must equal the size the datagram target computes from the same byte, or its next control
    // byte would be read from the middle of a packet. 0x10 stores 16 + 256 = 272 bytes, even when
    // the header's length is only 20.
    const size_t n = kTezHeaderSize + size_t(how >> 4) * 256;
    stream.insert(stream.end(), reinterpret_cast<unsigned char*>(&p),
                  reinterpret_cast<unsigned char*>(&p) + n);
  };
  const uint32_t video = 4242u | 0x10000000u;
  // Frame 0 comes in three packets, and only the third is marked last.
  packet(video, 0, 0, false, kTezPayloadSize, 0xF0);
  packet(video, 0, 1, false, kTezPayloadSize, 0xF0);
  packet(video, 0, 2, true, 100, 0x10);
  packet(video, 1, 0, true, 20, 0x10);
  packet(video, 0, 0, true, 20, 0x10);  // stale
  packet(video, 3, 1, true, 20, 0x10);  // without its packet 0
  packet(video, 4, 0, true, 20, 0x11);  // another sender
  packet(video, 4, 0, true, 20, 0x14);  // a short read
  Seed("datagram", "frames", stream);
}

void BookSeeds() {
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes that separate the strings; without it the text would end
  // after "bob@host".
  Seed("addrbook", "two", Text("bob@host\0Bob\nBuilder\nbob@example\n555\n\0alice@other\0Alice\nA\na@b\n1\n\0"s));
  Seed("addrbook", "short", Text("carol@c\0Carol\n\0dave@d\0\0"s));
  // Strings of 130 characters, with no zero byte after the second.
  Seed("addrbook", "long", Text(std::string(130, 'k') + "\0"s + std::string(130, 'v') + "\n\n\n\n"s));
}

void DeviceSeeds() {
  Seed("devices", "sw", Text("# Devices of the pipeline library\n\nsw veksw\n"));
  // Going by the files the devices target sets up: a file that is no library, an unknown factory,
  // a missing plug-in, a line of one word and one with words to spare. No line has a '/', since
  // that target skips such inputs.
  Seed("devices", "broken", Text("sw notalib\nxx veksw\nsw missing\nlonely\nsw veksw extra words\n"));
}

void TraceSeeds() {
  Bytes ring(4096, 0);
  auto put = [&](int slot, uint32_t w) {
    // Stores each word high byte first whatever the host's order: slot 1 puts 0x74 at offset 4 and
    // 0x64 at offset 7.
    for (int i = 0; i < 4; ++i) ring[size_t(slot) * 4 + size_t(i)] = static_cast<unsigned char>(w >> (24 - 8 * i));
  };
  put(0, 0x41424344);
  put(1, 0x74727064);
  put(2, 0x00401000);
  put(3, 0x41424300);
  put(4, 0x8182FF7F);
  put(5, 0x2a2a2a2a);
  Seed("trace", "ring", ring);
  Seed("trace", "empty", Bytes(4096, 0));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: tez_fuzz_seeds CORPUS QUILBY_DIR DBM_DIR\n");
    return 1;
  }
  g_root = argv[1];
  // Clears seeds left by an earlier run, so it must come before the writers. Everything under
  // CORPUS is lost, so the argument must name a folder kept for this alone.
  fs::remove_all(g_root);
  BoardSeeds(argv[2]);
  DatabaseSeeds(argv[3]);
  AudioSeeds();
  VcrSeeds();
  SplitterSeeds();
  CellBSeeds();
  DatagramSeeds();
  BookSeeds();
  DeviceSeeds();
  TraceSeeds();
  return 0;
}
