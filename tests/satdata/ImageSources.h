#pragma once
// A received image that answers the band and sample description it is
// given, for calibrations and navigations to initialise from.
#include "satdata/ReceivedImage.h"

class TestImageSource : public IReceivedImage {
 public:
  TestImageSource(int band = 0, int bits = 10, bool thermal = false) : m_band(band), m_bits(bits), m_thermal(thermal) {}
  int GetBandType() const override { return m_band; }
  int GetBitsPerPixel() const override { return m_bits; }
  bool IsThermalChannel() const override { return m_thermal; }

 private:
  int m_band, m_bits;
  bool m_thermal;
};
