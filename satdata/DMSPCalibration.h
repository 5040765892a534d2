#pragma once
// Calibration of the fine (6-bit) and smooth (8-bit) data of the DMSP
// scanner: a count table filled from linear offset and scale constants.
#include <string>

#include "satdata/TabularCalibration.h"

class CDMSPCalibration : public CTabularCalibration {
 public:
  CDMSPCalibration();
  CDMSPCalibration(const CDMSPCalibration&) = default;
  CDMSPCalibration& operator=(const CDMSPCalibration&) = default;
  ~CDMSPCalibration() override = default;

  CSettings* CopyFrom(const CSettings* other) override;
  void Reset() override;
  void Serialize(CArchive& ar) override;
  // Registry values "Version", "Type" and "Constants" (the eight constants,
  // 64 bytes, taken only when binary and of that size).
  bool ReadFromRegistry(HKEY root, const std::string& subkey, bool resetFirst, HKEY openKey = nullptr) override;
  bool WriteToRegistry(HKEY root, const std::string& subkey, HKEY openKey = nullptr) override;
  bool InitFromImage(const IReceivedImage* source) override;
  bool InitFrom(const IReceivedImage* bandSource, const IReceivedImage* image, void* extra) override {
    return InitFromImage(image);
  }
  bool FillConstantsList(IConstantsList* list) override;
  bool ReadConstantsList(IConstantsList* list) override;

  // Fills the table for the band and sample size; false for a band that is
  // neither visible nor infra-red.
  bool BuildTable();

  std::string satelliteType = "DMSP";
  // Kelvin = count x scale + offset (6-bit data).
  double fineThermalOffset = 0.0, fineThermalScale = 1.0;
  // Percent = count x scale + offset (6-bit data).
  double fineAlbedoOffset = 0.0, fineAlbedoScale = 1.0;
  // Kelvin = (255 - count) x scale + offset (8-bit data).
  double smoothThermalOffset = 0.0, smoothThermalScale = 1.0;
  // Percent = count x scale + offset (8-bit data).
  double smoothAlbedoOffset = 0.0, smoothAlbedoScale = 1.0;

 private:
  void SetDefaults();
  // The eight constants in their stored order.
  void GetConstants(double out[8]) const;
  void SetConstants(const double in[8]);
};
