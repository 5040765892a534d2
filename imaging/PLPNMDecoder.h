#pragma once
// Portable greymaps and pixmaps (netpbm's PGM and PPM), text and binary.
#include "imaging/PLPicDecoder.h"

// What both read from the header.
class PLPNMDecoder : public PLPicDecoder {
 protected:
  bool m_Binary = false;
  int m_MaxValue = 255;
};

// "P2" (text) and "P5" (binary) to "L8".
class PLPGMDecoder : public PLPNMDecoder {
 public:
  void Open(PLDataSource* source) override;
  void DecodePixels(PLBmp* bmp) override;
};

// "P3" (text) and "P6" (binary) to "X8R8G8B8".
class PLPPMDecoder : public PLPNMDecoder {
 public:
  void Open(PLDataSource* source) override;
  void DecodePixels(PLBmp* bmp) override;
};
