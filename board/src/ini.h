// .ini files of board programs: sections of assignments and stream lines
// that the download applies to the board after the program's bytes.
//
// IniProcessor holds the file's text and runs the fixed order of sections:
//   "[VCP]"; the standard section chosen by the board's value of
//   vcx_standard after "[VCP]" (skipped when the program lacks it, values
//   of 10 and above choose "[Nonstandard]"); "[VIDOUT.BT]" or
//   "[VIDOUT.PCI]"; "[VIDOUT.BT|PCI.NTSC|PAL]"; "[VIDIN.NTSC]" or
//   "[VIDIN.PAL]".
// It never touches the board itself. It is a step machine: Start() and each
// Resume() return the next board operation (IniOp) that the caller must
// carry out, then hand its status (and, for a read, the value) to Resume(),
// until kDone or kFailed. This maps one to one onto completion handlers of
// the command engine: kRead/kWrite are memory commands with the given
// opcode, kWriteBlock a block command (data stays valid until the next
// Resume), kStreamName a call into the stream name table with no board
// command (Resume(0, 0) at once).
//
// A line that does not parse, names an unknown symbol, cannot be evaluated,
// or whose write fails is dropped silently and the processing goes on.
// Only a failed read of vcx_standard ends the processing with kFailed,
// because the section choice then has nothing to go on.
//
// RunIniSync() drives the machine over a BoardMemory.
//
// Integration in the program download: after the bss has been cleared, when
// an .ini file is given, IniProcessor::LoadFile() then Start(); each IniOp
// becomes the current command's next step; on kDone continue with the
// register writes of the download; kFailed ends the download with status().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "expr.h"
#include "symtab.h"

namespace tez::board {

// Standard sections by the value of vcx_standard.
constexpr int kIniStandardCount = 10;
extern const char* const kIniStandardSections[kIniStandardCount];

// Longest piece of a line read at one time; a longer line is handled as
// several lines.
constexpr size_t kIniMaxLine = 2047;
// Largest .ini file that is read.
constexpr size_t kIniMaxFile = 1u << 20;

struct IniVideoSettings {
  bool video_out_bt = false;  // the board drives its own video output
  bool ntsc = true;           // video standard in force (after detection)
};

struct IniOp {
  enum Kind { kRead, kWrite, kWriteBlock, kStreamName, kDone, kFailed };
  Kind kind = kDone;
  uint8_t opcode = 0;         // kRead, kWrite, kWriteBlock: the board command opcode
  uint32_t address = 0;
  unsigned width = 0;         // kRead, kWrite: 1, 2 or 4
  uint32_t value = 0;         // kWrite
  const uint8_t* data = nullptr;  // kWriteBlock
  uint32_t length = 0;        // kWriteBlock, an even byte count
  uint16_t stream_id = 0;     // kStreamName
  const char* stream_name = nullptr;  // kStreamName: null = no name given
  int status = 0;             // kFailed
};

// A stream line's first word: an abbreviation of "stream" of at least three
// letters, ended by white space or the end of the line.
bool IsStreamLine(const char* line);
// Parses the text after a stream line's first word: id in C notation
// (16 bits, optional sign), optional '=', optional file name (a run of
// letters, digits and punctuation other than ';' and quotes, or a quoted
// name that may hold any other characters), then blanks or a ';' comment.
// 0 with *id and *name (empty = no name), or -1.
int ParseStreamLine(const char* text, uint16_t* id, std::string* name);

class IniProcessor {
 public:
  IniProcessor(ExprPool& pool, SymbolTable& symbols);
  ~IniProcessor();
  IniProcessor(const IniProcessor&) = delete;
  IniProcessor& operator=(const IniProcessor&) = delete;

  // Reads the whole file. 0, or -1 when it cannot be read or is larger
  // than kIniMaxFile.
  int LoadFile(const char* path);
  void SetText(std::string text);

  // Runs every section in the fixed order.
  IniOp Start(const IniVideoSettings& video);
  // Runs one section only (a header such as "[VCP]").
  IniOp StartSection(const char* header);
  IniOp Resume(int status, uint32_t value);

 private:
  enum class Phase { kVcp, kStandard, kVidout, kVidoutStd, kVidin, kEnd, kSingle };
  enum class Wait { kNone, kStandardRead, kTarget, kValue, kWrite, kStream };

  IniOp Run();
  bool NextSection(IniOp* out);
  void FindSection(const char* header);
  bool ReadLine(std::string* line);
  bool EvalStep(ExprEvaluator::Step st, IniOp* out);
  IniOp SetupWrite();
  void DropLine();

  ExprPool& pool_;
  SymbolTable& symbols_;
  std::string text_;
  size_t pos_ = 0;            // read position in text_
  IniVideoSettings video_;
  Phase phase_ = Phase::kEnd;
  bool in_section_ = false;
  Wait wait_ = Wait::kNone;
  int left_ = kNoNode;
  int right_ = kNoNode;
  ExprEvaluator eval_;
  std::vector<uint8_t> block_;
  std::string stream_name_;
};

// Drives the processor to the end over mem: 0, or the status of kFailed.
int RunIniSync(IniProcessor& ini, const IniVideoSettings& video, BoardMemory& mem);
int RunIniSectionSync(IniProcessor& ini, const char* header, BoardMemory& mem);

}  // namespace tez::board
