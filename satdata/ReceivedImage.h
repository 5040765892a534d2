#pragma once
// What calibrations and navigations ask of a received data file (or of a
// received product's catalogue entry) when they initialise themselves from
// it. The received-file classes implement it.
class IReceivedImage {
 public:
  virtual ~IReceivedImage() = default;
  // -1 unknown, 0 visible, 1 infra-red, 2 near infra-red, 3 water vapour,
  // 4 classification, 5 chart.
  virtual int GetBandType() const = 0;
  virtual int GetBitsPerPixel() const = 0;
  virtual bool IsThermalChannel() const = 0;
};
