#pragma once
// Colour quantisation of a 32-bit bitmap into an 8-bit palette bitmap, on a
// histogram of 5 bits per channel.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/PLFilter.h"

class PLFilterQuantize : public PLFilter {
 public:
  enum PaletteType { PLDTHPAL_MEDIAN = 0, PLDTHPAL_POPULARITY = 1, PLDTHPAL_DEFAULT = 2, PLDTHPAL_USERDEFINED = 3 };
  enum DitherType { PLDTH_NONE = 0, PLDTH_ORDERED = 1, PLDTH_FS = 2 };

  PLFilterQuantize(int paletteType, int ditherType);
  ~PLFilterQuantize() override;

  // 256 entries, or null for the default palette; not copied, must outlive the filter.
  void SetUserPalette(const PLPixel32* palette) { m_pUserPal = palette; }
  // The built-in palette (red, green, blue; alpha 0).
  static const PLPixel32* GetDefaultPalette();

  void ApplyTo(const PLBmp* source, PLBmp* destination, PLIProgressNotification* progress = nullptr) const override;

 private:
  struct Box {
    int min[3];  // blue, green, red, 5 bits each
    int max[3];
    int mean[3];
    int count;
  };
  struct Cell {
    std::uint16_t count = 0;
    std::int16_t index = -1;
  };

  void Run(const PLBmp& source, PLBmp& destination, PLIProgressNotification* progress) const;
  void MedianCut(PLPixel32* palette, PLIProgressNotification* progress) const;
  void Popularity(PLPixel32* palette, PLIProgressNotification* progress) const;
  void ShrinkBox(Box& box) const;
  PLBYTE Map(int r, int g, int b, const PLPixel32* palette) const;

  int m_PaletteType;
  int m_DitherType;
  const PLPixel32* m_pUserPal = nullptr;
  // Working state of one run.
  mutable std::vector<Cell> m_Histogram;
  mutable std::unique_ptr<Box[]> m_Boxes;
};
