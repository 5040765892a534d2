#pragma once
// Truevision TGA files: colour-mapped, true-colour and grey images of 8, 15,
// 16, 24 and 32 bits, uncompressed or run-length coded.
#include "imaging/PLPicDecoder.h"

class PLTGADecoder : public PLPicDecoder {
 public:
  void Open(PLDataSource* source) override;
  void DecodePixels(PLBmp* bmp) override;

 private:
  void ReadColourMap(PLBmp* bmp);
  // One pixel of the file's depth from `in` into the bitmap's line at x.
  void PutPixel(const PLBYTE* in, PLBYTE* line, int x) const;
  bool IsGrey() const { return m_ImageType == 3 || m_ImageType == 11; }

  int m_MapType = 0, m_ImageType = 0, m_MapOrigin = 0, m_MapLength = 0, m_MapEntryBits = 0;
  int m_Depth = 0, m_Descriptor = 0;
};
