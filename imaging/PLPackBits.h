#pragma once
// PackBits run-length lines as PICT and Photoshop files store them: a control
// byte c below 128 copies the next c + 1 items, 128 is ignored, any other c
// repeats the next item 257 - c times. Items are bytes, or 16-bit words.
#include <cstddef>

#include "imaging/PLPixel.h"

// Unpacks `inSize` packed bytes into `out`, which holds `outSize` bytes;
// items beyond `out` are dropped, missing ones leave `out` as it was.
// Answers the bytes written.
std::size_t PLUnpackBits(const PLBYTE* in, std::size_t inSize, PLBYTE* out, std::size_t outSize, int itemSize = 1);
