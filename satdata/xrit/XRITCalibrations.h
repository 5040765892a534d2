#pragma once
// Calibrations of the XRIT families: count tables filled from the data
// definition that an XRIT file's image data function record carries, and
// for Meteosat relayed through MSG from coefficients stored in a segment of
// the same product.
#include <cstdint>

#include "satdata/TabularCalibration.h"

class CXRITFile;

// What the table-building families share: a table from the file's data
// definition, read back from archives with a version of its own.
class CXRITDataDefinitionCalibration : public CTabularCalibration {
 public:
  void Serialize(CArchive& ar) override;
  bool InitFromImage(const IReceivedImage* source) override;
  bool InitFrom(const IReceivedImage* bandSource, const IReceivedImage* image, void* extra) override {
    return InitFromImage(image);
  }

  // Halftone sub-images of more bits per pixel than this give no table.
  static constexpr int kMaxBits = 16;

 protected:
  enum class Choice { first, calibrated, temperatureOrAlbedo };
  enum class Gaps { holdLast, interpolate };
  CXRITDataDefinitionCalibration(int typeCode, const char* instrumentName, Choice choice, Gaps gaps)
      : CTabularCalibration(typeCode, instrumentName), m_choice(choice), m_gaps(gaps) {}

 private:
  bool ConvertText(const std::string& unit, const std::string& text, double* value) const;

  Choice m_choice;
  Gaps m_gaps;
};

class CGOESLRITCalibration : public CXRITDataDefinitionCalibration {
 public:
  CGOESLRITCalibration()
      : CXRITDataDefinitionCalibration(CALIBRATION_GOES_LRIT, "Imager", Choice::calibrated, Gaps::holdLast) {}
};

class CJMAXRITCalibration : public CXRITDataDefinitionCalibration {
 public:
  CJMAXRITCalibration() : CXRITDataDefinitionCalibration(CALIBRATION_JMA_XRIT, "Imager", Choice::first, Gaps::interpolate) {}
};

class CMSGXRITGOESCalibration : public CXRITDataDefinitionCalibration {
 public:
  CMSGXRITGOESCalibration()
      : CXRITDataDefinitionCalibration(CALIBRATION_MSG_XRIT_GOES, "Imager", Choice::first, Gaps::interpolate) {}
};

class CCOMSXRITCalibration : public CXRITDataDefinitionCalibration {
 public:
  CCOMSXRITCalibration()
      : CXRITDataDefinitionCalibration(CALIBRATION_COMS_XRIT, "MI imager", Choice::first, Gaps::interpolate) {}
};

class CGOESHRITCalibration : public CXRITDataDefinitionCalibration {
 public:
  CGOESHRITCalibration()
      : CXRITDataDefinitionCalibration(CALIBRATION_GOES_HRIT, "Advanced Baseline Imager", Choice::temperatureOrAlbedo,
                                       Gaps::holdLast) {}
};

// Its table comes only from an archive or a copy.
class CElectroXRITCalibration : public CTabularCalibration {
 public:
  CElectroXRITCalibration() : CTabularCalibration(CALIBRATION_ELECTRO_XRIT, "MSU-GS radiometer") {}
  void Serialize(CArchive& ar) override;
  bool InitFrom(const IReceivedImage* bandSource, const IReceivedImage* image, void* extra) override {
    return InitFromImage(image);
  }
};

class CMSGXRITMeteosatCalibration : public CTabularCalibration {
 public:
  CMSGXRITMeteosatCalibration() : CTabularCalibration(CALIBRATION_MSG_XRIT_METEOSAT, "Imager") {}

  CSettings* CopyFrom(const CSettings* other) override;
  void Reset() override;
  void Serialize(CArchive& ar) override;
  // "Calibration coefficient", "Space count", "Temperature A", "Temperature B".
  bool ReadFromRegistry(HKEY root, const std::string& subkey, bool resetFirst, HKEY openKey = nullptr) override;
  bool WriteToRegistry(HKEY root, const std::string& subkey, HKEY openKey = nullptr) override;
  bool InitFromImage(const IReceivedImage* source) override { return false; }
  // extra is the received-segment catalogue (CAvailableDataCatalogue).
  bool InitFrom(const IReceivedImage* bandSource, const IReceivedImage* image, void* extra) override;

  // Celsius; not a number where the radiance is not above 0.
  double CountToTemperature(int count) const;
  // The built-in constants of the radiance-to-temperature law; 0.0 for a
  // spacecraft or channel without them.
  static double TemperatureA(int spacecraft, int channel);
  static double TemperatureB(int spacecraft, int channel);

  std::int32_t spacecraft = 0;
  std::int32_t channel = -1;  // 0 visible, 1 infra-red, 2 water vapour
  double coefficient = 0.0;
  double spaceCount = 0.0;
  double temperatureA = 0.0;
  double temperatureB = 0.0;

 private:
  void ResetMeteosat();
  // Coefficient and space count from the product's segment file; false
  // when they cannot be read or make no sense.
  bool ReadCoefficients(const std::string& path, bool disseminatedByMSG);
};
