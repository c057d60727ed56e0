// Install and database directory searches, the profile interface over the
// control database, the clock, sleeps, heap helpers and string scanning.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tez::usr {

bool debug_on();  // TEZ_USR_DEBUG set
// The install, stream and database directories are each settled by one
// search (the install directory once it holds the monitor; the other two
// fall back to "./") and then kept for the process, under a lock of their
// own (a leaf), so the texts these calls hand out do not change while any
// board's thread reads them.
// The install directory holding the monitor, or null with a message.
const char* get_path();
// The board's files in the install directory, kept in its record (the
// caller holds the board's User lock); the DSP text, program and .ini files
// only after the monitor's path was composed.
const char* get_monitor(int board, const char* name);
const char* get_dsp(int board, const char* name);
const char* get_ucode(int board, const char* name);
const char* get_ini(int board, const char* name);
// 0 once the stream directory is found, -1 when it fell back to "./"
// (quilby_path() then names "./", and later calls give 0).
int get_quilby_path();
const char* quilby_path();
// Forgets the three directories: the library's first start and tests only,
// while no other thread uses them.
void reset_path_caches();
int GetPrivateProfileInt(int board, const char* section, const char* key, int def,
                         const char* file);
int GetPrivateProfileString(int board, const char* section, const char* key, const char* def,
                            char* buffer, int size, const char* file);
int WritePrivateProfileString(int board, const char* section, const char* key,
                              const char* value, const char* file);
uint64_t GetMilSecTime();
uint64_t GetClkTime();
// The boards' millisecond clock: the one their byte and frame rates keep
// to, which rate-paced streams pace by (the device layer's clock).
uint64_t GetBoardTime();
void Sleep(int ms);
// The shortest pause the system offers (a few tens of microseconds).
void ShortPause();
void* AllocMem(size_t n);
void* AllocFixedMem(size_t n);
void FreeMem(void* p);
void FreeFixedMem(void* p);
char* StrDupMem(const char* s);
void OutputDebugString(const char* text);
const char* SkipWhite(const char* p);
const char* SkipAlnum(const char* p);
bool Separator(char c);
const char* SkipNonWhite(const char* p);
void SkipTrailingWhite(char* s);
bool StrSet(const char* s, const char* list);
// Copies src into dst[size]; false (dst emptied) when it does not fit.
bool CopyBounded(char* dst, size_t size, const char* src);

}  // namespace tez::usr
