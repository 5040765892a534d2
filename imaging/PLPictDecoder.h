#pragma once
// Macintosh QuickDraw pictures (PICT, versions 1 and 2): the first bitmap,
// pixmap or direct-bits image, or a JPEG image stored as QuickTime data,
// which goes to the JPEG decoder the decoder is given.
#include <array>

#include "imaging/PLPicDecoder.h"

class PLJPEGDecoder;

class PLPictDecoder : public PLPicDecoder {
 public:
  explicit PLPictDecoder(PLJPEGDecoder* jpegDecoder);
  void Open(PLDataSource* source) override;
  void DecodePixels(PLBmp* bmp) override;
  void Close() override;

 private:
  enum Kind { None = 0, DirectBits = 1, Jpeg = 2, PixMap = 3, BitMap = 4 };
  struct Rect {
    int top = 0, left = 0, bottom = 0, right = 0;
  };
  struct PixMapFields {
    int version = 0, packType = 0;
    std::uint32_t packSize = 0;
    int hRes = 0, vRes = 0;
    int pixelType = 0, pixelSize = 0, cmpCount = 0, cmpSize = 0;
    std::uint32_t planeBytes = 0, table = 0, reserved = 0;
  };

  std::uint16_t Word() { return m_pDataSrc->ReadWordBE(); }
  std::uint32_t Long() { return m_pDataSrc->ReadDWordBE(); }
  void SkipBytes(std::uint32_t n);
  Rect ReadRect();
  PixMapFields ReadPixMap();
  void SkipRegion();
  // Reads a colour table; its entries go into `palette` when it is given.
  void ReadColourTable(PLPixel32* palette);
  void SkipPixPat();
  bool HandleOpcode(unsigned opcode);
  void ReadImageHeader(unsigned opcode);
  void FindJpeg();
  void SetImageDescription(int pixelSize);
  void Unpack(PLBmp* bmp, int pixelSize);

  PLJPEGDecoder* m_pJPEGDecoder;
  int m_Version = 0;
  Kind m_Kind = None;
  std::uint16_t m_RowBytes = 0;
  bool m_bIsRegion = false;
  Rect m_Bounds;
  PixMapFields m_PixMap;
};
