// Stored blank H.261 pictures, delivered when the board sends no picture in
// time: CIF 6524 bytes, QCIF 823 bytes, each a complete picture from a byte
// border (every macroblock left out, the length made up with stuffing).
#pragma once

#include <cstddef>

enum { kH261BlankCifLength = 6524, kH261BlankQcifLength = 823 };

const unsigned char* h261_blank_picture(int cif, size_t* length);
