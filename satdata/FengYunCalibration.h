#pragma once
// The ten-channel radiometer of the CHRPT stream: visible channels by gain
// and offset, infra-red channels calibrated in flight with fifth-degree
// thermometer polynomials and a KLM-style temperature conversion.
#include <cstdint>

#include "satdata/AVHRRCalibration.h"

// The infra-red constants of a channel, stored whole as "Infrared".
struct TFengYunInfraredConstants {
  float prtCoefficients[4][6];  // per thermometer d0 to d5
  float prtWeights[4];
  float spaceRadiance;
  float temperatureConversion[3];  // central wavenumber, A, B
};
static_assert(sizeof(TFengYunInfraredConstants) == 128);

// The visible constants, stored whole as "Visible".
struct TFengYunVisibleConstants {
  float gain, offset;
};
static_assert(sizeof(TFengYunVisibleConstants) == 8);

class CFengYunCalibration : public CBaseAVHRRCalibration {
 public:
  CFengYunCalibration();
  CSettings* CopyFrom(const CSettings* other) override;
  void Serialize(CArchive& ar) override;
  // From a CHRPT coefficient record (CHRPTRecord::kSize bytes).
  bool ReadFromRecord(int kind, const BYTE* record) override;
  bool WriteToRecord(BYTE* record) override;
  bool ExportText(std::FILE* file, const std::string& satelliteName, const BYTE* record) override;
  bool IsTelemetryKind(int kind) const override { return kind == 1; }
  using CBaseAVHRRCalibration::ProcessLine;
  // Accumulates a minor frame; one whose telemetry, target or space block
  // is missing or of another length adds nothing to the accumulated lines.
  bool ProcessLine(int lineNumber, const THRPTMinorFrame* record) override;
  int ChannelToBand(int channelIndex) const override;
  double CountToAlbedo(int count) override;
  double CountToTemperature(int count) override;
  virtual bool ComputeCoefficients();

  TFengYunVisibleConstants visible{1.0f, 0.0f};
  TFengYunInfraredConstants infrared{};

 protected:
  void SetDefaults() override;
  void ReadConstantValues(HKEY key) override;
  void WriteConstantValues(HKEY key) override;
  int ConstantsColumns() const override { return 6; }
  std::vector<TConstantsRow> ConstantsRows() override;
  void OnFramesComplete() override { ComputeCoefficients(); }

 private:
  bool IsInfraredChannel() const { return channel >= 2 && channel <= 4; }
};
