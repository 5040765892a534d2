// The full-disc infra-red view the imaging benchmarks work on: the GVAR IR
// full disc, 20,836 / 4 columns by 10,832 / 4 lines, as a 32-bit false-colour
// bitmap and as the 8-bit grey view.
#pragma once

#include <cmath>

#include "imaging/PLDIBSection.h"

namespace bench {

constexpr int kDiscWidth = 5209;
constexpr int kDiscHeight = 2708;

// A disc of smoothly varying false colour on black, like an enhanced IR image.
inline const PLDIBSection& FullDisc() {
  static PLDIBSection disc = [] {
    PLDIBSection b;
    b.Create(kDiscWidth, kDiscHeight, PLPixelFormat::X8B8G8R8);
    const double cx = kDiscWidth / 2.0, cy = kDiscHeight / 2.0, r = kDiscHeight / 2.0 - 10;
    for (int y = 0; y < kDiscHeight; ++y) {
      PLPixel32* line = b.GetLineArray32()[y];
      for (int x = 0; x < kDiscWidth; ++x) {
        const double dx = (x - cx) / 1.92, dy = y - cy;
        if (dx * dx + dy * dy > r * r) {
          line[x] = PLPixel32(0, 0, 0);
          continue;
        }
        const int v = int(128 + 100 * std::sin(x * 0.013) * std::cos(y * 0.021));
        line[x] = PLPixel32(PLBYTE(v), PLBYTE((v * 3 + y) & 255), PLBYTE((255 - v + x / 40) & 255));
      }
    }
    return b;
  }();
  return disc;
}

// The same disc as 8-bit counts with the grey palette, as the IR channel is shown.
inline const PLDIBSection& FullDiscGrey() {
  static PLDIBSection grey = [] {
    const PLDIBSection& disc = FullDisc();
    PLDIBSection b;
    b.Create(kDiscWidth, kDiscHeight, PLPixelFormat::I8);
    for (int y = 0; y < kDiscHeight; ++y)
      for (int x = 0; x < kDiscWidth; ++x) b.GetLineArray()[y][x] = disc.GetLineArray32()[y][x].r;
    return b;
  }();
  return grey;
}

}  // namespace bench
