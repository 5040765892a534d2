#pragma once
// Calibration of one band of the GOES Advanced Baseline Imager, converted on
// the fly: reflectance for bands 1 to 6, brightness temperature for bands 7
// to 16, from the band's radiance scaling, Planck and band-correction
// constants. The constants come only from an archive or a copy.
#include <cstdint>

#include "satdata/Calibration.h"

class CGOESABICalibration : public CCalibration {
 public:
  CGOESABICalibration();
  CGOESABICalibration(const CGOESABICalibration&) = default;
  CGOESABICalibration& operator=(const CGOESABICalibration&) = default;
  ~CGOESABICalibration() override = default;

  CSettings* CopyFrom(const CSettings* other) override;
  void Reset() override;
  void Serialize(CArchive& ar) override;
  std::string GetName() const override;
  bool InitFromImage(const IReceivedImage* source) override;
  bool InitFrom(const IReceivedImage* bandSource, const IReceivedImage* image, void* extra) override {
    return InitFromImage(image);
  }
  bool Calibrate(int rawCount, double* value, int units) const override;

  float reflectanceFactor = 0.0f;
  float unusedConstant1 = 0.0f;  // kept, copied and stored; no conversion uses them
  float unusedConstant2 = 0.0f;
  float planckK1 = 0.0f;
  float planckK2 = 0.0f;
  float bandOffset = 0.0f;
  float bandScale = 0.0f;
  float radianceScale = 0.0f;
  float radianceOffset = 0.0f;
  std::uint8_t bandId = 0;  // ABI band 1 to 16; 0 none

 private:
  void ClearConstants();
};
