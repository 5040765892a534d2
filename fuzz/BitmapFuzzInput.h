#pragma once
// Bitmaps made from untrusted sizes: a packed DIB taken as it comes, then
// resized and drawn with sizes and factors read from the input. Whatever
// the bytes say, the calls end with the image library's error or a bitmap.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "imaging/PLAnyBmp.h"
#include "imaging/PLDIBSection.h"
#include "imaging/PLFilterResizeBilinear.h"
#include "imaging/PLTextException.h"
#include "imaging/PLWinBmp.h"
#include "platform/gdi/Gdi.h"

inline void RunBitmapBytes(const std::uint8_t* data, std::size_t size) {
  // The first 16 bytes pick the resize and drawing; the rest is the DIB.
  std::int32_t word[4] = {};
  std::memcpy(word, data, std::min<std::size_t>(size, sizeof word));
  const std::size_t skip = std::min<std::size_t>(size, sizeof word);
  data += skip;
  size -= skip;
  PLWinBmp win;
  PLDIBSection section;
  for (PLWinBmp* bmp : {&win, static_cast<PLWinBmp*>(&section)}) {
    try {
      bmp->CreateFromPackedDIB(data, size);
    } catch (const PLTextException&) {
      continue;
    }
    try {
      PLAnyBmp resized;
      // Sizes stay small enough for many runs a second; the tests try the
      // limits themselves.
      PLFilterResizeBilinear(word[0] % 1024, word[1] % 1024).ApplyTo(bmp, &resized);
    } catch (const PLTextException&) {
    }
    PLDIBSection canvas;
    canvas.Create(16, 16, PLPixelFormat::X8B8G8R8);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, canvas.GetHandle());
    double factor;
    std::memcpy(&factor, &word[2], sizeof factor);
    if (std::isfinite(factor) && std::fabs(factor) > 64) factor = 64;  // drawing huge is slow, not wrong
    bmp->StretchDrawByFactor(dc, word[0], word[1], factor);
    bmp->StretchDrawRect(dc, word[0], word[1], word[2], word[3], word[3], word[2], word[1], word[0]);
    bmp->DrawSourceRect(dc, word[2], word[3], word[0], word[1], word[2], word[3]);
    SelectObject(dc, old);
    DeleteDC(dc);
  }
}
