#pragma once
// The AVHRR channels of the NOAA HRPT stream: NOAA 12, NOAA 14 and the KLM
// series. They share the accumulation of minor frames and the search for
// the phase of the four black-body thermometers in the telemetry.
#include <cstdint>

#include "satdata/AVHRRCalibration.h"

class CHRPTCalibration : public CBaseAVHRRCalibration {
 public:
  bool IsTelemetryKind(int kind) const override { return kind == 0; }
  using CBaseAVHRRCalibration::ProcessLine;
  // Accumulates the line's thermometer reading and target and space counts;
  // a frame whose telemetry, target or space block is missing or of
  // another length adds nothing to the accumulated lines.
  bool ProcessLine(int lineNumber, const THRPTMinorFrame* record) override;
  // Sets the line count to 0; answers false.
  virtual bool RestartLineCount();
  // From 100 accumulated lines: black-body temperature, radiances and the
  // channel's slope; NOAA 12 and 14 also take the day of the year.
  virtual bool ComputeCoefficients(int dayOfYear) = 0;

  std::int16_t channel3ALines = 0;  // KLM and AHRPT: lines with the channel-3 select bit set

 protected:
  using CBaseAVHRRCalibration::CBaseAVHRRCalibration;
  // The mean counts of the four thermometers, which the telemetry reads in
  // turn after a reference reading below 10; false when no reference is
  // found among the first 15 readings or a thermometer has fewer than 15.
  bool ThermometerMeans(std::int32_t means[4]) const;
  // Sum over the thermometers of weight x temperature (K).
  double WeightedThermometerTemperature(const std::int32_t means[4]) const;
  // False when a block is missing or of another length than HRPT's.
  static bool ReadMinorFrame(const THRPTMinorFrame& frame, TLineSamples* samples);
  // What else a class takes from an accumulated frame.
  virtual void TakeLineExtras(const THRPTMinorFrame& frame) {}
  bool IsInfraredChannel() const { return channel >= 2 && channel <= 4; }
};

// The visible constants of NOAA 12 and 14, stored whole as "Visible".
struct TSingleSlopeVisibleConstants {
  std::int32_t launchDay;
  std::int32_t launchYear;
  float gain, offset, stress, decay;
};
static_assert(sizeof(TSingleSlopeVisibleConstants) == 24);

// NOAA 12 and 14: single-slope visible channels whose gain drifts with the
// day of the year.
class CHRPTSingleSlopeCalibration : public CHRPTCalibration {
 public:
  CSettings* CopyFrom(const CSettings* other) override;
  void Reset() override;
  void Serialize(CArchive& ar) override;
  bool ReadFromRecord(int kind, const BYTE* record) override;
  bool WriteToRecord(BYTE* record) override;
  int ChannelToBand(int channelIndex) const override;
  double CountToAlbedo(int count) override;
  bool ComputeCoefficients(int dayOfYear) override;

  TSingleSlopeVisibleConstants visible{};
  std::int32_t dayOfYear = 183;
  std::int32_t dayFound = 0;
  float visibleSlope = 0, visibleIntercept = 0;
  std::int32_t coefficientsComputed = 0;

 protected:
  CHRPTSingleSlopeCalibration(int typeCode, int recordKind);
  void SetDefaults() override;
  void ReadConstantValues(HKEY key) override;
  void WriteConstantValues(HKEY key) override;
  int ConstantsColumns() const override { return 5; }
  std::vector<TConstantsRow> ConstantsRows() override;
  void ClearLineExtras() override { dayFound = 0; }
  void TakeLineExtras(const THRPTMinorFrame& frame) override;
  void OnFramesComplete() override;
  // The rows of a thermal channel after the space radiance.
  virtual void AddOwnThermalRows(std::vector<TConstantsRow>& rows) = 0;
  // What the class stores between the constants and the derived values.
  virtual void SerializeOwn(CArchive& ar) {}
  virtual void ReadOwnRecord(const BYTE* record) {}
  virtual void WriteOwnRecord(BYTE* record) const {}

 private:
  int m_recordKind;
};

// One row of a NOAA 12 correction table: target temperature (K) and the
// corrections at internal target temperatures of 10, 15 and 20 degrees.
struct TLinearisationRow {
  float targetTemperature;
  float correction[3];
};

class CHRPT12Calibration : public CHRPTSingleSlopeCalibration {
 public:
  static constexpr int kLinearisationRows = 14;
  CHRPT12Calibration();
  CSettings* CopyFrom(const CSettings* other) override;
  double CountToTemperature(int count) override;
  bool ExportText(std::FILE* file, const std::string& satelliteName, const BYTE* record) override;

  // Rows in falling target temperature; registry value "Linearisation".
  TLinearisationRow linearisation[kLinearisationRows]{};

 protected:
  void SetDefaults() override;
  void ReadConstantValues(HKEY key) override;
  void WriteConstantValues(HKEY key) override;
  void AddOwnThermalRows(std::vector<TConstantsRow>& rows) override;
  void SerializeOwn(CArchive& ar) override;
  void ReadOwnRecord(const BYTE* record) override;
  void WriteOwnRecord(BYTE* record) const override;
};
static_assert(sizeof(CHRPT12Calibration::linearisation) == 224);

class CHRPT14Calibration : public CHRPTSingleSlopeCalibration {
 public:
  CHRPT14Calibration();
  double CountToTemperature(int count) override;
  bool ExportText(std::FILE* file, const std::string& satelliteName, const BYTE* record) override;

 protected:
  void AddOwnThermalRows(std::vector<TConstantsRow>& rows) override;
  void ReadOwnRecord(const BYTE* record) override;
  void WriteOwnRecord(BYTE* record) const override;
};

// The dual-slope visible constants of the KLM series, stored whole as
// "Visible".
struct TDualSlopeVisibleConstants {
  float slopeA, slopeB, interceptA, interceptB;
  std::int32_t breakpoint;
};
static_assert(sizeof(TDualSlopeVisibleConstants) == 20);

class CHRPTKLMCalibration : public CHRPTCalibration {
 public:
  CHRPTKLMCalibration();
  CSettings* CopyFrom(const CSettings* other) override;
  void Reset() override;
  void Serialize(CArchive& ar) override;
  bool ReadFromRecord(int kind, const BYTE* record) override;
  bool WriteToRecord(BYTE* record) override;
  bool ExportText(std::FILE* file, const std::string& satelliteName, const BYTE* record) override;
  // Channel 3 (index 2) is infra-red while 3B is active, else visible.
  int ChannelToBand(int channelIndex) const override;
  double CountToAlbedo(int count) override;
  double CountToTemperature(int count) override;
  bool ComputeCoefficients(int dayOfYear) override;

  TDualSlopeVisibleConstants visible{};
  std::int32_t channel3B = 0;

 protected:
  CHRPTKLMCalibration(int typeCode, const char* instrumentName);
  void SetDefaults() override;
  void ReadConstantValues(HKEY key) override;
  void WriteConstantValues(HKEY key) override;
  int ConstantsColumns() const override { return 5; }
  std::vector<TConstantsRow> ConstantsRows() override;
  void ClearLineExtras() override { channel3ALines = 0; }
  void TakeLineExtras(const THRPTMinorFrame& frame) override;
  void OnFramesComplete() override { ComputeCoefficients(0); }
  virtual bool AcceptsRecordKind(int kind) const { return kind >= 15 && kind <= 19; }
};
