#pragma once
// TIFF files through libtiff: 1-bit to "L1", grey and palette up to 8 bits to
// "L8" and "I8", 16-bit grey to "L16", 8-bit interleaved red, green, blue
// (alpha) straight from the strips or tiles and everything else through
// libtiff's RGBA reader to "X8R8G8B8" or "A8R8G8B8".
#include <tiffio.h>

#include "imaging/PLPicDecoder.h"

class PLTIFFDecoder : public PLPicDecoder {
 public:
  ~PLTIFFDecoder() override;
  void Open(PLDataSource* source) override;
  void DecodePixels(PLBmp* bmp) override;
  void Close() override;

 private:
  void CheckLayout(std::uint32_t width, std::uint32_t height);
  int SamplesPerScanlinePixel() const { return m_Planar == PLANARCONFIG_SEPARATE ? 1 : m_Samples; }
  void DoLoColor(PLBmp* bmp);
  void DoGrey16(PLBmp* bmp);
  bool IsInterleavedRgb8(bool* alpha) const;
  void DoRgb8(PLBmp* bmp, bool alpha);
  void DoHiColor(PLBmp* bmp);

  TIFF* m_tif = nullptr;
  std::uint16_t m_Bits = 1, m_Samples = 1, m_Photometric = 1, m_Planar = PLANARCONFIG_CONTIG;
  bool m_Tiled = false;
};
