// The board self-test: up to six steps (open, SRAM, reset, DRAM, audio loop,
// frame DMA) on one board, in that order, stopping at the first failure.
// The module flavour reports through the validation suite's messages and
// answers message-id failure codes; the stand-alone flavour prints its
// reports and answers small codes.
#pragma once

#include <cstdint>

namespace tez::selftest {

constexpr uint32_t kTestOpen = 0x10000;
constexpr uint32_t kTestSram = 0x20000;
constexpr uint32_t kTestReset = 0x40000;
constexpr uint32_t kTestDram = 0x80000;
constexpr uint32_t kTestAudio = 0x100000;
constexpr uint32_t kTestDma = 0x200000;

enum class Flavour { kModule, kStandalone };

// 0, or the failure code of the first failing step.
uint32_t tez_test(int board, uint32_t mask, Flavour flavour, bool show_alerts = false);

// One 16-bit pixel of the RGB pass (stored with its bytes swapped) as the
// raster file's 4 bytes: 0, blue, green, red.
void raster_pixel(uint16_t p, uint8_t out[4]);

}  // namespace tez::selftest
