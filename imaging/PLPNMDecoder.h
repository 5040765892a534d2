#pragma once
// Portable greymaps and pixmaps (netpbm's PGM and PPM), text and binary.
#include "imaging/PLPicDecoder.h"

// Portable greymaps, "P2" (text) and "P5" (binary), to "L8".
class PLPGMDecoder : public PLPicDecoder {
 public:
  void Open(PLDataSource* source) override;
  void DecodePixels(PLBmp* bmp) override;

 private:
  bool m_Binary = false;
  int m_MaxValue = 255;
};

// Portable pixmaps, "P3" (text) and "P6" (binary), to "X8R8G8B8".
class PLPPMDecoder : public PLPicDecoder {
 public:
  void Open(PLDataSource* source) override;
  void DecodePixels(PLBmp* bmp) override;

 private:
  bool m_Binary = false;
  int m_MaxValue = 255;
};
