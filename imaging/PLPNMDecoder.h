#pragma once
// Portable greymaps and pixmaps (netpbm's PGM and PPM), text and binary.
#include "imaging/PLPicDecoder.h"

// What both read from the header. A maximum above 255 means samples of two
// bytes, most significant first.
class PLPNMDecoder : public PLPicDecoder {
 protected:
  int SampleBytes() const { return m_MaxValue > 255 ? 2 : 1; }
  // A sample to 8 bits: up to 255 as the sample times 255 / maximum; wider
  // samples rounded, and values above the maximum taken as the maximum.
  PLBYTE Scale(int v) const;
  int BinarySample(const PLBYTE* at) const { return m_MaxValue > 255 ? (at[0] << 8) | at[1] : at[0]; }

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
