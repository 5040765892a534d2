#pragma once
// Calibration of the GOES 8 to 15 imager counts carried in the GVAR stream:
// albedo for the visible channel, brightness temperature for the infra-red
// and water-vapour channels, from built-in per-spacecraft, per-detector
// tables. Copyable by value: the scanner keeps one per image plane.
#include <string>

#include "satdata/TabularCalibration.h"

class CGVARCalibration : public CTabularCalibration {
 public:
  // CountToValue's answer for a count it cannot convert.
  static constexpr double kNoValue = -999999.0;

  CGVARCalibration();
  CGVARCalibration(const CGVARCalibration&) = default;
  CGVARCalibration& operator=(const CGVARCalibration&) = default;
  ~CGVARCalibration() override = default;

  CSettings* CopyFrom(const CSettings* other) override;
  void Reset() override { ResetCoefficients(true); }
  void Serialize(CArchive& ar) override;
  // Registry values "Radiance M", "Radiance B", "Temperature V",
  // "Temperature alpha", "Temperature beta", "Temperature gamma".
  bool ReadFromRegistry(HKEY root, const std::string& subkey, bool resetFirst, HKEY openKey = nullptr) override;
  bool WriteToRegistry(HKEY root, const std::string& subkey, HKEY openKey = nullptr) override;
  std::string GetName() const override;
  bool InitFromImage(const IReceivedImage* source) override;
  bool InitFrom(const IReceivedImage* bandSource, const IReceivedImage* image, void* extra) override {
    return InitFromImage(image);
  }
  // False when not calibrated, without an output, or when the count cannot
  // be converted (CountToValue gives kNoValue); the output is then untouched.
  bool Calibrate(int rawCount, double* value, int units) const override;
  // Albedo in percent (visible) or temperature in Celsius; kNoValue when the
  // count cannot be converted.
  virtual double CountToValue(int count) const;

  // GOES spacecraft number; false for 0 or a negative number.
  bool SetSpacecraft(int spacecraft);
  // Imager channel 1 to 5: selects the detector, band type and sample
  // description. False, changing nothing, for a spacecraft outside 8 to 15.
  bool SetChannel(int channel);
  // Loads M, B, V, alpha, beta, gamma from the built-in tables.
  bool SetDefaultCoefficients();
  // The tabular reset, then spacecraft 0, detector -1, coefficients 0.0.
  void ResetCoefficients(bool resetBase);

  // Built-in table values; spacecraft 0 means the own spacecraft, detector
  // -1 the own detector.
  double GetRadianceScale(int spacecraft = 0, int detector = -1) const;
  double GetRadianceBias(int spacecraft = 0, int detector = -1) const;
  double GetWavenumber(int spacecraft = 0, int detector = -1) const;
  double GetTemperatureAlpha(int spacecraft = 0, int detector = -1) const;
  double GetTemperatureBeta(int spacecraft = 0, int detector = -1) const;
  double GetTemperatureGamma(int spacecraft = 0, int detector = -1) const;

  // Celsius from radiance with the own V, alpha, beta, gamma.
  double RadianceToTemperature(double radiance) const;
  double CountToTemperature(int count) const;

  int GetSpacecraft() const { return m_spacecraft; }
  int GetDetector() const { return m_detector; }
  double GetM() const { return m_radianceScale; }
  double GetB() const { return m_radianceBias; }
  double GetV() const { return m_wavenumber; }
  double GetAlpha() const { return m_alpha; }
  double GetBeta() const { return m_beta; }
  double GetGamma() const { return m_gamma; }
  // The six conversion coefficients, for callers that hold their own.
  void SetCoefficients(double m, double b, double v, double alpha, double beta, double gamma);

 private:
  void ClearCoefficients();
  void LoadTableCoefficients();

  std::int32_t m_spacecraft = 0;
  std::int32_t m_detector = -1;
  double m_radianceScale = 0.0;
  double m_radianceBias = 0.0;
  double m_wavenumber = 0.0;
  double m_alpha = 0.0;
  double m_beta = 0.0;
  double m_gamma = 0.0;
};
