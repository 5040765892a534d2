#pragma once
// Pixels as stored in bitmap lines: 8-bit indices, blue-green-red triples and
// blue-green-red-alpha quads. Palette entries are PLPixel32 too.
#include <cstdint>

using PLBYTE = std::uint8_t;

struct PLPixel8 {
  PLBYTE v = 0;
  constexpr PLPixel8() = default;
  constexpr explicit PLPixel8(PLBYTE value) : v(value) {}
  bool operator==(const PLPixel8&) const = default;
};

struct PLPixel24 {
  PLBYTE b = 0, g = 0, r = 0;
  constexpr PLPixel24() = default;
  constexpr PLPixel24(PLBYTE red, PLBYTE green, PLBYTE blue) : b(blue), g(green), r(red) {}
  bool operator==(const PLPixel24&) const = default;
};

struct PLPixel32 {
  PLBYTE b = 0, g = 0, r = 0, a = 0;
  constexpr PLPixel32() = default;
  constexpr PLPixel32(PLBYTE red, PLBYTE green, PLBYTE blue, PLBYTE alpha = 255) : b(blue), g(green), r(red), a(alpha) {}
  bool operator==(const PLPixel32&) const = default;
};

static_assert(sizeof(PLPixel24) == 3 && sizeof(PLPixel32) == 4);
