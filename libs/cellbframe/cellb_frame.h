// Framing of a CellB bitstream, read and written without decoding it.
//
// One frame is a run of codes in raster order of 4 x 4 cells: a byte below
// 0x80 begins a four-byte cell code for one cell, a byte of 0x80 or more is
// a one-byte skip code for (byte - 127) cells. The broadcast sender cuts
// packets between whole codes with num_cells; the receivers fill the gaps
// of lost packets with add_skip.
#pragma once

// Number of cells the codes in data[0 .. *nbytes) cover; *nbytes becomes
// the count of bytes of whole codes (a cell code cut off by the end stops
// the count).
int num_cells(const unsigned char* data, int* nbytes);

// Writes skip codes for `count` cells at `out` (0x9F for each full 32, then
// one code for the rest); returns the bytes written, 0 for a count of 0 or
// less.
int add_skip(unsigned char* out, int count);
