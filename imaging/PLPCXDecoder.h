#pragma once
// ZSoft PCX files: 1 to 4 planes of 1 bit, one plane of 2, 4 or 8 bits, or
// three planes of 8 bits, run-length coded; always decoded to "X8R8G8B8".
#include <array>

#include "imaging/PLPicDecoder.h"

class PLPCXDecoder : public PLPicDecoder {
 public:
  void Open(PLDataSource* source) override;
  void DecodePixels(PLBmp* bmp) override;

 private:
  int m_Bits = 0, m_Planes = 0, m_BytesPerLine = 0;
  std::array<PLPixel32, 16> m_HeaderPalette{};
};
