#pragma once
// A calibration by straight line from count to radiance, then to albedo
// (from a solar irradiance) or to brightness temperature (inverse Planck law
// with a band correction). It calibrates on the fly and keeps no table.
#include "satdata/Calibration.h"

class CLinearCalibration : public CCalibration {
 public:
  CLinearCalibration() : CLinearCalibration(CALIBRATION_LINEAR, "(none)") {}

  CSettings* CopyFrom(const CSettings* other) override;
  void Reset() override { ResetCoefficients(true); }
  void Serialize(CArchive& ar) override;
  // "Solar irradiance", "Central wavenumber", "A", "B", "Slope", "Offset".
  bool ReadFromRegistry(HKEY root, const std::string& subkey, bool resetFirst, HKEY openKey = nullptr) override;
  bool WriteToRegistry(HKEY root, const std::string& subkey, HKEY openKey = nullptr) override;
  std::string GetConstantsText() const override;
  // False, output untouched, when not calibrated, for a count whose
  // radiance or constants give no value, and for bands other than visible,
  // near infra-red, infra-red and water vapour.
  bool Calibrate(int rawCount, double* value, int units) const override;

  // Kelvin.
  double RadianceToTemperature(double radiance) const;
  void ResetCoefficients(bool resetBase);

  // A solar irradiance above 100 carries 100 too many; the first visible
  // calibration takes it off and keeps the corrected value.
  mutable double solarIrradiance = 0.0;
  double centralWavenumber = 0.0;
  double conversionA = 0.0;
  double conversionB = 0.0;
  double slope = 0.0;
  double offset = 0.0;

 protected:
  CLinearCalibration(int typeCode, const char* instrumentName) : CCalibration(typeCode, instrumentName) {}
};
