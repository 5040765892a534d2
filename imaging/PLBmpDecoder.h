#pragma once
// Windows and OS/2 bitmap files: 1, 4, 8, 16, 24 and 32 bits per pixel,
// uncompressed, RLE4 and RLE8, bottom-up and top-down.
#include <array>

#include "imaging/PLPicDecoder.h"

class PLBmpDecoder : public PLPicDecoder {
 public:
  void Open(PLDataSource* source) override;
  void DecodePixels(PLBmp* bmp) override;
  void Close() override;

 private:
  struct Header {
    std::uint32_t headerSize = 0;
    std::int32_t width = 0, height = 0;
    std::uint16_t planes = 0, bitCount = 0;
    std::uint32_t compression = 0, imageSize = 0;
    std::int32_t xPelsPerMeter = 0, yPelsPerMeter = 0;
    std::uint32_t clrUsed = 0, clrImportant = 0;
    std::uint32_t dataOffset = 0;
    bool topDown = false;
    std::array<std::uint32_t, 4> masks{};  // red, green, blue, alpha of BI_BITFIELDS pixels
  };
  void DecodeRLE(PLBmp* bmp, bool fourBits);
  PLBYTE** TargetLine(PLBmp* bmp, int fileLine) const;

  Header m_Header;
  bool m_HaveHeader = false;
  std::array<PLPixel32, 256> m_Pal{};
};
