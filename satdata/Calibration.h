#pragma once
// Base of every calibration family: turns the raw counts of one band into
// albedo (percent) or brightness temperature (Celsius, Fahrenheit on request).
// Holds the band and sample description shared by all families, the factory
// by calibration type code and the archive loader used by image documents.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/WinTypes.h"
#include "platform/archive/Archive.h"
#include "satdata/ReceivedImage.h"
#include "station/Settings.h"

// Calibration type codes as stored in image documents. Codes 3 to 10,
// negative codes and codes above 27 are unknown.
enum CalibrationTypeCode : int {
  CALIBRATION_NONE = 0,                 // CCalibration, "(none)"
  CALIBRATION_LINEAR = 1,               // CLinearCalibration, "(none)"
  CALIBRATION_SEVIRI = 2,               // CSEVIRICalibration, "SEVIRI"
  CALIBRATION_TABULAR = 11,             // CTabularCalibration, "(none)"
  CALIBRATION_GOES_LRIT = 12,           // CGOESLRITCalibration, "Imager"
  CALIBRATION_JMA_XRIT = 13,            // CJMAXRITCalibration, "Imager"
  CALIBRATION_GVAR = 14,                // CGVARCalibration, "GVAR"
  CALIBRATION_MSG_XRIT_GOES = 15,       // CMSGXRITGOESCalibration, "Imager"
  CALIBRATION_MSG_XRIT_METEOSAT = 16,   // CMSGXRITMeteosatCalibration, "Imager"
  CALIBRATION_HRPT12 = 17,              // CHRPT12Calibration, "AVHRR"
  CALIBRATION_HRPT14 = 18,              // CHRPT14Calibration, "AVHRR"
  CALIBRATION_HRPT_KLM = 19,            // CHRPTKLMCalibration, "AVHRR"
  CALIBRATION_FENGYUN = 20,             // CFengYunCalibration, "CAVHRR"
  CALIBRATION_DMSP = 21,                // CDMSPCalibration, "DMSP"
  CALIBRATION_SEAWIFS = 22,             // CSeaWiFSCalibration, "SeaWiFS"
  CALIBRATION_AHRPT_A = 23,             // CAHRPTACalibration, "AVHRR"
  CALIBRATION_COMS_XRIT = 24,           // CCOMSXRITCalibration, "MI imager"
  CALIBRATION_ELECTRO_XRIT = 25,        // CElectroXRITCalibration, "MSU-GS radiometer"
  CALIBRATION_GOES_HRIT = 26,           // CGOESHRITCalibration, "Advanced Baseline Imager"
  CALIBRATION_GOES_ABI = 27,            // CGOESABICalibration, "Advanced Baseline Imager"
};

// Band types of a calibration.
enum CalibrationBandType : int {
  BAND_UNKNOWN = -1,
  BAND_VISIBLE = 0,
  BAND_INFRARED = 1,
  BAND_NEAR_INFRARED = 2,
  BAND_WATER_VAPOUR = 3,
};

// The report-style list in which a calibration shows its editable constants.
class IConstantsList {
 public:
  virtual ~IConstantsList() = default;
  virtual void DeleteAllColumns() = 0;
  virtual void Enable(bool enable) = 0;
  virtual int GetClientWidth() const = 0;
  virtual void InsertColumn(int index, const std::string& heading, int width) = 0;
  virtual void InsertRow(int index, const std::string& text) = 0;
  // The text of a cell past the first column, and reading any cell back.
  virtual void SetItemText(int row, int column, const std::string& text) {}
  virtual std::string GetItemText(int row, int column) const { return std::string(); }
};

class CCalibration : public CSettings {
 public:
  CCalibration();
  CCalibration(const CCalibration&) = default;
  // Assignment copies the band and state fields; the type code and the
  // instrument name belong to the class and stay.
  CCalibration& operator=(const CCalibration& other);
  ~CCalibration() override = default;

  // Factory by type code: a new calibration in its reset state, or null for
  // a code whose family is unknown or not built.
  static std::unique_ptr<CCalibration> Create(int typeCode);
  static std::unique_ptr<CCalibration> CreateSameType(const CCalibration* other);
  // Reads the type code and the family's record from a loading archive; null
  // when the archive is storing, the code is unknown or the record is damaged.
  static std::unique_ptr<CCalibration> LoadFromArchive(CArchive& ar);
  static double CelsiusToFahrenheit(double celsius) { return celsius * 1.8 + 32.0; }
  // The band name of a band type ("Visible", ..., "(unknown)").
  static std::string BandName(int bandType);

  // CSettings
  CSettings* CopyFrom(const CSettings* other) override;
  void Reset() override { ResetFields(true); }
  void Serialize(CArchive& ar) override;

  // Family operations; the base answers as a calibration that converts nothing.
  virtual bool ReadFromRecord(int kind, const BYTE* record) { return false; }
  virtual bool WriteToRecord(BYTE* record) { return false; }
  virtual bool ExportText(std::FILE* file, const std::string& satelliteName, const BYTE* record) { return false; }
  virtual std::string GetName() const { return BandName(m_bandType); }
  virtual bool InitFromImage(const IReceivedImage* source);
  virtual bool InitFrom(const IReceivedImage* bandSource, const IReceivedImage* image, void* extra);
  // units 1 asks for Fahrenheit, anything else for Celsius.
  virtual bool Calibrate(int rawCount, double* value, int units) const { return false; }
  virtual std::string GetConstantsText() const { return std::string(); }
  virtual bool FillConstantsList(IConstantsList* list);
  virtual bool ReadConstantsList(IConstantsList* list) { return true; }
  virtual bool UpdateFromTelemetry(const BYTE* record) { return true; }

  // Band type -1, offset 0, scale 1, the rest 0. The base fields are always
  // reset here; families use the flag for their own parts.
  void ResetFields(bool resetBase);

  int GetTypeCode() const { return m_typeCode; }
  const std::string& GetInstrumentName() const { return m_instrumentName; }
  int GetBandType() const { return m_bandType; }
  int GetCountOffset() const { return m_countOffset; }
  int GetCountScale() const { return m_countScale; }
  int GetBitsPerSample() const { return m_bitsPerSample; }
  bool IsCountsInverted() const { return m_countsInverted != 0; }
  bool IsInitialised() const { return m_initialised != 0; }
  bool IsCalibrated() const { return m_calibrated != 0; }

  void SetBandType(int bandType) { m_bandType = bandType; }
  void SetSampleDescription(int countOffset, int countScale, int bitsPerSample, bool countsInverted);
  void SetInitialised(bool initialised) { m_initialised = initialised ? 1 : 0; }
  void SetCalibrated(bool calibrated) { m_calibrated = calibrated ? 1 : 0; }

 protected:
  CCalibration(int typeCode, const char* instrumentName);

  std::int32_t m_bandType = BAND_UNKNOWN;
  std::int32_t m_countOffset = 0;
  std::int32_t m_countScale = 1;
  std::int32_t m_bitsPerSample = 0;
  BOOL32 m_countsInverted = 0;
  BOOL32 m_initialised = 0;
  BOOL32 m_calibrated = 0;

 private:
  int m_typeCode = CALIBRATION_NONE;
  std::string m_instrumentName = "(none)";
};
